/*
 * Keeps the state of one simulated core, much of it inside the core's own memory objects: the
 * logs, the process table and the link from an image to its PSO are read back from there each
 * time. ReadObject and WriteObject record failed accesses in the error log, and the process
 * methods change table slots and links that RunActiveProcesses then follows. Calls that may change
 * what a process can do raise a generation number, which gives parked processes another try. Tick
 * brings in the time: it must run for scheduled errors, timer, counters and flash status to move
 * on.
 */
#include "TargetCore.h"

#include <algorithm>

#include "Bytes.h"
#include "ProcessLayout.h"

namespace veltrane::sim {

namespace {

// DeleteObject refuses a chain that holds one of these, since the core's own logs, tables and
// flash registers live in them.
constexpr uint32_t kSystemSelectors[] = {
    kSysRegSelector,          kSystemPsoSelector,      kSystemCodeSelector,      kProcessTableSelector,
    kDescriptorTableSelector, kInterruptTableSelector, kBreakpointLogSelector,   kErrorLogSelector,
    kFlashControlSelector,    kFlashDataSelector,      kFlashWriteBufferSelector};

// What goes wrong on a running core, in turn: the code and which selector the
// record names.
enum class Involved { kPastTable, kOwnedObject, kImage, kSysRegs, kOtherPso, kOtherCore };
struct ScheduledError {
  uint8_t code;
  Involved involved;
};
// LogScheduledError walks these twelve entries in a ring, while the process it blames turns at its
// own period. With five created processes the same pair of code and process returns after 60
// records.
constexpr ScheduledError kErrorSchedule[] = {
    {ErrorCode(1, 0), Involved::kPastTable},     // Invalid selector
    {ErrorCode(1, 1), Involved::kOwnedObject},   // Object limit
    {ErrorCode(2, 5), Involved::kOtherPso},      // Message queue overflow
    {ErrorCode(1, 2), Involved::kImage},         // Read/Write: a write into code
    {ErrorCode(3, 1), Involved::kOtherPso},      // Context stack underflow
    {ErrorCode(1, 4), Involved::kSysRegs},       // PL violation
    {ErrorCode(2, 0), Involved::kOtherPso},      // Message index out of range of import table
    {ErrorCode(1, 31), Involved::kOtherCore},    // Denied access to another core
    {ErrorCode(2, 8), Involved::kOtherPso},      // Context stack overflow
    {ErrorCode(1, 13), Involved::kOwnedObject},  // Object limit, PL violation, Task ID
    {ErrorCode(2, 3), Involved::kOtherPso},      // Access denied by privilege level
    {ErrorCode(3, 2), Involved::kImage},         // Invalid return selector
};

}  // namespace

TargetCore::TargetCore(int id) : id_(id) {}

AccessStatus TargetCore::ReadObject(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) {
  // The status depends on the time, so it is written into the register object just before the read
  // that may fetch it.
  if (flash_ && selector == kFlashControlSelector) RefreshFlashStatus();
  const AccessStatus status = objects_.Read(selector, offset, out, count);
  // Two kinds of failure leave a record; other statuses are passed back to the caller without one.
  if (status == AccessStatus::kInvalidSelector) LogError(selector, kErrorInvalidSelector);
  if (status == AccessStatus::kObjectLimit) LogError(selector, kErrorObjectLimit);
  return status;
}

AccessStatus TargetCore::WriteObject(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count) {
  // Raised before the outcome is known, so even a refused write lets parked processes try again.
  ++generation_;
  const AccessStatus status = objects_.Write(selector, offset, data, count);
  if (status == AccessStatus::kInvalidSelector) LogError(selector, kErrorInvalidSelector);
  if (status == AccessStatus::kObjectLimit) LogError(selector, kErrorObjectLimit);
  // Comes after the write because the handler reads the new register values back from the object.
  if (status == AccessStatus::kOk && flash_ && selector == kFlashControlSelector)
    OnFlashControlWrite(offset, count);
  return status;
}

std::optional<uint32_t> TargetCore::CreateObject(uint64_t bytes, uint8_t attributes, uint16_t taskId,
                                                 uint32_t owner) {
  ++generation_;
  const auto selector = objects_.Create(bytes, attributes, taskId, owner);
  RefreshFreeMemory();
  return selector;
}

bool TargetCore::DeleteObject(uint32_t selector) {
  ++generation_;
  const auto chain = objects_.Chain(selector);
  if (chain.empty()) return false;
  // The whole chain is checked before anything is changed, so a refusal leaves objects and
  // processes as they were.
  for (const Segment& s : chain) {
    if (std::find(std::begin(kSystemSelectors), std::end(kSystemSelectors), s.selector) !=
        std::end(kSystemSelectors)) {
      return false;
    }
  }
  // A deleted PSO takes its process back to "not created".
  const uint32_t head = chain.front().selector;
  // The selector counts as a PSO if it sits in the process table or if an image links to it, which
  // also covers a created process that is not running.
  const bool isPso =
      IsActive(head) || std::any_of(processes_.begin(), processes_.end(),
                                    [&](const ProcessRecord& p) { return PsoOf(p.imageSelector) == head; });
  const bool ok = objects_.Delete(selector);
  // Deleting the object does not clear the references to it in the process table, the interrupt
  // table and the image; ForgetPso does.
  if (isPso) ForgetPso(head);
  RefreshFreeMemory();
  return ok;
}

// --- Error log ---

void TargetCore::LogError(uint32_t selectorInvolved, uint8_t code) {
  // Without a process named by the caller, the record blames the one in the current PSO register.
  LogError(selectorInvolved, code, static_cast<uint32_t>(Reg(sysreg::kCurrentPso, 3)));
}

void TargetCore::LogError(uint32_t selectorInvolved, uint8_t code, uint32_t process) {
  uint8_t record[kErrorRecordSize];
  StoreLE(record, 4, selectorInvolved);
  // The upper word holds the process in its low 24 bits and the code in its top byte: process
  // 0x123 with code 0x21 gives 0x21000123.
  StoreLE(record + 4, 4, (process & 0xFFFFFF) | uint32_t{code} << 24);
  // Goes to the object table directly. Through WriteObject a failure here would log an error again
  // and call itself without end.
  objects_.Write(kErrorLogSelector, uint64_t{errorWrite_} * kErrorRecordSize, record, sizeof record);
  // The log is a ring, and errorWrite_ is the slot to be overwritten next.
  errorWrite_ = (errorWrite_ + 1) % kErrorLogRecords;
}

std::vector<ErrorRecord> TargetCore::ErrorRecords() const {
  std::vector<ErrorRecord> records;
  uint8_t log[kErrorLogRecords * kErrorRecordSize];
  if (objects_.Read(kErrorLogSelector, 0, log, sizeof log) != AccessStatus::kOk) return records;
  // The oldest record is the one the next write replaces.
  for (uint32_t i = 0; i < kErrorLogRecords; ++i) {
    const uint8_t* r = log + (errorWrite_ + i) % kErrorLogRecords * kErrorRecordSize;
    // An all-zero slot counts as unused, so a log that is not yet full yields fewer records.
    if (LoadLE(r, 8) == 0) continue;
    const auto high = static_cast<uint32_t>(LoadLE(r + 4, 4));
    records.push_back(
        {static_cast<uint32_t>(LoadLE(r, 4)), high & 0xFFFFFF, static_cast<uint8_t>(high >> 24)});
  }
  return records;
}

void TargetCore::LogScheduledError(uint64_t k) {
  std::vector<std::pair<uint32_t, uint32_t>> created;  // image, PSO
  // Processes without a PSO are left out, as a record has to name a PSO as the one that failed.
  for (const ProcessRecord& p : LiveProcesses()) {
    if (const uint32_t pso = PsoOf(p.imageSelector)) created.push_back({p.imageSelector, pso});
  }
  const ScheduledError& e = kErrorSchedule[k % std::size(kErrorSchedule)];
  // With nothing created yet the system PSO takes the blame, which also keeps the modulo below
  // from dividing by zero.
  if (created.empty()) {
    LogError(kSysRegSelector, e.code, kSystemPsoSelector);
    return;
  }
  const auto& [image, process] = created[k % created.size()];
  // The process itself is the fallback, for instance when the search below finds no object that it
  // owns.
  uint32_t involved = process;
  switch (e.involved) {
    case Involved::kPastTable:
      // Valid selectors lie below the limit, so the limit itself is the first one past the table.
      involved = objects_.TableLimit();
      break;
    case Involved::kOwnedObject:
      for (uint32_t s = kFirstDynamicSelector; s < objects_.TableLimit(); ++s) {
        Descriptor d;
        if (objects_.Get(s, d) && d.owner == process && d.Type() != DescriptorType::kFree) {
          involved = s;
          break;
        }
      }
      break;
    case Involved::kImage:
      involved = image;
      break;
    case Involved::kSysRegs:
      involved = kSysRegSelector;
      break;
    case Involved::kOtherPso:
      // Takes the next process in the list; with a single one the modulo leads back to the same
      // process.
      involved = created[(k + 1) % created.size()].second;
      break;
    case Involved::kOtherCore:
      // A selector with a core number in its high byte, as the host writes them.
      involved = static_cast<uint32_t>(id_ == 1 ? 2 : 1) << 24 | image;
      break;
  }
  LogError(involved, e.code, process);
}

size_t TargetCore::ErrorCount() const {
  uint8_t log[kErrorLogRecords * kErrorRecordSize];
  if (objects_.Read(kErrorLogSelector, 0, log, sizeof log) != AccessStatus::kOk) return 0;
  size_t count = 0;
  for (uint32_t r = 0; r < kErrorLogRecords; ++r) {
    // Counted from the log object, with the same test for an unused slot as ErrorRecords.
    if (LoadLE(log + r * kErrorRecordSize, 8) != 0) ++count;
  }
  return count;
}

// --- Breakpoint log ---

size_t TargetCore::BreakpointCount() const {
  uint8_t count[4];
  if (objects_.Read(kBreakpointLogSelector, 0, count, sizeof count) != AccessStatus::kOk) return 0;
  // The stored count lives in target memory and may hold a larger number; the cap keeps
  // TakeBreakpointLog from walking past its entries.
  return std::min<uint64_t>(LoadLE(count, 4), kBreakpointLogCapacity);
}

bool TargetCore::AddBreakpoint(uint32_t codeOffset, uint32_t psoSelector) {
  const size_t n = BreakpointCount();
  // A full log takes no further hit, and the caller learns of it by the false result.
  if (n >= kBreakpointLogCapacity) return false;
  uint8_t entry[8];
  StoreLE(entry, 4, codeOffset);
  StoreLE(entry + 4, 4, psoSelector);
  uint8_t count[4];
  StoreLE(count, 4, n + 1);
  // The entry is written before the count, so the count does not cover an entry that failed to be
  // stored. With two hits logged, the third goes 16 bytes after the first entry.
  return objects_.Write(kBreakpointLogSelector, kBreakpointLogFirstEntry + 8 * n, entry, sizeof entry) ==
             AccessStatus::kOk &&
         objects_.Write(kBreakpointLogSelector, 0, count, sizeof count) == AccessStatus::kOk;
}

std::vector<BreakpointLogEntry> TargetCore::TakeBreakpointLog() {
  ++generation_;  // a hold that found the log full logs now
  std::vector<BreakpointLogEntry> entries;
  const size_t n = BreakpointCount();
  uint8_t log[kBreakpointLogSize];
  if (objects_.Read(kBreakpointLogSelector, 0, log, sizeof log) != AccessStatus::kOk) return entries;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = log + kBreakpointLogFirstEntry + 8 * i;
    entries.push_back({static_cast<uint32_t>(LoadLE(e, 4)), static_cast<uint32_t>(LoadLE(e + 4, 4))});
  }
  // The whole log is wiped, count included, so BreakpointCount returns to zero and the next hit
  // uses the first entry.
  std::fill(std::begin(log), std::end(log), 0);
  objects_.Write(kBreakpointLogSelector, 0, log, sizeof log);
  return entries;
}

