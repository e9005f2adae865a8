// Step against the simulated CPU: for every branch kind of both instruction
// modes, taken and not taken, the breakpoint Step plants is where the
// process really stops next.

#include <gtest/gtest.h>

#include "Cpu.h"
#include "Descriptor.h"
#include "Isa.h"
#include "debug/DebugTarget.h"

namespace veltrane::test {
namespace {

namespace x16 = sim::isa::x16;
namespace x32 = sim::isa::x32;
using sim::isa::Flag;

constexpr auto X16 = InstructionMode::kX16;
constexpr auto X32 = InstructionMode::kX32;
// The instruction under test stands this many bytes into the code, so that
// backward branches land on code too.
constexpr uint32_t kLead = 64;
constexpr uint32_t kCodeBytes = 256;
// The bits of a kAfr field that make Flag::kZero and Flag::kSign hold in the cases below.
constexpr uint64_t kZf = 1u << 16;
constexpr uint64_t kSf = 1u << 17;

// One frame field to write before the session opens on the process.
struct Setting {
  FrameField field;
  int index;
  uint64_t value;  // for a GPR holding an offset: added to the instruction's offset
  // Needed for jump targets, since the process's address is not known until Make has run. With
  // value 100 the register gets p.ip + 64 + 100, which is 100 bytes past the instruction under
  // test.
  bool relative = false;
};

struct AgreementCase {
  const char* name;
  InstructionMode mode;
  std::vector<uint32_t> words;  // at the instruction pointer; 4-byte words in X32, X16 words take 2 or 4
  std::vector<Setting> registers;
  int64_t landsAt;  // bytes from the instruction
};

// Lays the words out from kLead on, lowest byte first, and leaves NOPs everywhere else, so a
// branch to any other spot finds something harmless to run. The words have to fit into the 192
// bytes after kLead, which is 48 four-byte words.
std::vector<uint8_t> Program(InstructionMode mode, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> code(kCodeBytes, 0);  // NOP in both modes
  size_t at = kLead;
  for (uint32_t w : words) {
    // In X16 mode the value itself decides the size: 0x1234 takes 2 bytes and 0x123400FC takes 4.
    // A four-byte X16 instruction whose upper half is zero would therefore be laid out as 2 bytes
    // and cannot be given here.
    const size_t size = mode == X32 || w > 0xFFFF ? 4 : 2;
    for (size_t i = 0; i < size; ++i) code[at + i] = static_cast<uint8_t>(w >> (8 * i));
    at += size;
  }
  return code;
}

class StepAgreementTest : public DebugTargetTest {
 protected:
  // A process held at its instruction under test, with its registers set
  // and a stack for its privilege level.
  int OpenAt(const DebuggedProcess& p, const std::vector<Setting>& registers) {
    // Everything is written into the frame before Activate, so the session opens on the prepared
    // registers and instruction pointer.
    GiveStack(p);
    for (const Setting& r : registers)
      SetFrameField(p, r.field, r.index, r.value + (r.relative ? p.ip + kLead : 0));
    // Moves the process from the start of its code, p.ip, to the instruction under test.
    SetFrameWord(p, kIpOffset, p.ip + kLead);
    const auto activation = debugger.Activate(p.key);
    EXPECT_TRUE(activation.added && activation.error.empty());
    return activation.index;
  }
};

TEST_F(StepAgreementTest, StepLandsWhereTheCpuGoesForEveryBranchKind) {
  // Displacements count instruction words from the branch itself: 2 bytes each in X16, so 5 lands
  // at 10, and 4 bytes each in X32, so -5 lands at -20. A branch not taken lands behind itself, at
  // 2 or 4. The X16 loop takes its distance as a positive number backwards, so 6 gives -12, while
  // the X32 loop takes a signed one. X16 ends its loop at count 1, X32 at count 0. The landings
  // run from -40 to 120, which with the lead of 64 stays inside the 256 bytes of code.
  const std::vector<AgreementCase> cases = {
      {"x16 plain", X16, {x16::Alu(sim::isa::AluOp::kAdd, 1, 2)}, {}, 2},
      {"x16 four-byte load", X16, {x16::Wide(sim::isa::ImmOp::kLdi, 3, 0x1234)}, {}, 4},
      {"x16 short branch taken",
       X16,
       {x16::ShortBranch(Flag::kZero, false, 2, 5)},
       {{FrameField::kAfr, 2, kZf}},
       10},
      {"x16 short branch not taken",
       X16,
       {x16::ShortBranch(Flag::kZero, false, 2, 5)},
       {{FrameField::kAfr, 2, 0}},
       2},
      {"x16 short branch inverted",
       X16,
       {x16::ShortBranch(Flag::kZero, true, 2, -3)},
       {{FrameField::kAfr, 2, 0}},
       -6},
      {"x16 long branch taken",
       X16,
       {x16::LongBranch(Flag::kSign, false, 7, -20)},
       {{FrameField::kAfr, 7, kSf}},
       -40},
      {"x16 long branch not taken",
       X16,
       {x16::LongBranch(Flag::kSign, false, 7, -20)},
       {{FrameField::kAfr, 7, 0}},
       4},
      {"x16 loop taken", X16, {x16::Loop(5, 6)}, {{FrameField::kGprLow, 5, 3}}, -12},
      {"x16 loop ends", X16, {x16::Loop(5, 6)}, {{FrameField::kGprLow, 5, 1}}, 2},
      {"x16 relative branch", X16, {x16::Branch(30)}, {}, 60},
      {"x16 register jump", X16, {x16::Jump(4)}, {{FrameField::kGprLow, 4, 100, true}}, 100},
      {"x16 register call", X16, {x16::CallReg(9)}, {{FrameField::kGprLow, 9, 8, true}}, 8},
      {"x32 plain", X32, {x32::Alu(sim::isa::AluOp::kSub, 1, 2)}, {}, 4},
      {"x32 branch taken",
       X32,
       {x32::BranchIf(Flag::kZero, false, 3, -5)},
       {{FrameField::kAfr, 3, kZf}},
       -20},
      {"x32 branch not taken",
       X32,
       {x32::BranchIf(Flag::kZero, false, 3, -5)},
       {{FrameField::kAfr, 3, 0}},
       4},
      {"x32 inverted branch taken",
       X32,
       {x32::BranchIf(Flag::kSign, true, 30, 7)},
       {{FrameField::kAfr, 30, 0}},
       28},
      {"x32 inverted branch not taken",
       X32,
       {x32::BranchIf(Flag::kSign, true, 30, 7)},
       {{FrameField::kAfr, 30, kSf}},
       4},
      {"x32 loop taken", X32, {x32::Loop(20, -3)}, {{FrameField::kGprLow, 20, 2}}, -12},
      {"x32 loop ends", X32, {x32::Loop(20, -3)}, {{FrameField::kGprLow, 20, 0}}, 4},
      {"x32 relative branch", X32, {x32::Branch(9)}, {}, 36},
      {"x32 relative call", X32, {x32::Call(-10)}, {}, -40},
      {"x32 register jump", X32, {x32::Jump(17)}, {{FrameField::kGprLow, 17, 120, true}}, 120},
      {"x32 register call", X32, {x32::CallReg(31)}, {{FrameField::kGprLow, 31, 12, true}}, 12},
  };
  for (const AgreementCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh process, closed and discarded at the end of its round, so no
    // breakpoint or register carries over into the next.
    const DebuggedProcess p = Make(1, c.mode, Program(c.mode, c.words));
    const int index = OpenAt(p, c.registers);
    debugger.Step(index);
    const DebugSession& s = debugger.sessions().At(index);
    // With no other breakpoint in the session, the one Step plants is found in slot 0.
    const uint32_t planted = s.breakpoints[0].offset;
    // Two separate questions: here the debugger's prediction is held against the table, and next
    // the simulated CPU's real stop is held against the prediction.
    EXPECT_EQ(planted, p.ip + kLead + c.landsAt);
    EXPECT_EQ(CpuIp(p), planted) << "the process stopped elsewhere";
    // The right instruction pointer alone could belong to a process that is still running or was
    // stopped by something else. This asks the core where it holds the process.
    EXPECT_EQ(Core(1).HeldAt(p.pso), (sim::CodePlace{p.image, planted}))
        << "not held by the planted breakpoint";
    debugger.Close(index);
    Discard(p);
  }
}

TEST_F(StepAgreementTest, ReturnLandsAfterTheCallInBothModes) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    // A call to a return 4 words on: by register in X16 mode, relative in X32.
    const std::vector<uint32_t> program =
        mode == X16 ? std::vector<uint32_t>{x16::CallReg(6), x16::kNop, x16::kNop, x16::kNop, x16::kRet}
                    : std::vector<uint32_t>{x32::Call(4), x32::kNop, x32::kNop, x32::kNop, x32::kRet};
    // The target of the X16 call, 4 words of 2 bytes on. The X32 call is relative and does not
    // read it.
    const std::vector<Setting> registers = {{FrameField::kGprLow, 6, 8, true}};
    const DebuggedProcess p = Make(1, mode, Program(mode, program));
    const int index = OpenAt(p, registers);
    const uint32_t call = p.ip + kLead;
    // Four words on: 8 bytes in X16 mode, 16 in X32.
    const uint32_t ret = call + (mode == X16 ? 8 : 16);

