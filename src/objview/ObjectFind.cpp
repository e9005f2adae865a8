/*
 * Turns what the user typed into a byte pattern with a mask, then searches an object for it
 * through block reads over the link. A parser gives either a pattern or a refusal text, and
 * accepted patterns pass through one function that limits their length and folds their case. The
 * search splits the possible match starts into two stretches around the starting point, so that
 * running through both goes once round the object. Each stretch gets its own matcher, which
 * carries the bytes at a block's edge over to the next block. The result records how the search
 * ended and is worded for the status line at the end.
 */
#include "objview/ObjectFind.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/Cp1251.h"
#include "link/HexText.h"
#include "link/TargetLink.h"

namespace veltrane {
namespace {

constexpr uint8_t kExact = 0xFF;
constexpr uint8_t kAny = 0x00;

// Built once, on the first call, by upper-casing each of the 256 byte values as a string of one
// character. The pattern and the object's bytes go through this same table, so the two sides
// cannot fold differently.
const std::array<uint8_t, 256>& UpperBytes() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> upper{};
    for (size_t b = 0; b < upper.size(); ++b) {
      const std::string one(1, static_cast<char>(b));
      upper[b] = static_cast<uint8_t>(Cp1251Upper(one)[0]);
    }
    return upper;
  }();
  return table;
}

// Gives -1 for anything that is not a hex digit, which the caller must test before it combines two
// digits into a byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

PatternParse Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

// Each parser that succeeds ends here. The pattern is folded once at this point, so a match test
// has to fold just the object's bytes; a foldCase pattern built elsewhere must already be in upper
// case.
PatternParse Accept(std::vector<uint8_t> bytes, std::vector<uint8_t> mask, bool foldCase) {
  if (bytes.size() > kMaxPatternBytes)
    return Refuse("The pattern is longer than " + BytesText(kMaxPatternBytes));
  FindPattern pattern{std::move(bytes), std::move(mask), foldCase};
  if (pattern.foldCase) {
    const auto& upper = UpperBytes();
    for (uint8_t& b : pattern.bytes) b = upper[b];
  }
  return {std::move(pattern), {}};
}

// The stretches of match starts one search goes through, in order, and the
// bytes each needs: its starts and the pattern's length less one after them.
struct Stretch {
  uint64_t first = 0;
  uint64_t last = 0;  // starts below this
};

// Splits the starts in [0, starts) at `from` and orders the halves by direction. With 97 starts
// and from = 40, forward gives [40, 97) then [0, 40), and backward gives [0, 40) then [40, 97). A
// `from` past the last start is clipped to `starts`.
std::vector<Stretch> Stretches(const FindScope& scope, uint64_t starts) {
  const uint64_t from = std::min(scope.from, starts);
  const Stretch after{from, starts};
  const Stretch before{0, from};
  std::vector<Stretch> order = scope.direction == FindDirection::kForward
                                   ? std::vector<Stretch>{after, before}
                                   : std::vector<Stretch>{before, after};
  // An empty stretch would still cost a read of the pattern's length less one, and would add that
  // to the total, so it is dropped.
  std::erase_if(order, [](const Stretch& s) { return s.first >= s.last; });
  return order;
}

}  // namespace

std::string OffsetText(uint64_t offset) { return "0x" + Hex(offset, 8); }

std::string BytesText(uint64_t count) { return "0x" + Hex(count, 1) + " (" + Dec(count) + ") bytes"; }

bool FindPattern::MatchesAt(std::span<const uint8_t> data) const {
  const auto& upper = UpperBytes();
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Skipped positions hold a placeholder in `bytes`, so the mask must be looked at before the
    // values are compared.
    if (mask[i] == kAny) continue;
    const uint8_t b = foldCase ? upper[data[i]] : data[i];
    if (b != bytes[i]) return false;
  }
  return true;
}

PatternParse ParseBytePattern(std::string_view text) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> mask;
  size_t i = 0;
  while (i < text.size()) {
    if (Blank(text[i])) {
      ++i;
      continue;
    }
    // Blanks may separate pairs but not split one: "1 2" is refused at its "1", as is a single
    // digit at the end of the text.
    if (i + 1 >= text.size() || Blank(text[i + 1]))
      return Refuse("\"" + std::string(text.substr(i, 1)) +
                    "\" is half a byte: give each byte as two hex digits or ??");
    const std::string pair(text.substr(i, 2));
    if (pair == "??") {
      bytes.push_back(0);
      mask.push_back(kAny);
    } else {
      const int high = HexDigit(pair[0]);
      const int low = HexDigit(pair[1]);
      if (high < 0 || low < 0) return Refuse("\"" + pair + "\" is not a hex byte or ??");
      bytes.push_back(static_cast<uint8_t>(high * 16 + low));
      mask.push_back(kExact);
    }
    i += 2;
  }
  if (bytes.empty()) return Refuse("Give the bytes to find in hex, ?? for any byte");
  if (std::find(mask.begin(), mask.end(), kExact) == mask.end())
    return Refuse("A pattern of ?? alone matches everywhere: give at least one byte");
  return Accept(std::move(bytes), std::move(mask), false);
}

