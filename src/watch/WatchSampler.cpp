/*
 * Turns a list of typed entries into a small set of reads, runs them on each tick and keeps every
 * entry's values, extremes, change count and bounded history. PlanReads groups the entries,
 * ReadPieces cuts each group to the link's block size, and Tick sends the pieces and passes each
 * entry's bytes to Record. WriteValue ends in Record too, through its read-back. entries_ and
 * states_ run in parallel by index and plan_ holds indexes into them, so every change to the list
 * rebuilds the plan.
 */
#include "watch/WatchSampler.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

// 0x1234 with width 2 gives the bytes 0x34, 0x12. The width may not pass 8, since shifting a
// 64-bit value by 64 is undefined.
std::vector<uint8_t> LittleEndian(uint64_t value, int width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// "RO " hex6 " " hex8 " " dec(count) CR, with an R before the selector in binary form.
size_t ReadRequestLength(uint16_t count, bool binary) {
  // A three-digit count in text form makes 3 + 6 + 1 + 8 + 1 + 3 + 1 = 23 bytes.
  return 3 + (binary ? 1 : 0) + 6 + 1 + 8 + 1 + Dec(count).size() + 1;
}

}  // namespace

int ClampWatchPeriod(int ms) { return std::clamp(ms, kMinWatchPeriodMs, kMaxWatchPeriodMs); }

std::vector<WatchRead> PlanReads(const std::vector<WatchEntry>& entries) {
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Per object, by offset; the list's order breaks ties so that the plan is stable.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const WatchEntry& x = entries[a];
    const WatchEntry& y = entries[b];
    return std::tie(x.core, x.selector, x.offset) < std::tie(y.core, y.selector, y.offset);
  });
  std::vector<WatchRead> reads;
  std::vector<size_t> firstEntry;  // per read, its earliest entry in the list
  for (const size_t i : order) {
    const WatchEntry& e = entries[i];
    // The end is summed in 64 bits so that it cannot wrap near the top of the offsets. A read of 4
    // bytes at 0 still takes an entry at 68 (0 + 4 + 64); one at 69 starts a new read.
    const bool joins = !reads.empty() && reads.back().core == e.core && reads.back().selector == e.selector &&
                       e.offset <= uint64_t{reads.back().offset} + reads.back().count + kWatchJoinGap;
    if (!joins) {
      reads.push_back({e.core, e.selector, e.offset, 0, {}});
      firstEntry.push_back(i);
    }
    WatchRead& read = reads.back();
    // The maximum keeps an entry that lies inside the read from shortening it: a read of 0 to 16
    // stays so when an entry of 4 to 8 joins.
    const uint64_t end = std::max(uint64_t{read.offset} + read.count, e.End());
    // An entry at the very end of the offsets cannot make a count past 32 bits.
    read.count = static_cast<uint32_t>(std::min<uint64_t>(end - read.offset, UINT32_MAX));
    read.entries.push_back(i);
    firstEntry.back() = std::min(firstEntry.back(), i);
  }
  // Each entry belongs to exactly one read, so the firstEntry values are distinct and the sort
  // needs no tie-break.
  std::vector<size_t> byFirst(reads.size());
  std::iota(byFirst.begin(), byFirst.end(), size_t{0});
  std::sort(byFirst.begin(), byFirst.end(),
            [&](size_t a, size_t b) { return firstEntry[a] < firstEntry[b]; });
  std::vector<WatchRead> ordered;
  ordered.reserve(reads.size());
  for (const size_t r : byFirst) ordered.push_back(std::move(reads[r]));
  return ordered;
}

std::vector<std::pair<uint32_t, uint16_t>> ReadPieces(const WatchRead& read, int blockSize) {
  // A block of at least 1 keeps the loop moving. With a block of 16, a read of 40 bytes gives
  // pieces of 16, 16 and 8.
  const uint32_t block = static_cast<uint32_t>(std::clamp(blockSize, 1, kMaxBlockSize));
  std::vector<std::pair<uint32_t, uint16_t>> pieces;
  for (uint32_t done = 0; done < read.count;) {
    const uint32_t piece = std::min(block, read.count - done);
    pieces.emplace_back(read.offset + done, static_cast<uint16_t>(piece));
    done += piece;
  }
  return pieces;
}

