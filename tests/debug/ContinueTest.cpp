// Continue against the simulated CPU: breakpoints stay armed while the
// process goes on, in loops, at branch targets, after calls, side by side;
// hit rules and the pass limit; failed writes; the code whole after Close.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "Cpu.h"
#include "Isa.h"
#include "debug/DebugTarget.h"
#include "debug/KeptSession.h"

namespace veltrane::test {
namespace {

namespace x16 = sim::isa::x16;
namespace x32 = sim::isa::x32;
using sim::isa::AluOp;
using sim::isa::ImmOp;

constexpr auto X16 = InstructionMode::kX16;
constexpr auto X32 = InstructionMode::kX32;
constexpr uint32_t kLead = 64;
constexpr uint32_t kCodeBytes = 256;

uint32_t WordSize(InstructionMode mode) { return mode == X16 ? 2 : 4; }

// One instruction word per entry, from kLead on; NOPs around.
std::vector<uint8_t> Program(InstructionMode mode, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> code(kCodeBytes, 0);
  size_t at = kLead;
  for (uint32_t w : words) {
    for (size_t i = 0; i < WordSize(mode); ++i) code[at + i] = static_cast<uint8_t>(w >> (8 * i));
    at += WordSize(mode);
  }
  return code;
}

// The few instructions the programs below are made of, in either mode.
struct Ops {
  InstructionMode mode;
  uint32_t AddOne(int r) const {
    return mode == X16 ? x16::AluQuick(AluOp::kAdd, r, 1) : x32::Imm(ImmOp::kAddi, r, 1);
  }
  // Back to `words` words before the loop instruction while R`r` > 1.
  uint32_t Loop(int r, int words) const { return mode == X16 ? x16::Loop(r, words) : x32::Loop(r, -words); }
  uint32_t Branch(int words) const { return mode == X16 ? x16::Branch(words) : x32::Branch(words); }
  uint32_t Spin() const { return Branch(0); }
  uint32_t CallReg(int r) const { return mode == X16 ? x16::CallReg(r) : x32::CallReg(r); }
  uint32_t Ret() const { return mode == X16 ? x16::kRet : x32::kRet; }
  uint32_t Halt() const { return mode == X16 ? x16::kHalt : x32::kHalt; }
  uint32_t Nop() const { return 0; }
};

class ContinueTest : public DebugTargetTest {
 protected:
  ContinueTest() {
    debugger.SetClock([this] { return nowMs; });
  }

  // A process held at the first word of `words` (kLead into its code), with
  // a stack and `registers` (GPR number, low half) set.
  int Open(const DebuggedProcess& p, const std::vector<std::pair<int, uint64_t>>& registers) {
    GiveStack(p);
    for (const auto& [r, value] : registers) SetFrameField(p, FrameField::kGprLow, r, value);
    SetFrameWord(p, kIpOffset, At(p, 0));
    const auto activation = debugger.Activate(p.key);
    EXPECT_TRUE(activation.added && activation.error.empty()) << activation.error;
    return activation.index;
  }
  uint32_t At(const DebuggedProcess& p, int word) const { return p.ip + kLead + word * WordSize(p.mode); }

