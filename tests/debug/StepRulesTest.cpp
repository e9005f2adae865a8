// The successor of every branch kind of both instruction modes, taken and
// not taken, from a context image built field by field.

#include <gtest/gtest.h>

#include <vector>

#include "debug/DebugSession.h"
#include "debug/StepRules.h"
#include "support/ScriptedLink.h"

namespace veltrane {
namespace {

// Far enough from 0 for the backward branches below: the lowest landing is 0x100 - 32 = 0xE0.
constexpr uint32_t kIp = 0x100;

struct Register {
  FrameField field;
  int index;
  uint64_t value;
};

// `code` holds the instruction's bytes with the lowest first, so a two-byte X16 instruction fills
// the low half and a four-byte one has its second word in the high half.
struct StepCase {
  const char* name;
  InstructionMode mode;
  uint32_t code;
  std::vector<Register> registers;
  NextStep expected;
};

// The remaining fields are 0 because the comparison covers the whole NextStep, not just its
// offset.
NextStep At(uint32_t offset) { return NextStep{NextStep::Kind::kOffset, offset, 0, 0}; }

// Builds a context image of the size its mode needs. The image starts at kImageFirstFrameOffset,
// so that much is taken off each frame offset. Registers not given stay 0, which is why a branch
// not taken can have an empty list. The field must exist in the mode, since the lookup's result is
// used unchecked.
std::vector<uint8_t> Image(InstructionMode mode, const std::vector<Register>& registers, uint32_t csr = 0) {
  std::vector<uint8_t> image(mode == InstructionMode::kX16 ? kX16ImageSize : kX32ImageSize);
  test::PutLE(image, kCsrOffset - kImageFirstFrameOffset, 4, csr);
  for (const Register& r : registers) {
    test::PutLE(image, *FrameFieldOffset(mode, r.field, r.index) - kImageFirstFrameOffset, 8, r.value);
  }
  return image;
}

constexpr auto X16 = InstructionMode::kX16;
constexpr auto X32 = InstructionMode::kX32;
constexpr auto kAfr = FrameField::kAfr;
constexpr auto kGpr = FrameField::kGprLow;
constexpr uint64_t kZf = 1u << 16, kCf = 1u << 15, kSf = 1u << 17;

TEST(StepRulesTest, EveryBranchKindLandsWhereTheProcessGoes) {
  // Displacements are signed and count words of the mode. The long branch's high half 0xFFF0 is
  // -16, so it lands at -32; the short branch's top digit 0xE is -2, so it lands at -4; in X32
  // mode 5 words are 20 bytes. A kNoSuccessor result still carries the offset behind the
  // instruction, 2 bytes on in X16 and 4 in X32.
  const std::vector<StepCase> cases = {
      {"x16 plain instruction", X16, 0x1234, {}, At(kIp + 2)},
      {"x16 four-byte form", X16, 0x000012FC, {}, At(kIp + 4)},
      // Long conditional branch: r = 3, condition ZF, displacement -16 words.
      {"x16 long branch taken", X16, 0xFFF01032, {{kAfr, 3, kZf}}, At(kIp - 32)},
      {"x16 long branch not taken skips its displacement", X16, 0xFFF01032, {}, At(kIp + 4)},
      {"x16 long branch inverted", X16, 0x00081832, {}, At(kIp + 16)},
      // Short conditional branch: r = 3, condition CF (bit 15), displacement in bits 12-15.
      {"x16 short branch taken", X16, 0x7132, {{kAfr, 3, kCf}}, At(kIp + 14)},
      {"x16 short branch backwards", X16, 0xE132, {{kAfr, 3, kCf}}, At(kIp - 4)},
      {"x16 short branch not taken", X16, 0x7132, {{kAfr, 3, kZf}}, At(kIp + 2)},
      {"x16 condition 7 holds whatever the invert bit", X16, 0x7F32, {}, At(kIp + 14)},
      {"x16 relative branch backwards", X16, 0xFEDC, {}, At(kIp - 6)},
      {"x16 relative branch to itself", X16, 0x005C, {}, At(kIp)},
      {"x16 loop taken", X16, 0x5F01, {{kGpr, 5, 2}}, At(kIp - 32)},
      {"x16 loop ends at count 1", X16, 0x5F01, {{kGpr, 5, 1}}, At(kIp + 2)},
      {"x16 register jump", X16, 0x4BF0, {{kGpr, 4, 0x77773456}}, At(0x77773456)},
      {"x16 second register jump", X16, 0x9CF0, {{kGpr, 9, 0x2000}}, At(0x2000)},
      {"x16 no successor", X16, 0x1FF0, {}, NextStep{NextStep::Kind::kNoSuccessor, kIp + 2, 0, 0}},
      {"x32 plain instruction", X32, 0x12345610, {}, At(kIp + 4)},
      {"x32 register jump", X32, 0x1F0000C3, {{kGpr, 31, 0x480}}, At(0x480)},
      // Conditional branch: r = 2, condition SF, displacement 5 words.
      {"x32 branch taken", X32, 0x420005C4, {{kAfr, 2, kSf}}, At(kIp + 20)},
      {"x32 branch inverted, not taken", X32, 0x420005C5, {{kAfr, 2, kSf}}, At(kIp + 4)},
      {"x32 branch not taken", X32, 0x420005C4, {}, At(kIp + 4)},
      {"x32 branch condition 7", X32, 0xE20005C5, {}, At(kIp + 20)},
      {"x32 loop taken", X32, 0x09FFFEC6, {{kGpr, 9, 5}}, At(kIp - 8)},
      {"x32 loop ends", X32, 0x09FFFEC6, {{kGpr, 9, 0}}, At(kIp + 4)},
      {"x32 relative branch", X32, 0xFFFFFECA, {}, At(kIp - 8)},
      {"x32 relative branch forwards", X32, 0x000010CB, {}, At(kIp + 64)},
      {"x32 no successor", X32, 0x000000C9, {}, NextStep{NextStep::Kind::kNoSuccessor, kIp + 4, 0, 0}},
  };
  for (const StepCase& c : cases) {
    const auto image = Image(c.mode, c.registers);
    const ContextFrame frame(image, c.mode, kImageFirstFrameOffset);
    EXPECT_EQ(NextOffset(c.code, kIp, frame), c.expected) << c.name;
  }
}

TEST(StepRulesTest, ReturnReadsTheStackOfTheCurrentPrivilegeLevel) {
  for (const InstructionMode mode : {X16, X32}) {
    const uint32_t code = mode == X16 ? 0x0FF0 : 0x000000C8;
    std::vector<Register> stacks;
    // Each privilege level gets its own pair of values, so reading the stack of the wrong level
    // cannot give the expected result.
    for (int k = 0; k < 4; ++k) {
      stacks.push_back({FrameField::kSs, k, 0x70u + k});
      stacks.push_back({FrameField::kSp, k, 0x400u + 0x10u * k});
    }
    const auto image = Image(mode, stacks, /*csr: CPL 2*/ 2u << 18);
    const ContextFrame frame(image, mode, kImageFirstFrameOffset);
    // Level 2 selects 0x70 + 2 = 0x72 and 0x400 + 2 * 0x10 = 0x420. The offset stays 0: the rule
    // names the place on the stack where the return address is to be read.
    EXPECT_EQ(NextOffset(code, kIp, frame), (NextStep{NextStep::Kind::kReturn, 0, 0x72, 0x420}));
  }
}

TEST(StepRulesTest, EachConditionCodeTestsItsFlag) {
  // Indexed by condition code. The first two are not in bit order: code 0 tests bit 16 and code 1
  // tests bit 15.
  const int bits[] = {16, 15, 17, 18, 19, 20, 21};
  for (uint32_t c = 0; c < 7; ++c) {
    const uint32_t flag = 1u << bits[c];
    EXPECT_TRUE(ConditionHolds(c, false, flag)) << c;
    // ~flag sets all bits but the one tested, so a condition that looked at a neighbouring bit
    // would be caught.
    EXPECT_FALSE(ConditionHolds(c, false, ~flag)) << c;
    // Bit 3 of the code makes no difference: c | 8 tests the same flag as c.
    EXPECT_TRUE(ConditionHolds(c | 8, true, ~flag)) << c;
    EXPECT_FALSE(ConditionHolds(c, true, flag)) << c;
  }
  // Code 7 holds with no flag set and with all set, inverted or not.
  EXPECT_TRUE(ConditionHolds(7, true, 0));
  EXPECT_TRUE(ConditionHolds(7, false, 0xFFFFFFFF));
}

}  // namespace
}  // namespace veltrane