uint64_t WireBytesPerTick(const std::vector<WatchRead>& reads, const TargetLink& link) {
  uint64_t bytes = 0;
  for (const WatchRead& read : reads) {
    // A routed core costs 7 more bytes, added for each piece below and not once per read.
    const size_t header = RouteOfCore(link, read.core).attached() ? 0 : 3 + 4;
    for (const auto& [offset, count] : ReadPieces(read, link.blockSize())) {
      const size_t request = ReadRequestLength(count, link.binaryMode());
      const size_t reply = link.binaryMode() ? request + 4 + count : TextDumpReplyLength(request, count);
      bytes += header + request + reply;
    }
  }
  return bytes;
}

Route RouteOfCore(const TargetLink& link, std::string_view core) {
  const auto& list = link.coreList();
  // While the list has fewer than two entries every name leads to the attached core, which is why
  // Tick and WriteValue check the list's size before they ask for a route.
  if (core.empty() || list.size() < 2 || list[1] == core) return Route::Attached();
  return Route::ToCore(core);
}

std::string CoreOfKey(const TargetLink& link, uint32_t key) {
  // Above 0xFFFFFF the top byte is not 0: 0x02001234 names core 2.
  if (key > 0xFFFFFF) return Hex(key >> 24, 2);
  const auto& list = link.coreList();
  return list.size() >= 2 ? list[1] : "01";
}

void WatchHistory::Add(const WatchSample& sample) {
  ++added_;
  if (samples_.size() < kWatchHistorySamples) {
    samples_.push_back(sample);
    return;
  }
  // Once full, the new sample takes the oldest one's slot and start_ moves on. Sample 10001 lands
  // in slot 0 and start_ becomes 1, so at(0) is then the second sample ever added.
  samples_[start_] = sample;
  start_ = (start_ + 1) % samples_.size();
}

WatchSampler::WatchSampler(Channel& channel, std::function<int64_t()> clockMs)
    : channel_(channel), clockMs_(std::move(clockMs)) {}

void WatchSampler::SetEntries(std::vector<WatchEntry> entries) {
  entries_ = std::move(entries);
  // A new list starts with empty states and counters, while Add and Remove keep those of the
  // entries that stay.
  states_.assign(entries_.size(), {});
  ticks_ = skipped_ = failedReads_ = 0;
  lastFailure_.reset();
  Replan();
}

void WatchSampler::Add(WatchEntry entry) {
  entries_.push_back(std::move(entry));
  states_.emplace_back();
  Replan();
}

void WatchSampler::Remove(size_t index) {
  if (index >= entries_.size()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  // The same index leaves both vectors; later entries move down by one, which makes the old plan's
  // indexes stale until Replan.
  states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(index));
  Replan();
}

void WatchSampler::Replan() { plan_ = PlanReads(entries_); }

WatchSampler::TickResult WatchSampler::Tick() {
  TickResult result;
  if (!channel_.link().linkIdle() || channel_.link().coreList().size() < 2) {
    // A skipped tick leaves every state as it was, history included.
    ++skipped_;
    return result;
  }
  result.sampled = true;
  ++ticks_;
  // Taken once, so that all samples of a tick carry the same time.
  const int64_t now = clockMs_();
  std::vector<uint8_t> bytes;
  for (const WatchRead& read : plan_) {
    const Route route = RouteOfCore(channel_.link(), read.core);
    const auto pieces = ReadPieces(read, channel_.link().blockSize());
    bytes.assign(read.count, 0);
    // Per piece: the end of its bytes, and whether they came.
    std::vector<std::pair<uint64_t, bool>> came;
    for (const auto& [offset, count] : pieces) {
      const LinkStatus status =
          channel_.ReadObject(route, read.selector, offset, count, bytes.data() + (offset - read.offset));
      ++result.exchanges;
      if (!status) {
        ++result.failedReads;
        ++failedReads_;
        lastFailure_ = status.error();
      }
      came.emplace_back(uint64_t{offset} + count, status.ok());
    }
    for (const size_t i : read.entries) {
      const WatchEntry& e = entries_[i];
      bool whole = true;
      uint64_t pieceStart = read.offset;
      for (const auto& [end, ok] : came) {
        // Only pieces that overlap the entry count. With pieces 0 to 16 and 16 to 32 and the
        // second one failed, an entry at 12 to 16 is still good, while one at 14 to 18 is not
        // read.
        if (pieceStart < e.End() && end > e.offset) whole = whole && ok;
        pieceStart = end;
      }
      std::optional<uint64_t> raw;
      if (whole) raw = LoadLe(bytes, e.offset - read.offset, e.type.width);
      Record(i, now, raw);
      result.changed = result.changed || states_[i].changed;
    }
  }
  return result;
}

