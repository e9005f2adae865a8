/*
 * Reads the target's ring of 64 error records, finds the run of filled ones and zeroes that run on
 * the target, so that the next read finds later errors only. ReadErrorLog copies the run, newest
 * first, before clearing it, so a failed clearing still returns the records. ErrorRow turns a
 * record into text through the class and cause tables. ErrorLogHistory collects the records per
 * core; the caller has to add each read's records to it.
 */
#include "pages/ErrorLog.h"

#include <algorithm>
#include <utility>

#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane {

namespace {

// The ring's 512 bytes must be a multiple of this, since each read asks for the full amount.
constexpr uint32_t kHalfLog = 256;
// Records cleared per WO (256 bytes).
constexpr int kClearBatch = 32;
// Ends in a comma like the table texts, because ErrorRow removes the last character of whatever
// text it gets.
constexpr const char* kUnknownError = "Unknown error,";

// Class 1 reads its cause as five flags, cause bit 0 first.
constexpr const char* kAccessFlagTexts[] = {"Object limit,", "Read/Write,", "PL violation,", "Task ID,",
                                            "Invalid descriptor,"};
// The position is the class 2 cause, so inserting a text in the middle would shift the meaning of
// those after it.
constexpr const char* kMessageTexts[] = {
    "Message index out of range of import table,",
    "Invalid destination PSO selector,",
    "Index out of range of export table,",
    "Access denied by provilege level,",
    "Access denied by message type,",
    "Message queue overflow,",
    "Invalid interrupt index,",
    "Invalid PSO selector,",
    "Context stack overflow,",
};

// 31 and 0 are tested first because as flags they would give all five texts or none. Cause 5 has
// bits 0 and 2 set and gives "Object limit,PL violation,".
std::string AccessText(uint32_t cause) {
  if (cause == 31) return "Denied access to the another CPU,";
  if (cause == 0) return "Invalid selector,";
  std::string text;
  for (uint32_t bit = 0; bit < 5; ++bit) {
    if ((cause >> bit) & 1) text += kAccessFlagTexts[bit];
  }
  return text;
}

std::string MessageText(uint32_t cause) {
  return cause < std::size(kMessageTexts) ? kMessageTexts[cause] : kUnknownError;
}

std::string ReturnText(uint32_t cause) {
  if (cause == 1) return "Context stack underflow,";
  if (cause == 2) return "Invalid return selector,";
  return kUnknownError;
}

// First index in [from, to) whose record is (or is not) empty, else -1.
int FindRecord(const ErrorRing& ring, int from, int to, bool empty) {
  for (int i = from; i < to; ++i) {
    if (ring[i].Empty() == empty) return i;
  }
  return -1;
}

// Each piece clears records of its own, so a failed one does not stop the
// rest; the first failure is the result.
LinkStatus ClearRecords(Channel& channel, int first, int last, const Route& route) {
  static const std::array<uint8_t, kClearBatch * kErrorRecordSize> kZeros{};
  LinkStatus result;
  // Records 10 to 59 take two writes: 32 records at byte 80, then 18 at byte 336.
  for (int at = first; at < last; at += kClearBatch) {
    const int count = std::min(last - at, kClearBatch);
    LinkStatus written =
        channel.WriteObject(route, kErrorLogSelector, static_cast<uint32_t>(at * kErrorRecordSize),
                            static_cast<uint16_t>(count * kErrorRecordSize), kZeros.data());
    if (result && !written) result = std::move(written);
  }
  return result;
}

}  // namespace

ErrorRing DecodeErrorRing(std::span<const uint8_t, kErrorRecords * kErrorRecordSize> bytes) {
  ErrorRing ring;
  for (int i = 0; i < kErrorRecords; ++i) {
    const uint64_t record = i * kErrorRecordSize;
    ring[i] = {static_cast<uint32_t>(FieldLe(bytes, record, 4)),
               static_cast<uint32_t>(FieldLe(bytes, record + 4, 4))};
  }
  return ring;
}

