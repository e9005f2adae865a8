#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cpu.h"
#include "FlashStore.h"
#include "ObjectSpace.h"
#include "PhysicalMemory.h"
#include "TargetLayout.h"

namespace veltrane::sim {

// A process the core can create: its name and the image object it starts
// from. Its PSO selector lives in the image (offset 72), not here.
struct ProcessRecord {
  std::string name;
  uint32_t imageSelector = 0;
};

struct BreakpointLogEntry {
  uint32_t codeOffset = 0;
  uint32_t psoSelector = 0;
};

// Instruction counts per measure interval over the last intervals.
struct PerformanceSample {
  uint32_t average = 0;
  uint32_t minimum = 0;
  uint32_t maximum = 0;
};

enum class ProcessResult { kOk, kNoProcess, kBadState, kNoMemory };

// Error log codes: class in bits 0-2, cause in bits 3-7. Class 1 (access)
// reads its cause as flags: 1 object limit, 2 read/write, 4 PL violation,
// 8 task id, 16 invalid descriptor, all five: access to another core denied.
// Class 2 (messages and calls) and class 3 (returns) number their causes.
inline constexpr uint8_t ErrorCode(int errorClass, int cause) {
  return static_cast<uint8_t>((cause & 31) << 3 | (errorClass & 7));
}
inline constexpr uint8_t kErrorInvalidSelector = ErrorCode(1, 0);
inline constexpr uint8_t kErrorObjectLimit = ErrorCode(1, 1);

// One record of the error log: selector involved, the faulting process's PSO
// and the code byte.
struct ErrorRecord {
  uint32_t selector = 0;
  uint32_t process = 0;
  uint8_t code = 0;
  bool operator==(const ErrorRecord&) const = default;
};

// One core of the target with all its state. Everything the host can see lives
// in the core's physical memory; the C++ fields hold only what has no place
// there (the process names, the error log's write position, the flash).
class TargetCore final : public CpuMemory {
 public:
  explicit TargetCore(int id);

  int Id() const { return id_; }
  PhysicalMemory& Memory() { return memory_; }
  const PhysicalMemory& Memory() const { return memory_; }
  ObjectSpace& Objects() { return objects_; }
  const ObjectSpace& Objects() const { return objects_; }

  uint64_t Reg(uint32_t offset, int bytes) const { return memory_.Load(kSysRegAddress + offset, bytes); }
  void SetReg(uint32_t offset, int bytes, uint64_t value) {
    memory_.Store(kSysRegAddress + offset, bytes, value);
  }

  // Object access as the monitor performs it: failures are logged in the
  // error log; writes to the flash control registers run the flash.
  AccessStatus ReadObject(uint32_t selector, uint64_t offset, uint8_t* out, size_t count);
  AccessStatus WriteObject(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count);
  std::optional<uint32_t> CreateObject(uint64_t bytes, uint8_t attributes, uint16_t taskId,
                                       uint32_t owner = 0);
  // Refuses the system objects the core cannot live without.
  bool DeleteObject(uint32_t selector);

  // --- Error log (selector 15): a ring of 64 records ---
  // The process is the current PSO unless given.
  void LogError(uint32_t selectorInvolved, uint8_t code);
  void LogError(uint32_t selectorInvolved, uint8_t code, uint32_t process);
  size_t ErrorCount() const;
  // The records the host has not cleared yet, oldest first.
  std::vector<ErrorRecord> ErrorRecords() const;
  // As the target runs, its processes fault now and then: one record every
  // intervalUs of target time (0: none), the cores out of step.
  void SetErrorInterval(int64_t intervalUs) { errorIntervalUs_ = intervalUs; }

  // --- Breakpoint log (selector 14) ---
  bool AddBreakpoint(uint32_t codeOffset, uint32_t psoSelector) override;
  size_t BreakpointCount() const;
  std::vector<BreakpointLogEntry> TakeBreakpointLog();

  // --- Processes ---
  std::vector<ProcessRecord>& Processes() { return processes_; }
  const std::vector<ProcessRecord>& Processes() const { return processes_; }
  // The processes whose image object still exists.
  std::vector<ProcessRecord> LiveProcesses() const;
  uint32_t PsoOf(uint32_t imageSelector) const;
  bool IsActive(uint32_t psoSelector) const;
  ProcessResult CreateProcess(uint32_t selector, uint32_t parameter);
  ProcessResult RunProcess(uint32_t selector);
  ProcessResult StopProcess(uint32_t selector);
  ProcessResult KillProcess(uint32_t selector);
  // Re-resolves every PSO's import table against the PSOs that exist now.
  void RelinkImports();

  // --- Execution (Cpu.h) ---
  // Runs every process in the process table for up to steps instructions. A
  // process that stopped where it stood (held, halted, spinning, faulted) is
  // not run again until the host changes the core through a monitor
  // operation (a write, a process command, a read of the breakpoint log).
  void RunActiveProcesses(int steps);
  // The breakpoint a held process has logged, if any.
  std::optional<CodePlace> HeldAt(uint32_t psoSelector) const override;
  void SetHeld(uint32_t psoSelector, CodePlace place) override;
  void ReleaseHold(uint32_t psoSelector) override;
  // Object memory as the CPU reaches it.
  bool ReadObjectBytes(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) const override;
  bool WriteObjectBytes(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count) override;

  // --- Flash, on the first core only ---
  FlashStore* Flash() { return flash_.get(); }
  void AttachFlash();
  // Copies the NOR contents into the flash data array object.
  void SyncFlashDataArray();

  // --- Time ---
  // Brings the time-driven registers (timer, instruction counts, free memory)
  // up to nowUs.
  void Tick(int64_t nowUs);
  PerformanceSample Performance(int64_t nowUs) const;
  void RefreshFreeMemory();

 private:
  const ProcessRecord* FindProcess(uint32_t selector) const;
  uint64_t WatchedShare() const;
  std::vector<uint32_t> ProcessTable() const;
  bool SetProcessSlot(uint32_t pso, bool active);
  // A PSO going away: out of the process and interrupt tables, unlinked from
  // its image, its objects freed, imports of it unresolved.
  void ForgetPso(uint32_t pso);
  void LogScheduledError(uint64_t k);
  void OnFlashControlWrite(uint64_t offset, size_t count);
  void RefreshFlashStatus();

  int id_;
  PhysicalMemory memory_;
  ObjectSpace objects_{memory_};
  std::vector<ProcessRecord> processes_;
  uint32_t errorWrite_ = 0;
  int64_t errorIntervalUs_ = 0;
  uint64_t errorsScheduled_ = 0;
  std::unique_ptr<FlashStore> flash_;
  std::map<uint32_t, CodePlace> held_;
  // Bumped by every monitor operation that changes the core; a process parked
  // at one value waits for the next.
  uint64_t generation_ = 0;
  std::map<uint32_t, uint64_t> parked_;
  int64_t nowUs_ = 0;  // as of the last Tick
};

}  // namespace veltrane::sim