// --- Processes ---

std::vector<ProcessRecord> TargetCore::LiveProcesses() const {
  std::vector<ProcessRecord> live;
  for (const ProcessRecord& p : processes_) {
    // The process list can still name an image whose object has since been deleted; an empty chain
    // shows that.
    if (!objects_.Chain(p.imageSelector).empty()) live.push_back(p);
  }
  return live;
}

uint32_t TargetCore::PsoOf(uint32_t imageSelector) const {
  uint8_t link[4];
  // Zero stands both for an image that cannot be read and for one without a PSO; callers treat
  // either as not created.
  if (objects_.Read(imageSelector, image::kPsoSelector, link, sizeof link) != AccessStatus::kOk) return 0;
  return static_cast<uint32_t>(LoadLE(link, 4)) & 0xFFFFFF;
}

// Accepts the selector of the image or of its PSO. The pointer leads into processes_, so it holds
// only as long as that list is not changed.
const ProcessRecord* TargetCore::FindProcess(uint32_t selector) const {
  for (const ProcessRecord& p : processes_) {
    if (objects_.Chain(p.imageSelector).empty()) continue;
    if (p.imageSelector == selector) return &p;
    const uint32_t pso = PsoOf(p.imageSelector);
    if (pso != 0 && pso == selector) return &p;
  }
  return nullptr;
}

