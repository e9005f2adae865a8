#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/PageRows.h"
#include "link/Channel.h"

namespace veltrane {

// The error log object's selector as the page reads it (a fixed number, not
// the settings' selector).
inline constexpr uint32_t kErrorLogSelector = 15;
inline constexpr int kErrorRecords = 64;
inline constexpr size_t kErrorRecordSize = 8;

// One record of the target's error ring: two little-endian words.
struct ErrorRecord {
  uint32_t low = 0;   // selector involved
  uint32_t high = 0;  // code byte in bits 24-31, faulting process in bits 0-23

  bool Empty() const { return low == 0 && high == 0; }
  uint32_t Code() const { return high >> 24; }
  uint32_t Class() const { return (high >> 24) & 7; }
  uint32_t Cause() const { return high >> 27; }
  uint32_t Process() const { return high & 0xFFFFFF; }
};

using ErrorRing = std::array<ErrorRecord, kErrorRecords>;

ErrorRing DecodeErrorRing(std::span<const uint8_t, kErrorRecords * kErrorRecordSize> bytes);
// The record's text from the class and cause tables, each part ending in a
// comma (the page drops the last one).
std::string ErrorText(const ErrorRecord& record);
// The page's header row.
inline const std::vector<std::string> kErrorHeadings = {"Description", "Code", "Process", "Selector"};
// One row under those headings.
TextRow ErrorRow(const ErrorRecord& record);

// The run of records written since the last clearing: records start, start + 1,
// ... (modulo 64), count of them, the newest being end - 1. A start of 64
// stands for record 0 when the run wraps. count 0: nothing new.
struct ErrorRun {
  int start = 0;
  int end = 0;
  int count = 0;
};

ErrorRun FindErrorRun(const ErrorRing& ring);

// Writes zeros over the run's records, at most 32 records per WO; a wrapping
// run is cleared from its start to record 63 first, then from record 0. The
// first write that fails is the result.
LinkStatus ClearErrorRun(Channel& channel, const ErrorRun& run, const Route& route);

// What one refresh of the "Exceptions" page adds: the new records, newest
// first, to be inserted as rows 1, 2, ... above the rows already shown. The
// page keeps its earlier rows; only "Refresh" on this page discards them.
struct ErrorLogPage {
  ErrorRun run;
  std::vector<ErrorRecord> newRecords;
  // A failed read: nothing is shown and nothing cleared, since half a ring
  // gives a wrong run. A failed clearing: the records are shown, and they
  // may be shown again by the next refresh, but none is lost.
  LinkStatus status;
};

// Reads the log in two RO of 256 bytes, then clears the records it shows.
ErrorLogPage ReadErrorLog(Channel& channel, const Route& route);

// The records the "Exceptions" page has read, kept apart per core (a device
// and a route name one): a read clears them on the target, so these are the
// only copies, and one core's records must never show under another's.
class ErrorLogHistory {
 public:
  // A core's records, newest first; none for a core never read.
  const std::vector<ErrorRecord>& Of(const std::string& core) const;
  // Puts a read's new records (newest first) above the core's earlier ones.
  void Add(const std::string& core, const std::vector<ErrorRecord>& newest);
  // Forgets one core's records; the other cores keep theirs.
  void Clear(const std::string& core) { records_.erase(core); }

 private:
  std::map<std::string, std::vector<ErrorRecord>> records_;
};

}  // namespace veltrane