// The code byte holds the class in its low three bits and the cause in the upper five: code 0x29
// is class 1, cause 5.
std::string ErrorText(const ErrorRecord& record) {
  switch (record.Class()) {
    case 1:
      return AccessText(record.Cause());
    case 2:
      return MessageText(record.Cause());
    case 3:
      return ReturnText(record.Cause());
    default:
      return kUnknownError;
  }
}

TextRow ErrorRow(const ErrorRecord& record) {
  std::string text = ErrorText(record);
  if (!text.empty()) text.pop_back();
  return {text, Hex(record.Code(), 2), Hex(record.Process(), 6), Hex(record.low, 8)};
}

// Relies on the filled records forming one unbroken stretch modulo 64. A filled record 0 may be
// the middle of a wrapped run, so the end is sought first and the start after the gap. With 62,
// 63, 0 and 1 filled, end is 2, start 62 and count 64 + 2 - 62 = 4.
ErrorRun FindErrorRun(const ErrorRing& ring) {
  ErrorRun run;
  if (!ring[0].Empty()) {
    run.end = FindRecord(ring, 0, kErrorRecords, true);
    if (run.end < 0) {
      run.end = kErrorRecords;  // every record is new
    } else {
      run.start = FindRecord(ring, run.end + 1, kErrorRecords, false);
      // Keeps start above end so that the wrap formula applies: records 0 to 4 give 64 + 5 - 64 =
      // 5.
      if (run.start < 0) run.start = kErrorRecords;  // the run began at record 0
    }
  } else {
    run.start = FindRecord(ring, 0, kErrorRecords, false);
    if (run.start < 0) return {};
    run.end = FindRecord(ring, run.start + 1, kErrorRecords, true);
    if (run.end < 0) run.end = kErrorRecords;
  }
  run.count = run.start < run.end ? run.end - run.start : kErrorRecords + run.end - run.start;
  return run;
}

LinkStatus ClearErrorRun(Channel& channel, const ErrorRun& run, const Route& route) {
  // Must come first: an empty run has start and end 0, which would take the wrapping path below
  // and zero the whole ring.
  if (run.count == 0) return {};
  if (run.start < run.end) return ClearRecords(channel, run.start, run.end, route);
  LinkStatus upper = ClearRecords(channel, run.start, kErrorRecords, route);
  // Runs even if the upper part failed; the upper part's error is then the one returned. For a
  // start of 64 the upper part writes nothing and succeeds.
  LinkStatus lower = ClearRecords(channel, 0, run.end, route);
  return upper ? lower : upper;
}

ErrorLogPage ReadErrorLog(Channel& channel, const Route& route) {
  std::array<uint8_t, kErrorRecords * kErrorRecordSize> log{};
  ErrorLogPage page;
  for (uint32_t offset = 0; offset < log.size(); offset += kHalfLog) {
    page.status = channel.ReadObject(route, kErrorLogSelector, offset, kHalfLog, log.data() + offset);
    if (!page.status) return page;
  }
  const ErrorRing ring = DecodeErrorRing(log);
  page.run = FindErrorRun(ring);
  // Walks back from the newest record; the modulo handles both a wrap and a start of 64. A run
  // from 62 with count 4 yields 1, 0, 63, 62.
  for (int i = page.run.count - 1; i >= 0; --i) {
    page.newRecords.push_back(ring[(page.run.start + i) % kErrorRecords]);
  }
  // Only the run is zeroed, so a record the target puts in an empty slot after the read is kept
  // for the next refresh.
  page.status = ClearErrorRun(channel, page.run, route);
  return page;
}

// Looks up without creating an entry. The reference may point into the history, so a later Add or
// Clear for that core can invalidate what it refers to.
const std::vector<ErrorRecord>& ErrorLogHistory::Of(const std::string& core) const {
  static const std::vector<ErrorRecord> kNone;
  const auto found = records_.find(core);
  return found == records_.end() ? kNone : found->second;
}

// Inserting at the front keeps the whole list newest first. The argument must not be the list Of
// returned for the same core, as a vector cannot insert its own range.
void ErrorLogHistory::Add(const std::string& core, const std::vector<ErrorRecord>& newest) {
  std::vector<ErrorRecord>& records = records_[core];
  records.insert(records.begin(), newest.begin(), newest.end());
}

}  // namespace veltrane
