#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/Channel.h"
#include "objview/TypedValues.h"

namespace veltrane {

// Numbers in the viewer's messages say their base: an offset is hex with
// "0x" and 8 digits, as the grid's offset column shows it; a length or byte
// count is hex with "0x" and, in brackets, decimal: "0x258 (600) bytes".
std::string OffsetText(uint64_t offset);
std::string BytesText(uint64_t count);

// Find in an object of the viewer: the pattern, a matcher fed the object's
// bytes a read at a time, and the search that drives the reads.

// Bytes to look for. A position whose mask is 0 matches any byte; with
// foldCase both sides are compared in their Windows-1251 upper case.
struct FindPattern {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> mask;  // 0xFF: the byte must be equal; 0: any byte
  bool foldCase = false;

  size_t size() const { return bytes.size(); }
  bool MatchesAt(std::span<const uint8_t> data) const;  // data holds size() bytes
};

// A parsed pattern, or why the text gives none.
struct PatternParse {
  std::optional<FindPattern> pattern;
  std::string refusal;
  explicit operator bool() const { return pattern.has_value(); }
};

// The longest pattern: the search keeps this much of one read for the next.
inline constexpr size_t kMaxPatternBytes = 4096;

// Hexadecimal byte pairs and "??" for any byte, blanks between pairs
// optional ("12 ?? 34", "12??34"); at least one byte must be given.
PatternParse ParseBytePattern(std::string_view text);
// UTF-8 text as its Windows-1251 bytes, optionally matched in either case.
PatternParse ParseTextPattern(std::string_view utf8, bool ignoreCase);
// A value of `type` typed as the viewer's cells show it, matched by its
// little-endian bytes.
PatternParse ParseValuePattern(ValueType type, std::string_view text);

enum class FindKind : uint8_t { kBytes, kText, kValue };
struct FindRequest {
  FindKind kind = FindKind::kBytes;
  std::string text;                      // UTF-8, as typed
  bool ignoreCase = false;               // text only
  ValueType type = ValueType::kHexByte;  // value only: the page's type
};
PatternParse ParsePattern(const FindRequest& request);

// Finds the pattern in consecutive pieces of a stretch of the object. A
// match may begin in one piece and end in a later one: the last bytes of
// each piece are kept for the next. Matches are looked for only at starts
// from `first` up to but not including `last`.
class ForwardMatcher {
 public:
  ForwardMatcher(const FindPattern& pattern, uint64_t first, uint64_t last);
  // The piece that follows the bytes fed so far (the first one begins at
  // `first`); the start of the first match it completes, if any.
  std::optional<uint64_t> Feed(std::span<const uint8_t> piece);

 private:
  const FindPattern& pattern_;
  uint64_t last_;
  uint64_t keptAt_;            // object offset of kept_[0]
  std::vector<uint8_t> kept_;  // the end of the bytes fed, then the new piece
};

// As ForwardMatcher, fed backwards: each piece ends where the one fed before
// it began (the first one ends at `end`); gives the last match it completes.
class BackwardMatcher {
 public:
  BackwardMatcher(const FindPattern& pattern, uint64_t first, uint64_t last, uint64_t end);
  std::optional<uint64_t> Feed(std::span<const uint8_t> piece);

 private:
  const FindPattern& pattern_;
  uint64_t first_;
  uint64_t last_;
  uint64_t keptAt_;
  std::vector<uint8_t> kept_;  // the new piece, then the start of the bytes fed
};

enum class FindDirection : uint8_t { kForward, kBackward };

enum class FindEnd : uint8_t {
  kFound,
  kNotFound,
  kCancelled,   // the user stopped it after a read
  kReadFailed,  // a read failed: nothing is known of the rest
  kTooLong,     // the pattern is longer than the object
};

struct FindResult {
  FindEnd end = FindEnd::kNotFound;
  uint64_t offset = 0;    // the match's start
  uint64_t searched = 0;  // bytes read
  FindDirection direction = FindDirection::kForward;
  // The match lies past the object's end (forward) or start (backward) from
  // where the search began: the search went round.
  bool wrapped = false;
  // The search began just past this same match and went all round the
  // object: it holds no other.
  bool onlyMatch = false;
  // The read that failed: where, how many bytes and why.
  uint64_t failedOffset = 0;
  uint32_t failedCount = 0;
  std::optional<LinkError> error;
};

// What the search tells its window after each read that did not end it,
// and asks it.
struct FindObserver {
  std::function<void(uint64_t searched, uint64_t total)> progress;
  // Looked at after each read: true ends the search there.
  std::function<bool()> cancelled;
};

// Where to look and how much to read at a time.
struct FindScope {
  Route route;
  uint32_t selector = 0;
  uint64_t length = 0;  // the object's length
  uint64_t from = 0;    // forward: starts from here; backward: starts before here
  FindDirection direction = FindDirection::kForward;
  uint32_t blockSize = 256;  // bytes one read moves at most
};

// Forward: the first match that starts at or after `from`, then from the
// object's start; backward: the last one that starts before `from`, then
// from the object's end. Reads of at most blockSize bytes; a failed read
// ends the search as a failure, never as "not found".
FindResult FindInObject(Channel& channel, const FindScope& scope, const FindPattern& pattern,
                        const FindObserver& observer = {});

// The status line a search ends with.
std::string FindStatus(const FindResult& result, size_t patternBytes);

}  // namespace veltrane
