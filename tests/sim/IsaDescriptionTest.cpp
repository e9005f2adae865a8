/*
 * Checks the X16 and X32 instruction descriptions kept in the source tree by running machine code
 * through Disassemble and comparing the text and size it returns. The code comes from two sides:
 * whole programs written by the simulator's assembler, which must list without a gap, and single
 * words from the x16 and x32 encoders, each paired with its exact text. The fixture holds both
 * loaded descriptions, and a failed load shows in their error member.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Assembler.h"
#include "Bytes.h"
#include "Isa.h"
#include "Programs.h"
#include "debug/Disassembler.h"

namespace veltrane::test {
namespace {

using namespace sim::isa;

// A file that can't be read leaves the text empty, which fails the test with the path but does not
// stop it: the empty text still goes to LoadDescription.
InstructionSetDescription Shipped(const std::string& name) {
  const std::string path = VELTRANE_SOURCE_DIR "/isa/" + name;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return LoadDescription(DescriptionLines(text.str()), 0, path);
}

std::vector<uint8_t> Bytes(uint32_t word, int size) {
  std::vector<uint8_t> b(static_cast<size_t>(size));
  sim::StoreLE(b.data(), size, word);
  return b;
}

// A text the description made, not the hex of an unknown word: mnemonic, two blanks.
bool Known(const std::string& text) { return text.find("  ") != std::string::npos; }

struct Listed {
  std::string text;
  uint32_t size;
};

std::vector<Listed> List(const InstructionSetDescription& d, const std::vector<uint8_t>& code) {
  std::vector<Listed> lines;
  Disassembly out;
  // The step uses the size that the pass just finished wrote to out, so out has to outlive the
  // loop body.
  for (size_t at = 0; at < code.size(); at += out.size) {
    Disassemble(d, std::span<const uint8_t>(code).subspan(at), out);
    // A zero size would keep the loop on the same byte forever. Stopping here leaves the list
    // short, which a caller can tell by adding up the sizes.
    if (out.text.empty() || out.size == 0) break;
    lines.push_back({out.text, out.size});
  }
  return lines;
}

class IsaDescriptionTest : public ::testing::Test {
 protected:
  InstructionSetDescription x16_ = Shipped("x16.txt");
  InstructionSetDescription x32_ = Shipped("x32.txt");
};

TEST_F(IsaDescriptionTest, BothDescriptionsLoad) {
  EXPECT_FALSE(x16_.error) << x16_.error->text;
  EXPECT_FALSE(x32_.error) << x32_.error->text;
}

TEST_F(IsaDescriptionTest, TheSimulatedProgramsListWithoutUnknownWords) {
  for (const auto mode : {InstructionMode::kX16, InstructionMode::kX32}) {
    for (const auto kind : {sim::ProgramKind::kService, sim::ProgramKind::kJob}) {
      sim::Assembler a(mode, 0x300);
      sim::WriteProgram(a, kind, {4, 6}, "");
      const auto code = a.Finish();
      // Must be an ASSERT, since the code is dereferenced below.
      ASSERT_TRUE(code.has_value());
      uint32_t listed = 0;
      for (const Listed& line : List(mode == InstructionMode::kX16 ? x16_ : x32_, *code)) {
        EXPECT_TRUE(Known(line.text)) << line.text;
        listed += line.size;
      }
      EXPECT_EQ(listed, code->size()) << "the instruction sizes agree with the CPU's";
    }
  }
}

struct Case {
  uint32_t word;
  int size;
  const char* text;
};

// One of every form the CPU executes, with its operand fields.
TEST_F(IsaDescriptionTest, EveryFormTheCpuExecutesHasItsText) {
  // Branch operands are the raw field in hex, not a target address: Branch(-2) gives 1FE, which is
  // -2 in nine bits, and the short branch by -3 gives D in four. Loop takes its distance as a
  // positive number and stores it negated, so 10 becomes F6.
  const Case x16Cases[] = {
      {x16::kNop, 2, "NOP  "},
      {x16::kRet, 2, "RET  "},
      {x16::kHalt, 2, "HALT  "},
      {x16::kBreakpoint, 2, "BKPT  "},
      {x16::Jump(12), 2, "JR  R12"},
      {x16::CallReg(5), 2, "CALLR  R5"},
      {x16::kBranchToSelf, 2, "BRA  000"},
      {x16::Branch(-2), 2, "BRA  1FE"},
      {x16::Loop(3, 10), 2, "LOOP  R3,F6"},
      {x16::ShortBranch(Flag::kZero, false, 2, -3), 2, "BZ  R2,D"},
      {x16::ShortBranch(Flag::kDebug, true, 15, 7), 2, "BND  R15,7"},
      {x16::LongBranch(Flag::kCarry, true, 4, -0x80), 4, "LBNC  R4,FF80"},
      {x16::LongBranch(Flag::kAlways, false, 0, 0x100), 4, "LBA  R0,0100"},
      {x16::Wide(ImmOp::kLdi, 5, 0x1234), 4, "LDI  R5,1234"},
      {x16::Wide(ImmOp::kLdhi, 1, 0xBEEF), 4, "LDHI  R1,BEEF"},
      {x16::Alu(AluOp::kMul, 1, 2), 2, "MUL  R1,R2"},
      {x16::AluQuick(AluOp::kCmp, 9, 0), 2, "CMPQ  R9,0"},
      {x16::Mem(MemOp::kLoad, 1, 2), 2, "LD  R1,[R2]"},
      {x16::Mem(MemOp::kPop, 4, 0), 2, "POP  R4"},
  };
  for (const Case& c : x16Cases) {
    Disassembly out;
    Disassemble(x16_, Bytes(c.word, c.size), out);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.size, static_cast<uint32_t>(c.size)) << c.text;
  }
  // Here Loop takes a signed offset, unlike its X16 namesake: -4 gives FFFC. The always condition
  // reads BA even with the negate argument set.
  const Case x32Cases[] = {
      {x32::kNop, 4, "NOP  "},
      {x32::Alu(AluOp::kShr, 31, 16), 4, "SHR  R31,R16"},
      {x32::Imm(ImmOp::kCmpi, 2, 0x00FF), 4, "CMPI  R2,00FF"},
      {x32::Mem(MemOp::kStore, 3, 30), 4, "ST  R3,[R30]"},
      {x32::Jump(20), 4, "JR  R20"},
      {x32::CallReg(1), 4, "CALLR  R1"},
      {x32::BranchIf(Flag::kSign, false, 7, 5), 4, "BS  R7,0005"},
      {x32::BranchIf(Flag::kZero, true, 7, -3), 4, "BNZ  R7,FFFD"},
      {x32::BranchIf(Flag::kAlways, true, 0, 1), 4, "BA  R0,0001"},
      {x32::Loop(9, -4), 4, "LOOP  R9,FFFC"},
      {x32::kRet, 4, "RET  "},
      {x32::kHalt, 4, "HALT  "},
      {x32::Branch(-1), 4, "BRA  FFFFFF"},
      {x32::Call(0x10), 4, "CALL  000010"},
      {x32::kBreakpoint, 4, "BKPT  "},
  };
  for (const Case& c : x32Cases) {
    Disassembly out;
    Disassemble(x32_, Bytes(c.word, c.size), out);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.size, 4u) << c.text;
  }
}

}  // namespace
}  // namespace veltrane::test