  // Lets the simulated target run until the session's process stops or
  // gives up after a number of exchanges; the context is read at a stop, as
  // the window reads it.
  bool AwaitStop(int index, int exchanges = 16) {
    for (int i = 0; i < exchanges && debugger.sessions().At(index).running; ++i) Exchange();
    if (debugger.sessions().At(index).running) return false;
    debugger.RefreshPso(index);
    return true;
  }
  // A poll of the breakpoint log, as the window's timer polls it while a
  // process runs; the simulated cores run before each answer.
  void Exchange() { channel.PollBreakpointLog(); }
  // Continues from each stop until the process no longer stops: where it
  // stopped, each time.
  std::vector<uint32_t> ContinueToEnd(int index, int most = 40, const std::function<void()>& atStop = {}) {
    std::vector<uint32_t> stops;
    for (int i = 0; i < most; ++i) {
      const std::string note = debugger.Continue(index);
      if (!notesExpected) {
        EXPECT_EQ(note, "") << "continue " << i;
      }
      continueNotes.push_back(note);
      if ((!notesExpected && !note.empty()) || !AwaitStop(index)) break;
      stops.push_back(debugger.sessions().At(index).InstructionPointer());
      if (atStop) atStop();
    }
    return stops;
  }
  uint64_t Gpr(const DebuggedProcess& p, int r) {
    return sim::LoadContext(Core(p.core), p.pso).value_or(sim::CpuContext{}).gprLow[static_cast<size_t>(r)];
  }
  void CloseAndCheckCode(int index, const DebuggedProcess& p, const std::vector<uint8_t>& program) {
    EXPECT_TRUE(debugger.Close(index).closed);
    EXPECT_EQ(CodeAt(p, p.ip, program.size()), program) << "a breakpoint code was left behind";
    Discard(p);
  }

  int64_t nowMs = 1000;
  // What each continue said; only when expected is a note no failure.
  std::vector<std::string> continueNotes;
  bool notesExpected = false;
};

// The entry hold is a breakpoint like any other: continuing leaves it
// armed, so the loop stops at it on every pass until the loop ends.
TEST_F(ContinueTest, ABreakpointInALoopStopsOnEveryPass) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Ops op{mode};
    const auto program = Program(mode, {op.AddOne(3), op.Loop(5, 1), op.Spin()});
    const DebuggedProcess p = Make(1, mode, program);
    const int index = Open(p, {{3, 0}, {5, 4}});
    const std::vector<uint32_t> stops = ContinueToEnd(index);
    EXPECT_EQ(stops, std::vector<uint32_t>(3, At(p, 0))) << "four passes, the first from the entry";
    EXPECT_EQ(Gpr(p, 3), 4u);
    EXPECT_TRUE(debugger.sessions().At(index).running) << "spinning after the loop";
    const DebugSession& s = debugger.sessions().At(index);
    EXPECT_EQ(s.inUse, 1) << "no step-past breakpoint is left";
    // In X32 mode the entry hold is the breakpoint code: its first arrival
    // was logged too.
    EXPECT_EQ(s.breakpoints[0].hitCount, mode == X16 ? 3u : 4u);
    CloseAndCheckCode(index, p, program);
  }
}

// Breakpoints at a branch, at its target (a call), and at the call's
// return address; the callee adds to R4.
TEST_F(ContinueTest, BreakpointsAtABranchItsTargetAndAfterACallAllStay) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Ops op{mode};
    const auto program = Program(mode, {op.AddOne(3), op.Branch(2), op.Nop(), op.CallReg(6), op.Loop(5, 4),
                                        op.Spin(), op.AddOne(4), op.Ret()});
    const DebuggedProcess p = Make(1, mode, program);
    const int index = Open(p, {{3, 0}, {4, 0}, {5, 2}, {6, At(p, 6)}});
    for (const int word : {1, 3, 4}) ASSERT_EQ(debugger.ToggleBreakpoint(index, At(p, word)), "");
    const std::vector<uint32_t> stops = ContinueToEnd(index);
    EXPECT_EQ(stops,
              (std::vector<uint32_t>{At(p, 1), At(p, 3), At(p, 4), At(p, 0), At(p, 1), At(p, 3), At(p, 4)}));
    EXPECT_EQ(Gpr(p, 3), 2u);
    EXPECT_EQ(Gpr(p, 4), 2u) << "the callee ran on each pass";
    CloseAndCheckCode(index, p, program);
  }
}