std::vector<uint32_t> TargetCore::ProcessTable() const {
  // Length and place of the table come from registers on each call. The two-byte length can reach
  // 65535, so it is capped at 4096 entries.
  const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(Reg(sysreg::kTableLength, 2)), 4096);
  const uint32_t selector = static_cast<uint32_t>(Reg(sysreg::kProcessTable, 3));
  std::vector<uint8_t> bytes(length * 4);
  std::vector<uint32_t> table;
  // If the table cannot be read in full the result is empty, and then no process counts as active.
  if (objects_.Read(selector, 0, bytes.data(), bytes.size()) != AccessStatus::kOk) return table;
  for (uint32_t i = 0; i < length; ++i) table.push_back(static_cast<uint32_t>(LoadLE(&bytes[4 * i], 4)));
  return table;
}

bool TargetCore::IsActive(uint32_t psoSelector) const {
  const auto table = ProcessTable();
  // Zero marks a free slot, so it must not match as a process.
  return psoSelector != 0 && std::find(table.begin(), table.end(), psoSelector) != table.end();
}

bool TargetCore::SetProcessSlot(uint32_t pso, bool active) {
  const auto table = ProcessTable();
  const uint32_t selector = static_cast<uint32_t>(Reg(sysreg::kProcessTable, 3));
  auto write = [&](size_t slot, uint32_t value) {
    uint8_t word[4];
    StoreLE(word, 4, value);
    return objects_.Write(selector, 4 * slot, word, sizeof word) == AccessStatus::kOk;
  };
  if (active) {
    // A process already in the table is not entered twice; running it again simply succeeds.
    if (std::find(table.begin(), table.end(), pso) != table.end()) return true;
    auto slot = std::find(table.begin(), table.end(), 0u);
    // Without a free slot this is false, which RunProcess reports as kNoMemory.
    return slot != table.end() && write(static_cast<size_t>(slot - table.begin()), pso);
  }
  // Clears each slot that holds the PSO, so a duplicate in the table cannot keep it running.
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == pso) write(i, 0);
  }
  return true;
}

