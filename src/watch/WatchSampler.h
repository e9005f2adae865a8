#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/Channel.h"
#include "watch/WatchEntry.h"

namespace veltrane {

// Entries of one object whose bytes lie at most this far apart share a read.
inline constexpr uint32_t kWatchJoinGap = 64;
// Samples each entry keeps; the oldest leave first.
inline constexpr size_t kWatchHistorySamples = 10000;
inline constexpr int kMinWatchPeriodMs = 100;
inline constexpr int kMaxWatchPeriodMs = 10000;
inline constexpr int kDefaultWatchPeriodMs = 500;
// A period the user chose, kept within 100 ms to 10 s.
int ClampWatchPeriod(int ms);

// One read of a tick: a run of bytes of one object on one core that covers
// the entries listed (indexes into the entry list).
struct WatchRead {
  std::string core;
  uint32_t selector = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
  std::vector<size_t> entries;
};
// The reads that cover every entry with as few exchanges as may be: per core
// and object, entries sorted by offset join a read while the gap to its end
// is at most kWatchJoinGap bytes. Reads come in the order of their first
// entry in the list.
std::vector<WatchRead> PlanReads(const std::vector<WatchEntry>& entries);
// A read's commands: pieces of at most `blockSize` bytes, as (offset, count).
std::vector<std::pair<uint32_t, uint16_t>> ReadPieces(const WatchRead& read, int blockSize);
// The bytes on the wire, both ways, that one tick of `reads` costs in the
// link's current form (text or binary, routes included).
uint64_t WireBytesPerTick(const std::vector<WatchRead>& reads, const TargetLink& link);
// The route to the core a CoreId names: the attached core (entry 1 of the
// core list, or any core while the list is empty) goes unrouted.
Route RouteOfCore(const TargetLink& link, std::string_view core);
// The CoreId a CoreSelector names: its top byte, or the attached core's id
// when that is 0.
std::string CoreOfKey(const TargetLink& link, uint32_t key);

// One sample: when it was taken and the value, none when it was not read.
struct WatchSample {
  int64_t timeMs = 0;
  std::optional<uint64_t> value;
};

// The last kWatchHistorySamples samples of an entry, oldest first.
class WatchHistory {
 public:
  void Add(const WatchSample& sample);
  size_t size() const { return samples_.size(); }
  // i from 0 (the oldest held) to size() - 1.
  const WatchSample& at(size_t i) const { return samples_[(start_ + i) % samples_.size()]; }
  // Samples added since the history was made or cleared, those let go of included.
  uint64_t added() const { return added_; }
  void Clear() {
    samples_.clear();
    start_ = 0;
    added_ = 0;
  }

 private:
  std::vector<WatchSample> samples_;
  size_t start_ = 0;  // the oldest, once the ring is full
  uint64_t added_ = 0;
};

// What the list knows of one entry. Values are as DecodeWatchValue gives them.
struct WatchState {
  // This tick's value; none when the tick did not read it.
  std::optional<uint64_t> current;
  // The last value read before the latest tick.
  std::optional<uint64_t> previous;
  std::optional<uint64_t> minimum;
  std::optional<uint64_t> maximum;
  uint64_t changes = 0;
  std::optional<int64_t> lastChangeMs;
  // The latest tick read a value that differs from the one read before.
  bool changed = false;
  WatchHistory history;
  // The entry's bytes as last read, little-endian: what a write compares to.
  std::optional<uint64_t> raw;
  std::optional<uint64_t> lastRead;  // the latest value read, whenever
};

// The watch list's sampler: on each tick it reads every entry's bytes with
// the planned reads and keeps each entry's values. The window and the
// command line sample through it alike.
class WatchSampler {
 public:
  // clockMs: a steady clock in milliseconds.
  WatchSampler(Channel& channel, std::function<int64_t()> clockMs);

  void SetEntries(std::vector<WatchEntry> entries);
  void Add(WatchEntry entry);
  void Remove(size_t index);
  const std::vector<WatchEntry>& entries() const { return entries_; }
  const WatchState& State(size_t index) const { return states_[index]; }
  const std::vector<WatchRead>& plan() const { return plan_; }

  struct TickResult {
    bool sampled = false;  // false: the link was busy and nothing was sent
    int exchanges = 0;
    int failedReads = 0;
    // Any entry's value changed on this tick.
    bool changed = false;
  };
  // Reads every entry once; nothing while another operation holds the link,
  // nor while the core list is not known (an entry's core could not be told
  // from another).
  TickResult Tick();

  // Since the list was set: ticks sampled and skipped, reads that failed
  // (each counted once per tick) and the last failure's reason.
  uint64_t ticks() const { return ticks_; }
  uint64_t skippedTicks() const { return skipped_; }
  uint64_t failedReads() const { return failedReads_; }
  const std::optional<LinkError>& lastFailure() const { return lastFailure_; }

  enum class Write {
    kWritingOff,     // "Allow writing" is not checked: nothing sent
    kNoCores,        // the core list is not known: nothing sent
    kNotParsed,      // the text is no value of the entry's type: nothing sent
    kNotRead,        // a bit field whose word was never read: nothing sent
    kUnchanged,      // the bytes equal the ones last read: nothing sent
    kLengthUnknown,  // the object's length could not be read: nothing sent
    kPastEnd,        // the entry's bytes do not lie inside the object: nothing sent
    kWritten,        // written and read back
    kFailed,         // the write failed; read back all the same
  };
  struct WriteResult {
    Write result = Write::kWritingOff;
    std::optional<LinkError> error;
  };
  // Writes a value typed for an entry (its exact bytes), after GL showed the
  // entry inside the object, then reads the entry back as a sample.
  WriteResult WriteValue(size_t index, std::string_view text, bool writingAllowed);

 private:
  void Replan();
  void Record(size_t index, int64_t timeMs, std::optional<uint64_t> raw);

  Channel& channel_;
  std::function<int64_t()> clockMs_;
  std::vector<WatchEntry> entries_;
  std::vector<WatchState> states_;
  std::vector<WatchRead> plan_;
  uint64_t ticks_ = 0;
  uint64_t skipped_ = 0;
  uint64_t failedReads_ = 0;
  std::optional<LinkError> lastFailure_;
};

}  // namespace veltrane