// The length limit applies to the converted bytes, not to the UTF-8: a Cyrillic letter takes two
// bytes as typed but one in the pattern.
PatternParse ParseTextPattern(std::string_view utf8, bool ignoreCase) {
  if (utf8.empty()) return Refuse("Give the text to find");
  const auto target = Utf8ToCp1251(utf8);
  if (!target) return Refuse("The text holds a character that Windows-1251 has no byte for");
  std::vector<uint8_t> bytes(target->begin(), target->end());
  std::vector<uint8_t> mask(bytes.size(), kExact);
  return Accept(std::move(bytes), std::move(mask), ignoreCase);
}

PatternParse ParseValuePattern(ValueType type, std::string_view text) {
  const auto value = ParseValue(type, text);
  if (!value) return Refuse("\"" + std::string(text) + "\" is not a " + InfoOf(type).caption + " value");
  std::vector<uint8_t> mask(value->size(), kExact);
  return Accept(*value, std::move(mask), false);
}

PatternParse ParsePattern(const FindRequest& request) {
  switch (request.kind) {
    case FindKind::kBytes:
      return ParseBytePattern(request.text);
    case FindKind::kText:
      return ParseTextPattern(request.text, request.ignoreCase);
    case FindKind::kValue:
      return ParseValuePattern(request.type, request.text);
  }
  // Reached when `kind` holds a value outside the enumerators, since each case above returns.
  return Refuse("Unknown kind of pattern");
}

// The pattern is held by reference, so it must outlive the matcher.
ForwardMatcher::ForwardMatcher(const FindPattern& pattern, uint64_t first, uint64_t last)
    : pattern_(pattern), last_(last), keptAt_(first) {}

// Tests each start whose m bytes are now complete, then drops the tested starts. With m = 4 and a
// first piece of 6 bytes at offset 0, starts 0 to 2 are tested and bytes 3 to 5 stay for the next
// piece. A match returns before this trimming, so feeding ends there.
std::optional<uint64_t> ForwardMatcher::Feed(std::span<const uint8_t> piece) {
  kept_.insert(kept_.end(), piece.begin(), piece.end());
  const size_t m = pattern_.size();
  // kept_ begins at the first start not yet looked at.
  size_t s = 0;
  for (; s + m <= kept_.size() && keptAt_ + s < last_; ++s) {
    if (pattern_.MatchesAt(std::span(kept_).subspan(s, m))) return keptAt_ + s;
  }
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(s));
  keptAt_ += s;
  return std::nullopt;
}

// keptAt_ begins at `end` because no bytes are held yet; each Feed moves it down by the size of
// its piece.
BackwardMatcher::BackwardMatcher(const FindPattern& pattern, uint64_t first, uint64_t last, uint64_t end)
    : pattern_(pattern), first_(first), last_(last), keptAt_(end) {}

// Tests starts from high to low, so the first hit is the last match. With m = 4, last = 7 and end
// = 10, a piece holding bytes 4 to 9 tests starts 6, 5 and 4 and keeps bytes 4 to 6; a piece with
// bytes 0 to 3 then tests 3 down to 0.
std::optional<uint64_t> BackwardMatcher::Feed(std::span<const uint8_t> piece) {
  kept_.insert(kept_.begin(), piece.begin(), piece.end());
  keptAt_ -= piece.size();
  const size_t m = pattern_.size();
  // With fewer than m bytes the unsigned subtraction below would wrap; such a short piece is just
  // kept until more bytes join it.
  if (kept_.size() >= m) {
    // Starts at or past last_ are not looked at; those the earlier pieces
    // held whole were looked at already, and last_ moves down to the piece.
    uint64_t s = std::min<uint64_t>(last_, keptAt_ + (kept_.size() - m) + 1);
    const uint64_t low = std::max(first_, keptAt_);
    // `s` stands one past the next start to test and is lowered before use, so it cannot drop
    // below zero when `low` is 0.
    while (s > low) {
      --s;
      if (pattern_.MatchesAt(std::span(kept_).subspan(static_cast<size_t>(s - keptAt_), m))) return s;
    }
    last_ = std::min(last_, low);
  }
  // Starts before this piece need at most its first m - 1 bytes.
  if (kept_.size() > m - 1) kept_.resize(m - 1);
  return std::nullopt;
}