// Each is the other's successor: no breakpoint of Continue's own is
// needed, and each goes back in as the process reaches the other.
TEST_F(ContinueTest, TwoBreakpointsThatAreEachOthersSuccessorStopInTurn) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Ops op{mode};
    const auto program = Program(mode, {op.AddOne(3), op.Branch(-1)});
    const DebuggedProcess p = Make(1, mode, program);
    const int index = Open(p, {{3, 0}});
    ASSERT_EQ(debugger.ToggleBreakpoint(index, At(p, 1)), "");
    const std::vector<uint32_t> stops = ContinueToEnd(index, 6);
    EXPECT_EQ(stops, (std::vector<uint32_t>{At(p, 1), At(p, 0), At(p, 1), At(p, 0), At(p, 1), At(p, 0)}));
    EXPECT_EQ(Gpr(p, 3), 3u);
    EXPECT_EQ(debugger.sessions().At(index).inUse, 0b11);
    CloseAndCheckCode(index, p, program);
  }
}

TEST_F(ContinueTest, AnInstructionThatCannotBeContinuedPastIsSaidAndNothingIsWritten) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Ops op{mode};
    const struct {
      uint32_t word;
      const char* says;
    } cases[] = {{op.Halt(), " has no successor: the process cannot go on past it"},
                 {op.Spin(), " branches to itself"}};
    for (const auto& c : cases) {
      const auto program = Program(mode, {c.word});
      const DebuggedProcess p = Make(1, mode, program);
      const int index = Open(p, {});
      sim.ClearWritten();
      EXPECT_EQ(debugger.Continue(index), "Continue: the instruction at " + Hex(At(p, 0), 8) + c.says);
      EXPECT_EQ(sim.Written().find("W"), std::string::npos) << "nothing written: " << sim.Written();
      EXPECT_FALSE(debugger.sessions().At(index).running);
      CloseAndCheckCode(index, p, program);
    }
  }
}

// A reply cut short on each write of the continue: the process stays held,
// the command says why, every code planted keeps a slot, and Close puts
// them all back.
TEST_F(ContinueTest, AFailedWriteKeepsItsSlotAndCloseTakesEveryCodeBack) {
  const struct {
    const char* write;
    int afterReplies;  // replies before the cut one: the read at the successor, then two per write
    const char* says;
  } cases[] = {{"successor", 1, "could not be written ("}, {"restore", 3, "could not be written back"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    const Ops op{X16};
    const auto program = Program(X16, {op.AddOne(3), op.Loop(5, 1), op.Spin()});
    const DebuggedProcess p = Make(1, X16, program);
    const int index = Open(p, {{5, 3}});
    sim.InjectFault(ReplyFault::Short(2), c.afterReplies);
    const std::string note = debugger.Continue(index);
    EXPECT_NE(note.find(c.says), std::string::npos) << note;
    const DebugSession& s = debugger.sessions().At(index);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.InUseSlotAt(At(p, 0)), 0) << "the held breakpoint stays";
    EXPECT_GE(s.InUseSlotAt(At(p, 1)), 0) << "the code that may be planted at the successor has a slot";
    EXPECT_TRUE(debugger.BreakpointList(index).size() == 1) << "the step past is not the user's breakpoint";
    CloseAndCheckCode(index, p, program);
  }
}

// Hits counted from 1: `every 3` stops at the 3rd, 6th and 9th of nine.
TEST_F(ContinueTest, AHitRuleLetsTheOtherPassesGoOnByThemselves) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Ops op{mode};
    const auto program = Program(mode, {op.Nop(), op.AddOne(3), op.Loop(5, 1), op.Spin()});
    const DebuggedProcess p = Make(1, mode, program);
    const int index = Open(p, {{3, 0}, {5, 9}});
    ASSERT_EQ(debugger.ToggleBreakpoint(index, At(p, 1)), "");
    const int slot = debugger.sessions().At(index).InUseSlotAt(At(p, 1));
    debugger.SetHitRule(index, slot, {HitRule::Kind::kEveryNth, 3});
    std::vector<uint64_t> seen;
    const auto stops = ContinueToEnd(index, 40, [&] { seen.push_back(Gpr(p, 3)); });
    EXPECT_EQ(stops, std::vector<uint32_t>(3, At(p, 1)));
    EXPECT_EQ(seen, (std::vector<uint64_t>{2, 5, 8})) << "R3 before the 3rd, 6th and 9th add";
    EXPECT_EQ(Gpr(p, 3), 9u);
    EXPECT_EQ(debugger.sessions().At(index).breakpoints[static_cast<size_t>(slot)].hitCount, 9u);
    CloseAndCheckCode(index, p, program);
  }
}