    debugger.Step(index);
    ASSERT_EQ(CpuIp(p), ret) << "the call";
    // Step works from the context the session has read, so it has to be read again after the call.
    // Otherwise the second Step would start from the call and not from the return.
    debugger.RefreshPso(index);
    ASSERT_EQ(debugger.sessions().At(index).InstructionPointer(), ret);
    debugger.Step(index);
    // The instruction after the call, 2 or 4 bytes on. The CPU ran the call itself, so the return
    // address that Step finds is the one the CPU left on the stack and not one set up by the test.
    const uint32_t after = call + (mode == X16 ? 2 : 4);
    EXPECT_EQ(debugger.sessions().At(index).breakpoints[0].offset, after);
    EXPECT_EQ(CpuIp(p), after) << "the return";
    EXPECT_EQ(Core(1).HeldAt(p.pso), (sim::CodePlace{p.image, after}));
    debugger.Close(index);
    Discard(p);
  }
}

TEST_F(StepAgreementTest, RunFromABreakpointStopsAtTheNextAndRunToCursorAtTheRow) {
  // A loop of 4 NOPs back to its start: run goes round to the breakpoint.
  std::vector<uint32_t> words(4, x32::kNop);
  // Stands at start + 16 and goes back 4 words of 4 bytes, to start.
  words.push_back(x32::Branch(-4));
  const DebuggedProcess p = Make(1, X32, Program(X32, words));
  const int index = OpenAt(p, {});
  const uint32_t start = p.ip + kLead;
  debugger.ToggleBreakpoint(index, start + 8);
  debugger.Run(index);
  uint8_t any[4];
  // The bytes read are not looked at. Run returns with the process let go, and this exchange is
  // what gives the simulated target the chance to reach its breakpoint.
  ASSERT_TRUE(channel.ReadObject(Route::Attached(), p.image, 0, 4, any));  // the process moves on
  EXPECT_EQ(CpuIp(p), start + 8);
  debugger.RefreshPso(index);
  const DebugSession& s = debugger.sessions().At(index);
  EXPECT_EQ(s.InstructionPointer(), start + 8);
  // A toggled breakpoint takes slot 1 here, while the one planted by Step is found in slot 0 in
  // the tests above.
  EXPECT_EQ(s.SlotAtInstructionPointer(), 1);

  // The row is the branch at the loop's end, so the process stops before it jumps back.
  debugger.RunToCursor(index, start + 16);
  EXPECT_EQ(CpuIp(p), start + 16);
  EXPECT_EQ(Core(1).HeldAt(p.pso), (sim::CodePlace{p.image, start + 16}));
  // Round the loop to a breakpoint before the one it is held at.
  debugger.RefreshPso(index);
  // The process is held at start + 16, so it must take the branch first. From start it then meets
  // start + 4 before the older breakpoint at start + 8.
  debugger.ToggleBreakpoint(index, start + 4);
  debugger.Run(index);
  ASSERT_TRUE(channel.ReadObject(Route::Attached(), p.image, 0, 4, any));
  EXPECT_EQ(CpuIp(p), start + 4);
}

