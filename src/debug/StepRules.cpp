/*
 * Works out where a held process goes next from the code word, its offset and the saved registers,
 * without running anything. NextOffset picks the decoder by mode; each decoder tests the opcode,
 * evaluates a condition or counter where there is one, and yields a target or the fall-through
 * offset. A return yields only the stack position, so the caller has to read the address there.
 * CallReturnOffset recognises calls by opcode alone and must agree with the decoders on those
 * codes.
 */
#include "debug/StepRules.h"

namespace veltrane {

namespace {

// Flag bit of the AFR per condition code AND 7; 7 tests nothing.
constexpr int kConditionFlagBit[7] = {16, 15, 17, 18, 19, 20, 21};

// Flipping the sign bit and subtracting it again carries it upwards: with 4 bits, 0xF becomes 7 -
// 8 = -1 and 7 becomes 15 - 8 = 7.
int32_t SignExtend(uint32_t value, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  value &= (sign << 1) - 1;
  return static_cast<int32_t>((value ^ sign) - sign);
}

uint32_t Bits(uint32_t word, int low, int count) { return (word >> low) & ((1u << count) - 1); }

uint32_t GprLow(const ContextFrame& frame, uint32_t r) {
  return static_cast<uint32_t>(frame.Field(FrameField::kGprLow, static_cast<int>(r)).value_or(0));
}

uint32_t AfrLow(const ContextFrame& frame, uint32_t r) {
  return static_cast<uint32_t>(frame.Field(FrameField::kAfr, static_cast<int>(r)).value_or(0));
}

NextStep At(uint32_t offset) { return NextStep{NextStep::Kind::kOffset, offset, 0, 0}; }

// Displacements count from the instruction itself, not from the one after it. Unsigned arithmetic
// makes negative units wrap to the right offset: ip 0x20 with -2 units of 2 bytes gives 0x1C.
uint32_t Relative(uint32_t ip, int32_t units, uint32_t unitBytes) {
  return ip + static_cast<uint32_t>(units) * unitBytes;
}

// The return address lies on the stack of the current privilege level.
NextStep Return(const ContextFrame& frame) {
  const uint32_t csr = static_cast<uint32_t>(frame.Csr().value_or(0));
  const int cpl = DecodeCsr(csr).cpl;
  NextStep step;
  step.kind = NextStep::Kind::kReturn;
  step.stackSelector = static_cast<uint32_t>(frame.Field(FrameField::kSs, cpl).value_or(0));
  step.stackOffset = static_cast<uint32_t>(frame.Field(FrameField::kSp, cpl).value_or(0));
  return step;
}

NextStep X16Next(uint32_t w, uint32_t ip, const ContextFrame& frame) {
  // The 4-byte form (low byte FC) and the long conditional branch carry a
  // second word; everything else is one word.
  const uint32_t fallThrough = ip + ((w & 0xFF) == 0xFC ? 4 : 2);
  // The upper half of w already belongs to the following word, so one-word opcodes are compared
  // under a mask.
  if ((w & 0xFFFF) == 0x1FF0) return NextStep{NextStep::Kind::kNoSuccessor, fallThrough, 0, 0};
  if ((w & 0x000F) == 2) {
    const uint32_t r = Bits(w, 4, 4);
    const uint32_t c = Bits(w, 8, 4);
    const bool invert = (w >> 11) & 1;
    const bool holds = ConditionHolds(c, invert, AfrLow(frame, r));
    if ((w & 0xF000) == 0x1000) {
      // Its displacement word follows the opcode: not taken, the process
      // goes on past both words.
      return At(holds ? Relative(ip, SignExtend(w >> 16, 16), 2) : ip + 4);
    }
    // The top four bits are the displacement here; the value 1 is taken above as the mark of the
    // long form. For 0xE012 at 0x20, flag bit 16 of R1's AFR decides between 0x1C and 0x22.
    return At(holds ? Relative(ip, SignExtend(Bits(w, 12, 4), 4), 2) : fallThrough);
  }
  if ((w & 0x007F) == 0x5C) return At(Relative(ip, SignExtend(Bits(w, 7, 9), 9), 2));
  if ((w & 0x000F) == 1) {
    // The displacement runs from -256 to -1 units, so this branch only goes backwards. A count of
    // 0 or 1 falls through.
    if (GprLow(frame, Bits(w, 12, 4)) > 1)
      return At(Relative(ip, static_cast<int32_t>(Bits(w, 4, 8)) - 256, 2));
    return At(fallThrough);
  }
  if ((w & 0x0FFF) == 0x0BF0 || (w & 0x0FFF) == 0x0CF0) return At(GprLow(frame, Bits(w, 12, 4)));
  if ((w & 0xFFFF) == 0x0FF0) return Return(frame);
  return At(fallThrough);
}

NextStep X32Next(uint32_t w, uint32_t ip, const ContextFrame& frame) {
  const uint32_t fallThrough = ip + 4;
  const uint32_t r = Bits(w, 24, 5);
  const int32_t displacement = SignExtend(Bits(w, 8, 16), 16);
  switch (w & 0xFF) {
    case 0xC2:
    case 0xC3:
      return At(GprLow(frame, r));
    case 0xC4:
    case 0xC5:
      // The lowest opcode bit is the invert bit: C4 branches when the flag is set, C5 when it is
      // clear.
      return At(ConditionHolds(Bits(w, 29, 3), w & 1, AfrLow(frame, r)) ? Relative(ip, displacement, 4)
                                                                        : fallThrough);
    case 0xC6:
      return At(GprLow(frame, r) > 1 ? Relative(ip, displacement, 4) : fallThrough);
    case 0xC8:
      return Return(frame);
    case 0xC9:
      return NextStep{NextStep::Kind::kNoSuccessor, fallThrough, 0, 0};
    case 0xCA:
    case 0xCB:
      // The displacement fills all bits above the opcode: 0xFFFFFECA holds -2, which is ip - 8.
      return At(Relative(ip, SignExtend(Bits(w, 8, 24), 24), 4));
    default:
      return At(fallThrough);
  }
}

}  // namespace

bool ConditionHolds(uint32_t c, bool invert, uint32_t afrLow) {
  const uint32_t flag = c & 7;
  // Must come before the table lookup, which has no entry 7. The invert bit has no effect on this
  // code.
  if (flag == 7) return true;
  const bool set = (afrLow >> kConditionFlagBit[flag]) & 1;
  return set != invert;
}

NextStep NextOffset(uint32_t code, uint32_t ip, const ContextFrame& frame) {
  if (frame.mode() == InstructionMode::kX16) return X16Next(code, ip, frame);
  return X32Next(code, ip, frame);
}

std::optional<uint32_t> CallReturnOffset(uint32_t code, uint32_t ip, InstructionMode mode) {
  if (mode == InstructionMode::kX16) {
    // The register nibble is masked out: 0x3CF0 is a call through R3, and its return offset does
    // not depend on what R3 holds.
    if ((code & 0x0FFF) == 0x0CF0) return ip + 2;
    return std::nullopt;
  }
  const uint32_t op = code & 0xFF;
  if (op == 0xC3 || op == 0xCB) return ip + 4;
  return std::nullopt;
}

}  // namespace veltrane