// A loop of five passes over a breakpoint at its add, with a condition or
// a log text.
class ConditionalBreakpointTest : public ContinueTest {
 protected:
  struct Seen {
    std::vector<uint64_t> stopsAtR3;
    std::vector<std::string> lines;
    std::vector<std::string> notes;
  };
  Seen RunLoop(InstructionMode mode, const std::function<void(int index, int slot)>& set) {
    Seen seen;
    debugger.SetLogSink([&](const Debugger::LogLine& line) { seen.lines.push_back(line.text); });
    const Ops op{mode};
    const auto program = Program(mode, {op.Nop(), op.AddOne(3), op.Loop(5, 1), op.Spin()});
    const DebuggedProcess p = Make(1, mode, program);
    const int index = Open(p, {{3, 0}, {5, 5}});
    EXPECT_EQ(debugger.ToggleBreakpoint(index, At(p, 1)), "");
    set(index, debugger.sessions().At(index).InUseSlotAt(At(p, 1)));
    debugger.ClearPassNotes();
    ContinueToEnd(index, 40, [&] {
      seen.stopsAtR3.push_back(Gpr(p, 3));
      seen.notes.push_back(debugger.stopNote());
    });
    EXPECT_EQ(Gpr(p, 3), 5u) << "the loop ran to its end";
    CloseAndCheckCode(index, p, program);
    debugger.SetLogSink(nullptr);
    return seen;
  }
};

TEST_F(ConditionalBreakpointTest, ALogPointWritesOneLinePerPassAndNeverStops) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Seen seen = RunLoop(mode, [&](int index, int slot) {
      EXPECT_EQ(debugger.SetLogText(index, slot, "loop R5={R5} R3={R3}"), "");
    });
    EXPECT_EQ(seen.stopsAtR3, std::vector<uint64_t>{});
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"loop R5=5 R3=0", "loop R5=4 R3=1", "loop R5=3 R3=2",
                                                    "loop R5=2 R3=3", "loop R5=1 R3=4"}));
  }
}

TEST_F(ConditionalBreakpointTest, AConditionOnTheLoopRegisterStopsOnce) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Seen seen = RunLoop(
        mode, [&](int index, int slot) { EXPECT_EQ(debugger.SetCondition(index, slot, "R5 == 2"), ""); });
    EXPECT_EQ(seen.stopsAtR3, std::vector<uint64_t>{3});
    EXPECT_EQ(seen.notes, std::vector<std::string>{""});
  }
}

TEST_F(ConditionalBreakpointTest, AConditionThatCannotBeEvaluatedStopsAndSaysWhy) {
  notesExpected = true;
  const Seen seen = RunLoop(X16, [&](int index, int slot) {
    EXPECT_NE(debugger.SetCondition(index, slot, "R5 = 2"), "") << "refused";
    EXPECT_EQ(debugger.SetCondition(index, slot, "R5 == 2 || u32[FFFFFE:0] == 1"), "");
  });
  ASSERT_EQ(seen.stopsAtR3, (std::vector<uint64_t>{0, 1, 2, 3, 4})) << "every pass stops";
  ASSERT_EQ(continueNotes.size(), 6u);
  EXPECT_NE(continueNotes[0].find("could not be evaluated: the read at FFFFFE:00000000 failed"),
            std::string::npos)
      << continueNotes[0];
}

