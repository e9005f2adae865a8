#pragma once

// The simulated CPU: runs a process from the top context frame of its PSO,
// where the target keeps a process's registers while it is switched out and
// where the host reads them. Encodings: Isa.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "process/PsoLayout.h"

namespace veltrane::sim {

// Where code runs: an object and an offset in it.
struct CodePlace {
  uint32_t selector = 0;
  uint32_t offset = 0;
  bool operator==(const CodePlace&) const = default;
};

// What the CPU reaches of its core: object memory by selector and offset,
// the breakpoint log, and the hold that keeps a process at the breakpoint
// code it has logged. The core implements it; the CPU knows nothing more of
// the core.
class CpuMemory {
 public:
  virtual ~CpuMemory() = default;
  // False when the access does not lie within the object.
  virtual bool ReadObjectBytes(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) const = 0;
  virtual bool WriteObjectBytes(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count) = 0;
  // Logs a breakpoint hit; false when the log is full or cannot be written.
  virtual bool AddBreakpoint(uint32_t codeOffset, uint32_t psoSelector) = 0;
  // The breakpoint a held process has logged, if any.
  virtual std::optional<CodePlace> HeldAt(uint32_t psoSelector) const = 0;
  virtual void SetHeld(uint32_t psoSelector, CodePlace place) = 0;
  virtual void ReleaseHold(uint32_t psoSelector) = 0;
};

// The registers of a top context frame.
struct CpuContext {
  InstructionMode mode = InstructionMode::kX16;
  uint64_t frameAt = 0;  // PSO offset of the frame
  uint32_t csr = 0;      // low 32 bits
  uint32_t ip = 0;
  std::array<uint64_t, 4> sp{};
  std::array<uint64_t, 4> ss{};
  std::array<uint64_t, 32> gprLow{};
  std::array<uint64_t, 32> gprHigh{};
  std::array<uint64_t, 32> afr{};
  std::array<uint64_t, 16> adr{};

  int Cpl() const { return static_cast<int>(csr >> 18 & 3); }
  // Address register 13 holds the selector of the code the process runs.
  uint32_t CodeSelector() const { return static_cast<uint32_t>(adr[13] & 0xFFFFFF); }
};

// The top frame of a PSO; its layout by the CSR's instruction set (X32 for
// any set but 0). Nothing when the header or the frame cannot be read.
std::optional<CpuContext> LoadContext(const CpuMemory& core, uint32_t psoSelector);
bool StoreContext(CpuMemory& core, uint32_t psoSelector, const CpuContext& context);

// How a run ended.
enum class CpuStop {
  kBudget,      // ran every step it was given
  kSpinning,    // a branch to itself
  kHalted,      // the instruction without successor
  kBreakpoint,  // held at the breakpoint code
  kFault,       // an undefined instruction or a failed memory access
  kNoContext,   // no readable top frame
};

struct CpuRun {
  int steps = 0;  // instructions executed (a stop at an instruction does not execute it)
  CpuStop stop = CpuStop::kBudget;
  uint32_t ip = 0;
};

// Runs the process's code for at most maxSteps instructions, whether or not
// it is in the process table, and writes its registers back. Reaching the
// breakpoint code holds the process there and logs one entry in the core's
// breakpoint log per hit: held again without having moved, it logs nothing
// more. A branch to itself also holds, without logging.
CpuRun RunProcessCode(CpuMemory& core, uint32_t psoSelector, int maxSteps);

// Where the process goes after its next instruction, changing nothing: the
// offset of the instruction it executes next. The breakpoint code, a branch
// to itself and the instruction without successor give the IP itself.
// codeAtIp, when given, stands for the bytes at the IP (the instruction a
// breakpoint replaced). Nothing when the frame or the code cannot be read.
std::optional<uint32_t> PeekNextIp(const CpuMemory& core, uint32_t psoSelector);
std::optional<uint32_t> PeekNextIp(const CpuMemory& core, uint32_t psoSelector,
                                   std::span<const uint8_t> codeAtIp);

}  // namespace veltrane::sim
