#pragma once

// The simulated CPU: runs a process from the top context frame of its PSO,
// where the target keeps a process's registers while it is switched out and
// where the host reads them. Encodings: Isa.h.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "process/PsoLayout.h"

namespace veltrane::sim {

class TargetCore;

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
std::optional<CpuContext> LoadContext(const TargetCore& core, uint32_t psoSelector);
bool StoreContext(TargetCore& core, uint32_t psoSelector, const CpuContext& context);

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
CpuRun RunProcessCode(TargetCore& core, uint32_t psoSelector, int maxSteps);

// Where the process goes after its next instruction, changing nothing: the
// offset of the instruction it executes next. The breakpoint code, a branch
// to itself and the instruction without successor give the IP itself.
// codeAtIp, when given, stands for the bytes at the IP (the instruction a
// breakpoint replaced). Nothing when the frame or the code cannot be read.
std::optional<uint32_t> PeekNextIp(const TargetCore& core, uint32_t psoSelector);
std::optional<uint32_t> PeekNextIp(const TargetCore& core, uint32_t psoSelector,
                                   std::span<const uint8_t> codeAtIp);

}  // namespace veltrane::sim