// A Step or Run to cursor that arrives at a breakpoint whose condition,
// hit rule or log text would let it pass stops there all the same: the
// user asked for that stop.
TEST_F(ContinueTest, AStepOrRunToCursorStopsAtABreakpointItsRulesWouldPass) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Ops op{mode};
    const auto program = Program(mode, {op.Nop(), op.AddOne(3), op.AddOne(3), op.Nop(), op.Spin()});
    const DebuggedProcess p = Make(1, mode, program);
    const int index = Open(p, {{3, 0}});
    const auto set = [&](int word, const std::function<void(int slot)>& rules) {
      ASSERT_EQ(debugger.ToggleBreakpoint(index, At(p, word)), "");
      rules(debugger.sessions().At(index).InUseSlotAt(At(p, word)));
    };
    std::vector<std::string> lines;
    debugger.SetLogSink([&](const Debugger::LogLine& line) { lines.push_back(line.text); });
    set(1, [&](int slot) { EXPECT_EQ(debugger.SetCondition(index, slot, "R3 == 99"), ""); });
    set(3, [&](int slot) { EXPECT_EQ(debugger.SetLogText(index, slot, "passed R3={R3}"), ""); });

    EXPECT_EQ(debugger.Step(index), "");
    ASSERT_TRUE(AwaitStop(index));
    EXPECT_EQ(debugger.sessions().At(index).InstructionPointer(), At(p, 1)) << "stepped onto the condition";
    EXPECT_EQ(debugger.RunToCursor(index, At(p, 3)), "");
    ASSERT_TRUE(AwaitStop(index));
    EXPECT_EQ(debugger.sessions().At(index).InstructionPointer(), At(p, 3)) << "ran to the log point";
    EXPECT_EQ(Gpr(p, 3), 2u);
    EXPECT_EQ(lines, std::vector<std::string>{}) << "a stop asked for is no pass to log";
    // Continuing from there, the log point's rules hold again.
    debugger.SetLogSink(nullptr);
    CloseAndCheckCode(index, p, program);
  }
}

TEST(HitRuleTest, EachRuleStopsAtTheHitsItNames) {
  using K = HitRule::Kind;
  const struct {
    HitRule rule;
    std::vector<uint32_t> stops;  // of hits 1 to 7
  } cases[] = {{{K::kEvery, 1}, {1, 2, 3, 4, 5, 6, 7}},
               {{K::kOnly, 3}, {3}},
               {{K::kFrom, 5}, {5, 6, 7}},
               {{K::kEveryNth, 2}, {2, 4, 6}},
               {{K::kEveryNth, 0}, {}}};
  for (const auto& c : cases) {
    std::vector<uint32_t> stops;
    for (uint32_t hit = 1; hit <= 7; ++hit)
      if (c.rule.Stops(hit)) stops.push_back(hit);
    EXPECT_EQ(stops, c.stops) << static_cast<int>(c.rule.kind) << " " << c.rule.n;
  }
}

