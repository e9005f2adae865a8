/*
 * Generates small self-checking programs and places them in a code object. LayoutCode sorts the
 * entries, picks a shape for each from the seed, lets WriteProgram emit the program in the entry's
 * mode and puts it behind the last entry, with a branch to it at the entry itself.
 */
#include "Programs.h"

#include <algorithm>

#include "Bytes.h"

namespace veltrane::sim {

namespace {

using isa::AluOp;
using isa::Flag;
using isa::ImmOp;
using isa::MemOp;

constexpr int kCount = 1, kTotal = 2, kSum = 3, kTerm = 4, kAddress = 5;

// With unit 4, 5 becomes 8 and 8 stays 8. The unit must not be 0.
uint32_t AlignUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

ProgramShape ShapeFor(uint32_t seed) {
  // outer is 3 to 10 and inner 3 to 12, so the largest total, 10 * 78 = 780, fits the 16-bit
  // immediate it is compared with.
  const uint64_t m = Mix64(seed);
  return {3 + static_cast<int>(m % 8), 3 + static_cast<int>(m / 8 % 10)};
}

void WriteProgram(Assembler& a, ProgramKind kind, const ProgramShape& shape, const std::string& prefix) {
  const bool x16 = a.Mode() == InstructionMode::kX16;
  const std::string main = prefix + "main", round = prefix + "round", sum = prefix + "sum",
                    terms = prefix + "terms", checked = prefix + "checked";
  a.Label(main);
  a.Imm(ImmOp::kLdi, kCount, static_cast<uint16_t>(shape.outer));
  // Cleared at main, where a service comes back, so each round is checked against the same total.
  a.Quick(AluOp::kMov, kTotal, 0);
  a.Label(round);
  if (x16) {
    a.LoadAddress(kAddress, sum);
    a.CallReg(kAddress);
  } else {
    a.Call(sum);
  }
  a.Alu(AluOp::kAdd, kTotal, kSum);
  a.Loop(kCount, round);
  a.Imm(ImmOp::kCmpi, kTotal, static_cast<uint16_t>(shape.Total()));
  a.BranchIf(Flag::kZero, false, kTotal, checked);
  a.Halt();  // the sum went wrong
  a.Label(checked);
  a.Quick(AluOp::kCmp, kCount, 0);
  if (kind == ProgramKind::kService) {
    a.BranchIf(Flag::kAlways, false, kCount, main, true);
  } else {
    // R1 is 0 after the loop, so this falls through to the halt.
    a.BranchIf(Flag::kZero, true, kCount, main, true);
    a.Halt();
  }
  a.Label(sum);
  a.Mem(MemOp::kPush, kTerm, 0);
  a.Quick(AluOp::kMov, kSum, 0);
  a.Imm(ImmOp::kLdi, kTerm, static_cast<uint16_t>(shape.inner));
  a.Branch(terms);
  a.Halt();  // never reached
  a.Label(terms);
  // R4 counts down while it is added: an inner of 4 gives 4 + 3 + 2 + 1 = 10.
  a.Alu(AluOp::kAdd, kSum, kTerm);
  a.Loop(kTerm, terms);
  a.Mem(MemOp::kPop, kTerm, 0);
  a.Ret();
}

std::vector<uint8_t> LayoutCode(size_t size, uint32_t origin, std::vector<CodeEntry> entries,
                                ProgramKind kind, uint32_t seed) {
  std::vector<uint8_t> code(size, 0);
  // Stable, so of two entries at one offset the first listed gets the stub and the other is
  // skipped.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CodeEntry& a, const CodeEntry& b) { return a.offset < b.offset; });
  uint32_t cursor = 0;
  // Leaves 4 bytes per stub in either mode: entries at 0 and 0x40 put the first program at 0x44.
  for (const CodeEntry& e : entries) cursor = std::max(cursor, e.offset + 4);
  cursor = AlignUp(cursor, 4);
  uint32_t stubEnd = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CodeEntry& e = entries[i];
    const bool x16 = e.mode == InstructionMode::kX16;
    const int stubBytes = x16 ? 2 : 4;
    if (e.offset < stubEnd || e.offset + stubBytes > size) continue;  // a place another entry took
    stubEnd = e.offset + static_cast<uint32_t>(stubBytes);
    Assembler program(e.mode, origin + cursor);
    WriteProgram(program, kind, ShapeFor(seed + static_cast<uint32_t>(i)), "p");
    const auto bytes = program.Finish();
    // Distance from stub to program in instruction units: from 0 to 0x44 is 34 in 16-bit code,
    // where at most 255 can be reached.
    const int64_t words = (int64_t{cursor} - e.offset) / (x16 ? 2 : 4);
    const bool reaches = x16 ? words <= 255 : words < (1 << 23);
    // Stands unless the program assembles, is in reach and fits; then the cursor does not move and
    // a later entry can use the room.
    uint32_t stub = x16 ? isa::x16::kHalt : isa::x32::kHalt;
    if (bytes && reaches && cursor + bytes->size() <= size) {
      std::copy(bytes->begin(), bytes->end(), code.begin() + cursor);
      stub = x16 ? isa::x16::Branch(static_cast<int>(words)) : isa::x32::Branch(static_cast<int>(words));
      cursor = AlignUp(cursor + static_cast<uint32_t>(bytes->size()), 4);
    }
    StoreLE(&code[e.offset], stubBytes, stub);
  }
  return code;
}

}  // namespace veltrane::sim