ProcessResult TargetCore::CreateProcess(uint32_t selector, uint32_t parameter) {
  ++generation_;
  const ProcessRecord* p = FindProcess(selector);
  if (!p) return ProcessResult::kNoProcess;
  // A process has at most one PSO; it has to be killed before it can be created again.
  if (PsoOf(p->imageSelector) != 0) return ProcessResult::kBadState;
  const auto pso = CreatePso(*this, p->imageSelector, parameter);
  // The new PSO changes which processes exist as created, so the imports of the others are
  // resolved again too.
  if (pso) RelinkImports();
  RefreshFreeMemory();
  return pso ? ProcessResult::kOk : ProcessResult::kNoMemory;
}

void TargetCore::RelinkImports() {
  for (const ProcessRecord& p : LiveProcesses()) {
    if (PsoOf(p.imageSelector) != 0) ResolveImports(*this, p.imageSelector);
  }
}

// Removes what refers to a PSO and what it owned, but does not target the PSO object itself:
// KillProcess deletes that afterwards, DeleteObject has done so before.
void TargetCore::ForgetPso(uint32_t pso) {
  held_.erase(pso);
  parked_.erase(pso);
  SetProcessSlot(pso, false);
  const uint32_t interrupts = static_cast<uint32_t>(Reg(sysreg::kInterruptTable, 3));
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(Reg(sysreg::kInterruptLength, 2)), 4096);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t entry[8];
    // Offsets rise from here on, so the first entry that cannot be read ends the scan.
    if (objects_.Read(interrupts, 8 * i, entry, sizeof entry) != AccessStatus::kOk) break;
    // An interrupt entry is eight bytes with a selector in the low three; entries of the vanished
    // process are zeroed.
    if ((LoadLE(entry, 3)) == pso) {
      const uint8_t zero[8] = {};
      objects_.Write(interrupts, 8 * i, zero, sizeof zero);
    }
  }
  for (const ProcessRecord& p : processes_) {
    // Once the link is zero, PsoOf reports the process as not created and CreateProcess accepts it
    // again.
    if (PsoOf(p.imageSelector) == pso) {
      const uint8_t zero[4] = {};
      objects_.Write(p.imageSelector, image::kPsoSelector, zero, sizeof zero);
    }
  }
  // What the process owned goes with it: one delete per chain or stream.
  std::vector<uint32_t> owned;
  for (uint32_t s = 1; s < objects_.TableLimit(); ++s) {
    Descriptor d;
    if (!objects_.Get(s, d) || d.owner != pso) continue;
    // A chained object is collected by the one segment whose lower link is zero, so a chain of
    // three segments gives one entry.
    if (d.Type() == DescriptorType::kStream ||
        (d.Type() == DescriptorType::kObject && (d.lowerLink & 0xFFFFFF) == 0)) {
      owned.push_back(s);
    }
  }
  // Deleting waits until the scan is over, because it changes the descriptors the scan reads.
  for (uint32_t s : owned) objects_.Delete(s);
  // Comes last, so that imports are resolved without the process that has gone.
  RelinkImports();
}