// Step over: a call runs through its callee to the instruction after it;
// anything else goes where Step goes. The callee adds 5 to R3.
TEST_F(StepAgreementTest, StepOverRunsThroughACallAndStepsAnythingElse) {
  using sim::isa::AluOp;
  using sim::isa::ImmOp;
  const uint32_t x16Callee = x16::AluQuick(AluOp::kAdd, 3, 5);
  const uint32_t x32Callee = x32::Imm(ImmOp::kAddi, 3, 5);
  struct OverCase {
    const char* name;
    InstructionMode mode;
    std::vector<uint32_t> words;  // the callee, when one, stands at +8 (X16) or +16 (X32)
    std::vector<Setting> registers;
    int64_t landsAt;
    uint64_t r3;  // 5 once the callee ran
  };
  // In the three calls the callee is the fifth word, which puts it at 4 * 2 = 8 or 4 * 4 = 16
  // bytes, the value given to register 6 or reached by Call(4). The callee's 5 in R3 tells a call
  // that was run through from one that was skipped. The jumps have no callee and land on NOPs, so
  // R3 stays 0.
  const std::vector<OverCase> cases = {
      {"x16 register call",
       X16,
       {x16::CallReg(6), x16::kNop, x16::kNop, x16::kNop, x16Callee, x16::kRet},
       {{FrameField::kGprLow, 6, 8, true}},
       2,
       5},
      {"x32 register call",
       X32,
       {x32::CallReg(6), x32::kNop, x32::kNop, x32::kNop, x32Callee, x32::kRet},
       {{FrameField::kGprLow, 6, 16, true}},
       4,
       5},
      {"x32 relative call",
       X32,
       {x32::Call(4), x32::kNop, x32::kNop, x32::kNop, x32Callee, x32::kRet},
       {},
       4,
       5},
      {"x16 plain", X16, {x16::Alu(AluOp::kAdd, 1, 2)}, {}, 2, 0},
      {"x16 register jump", X16, {x16::Jump(6)}, {{FrameField::kGprLow, 6, 8, true}}, 8, 0},
      {"x32 register jump", X32, {x32::Jump(6)}, {{FrameField::kGprLow, 6, 16, true}}, 16, 0},
  };
  // Hands the breakpoint entries that the link receives to the debugger. Step over depends on it
  // to learn that the return address was reached.
  link.SetBreakpointReceiver([this](const BreakpointEntry& e) { debugger.MatchBreakpoint(e); });
  for (const OverCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DebuggedProcess p = Make(1, c.mode, Program(c.mode, c.words));
    std::vector<Setting> registers = c.registers;
    // Starts R3 from a known 0, so that 5 at the end means the callee ran exactly once.
    registers.push_back({FrameField::kGprLow, 3, 0});
    const int index = OpenAt(p, registers);
    // An empty text means that no error occurred.
    EXPECT_EQ(debugger.StepOver(index), "");
    const DebugSession& s = debugger.sessions().At(index);
    const uint32_t lands = static_cast<uint32_t>(p.ip + kLead + c.landsAt);
    EXPECT_EQ(s.breakpoints[0].offset, lands);
    // One bit per slot, so 1 stands for slot 0 alone.
    EXPECT_EQ(s.inUse, 1) << "one breakpoint holds the process";
    EXPECT_EQ(s.temporary, 0) << "the stop at the return address keeps its breakpoint as the hold";
    EXPECT_EQ(CpuIp(p), lands) << "the process stopped elsewhere";
    EXPECT_EQ(Core(1).HeldAt(p.pso), (sim::CodePlace{p.image, lands}));
    EXPECT_EQ(sim::LoadContext(Core(1), p.pso).value_or(sim::CpuContext{}).gprLow[3], c.r3);
    debugger.Close(index);
    Discard(p);
  }
}