// A breakpoint passed more often than the limit allows is switched off: its
// code goes back and the process runs on; the list keeps it, and says so.
TEST_F(ContinueTest, ABreakpointPassedTooOftenIsSwitchedOffAndSaysWhy) {
  const Ops op{X32};
  const auto program = Program(X32, {op.Nop(), op.AddOne(3), op.Loop(5, 1), op.Spin()});
  const DebuggedProcess p = Make(1, X32, program);
  const int index = Open(p, {{3, 0}, {5, 40}});
  ASSERT_EQ(debugger.ToggleBreakpoint(index, At(p, 1)), "");
  const int slot = debugger.sessions().At(index).InUseSlotAt(At(p, 1));
  debugger.SetHitRule(index, slot, {HitRule::Kind::kOnly, 1000});
  debugger.ClearPassNotes();
  ASSERT_EQ(debugger.Continue(index), "");
  EXPECT_FALSE(AwaitStop(index, 400)) << "no pass stops";
  EXPECT_EQ(Gpr(p, 3), 40u) << "the loop ran to its end";
  ASSERT_EQ(debugger.passNotes().size(), 1u);
  EXPECT_EQ(debugger.passNotes()[0], "The breakpoint at " + Hex(At(p, 1), 8) +
                                         " is switched off: the process passed it 21 times within a second, "
                                         "more than the limit of 20 per second");
  const auto list = debugger.BreakpointList(index);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[1].enabled);
  EXPECT_EQ(list[1].hits, 21u);
  EXPECT_EQ(list[1].passesPerSecond, 21);
  nowMs += 1000;
  EXPECT_EQ(debugger.BreakpointList(index)[1].passesPerSecond, 0) << "a second later";
  const std::vector<uint8_t> own(program.begin() + kLead + 4, program.begin() + kLead + 8);
  EXPECT_EQ(CodeAt(p, At(p, 1), 4), own);
  // On again in one call: planted afresh, its rule kept; and off again.
  EXPECT_EQ(debugger.SetEnabled(index, slot, true), "");
  EXPECT_EQ(CodeAt(p, At(p, 1), 4), (std::vector<uint8_t>{0xCC, 0, 0, 0}));
  EXPECT_TRUE(debugger.BreakpointList(index)[1].enabled);
  EXPECT_EQ(debugger.BreakpointList(index)[1].rule, (HitRule{HitRule::Kind::kOnly, 1000}));
  EXPECT_EQ(debugger.SetEnabled(index, slot, false), "");
  EXPECT_EQ(CodeAt(p, At(p, 1), 4), own);
  EXPECT_FALSE(debugger.BreakpointList(index)[1].enabled);
  CloseAndCheckCode(index, p, program);
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Breakpoints kept through the settings file: the same program debugged
// again has them planted with their rules; a rebuilt one has them listed,
// switched off, with its code untouched.
TEST_F(ContinueTest, KeptBreakpointsArePlantedOnlyInTheProgramTheyWereSetIn) {
  for (const InstructionMode mode : {X16, X32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const Ops op{mode};
    const auto program = Program(mode, {op.AddOne(3), op.Loop(5, 1), op.Nop(), op.Spin()});
    const DebuggedProcess first = Make(1, mode, program);
    const int index = Open(first, {{3, 0}, {5, 4}});
    for (const int word : {1, 2}) ASSERT_EQ(debugger.ToggleBreakpoint(index, At(first, word)), "");
    const auto slotAt = [&](int at, const DebuggedProcess& p) {
      return debugger.sessions().At(at).InUseSlotAt(At(p, 1));
    };
    ASSERT_EQ(debugger.SetCondition(index, slotAt(index, first), "R5 == 2"), "");
    ASSERT_EQ(debugger.SetLogText(index, debugger.sessions().At(index).InUseSlotAt(At(first, 2)), "R3={R3}"),
              "");
    const auto checksum = debugger.ImageChecksum(index);
    ASSERT_TRUE(checksum.has_value());
    IniFile file("unused.ini");
    WriteKeptBreakpoints(file, "LOOP", {*checksum, debugger.KeptBreakpoints(index)});
    CloseAndCheckCode(index, first, program);

    const auto reopen = [&](const std::vector<uint8_t>& code) {
      const DebuggedProcess p = Make(1, mode, code);
      const int at = Open(p, {{3, 0}, {5, 4}});
      const auto kept = ReadKeptBreakpoints(file, "LOOP");
      EXPECT_TRUE(kept.has_value());
      const std::string note = debugger.PlantKept(at, kept.value_or(KeptImage{}), debugger.ImageChecksum(at));
      return std::tuple{p, at, note};
    };
    {
      const auto [p, at, note] = reopen(program);
      EXPECT_EQ(note, "");
      const auto list = debugger.BreakpointList(at);
      ASSERT_EQ(list.size(), 3u);
      EXPECT_FALSE(list[0].fromSettings) << "the entry hold is this session's own";
      for (const size_t n : {size_t{1}, size_t{2}}) {
        EXPECT_EQ(list[n].offset, At(p, static_cast<int>(n)));
        EXPECT_TRUE(list[n].enabled && list[n].fromSettings) << n;
        EXPECT_EQ(CodeAt(p, At(p, static_cast<int>(n)), 2)[0], mode == X16 ? 0xF0 : 0xCC) << "planted " << n;
      }
      EXPECT_EQ(list[1].condition, "R5 == 2");
      EXPECT_EQ(list[2].log, "R3={R3}");
      // The condition holds on one pass; the log point never stops (the
      // entry hold stops on every pass).
      const std::vector<uint32_t> stops = ContinueToEnd(at);
      EXPECT_EQ(std::ranges::count(stops, At(p, 1)), 1);
      EXPECT_EQ(std::ranges::count(stops, At(p, 2)), 0);
      CloseAndCheckCode(at, p, program);
    }
    {
      auto rebuilt = program;
      rebuilt[kLead + 2 * WordSize(mode)] ^= 0x01;  // the NOP is something else now
      const auto [p, at, note] = reopen(rebuilt);
      EXPECT_NE(note.find("rebuilt"), std::string::npos) << note;
      const auto list = debugger.BreakpointList(at);
      ASSERT_EQ(list.size(), 3u);
      for (const size_t n : {size_t{1}, size_t{2}})
        EXPECT_TRUE(!list[n].enabled && list[n].fromSettings) << n;
      EXPECT_EQ(list[1].condition, "R5 == 2") << "kept as it was";
      EXPECT_EQ(CodeAt(p, At(p, 1), 2 * WordSize(mode)),
                std::vector<uint8_t>(rebuilt.begin() + kLead + WordSize(mode),
                                     rebuilt.begin() + kLead + 3 * WordSize(mode)))
          << "nothing planted";
      CloseAndCheckCode(at, p, rebuilt);
    }
  }
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// A session keeps the user's breakpoints only: not the entry hold, nor the
// holds Step leaves behind; a breakpoint of the user's that Step takes is
// no longer kept.
TEST_F(ContinueTest, ASessionKeepsOnlyTheBreakpointsTheUserSet) {
  const Ops op{X16};
  const auto program = Program(X16, {op.Nop(), op.Nop(), op.Nop(), op.Nop(), op.Spin()});
  const DebuggedProcess p = Make(1, X16, program);
  const int index = Open(p, {});
  IniFile file("unused.ini");
  KeptSession kept("P");
  EXPECT_EQ(kept.Plant(debugger, index, file), "");
  EXPECT_FALSE(kept.Changed(debugger, index)) << "the entry hold is the debugger's own";
  const auto save = [&] {
    EXPECT_EQ(kept.Write(debugger, index, file), "");
    kept.Saved(debugger, index);
    EXPECT_FALSE(kept.Changed(debugger, index));
    std::vector<uint32_t> offsets;
    for (const auto& b : ReadKeptBreakpoints(file, "P").value_or(KeptImage{}).breakpoints)
      offsets.push_back(b.offset);
    return offsets;
  };
  ASSERT_EQ(debugger.ToggleBreakpoint(index, At(p, 2)), "");
  kept.Touch(At(p, 2));
  ASSERT_TRUE(kept.Changed(debugger, index));
  EXPECT_EQ(save(), std::vector{At(p, 2)});
  // Onto the user's breakpoint and past it: the holds Step leaves are not
  // kept, and the user's breakpoint, which the last step took, is gone.
  for (const bool changes : {false, false, true}) {
    ASSERT_EQ(debugger.Step(index), "");
    ASSERT_TRUE(AwaitStop(index));
    EXPECT_EQ(kept.Changed(debugger, index), changes)
        << Hex(debugger.sessions().At(index).InstructionPointer(), 8);
  }
  EXPECT_EQ(debugger.sessions().At(index).InstructionPointer(), At(p, 3));
  EXPECT_EQ(save(), std::vector<uint32_t>{});
  CloseAndCheckCode(index, p, program);
}

}  // namespace
}  // namespace veltrane::test