ProcessResult TargetCore::RunProcess(uint32_t selector) {
  ++generation_;
  const ProcessRecord* p = FindProcess(selector);
  if (!p) return ProcessResult::kNoProcess;
  const uint32_t pso = PsoOf(p->imageSelector);
  if (pso == 0) return ProcessResult::kBadState;
  return SetProcessSlot(pso, true) ? ProcessResult::kOk : ProcessResult::kNoMemory;
}

ProcessResult TargetCore::StopProcess(uint32_t selector) {
  ++generation_;
  const ProcessRecord* p = FindProcess(selector);
  if (!p) return ProcessResult::kNoProcess;
  const uint32_t pso = PsoOf(p->imageSelector);
  if (pso == 0 || !IsActive(pso)) return ProcessResult::kBadState;
  // Only the table slot is given up. The PSO and its hold stay, so RunProcess can let the process
  // go on later.
  SetProcessSlot(pso, false);
  return ProcessResult::kOk;
}

ProcessResult TargetCore::KillProcess(uint32_t selector) {
  ++generation_;
  const ProcessRecord* p = FindProcess(selector);
  if (!p) return ProcessResult::kNoProcess;
  // Read before ForgetPso, which zeroes the link this value comes from; the delete below still
  // needs it.
  const uint32_t pso = PsoOf(p->imageSelector);
  if (pso == 0) return ProcessResult::kBadState;
  ForgetPso(pso);
  objects_.Delete(pso);
  RefreshFreeMemory();
  return ProcessResult::kOk;
}