// A breakpoint inside the callee stops the process there: the one Step over
// planted at the return address goes, its code put back; the user's stays.
TEST_F(StepAgreementTest, StepOverStopsAtABreakpointInTheCalleeAndTakesItsOwnAway) {
  using sim::isa::AluOp;
  using sim::isa::ImmOp;
  link.SetBreakpointReceiver([this](const BreakpointEntry& e) { debugger.MatchBreakpoint(e); });
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const bool x16 = mode == X16;
    const uint32_t size = x16 ? 2 : 4;
    // Either form adds 1 to R3. What matters here is that the callee has two instructions of equal
    // size, so that a breakpoint can stand on the second.
    const uint32_t add = x16 ? x16::AluQuick(AluOp::kAdd, 3, 1) : x32::Imm(ImmOp::kAddi, 3, 1);
    const uint32_t ret = x16 ? x16::kRet : x32::kRet;
    const uint32_t nop = x16 ? x16::kNop : x32::kNop;
    const std::vector<uint32_t> words = {x16 ? x16::CallReg(6) : x32::Call(4), nop, nop, nop, add, add, ret};
    const auto program = Program(mode, words);
    const DebuggedProcess p = Make(1, mode, program);
    // The callee starts 4 instructions after the call. In X16 mode the call takes that address
    // from register 6; in X32 mode it is relative and the register goes unused.
    const int index = OpenAt(p, {{FrameField::kGprLow, 6, 4 * size, true}});
    const uint32_t call = p.ip + kLead;
    // Bytes 10 in X16 and 20 in X32. The process has to enter the callee and run its first add
    // before it stops.
    const uint32_t inner = call + 5 * size;  // the callee's second instruction
    ASSERT_EQ(debugger.ToggleBreakpoint(index, inner), "");
    // Looked up rather than assumed, because the checks below need the number of the slot the
    // user's breakpoint was given.
    const int user = debugger.sessions().At(index).InUseSlotAt(inner);

    // Ending at another breakpoint than the one at the return address is no error.
    EXPECT_EQ(debugger.StepOver(index), "");
    EXPECT_EQ(CpuIp(p), inner);
    EXPECT_EQ(Core(1).HeldAt(p.pso), (sim::CodePlace{p.image, inner}));
    const DebugSession& s = debugger.sessions().At(index);
    // -1 means that no slot in use stands at that offset.
    EXPECT_EQ(s.InUseSlotAt(call + size), -1) << "the return address's breakpoint is gone";
    EXPECT_EQ(s.inUse, 1u << user) << "only the user's breakpoint stays";
    EXPECT_EQ(s.lastHitSlot, user);
    // program[0] lies at p.ip, so the instruction after the call is found at kLead + size. Read
    // while the session is still open, which shows that the code was put back at the stop and not
    // by Close.
    EXPECT_EQ(CodeAt(p, call + size, size),
              std::vector<uint8_t>(program.begin() + kLead + size, program.begin() + kLead + 2 * size))
        << "its code is back";
    // The user's breakpoint is still in the code: its first two bytes are F0 2F in X16 mode and CC
    // 00 in X32.
    EXPECT_EQ(CodeAt(p, inner, 2), (std::vector<uint8_t>{x16 ? uint8_t{0xF0} : uint8_t{0xCC},
                                                         x16 ? uint8_t{0x2F} : uint8_t{0x00}}));
    debugger.Close(index);
    // Compares all 256 bytes, so the user's breakpoint must be out of the code as well once the
    // session is closed.
    EXPECT_EQ(CodeAt(p, p.ip, program.size()), program) << "no breakpoint code left behind";
    Discard(p);
  }
}

}  // namespace
}  // namespace veltrane::test
