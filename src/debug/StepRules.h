#pragma once

#include <cstdint>
#include <optional>

#include "process/PsoLayout.h"

namespace veltrane {

// Where a process held at IP goes after executing the instruction whose 4
// code bytes (little-endian) are `code`.
struct NextStep {
  enum class Kind {
    kOffset,       // at `offset`
    kReturn,       // at the 4 bytes found at `stackOffset` in object `stackSelector`
    kNoSuccessor,  // the instruction never hands control to a next one
  };
  Kind kind = Kind::kOffset;
  uint32_t offset = 0;
  uint32_t stackSelector = 0;
  uint32_t stackOffset = 0;

  bool operator==(const NextStep&) const = default;
};

// Whether condition code `c` (its low 3 bits name the flag, 7: always)
// holds for the low 32 bits of an AFR; a flag counts when it differs from
// the invert bit.
bool ConditionHolds(uint32_t c, bool invert, uint32_t afrLow);

// The successor by the step rules of the frame's mode; registers, flags and
// the return stack come from `frame`. Offsets wrap at 32 bits.
NextStep NextOffset(uint32_t code, uint32_t ip, const ContextFrame& frame);

// Where a call returns to: the instruction after it. Nothing when `code` is
// no call. The calls are the step rules' jumps that push their return
// address: X16 CALLR (rCF0, 2 bytes), X32 CALLR (C3) and CALL (CB), 4 bytes.
std::optional<uint32_t> CallReturnOffset(uint32_t code, uint32_t ip, InstructionMode mode);

}  // namespace veltrane