// --- Execution ---

void TargetCore::RunActiveProcesses(int steps) {
  // The loop goes over a copy of the table, so a process that changes the table while running does
  // not disturb it.
  for (const uint32_t pso : ProcessTable()) {
    if (pso == 0) continue;
    const auto parked = parked_.find(pso);
    // A process parked at generation 7 is skipped until something makes it 8; rerunning it sooner
    // would meet an unchanged state.
    if (parked != parked_.end() && parked->second == generation_) continue;
    const CpuRun run = RunProcessCode(*this, pso, steps);
    // Using up the budget means the process could go on, so it stays runnable. Another kind of
    // stop parks it at the generation after the run, which includes changes made during it.
    if (run.stop == CpuStop::kBudget) {
      parked_.erase(pso);
    } else {
      parked_[pso] = generation_;
    }
  }
}

std::optional<CodePlace> TargetCore::HeldAt(uint32_t psoSelector) const {
  const auto it = held_.find(psoSelector);
  if (it == held_.end()) return std::nullopt;
  return it->second;
}

void TargetCore::SetHeld(uint32_t psoSelector, CodePlace place) { held_[psoSelector] = place; }

void TargetCore::ReleaseHold(uint32_t psoSelector) { held_.erase(psoSelector); }

// Unlike ReadObject, this leaves no error record and does not refresh the flash status first.
bool TargetCore::ReadObjectBytes(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) const {
  return objects_.Read(selector, offset, out, count) == AccessStatus::kOk;
}

// Unlike WriteObject, this neither raises the generation nor starts flash work, so it does not
// wake parked processes.
bool TargetCore::WriteObjectBytes(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count) {
  return objects_.Write(selector, offset, data, count) == AccessStatus::kOk;
}

// --- Flash ---

void TargetCore::AttachFlash() { flash_ = std::make_unique<FlashStore>(); }

void TargetCore::SyncFlashDataArray() {
  if (!flash_) return;
  objects_.Write(kFlashDataSelector, 0, flash_->Nor().data(), flash_->Nor().size());
}

void TargetCore::OnFlashControlWrite(uint64_t offset, size_t count) {
  const uint64_t end = offset + count;
  if (offset < kFlashTransactionLength + 2) {
    // Writing the transaction length starts one serial-flash transaction.
    uint8_t reg[2];
    objects_.Read(kFlashControlSelector, kFlashTransactionLength, reg, sizeof reg);
    // The two-byte register can name more than the write buffer holds; the cap keeps the read
    // inside that object.
    const size_t length = std::min<size_t>(LoadLE(reg, 2), kFlashWriteBufferSize);
    std::vector<uint8_t> buffer(length);
    if (objects_.Read(kFlashWriteBufferSelector, 0, buffer.data(), length) == AccessStatus::kOk) {
      flash_->Transaction(buffer.data(), length, nowUs_);
    }
  }
  // A write counts if it covers the command byte, even as part of a wider one: it starts at or
  // before that byte and ends after it.
  if (offset <= kFlashReadCommand && end > kFlashReadCommand) {
    // A read fills the data array; while the flash is busy it answers none,
    // and the array keeps what it held.
    uint8_t command = 0;
    objects_.Read(kFlashControlSelector, kFlashReadCommand, &command, 1);
    if ((command == 0x03 || command == 0x0B) && !flash_->Busy(nowUs_)) SyncFlashDataArray();
  }
  // Comes last so that the register shows the state the work above has left.
  RefreshFlashStatus();
}