void WatchSampler::Record(size_t index, int64_t timeMs, std::optional<uint64_t> raw) {
  WatchState& s = states_[index];
  const WatchType& type = entries_[index].type;
  // Taken from lastRead and not from current, so a failed read does not blank it: after 5, a
  // failure and 7, previous is 5 and the 7 counts as a change.
  s.previous = s.lastRead;
  s.changed = false;
  s.raw = raw;
  if (!raw) {
    s.current.reset();
    s.history.Add({timeMs, std::nullopt});
    return;
  }
  const uint64_t value = DecodeWatchValue(type, LittleEndian(*raw, type.width));
  s.current = value;
  // The first value ever read has nothing to differ from and is no change.
  if (s.lastRead && *s.lastRead != value) {
    s.changed = true;
    ++s.changes;
    s.lastChangeMs = timeMs;
  }
  s.lastRead = value;
  // A NaN has no place in an order: it leaves the minimum and maximum alone.
  const bool ordered =
      !(type.kind == WatchKind::kFloat && WatchValueNumber(type, value) != WatchValueNumber(type, value));
  if (ordered) {
    // The order comes from WatchValueLess with the type, since a bare uint64_t compare knows
    // neither sign nor floating point.
    if (!s.minimum || WatchValueLess(type, value, *s.minimum)) s.minimum = value;
    if (!s.maximum || WatchValueLess(type, *s.maximum, value)) s.maximum = value;
  }
  s.history.Add({timeMs, value});
}

WatchSampler::WriteResult WatchSampler::WriteValue(size_t index, std::string_view text, bool writingAllowed) {
  if (!writingAllowed || index >= entries_.size()) return {Write::kWritingOff, std::nullopt};
  if (channel_.link().coreList().size() < 2) return {Write::kNoCores, std::nullopt};
  const WatchEntry& e = entries_[index];
  const WatchState& s = states_[index];
  std::vector<uint8_t> held;
  if (s.raw) held = LittleEndian(*s.raw, e.type.width);
  // A bit field is only part of its word, so it needs held filled; other types go on with held
  // empty.
  if (e.type.kind == WatchKind::kBits && !s.raw) return {Write::kNotRead, std::nullopt};
  const auto bytes = ParseWatchValue(e.type, text, held);
  if (!bytes) return {Write::kNotParsed, std::nullopt};
  if (s.raw && *bytes == held) return {Write::kUnchanged, std::nullopt};

  // Lives until the function returns, and so spans the length query, the write and the read-back.
  const LinkBusy busy(channel_.link());
  const Route route = RouteOfCore(channel_.link(), e.core);
  const auto length = channel_.GetObjectLength(route, e.selector);
  if (!length) return {Write::kLengthUnknown, length.error()};
  // Ending exactly at the object's end is allowed: 4 bytes at offset 4 fit an object of 8.
  if (e.End() > *length) return {Write::kPastEnd, std::nullopt};
  const LinkStatus written =
      channel_.WriteObject(route, e.selector, e.offset, static_cast<uint16_t>(bytes->size()), bytes->data());
  // The list shows what the target holds now, whether or not the write took.
  std::vector<uint8_t> back(static_cast<size_t>(e.type.width));
  const LinkStatus read =
      channel_.ReadObject(route, e.selector, e.offset, static_cast<uint16_t>(back.size()), back.data());
  Record(index, clockMs_(), read ? LoadLe(back, 0, e.type.width) : std::nullopt);
  // Only the write decides the result. A failed read-back after a good write still gives kWritten,
  // with the entry's current value empty.
  if (!written) return {Write::kFailed, written.error()};
  return {Write::kWritten, std::nullopt};
}

}  // namespace veltrane