FindResult FindInObject(Channel& channel, const FindScope& scope, const FindPattern& pattern,
                        const FindObserver& observer) {
  FindResult result;
  result.direction = scope.direction;
  const uint64_t m = pattern.size();
  // Must come before `starts` is computed, as length - m + 1 would wrap for a pattern longer than
  // the object.
  if (m == 0 || m > scope.length) {
    result.end = FindEnd::kTooLong;
    return result;
  }
  const uint64_t starts = scope.length - m + 1;
  const std::vector<Stretch> stretches = Stretches(scope, starts);
  uint64_t total = 0;
  // Counts the bytes to be read, which can exceed the object's length because the stretches
  // overlap by m - 1 bytes. For length 100, m = 4 and from = 40 it is (57 + 3) + (40 + 3) = 103.
  for (const Stretch& s : stretches) total += s.last - s.first + m - 1;
  // A block of 0 would keep the loops below from advancing, so at least one byte is read each
  // time.
  const uint32_t block = std::clamp<uint32_t>(scope.blockSize, 1, kMaxBlockSize);
  std::vector<uint8_t> buffer(block);
  const LinkBusy busy(channel.link());

  // One read of [at, at + count): false when it failed or the user stopped.
  auto read = [&](uint64_t at, uint32_t count) {
    const LinkStatus status = channel.ReadObject(scope.route, scope.selector, static_cast<uint32_t>(at),
                                                 static_cast<uint16_t>(count), buffer.data());
    if (!status) {
      result.end = FindEnd::kReadFailed;
      result.failedOffset = at;
      result.failedCount = count;
      result.error = status.error();
      return false;
    }
    result.searched += count;
    return true;
  };
  // Called after a block has been searched without a match, so a match in that block takes
  // precedence over a cancel.
  auto goOn = [&] {
    if (observer.progress) observer.progress(result.searched, total);
    if (observer.cancelled && observer.cancelled()) {
      result.end = FindEnd::kCancelled;
      return false;
    }
    return true;
  };
  auto found = [&](std::optional<uint64_t> at) {
    if (!at) return false;
    result.end = FindEnd::kFound;
    result.offset = *at;
    // Clipped as in Stretches, so that `wrapped` tells which stretch held the match. With from =
    // 40, a forward match at 12 and a backward match at 60 have both wrapped.
    const uint64_t from = std::min(scope.from, starts);
    result.wrapped = scope.direction == FindDirection::kForward ? *at < from : *at >= from;
    return true;
  };

  for (const Stretch& s : stretches) {
    const uint64_t begin = s.first;
    // The last start needs m - 1 bytes after its own. Since s.last is at most length - m + 1, this
    // end stays within the object.
    const uint64_t end = s.last + m - 1;
    if (scope.direction == FindDirection::kForward) {
      ForwardMatcher matcher(pattern, s.first, s.last);
      for (uint64_t at = begin; at < end;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(block, end - at));
        if (!read(at, count)) return result;
        if (found(matcher.Feed(std::span(buffer).first(count)))) return result;
        at += count;
        if (!goOn()) return result;
      }
    } else {
      BackwardMatcher matcher(pattern, s.first, s.last, end);
      for (uint64_t at = end; at > begin;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(block, at - begin));
        // Lowered before the read, so the block ends where the one before it began, as
        // BackwardMatcher requires.
        at -= count;
        if (!read(at, count)) return result;
        if (found(matcher.Feed(std::span(buffer).first(count)))) return result;
        if (!goOn()) return result;
      }
    }
  }
  result.end = FindEnd::kNotFound;
  return result;
}

std::string FindStatus(const FindResult& result, size_t patternBytes) {
  switch (result.end) {
    case FindEnd::kFound: {
      const std::string at = "Found at " + OffsetText(result.offset);
      // Tested before `wrapped`, because a search that comes back to its only match has wrapped as
      // well.
      if (result.onlyMatch) return at + ", the only match in the object";
      if (!result.wrapped) return at;
      return at + (result.direction == FindDirection::kForward ? ", wrapped past the object's end"
                                                               : ", wrapped past the object's start");
    }
    case FindEnd::kNotFound:
      return "Not found";
    case FindEnd::kCancelled:
      return "Find cancelled after " + BytesText(result.searched) + " searched";
    case FindEnd::kReadFailed:
      return "Find stopped: reading " + BytesText(result.failedCount) + " at " +
             OffsetText(result.failedOffset) +
             " failed: " + (result.error ? result.error->Describe() : std::string());
    case FindEnd::kTooLong:
      return "Not found: the pattern's " + BytesText(patternBytes) + " are more than the object holds";
  }
  return {};
}

}  // namespace veltrane