// Needs an attached flash, which both callers make sure of. It writes to the object table
// directly, because WriteObject would lead back into OnFlashControlWrite.
void TargetCore::RefreshFlashStatus() {
  const uint8_t status = flash_->Status(nowUs_);
  objects_.Write(kFlashControlSelector, kFlashStatus, &status, 1);
}

// --- Time ---

namespace {

// Of the instructions a busy core runs, the part each processor state takes,
// per mille, by the control word's state field ("ever" counts all of them).
constexpr uint64_t kStateShare[8] = {1000, 0, 40, 80, 160, 250, 0, 0};
// Switching between processes costs this much per active process, per mille,
// up to kMaxSwitchShare.
constexpr uint64_t kSwitchShare = 30;
// At 30 per active process the seventh one reaches this limit: six cost 180, seven would cost 210.
constexpr uint64_t kMaxSwitchShare = 200;

}  // namespace

// What the monitoring unit counts, per mille of the instructions the core
// runs: the processes its selectors pick (0 picks any) by their share of the
// core, in the state it is restricted to, with or without switching time.
uint64_t TargetCore::WatchedShare() const {
  const uint64_t control = Reg(sysreg::kPmControl, 4);
  const uint32_t processSelector = static_cast<uint32_t>(Reg(sysreg::kPmProcessSelector, 4)) & 0xFFFFFF;
  const uint32_t codeSelector = static_cast<uint32_t>(Reg(sysreg::kPmCodeSelector, 4)) & 0xFFFFFF;
  uint64_t total = 0;
  uint64_t picked = 0;
  uint64_t active = 0;
  for (const ProcessRecord& p : LiveProcesses()) {
    const uint32_t pso = PsoOf(p.imageSelector);
    if (!IsActive(pso)) continue;
    ++active;
    // Each process keeps a weight of its own, so the selectors pick unequal parts.
    const uint64_t weight = 2 + Mix64(pso) % 5;
    // Weights run from 2 to 6 and depend on the PSO selector alone, so a process keeps its weight
    // from call to call.
    total += weight;
    // When both selectors are set, one process has to match both of them.
    const bool match = (processSelector == 0 || processSelector == pso) &&
                       (codeSelector == 0 || codeSelector == p.imageSelector);
    if (match) picked += weight;
  }
  const bool anyProcess = processSelector == 0 && codeSelector == 0;
  // With no active process there is nothing to divide by: an unrestricted count gets the full 1000
  // and a restricted one gets 0.
  const uint64_t processShare = total == 0 ? (anyProcess ? 1000 : 0) : picked * 1000 / total;
  // Example: weights 3 and 5 with the first picked give 375 per mille. State field 3 takes 80 of
  // 1000, leaving 30, and without the switching time of two processes 28 remain.
  uint64_t share = processShare * kStateShare[(control >> 28) & 7] / 1000;
  const bool withSwitching = (control & 0x80000000) != 0;
  if (!withSwitching) share = share * (1000 - std::min(kSwitchShare * active, kMaxSwitchShare)) / 1000;
  return share;
}

PerformanceSample TargetCore::Performance(int64_t nowUs) const {
  const uint64_t interval = Reg(sysreg::kPmControl, 4) & 0x1FFFF;  // 10 ns units
  PerformanceSample sample;
  // An interval of zero would divide by zero below, so the empty sample is returned.
  if (interval == 0 || nowUs <= 0) return sample;
  constexpr uint64_t kWindow = 16;
  // Counts the intervals completed since time zero. With an interval of 100000 units, or 1 ms,
  // 50000 us gives 50, and the window covers intervals 34 to 49.
  const uint64_t current = static_cast<uint64_t>(nowUs) * 100 / interval;
  const uint64_t first = current > kWindow ? current - kWindow : 0;
  // Before the first interval is complete there is no count, and the average would divide by zero.
  if (current == first) return sample;
  const uint64_t share = WatchedShare();
  uint64_t sum = 0;
  sample.minimum = UINT32_MAX;
  // The load follows from the interval's number and the core id, so asking again about the same
  // interval gives the same count.
  for (uint64_t k = first; k < current; ++k) {
    // The core keeps 35-95 % busy, one instruction per 10 ns while busy.
    const uint64_t load = 35 + Mix64(k * 131 + static_cast<uint64_t>(id_)) % 61;
    // Percent times per mille makes the divisor 100000: an interval of 100000 at load 50 and share
    // 28 counts 1400 instructions. The product is formed in 64 bits, since it can exceed 32.
    const uint32_t count = static_cast<uint32_t>(interval * load * share / 100000);
    sum += count;
    sample.minimum = std::min(sample.minimum, count);
    sample.maximum = std::max(sample.maximum, count);
  }
  sample.average = static_cast<uint32_t>(sum / (current - first));
  return sample;
}

void TargetCore::RefreshFreeMemory() {
  // The registers hold copies, so methods that create or delete objects call this afterwards.
  SetReg(sysreg::kTotalFree, 5, objects_.FreeUnits());
  SetReg(sysreg::kCachedFree, 5, objects_.LargestFreeUnits());
}

void TargetCore::Tick(int64_t nowUs) {
  // Kept for the flash methods, which take the time from here and not from a clock.
  nowUs_ = nowUs;
  if (errorIntervalUs_ > 0) {
    // Core n logs its first record n/8 of an interval later than core 1 would.
    const int64_t offset = (id_ - 1) % 8 * (errorIntervalUs_ / 8);
    // Number of records due so far. For core 3 and an interval of 5000000 us the offset is
    // 1250000, so the first falls due at 6250000 us, and at 12000000 us two are due.
    const uint64_t due = nowUs > offset ? static_cast<uint64_t>((nowUs - offset) / errorIntervalUs_) : 0;
    // A long silence overwrites the ring at most once.
    for (uint64_t k = std::max(errorsScheduled_, due > kErrorLogRecords ? due - kErrorLogRecords : 0);
         k < due; ++k) {
      LogScheduledError(k);
    }
    // The maximum keeps the count from falling if an earlier time is passed in, so records are not
    // logged twice.
    errorsScheduled_ = std::max(errorsScheduled_, due);
  }
  // With a base of 1000 the timer reads 999 at 0 us, 0 at 999 us and 999 again at 1000 us. A base
  // of zero leaves it at 0 and avoids the modulo.
  const uint64_t base = Reg(sysreg::kTimerBase, 2);
  // The timer counts down once per microsecond and reloads from its base.
  SetReg(sysreg::kTimerCurrent, 2, base == 0 ? 0 : base - 1 - static_cast<uint64_t>(nowUs) % base);
  const PerformanceSample p = Performance(nowUs);
  // The registers are three bytes wide; a larger count stays at the highest value instead of
  // losing its upper bits.
  SetReg(sysreg::kInstructionsAverage, 3, std::min<uint32_t>(p.average, 0xFFFFFF));
  SetReg(sysreg::kInstructionsMinimum, 3, std::min<uint32_t>(p.minimum, 0xFFFFFF));
  SetReg(sysreg::kInstructionsMaximum, 3, std::min<uint32_t>(p.maximum, 0xFFFFFF));
}

}  // namespace veltrane::sim
