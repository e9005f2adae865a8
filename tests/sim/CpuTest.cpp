/*
 * Checks the simulated CPU by writing machine code into a process image, running a bounded number
 * of steps and comparing the instruction pointer, stack and registers with values worked out by
 * hand. Make builds the image and its PSO and keeps the start context; PlaceWords and Place then
 * write code at kAt and restore that context, so Make has to come first. Many tests set two
 * answers side by side: PeekNextIp, which predicts the next address and leaves the process alone,
 * and RunProcessCode, which executes. Later tests cover held breakpoints, whole programs and the
 * monitor's replies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Assembler.h"
#include "Bytes.h"
#include "Cpu.h"
#include "Isa.h"
#include "ProcessLayout.h"
#include "Programs.h"
#include "SimFixture.h"

namespace veltrane::test {
namespace {

using sim::CpuContext;
using sim::CpuStop;
using namespace sim::isa;

// Where the instruction under test sits: far enough into the code for
// backward branches to stay inside it.
constexpr uint32_t kAt = 0x200;
// Leaves 0x200 bytes from kAt to the end, enough for the callee at 0x300. Some branch cases aim
// beyond the end; they run one step and compare the IP alone.
constexpr uint32_t kCodeBytes = 0x400;

struct BranchCase {
  std::string name;
  uint32_t word;
  uint32_t afr3;  // AFR of register 3, which the conditional branches test
  uint64_t r3;    // register 3, the loop and jump register
  // Next IP: from the instruction's offset, or the offset itself when absolute.
  int64_t expected;
  bool absolute = false;
};

// A process of the test's own on core 1: its code, its PSO with the start
// frame. Each Place puts new code at kAt and starts the process there afresh.
class CpuTest : public SimFixture {
 protected:
  // The context is read last because Context goes through pso_. A second call points the fixture
  // at a new image and PSO, and code placed before it stays behind in the old one.
  void Make(int instructionSet) {
    sim::ImageSpec wanted;
    wanted.name = "probe" + std::to_string(instructionSet);
    wanted.instructionSet = static_cast<uint8_t>(instructionSet);
    wanted.code.assign(kCodeBytes, 0);
    image_ = sim::CreateImage(Core(), wanted).value();
    codeAt_ = sim::ImageCodeOffset(Core(), image_).value();
    pso_ = sim::CreatePso(Core(), image_, 0).value();
    start_ = Context();
  }
  // The rest of the code area is filled with zeros, so nothing of a longer earlier program
  // survives behind a shorter one. The code must fit in the 0x200 bytes after kAt, as the copy has
  // no check of its own. A failed ASSERT here leaves only this helper, not the calling test.
  void Place(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> bytes(kCodeBytes - kAt, 0);
    std::copy(code.begin(), code.end(), bytes.begin());
    ASSERT_EQ(Core().WriteObject(image_, Here(), bytes.data(), bytes.size()), sim::AccessStatus::kOk);
    // Starting from start_ rather than the current context resets registers, flags and stack
    // pointers, so no case inherits what the one before it left.
    CpuContext c = start_;
    c.ip = Here();
    ASSERT_TRUE(sim::StoreContext(Core(), pso_, c));
  }
  // Needs Make first, because the size of a word depends on start_.mode. X32 words take 4 bytes
  // whatever their upper half holds.
  void PlaceWords(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> code;
    for (uint32_t w : words) {
      uint8_t b[4];
      sim::StoreLE(b, 4, w);
      // In X16 mode a word with nothing in its upper half is a 2-byte instruction.
      const bool half = start_.mode == InstructionMode::kX16 && (w >> 16) == 0;
      // StoreLE puts the low half first, so the first two bytes are the whole short instruction:
      // 0x00001234 becomes 34 12.
      code.insert(code.end(), b, b + (half ? 2 : 4));
    }
    Place(code);
  }
  void MakeWords(int instructionSet, std::initializer_list<uint32_t> words) {
    Make(instructionSet);
    PlaceWords(words);
  }
  CpuContext Context() { return sim::LoadContext(Core(), pso_).value(); }
  // The change works on a copy that is stored once it returns; a call to Context inside it would
  // still see the old values.
  void Edit(const std::function<void(CpuContext&)>& change) {
    CpuContext c = Context();
    change(c);
    ASSERT_TRUE(sim::StoreContext(Core(), pso_, c));
  }
  uint32_t Ip() { return Context().ip; }
  // Reads 4 bytes at an offset in the stack segment of the given privilege level, whichever level
  // is current. It returns a value, which rules out ASSERT; after a failed read the zeroed buffer
  // makes the result 0.
  uint32_t StackWord(int cpl, uint32_t at) {
    const CpuContext c = Context();
    uint8_t b[4] = {};
    EXPECT_EQ(Core().Objects().Read(static_cast<uint32_t>(c.ss[static_cast<size_t>(cpl)]), at, b, 4),
              sim::AccessStatus::kOk);
    return static_cast<uint32_t>(sim::LoadLE(b, 4));
  }
  // An offset into the image object, usable both for WriteObject and as an IP.
  uint32_t Here() const { return codeAt_ + kAt; }

  void RunBranchCases(int instructionSet, const std::vector<BranchCase>& cases) {
    Make(instructionSet);
    for (const BranchCase& c : cases) {
      SCOPED_TRACE(c.name);
      PlaceWords({c.word});
      // Has to follow PlaceWords, which puts all registers back to their start values.
      Edit([&](CpuContext& x) {
        x.afr[3] = c.afr3;
        x.gprLow[3] = c.r3;
      });
      // The sum is formed in 64 signed bits, so a negative distance works: -6 gives Here() - 6. An
      // absolute 0x1234 is taken as it stands.
      const auto expected = static_cast<uint32_t>(c.absolute ? c.expected : Here() + c.expected);
      // Asked before the step, while the IP still points at the branch.
      EXPECT_EQ(sim::PeekNextIp(Core(), pso_), expected) << "the look ahead";
      EXPECT_EQ(sim::RunProcessCode(Core(), pso_, 1).steps, 1);
      EXPECT_EQ(Ip(), expected) << "where the CPU went";
    }
  }

  uint32_t image_ = 0, codeAt_ = 0, pso_ = 0;
  // The context of the fresh PSO, the template each Place starts from.
  CpuContext start_;
};

// Branch operands count 2-byte units from the branch itself, not from the instruction after it: -3
// lands at -6. Falling through gives 2 after a short form and 4 after a long one.
std::vector<BranchCase> X16Cases() {
  std::vector<BranchCase> cases;
  // Both states of each flag are tried with plain and inverted branches, so a wrong bit or a lost
  // inversion shows up.
  for (int f = 0; f < 7; ++f) {
    const auto flag = static_cast<Flag>(f);
    const uint32_t bit = kFlagBits[f];
    const std::string n = "flag " + std::to_string(f);
    cases.push_back({n + " set, short, taken back", x16::ShortBranch(flag, false, 3, -3), bit, 0, -6});
    cases.push_back({n + " clear, short, falls through", x16::ShortBranch(flag, false, 3, -3), 0, 0, 2});
    cases.push_back({n + " clear, inverted short, taken", x16::ShortBranch(flag, true, 3, 7), 0, 0, 14});
    cases.push_back(
        {n + " set, inverted short, falls through", x16::ShortBranch(flag, true, 3, 7), bit, 0, 2});
    cases.push_back({n + " set, long, taken", x16::LongBranch(flag, false, 3, 0x100), bit, 0, 0x200});
    cases.push_back(
        {n + " set, inverted long, falls past its word", x16::LongBranch(flag, true, 3, -0x80), bit, 0, 4});
    cases.push_back(
        {n + " clear, inverted long, taken back", x16::LongBranch(flag, true, 3, -0x80), 0, 0, -0x100});
  }
  // An inverted test of any one set bit would fall through to 2. Landing at -8 * 2 = -16 shows
  // that no flag is consulted.
  cases.push_back(
      {"always, inverted, all flags set", x16::ShortBranch(Flag::kAlways, true, 3, -8), 0x3FFFFF, 0, -16});
  cases.push_back({"relative forward", x16::Branch(100), 0, 0, 200});
  cases.push_back({"relative back", x16::Branch(-256), 0, 0, -512});
  // The operand is a distance backwards, written as a positive number: 10 units give -20.
  cases.push_back({"loop while above 1", x16::Loop(3, 10), 0, 2, -20});
  cases.push_back({"loop ends at 1", x16::Loop(3, 10), 0, 1, 2});
  // Zero must not wrap to a huge count, which would send the loop back 512 bytes.
  cases.push_back({"loop at 0 falls through", x16::Loop(3, 256), 0, 0, 2});
  // The low half is 1, so the loop ends; a 64-bit test would see more than 1 and go back to -2.
  cases.push_back({"loop tests the low 32 bits", x16::Loop(3, 1), 0, 0x100000001ull, 2});
  cases.push_back({"jump through a register", x16::Jump(3), 0, 0x1234, 0x1234, true});
  cases.push_back({"call through a register", x16::CallReg(3), 0, 0x1234, 0x1234, true});
  cases.push_back({"FC form", x16::Wide(ImmOp::kLdi, 3, 0x1234), 0, 0, 4});
  cases.push_back({"register op", x16::Alu(AluOp::kAdd, 3, 4), 0, 0, 2});
  return cases;
}

// Operands count 4-byte words here, so -3 lands at -12 and 0x12345 at 0x48D14. The loop operand is
// signed, unlike the X16 one: -5 gives -20.
std::vector<BranchCase> X32Cases() {
  std::vector<BranchCase> cases;
  for (int f = 0; f < 7; ++f) {
    const auto flag = static_cast<Flag>(f);
    const uint32_t bit = kFlagBits[f];
    const std::string n = "flag " + std::to_string(f);
    cases.push_back({n + " set, taken back", x32::BranchIf(flag, false, 3, -3), bit, 0, -12});
    cases.push_back({n + " clear, falls through", x32::BranchIf(flag, false, 3, -3), 0, 0, 4});
    cases.push_back({n + " clear, inverted, taken", x32::BranchIf(flag, true, 3, 0x7FFF), 0, 0, 0x1FFFC});
    cases.push_back({n + " set, inverted, falls through", x32::BranchIf(flag, true, 3, 0x7FFF), bit, 0, 4});
  }
  cases.push_back({"always, inverted", x32::BranchIf(Flag::kAlways, true, 3, 5), 0x3FFFFF, 0, 20});
  cases.push_back({"relative", x32::Branch(-100), 0, 0, -400});
  cases.push_back({"relative call", x32::Call(0x12345), 0, 0, 0x48D14});
  cases.push_back({"loop while above 1", x32::Loop(3, -5), 0, 7, -20});
  cases.push_back({"loop ends at 1", x32::Loop(3, -5), 0, 1, 4});
  cases.push_back({"jump through a register", x32::Jump(3), 0, 0x10, 0x10, true});
  cases.push_back({"call through a register", x32::CallReg(3), 0, 0x10, 0x10, true});
  cases.push_back({"register op", x32::Alu(AluOp::kCmp, 3, 4), 0, 0, 4});
  return cases;
}

TEST_F(CpuTest, EveryX16BranchKindLandsWhereItsEncodingSays) { RunBranchCases(0, X16Cases()); }

TEST_F(CpuTest, EveryX32BranchKindLandsWhereItsEncodingSays) { RunBranchCases(1, X32Cases()); }

TEST_F(CpuTest, CallsAndReturnsUseTheStackOfTheCurrentPrivilegeLevel) {
  for (int instructionSet : {0, 5}) {
    SCOPED_TRACE(instructionSet);
    const bool x16 = instructionSet == 0;
    const int size = x16 ? 2 : 4;
    MakeWords(instructionSet, {x16 ? x16::CallReg(3) : x32::CallReg(3)});
    // CPL 2; the stack of CPL 3 must stay untouched.
    Edit([&](CpuContext& c) {
      // The mask clears bits 18 and 19, and 2 << 18 = 0x80000 puts level 2 there.
      c.csr = (c.csr & ~0xC0000u) | 2u << 18;
      c.gprLow[3] = codeAt_ + 0x300;
    });
    const CpuContext before = Context();
    const auto sp2 = static_cast<uint32_t>(before.sp[2]);
    ASSERT_EQ(sim::RunProcessCode(Core(), pso_, 1).steps, 1);
    CpuContext after = Context();
    EXPECT_EQ(after.ip, codeAt_ + 0x300);
    EXPECT_EQ(after.sp[2], sp2 - 4u);
    EXPECT_EQ(after.sp[3], before.sp[3]);
    // The slot takes 4 bytes in both modes, though the address in it is 2 past the call in X16 and
    // 4 in X32.
    EXPECT_EQ(StackWord(2, sp2 - 4), Here() + static_cast<uint32_t>(size)) << "the return address";

    // A return at the callee comes back past the call.
    uint8_t ret[4];
    sim::StoreLE(ret, 4, x16 ? x16::kRet : x32::kRet);
    ASSERT_EQ(Core().WriteObject(image_, codeAt_ + 0x300, ret, 4), sim::AccessStatus::kOk);
    // The answer is on the stack, so the look ahead has to read the slot of level 2 without
    // popping it.
    EXPECT_EQ(sim::PeekNextIp(Core(), pso_), Here() + static_cast<uint32_t>(size));
    ASSERT_EQ(sim::RunProcessCode(Core(), pso_, 1).steps, 1);
    after = Context();
    EXPECT_EQ(after.ip, Here() + static_cast<uint32_t>(size));
    EXPECT_EQ(after.sp[2], sp2);
  }
}

TEST_F(CpuTest, ALookAheadChangesNothing) {
  MakeWords(0, {x16::CallReg(3)});
  Edit([](CpuContext& c) { c.gprLow[3] = 0x44; });
  const CpuContext before = Context();
  // The slot just below the stack pointer, which a call that really ran would overwrite.
  const uint32_t stackWord = StackWord(3, static_cast<uint32_t>(before.sp[3]) - 4);
  EXPECT_EQ(sim::PeekNextIp(Core(), pso_), 0x44u);
  const CpuContext after = Context();
  EXPECT_EQ(after.ip, before.ip);
  EXPECT_EQ(after.sp, before.sp);
  EXPECT_EQ(StackWord(3, static_cast<uint32_t>(before.sp[3]) - 4), stackWord);
}

TEST_F(CpuTest, TheBreakpointCodeHoldsAndLogsOncePerHit) {
  for (int instructionSet : {0, 1}) {
    SCOPED_TRACE(instructionSet);
    const bool x16 = instructionSet == 0;
    const int size = x16 ? 2 : 4;
    // top: NOP; NOP (the breakpoint goes here); BRA top
    MakeWords(instructionSet, x16 ? std::initializer_list<uint32_t>{x16::kNop, x16::kNop, x16::Branch(-2)}
                                  : std::initializer_list<uint32_t>{x32::kNop, x32::kNop, x32::Branch(-2)});
    // Drops entries left from earlier, such as the second hit of the previous round, so the counts
    // below start at zero.
    Core().TakeBreakpointLog();
    const uint32_t at = Here() + static_cast<uint32_t>(size);
    uint8_t saved[4], code[4];
    // Four bytes in both modes; in X16 they take in the branch behind the NOP too, so only the
    // first size bytes are written back later.
    ASSERT_EQ(Core().ReadObject(image_, at, saved, 4), sim::AccessStatus::kOk);
    sim::StoreLE(code, 4, x16 ? x16::kBreakpoint : x32::kBreakpoint);
    ASSERT_EQ(Core().WriteObject(image_, at, code, static_cast<size_t>(size)), sim::AccessStatus::kOk);

    sim::CpuRun run = sim::RunProcessCode(Core(), pso_, 100);
    EXPECT_EQ(run.stop, CpuStop::kBreakpoint);
    EXPECT_EQ(run.ip, at);
    EXPECT_EQ(sim::PeekNextIp(Core(), pso_), at) << "held";
    // The saved bytes stand in for the breakpoint code in memory, which lets the look ahead see
    // past the hold.
    EXPECT_EQ(sim::PeekNextIp(Core(), pso_, std::span<const uint8_t>(saved, 4)),
              at + static_cast<uint32_t>(size))
        << "the replaced instruction's successor";
    run = sim::RunProcessCode(Core(), pso_, 100);
    EXPECT_EQ(run.ip, at) << "still held";
    auto log = Core().TakeBreakpointLog();
    ASSERT_EQ(log.size(), 1u) << "one entry for one hit";
    EXPECT_EQ(log[0].codeOffset, at);
    EXPECT_EQ(log[0].psoSelector, pso_);
    EXPECT_EQ(sim::RunProcessCode(Core(), pso_, 100).ip, at);
    EXPECT_TRUE(Core().TakeBreakpointLog().empty()) << "reading the log is no new hit";

    // Restored, the process goes round once and meets the code planted again.
    ASSERT_EQ(Core().WriteObject(image_, at, saved, static_cast<size_t>(size)), sim::AccessStatus::kOk);
    // Exactly two steps, the NOP and the branch, bring the process to the top. Planting the code
    // before them would hold it again where it stands.
    ASSERT_EQ(sim::RunProcessCode(Core(), pso_, 2).steps, 2);
    ASSERT_EQ(Core().WriteObject(image_, at, code, static_cast<size_t>(size)), sim::AccessStatus::kOk);
    EXPECT_EQ(sim::RunProcessCode(Core(), pso_, 100).stop, CpuStop::kBreakpoint);
    EXPECT_EQ(Core().TakeBreakpointLog().size(), 1u) << "the second hit";
  }
}

// The look ahead gives the same address as at a held breakpoint; the stop reason and the count
// tell the two apart.
TEST_F(CpuTest, TheX16BranchToItselfHoldsWithoutLogging) {
  MakeWords(0, {x16::kBranchToSelf});
  Core().TakeBreakpointLog();
  const sim::CpuRun run = sim::RunProcessCode(Core(), pso_, 100);
  EXPECT_EQ(run.stop, CpuStop::kSpinning);
  EXPECT_EQ(run.ip, Here());
  EXPECT_EQ(Core().BreakpointCount(), 0u);
  EXPECT_EQ(sim::PeekNextIp(Core(), pso_), Here());
}

TEST_F(CpuTest, TheInstructionWithoutSuccessorStops) {
  for (int instructionSet : {0, 1}) {
    MakeWords(instructionSet, {instructionSet == 0 ? x16::kHalt : uint32_t{x32::kHalt}});
    const sim::CpuRun run = sim::RunProcessCode(Core(), pso_, 100);
    EXPECT_EQ(run.stop, CpuStop::kHalted);
    EXPECT_EQ(run.ip, Here());
  }
}

// A round of the job program: loops, a call, a push and pop, conditionals.
TEST_F(CpuTest, AProgramWithLoopsAndACallRunsToItsExpectedRegisters) {
  for (int instructionSet : {0, 1}) {
    SCOPED_TRACE(instructionSet);
    const auto mode = instructionSet == 0 ? InstructionMode::kX16 : InstructionMode::kX32;
    const sim::ProgramShape shape{7, 9};
    // The code object's offsets are known once the image exists: lay out the
    // program at the same place in a second image.
    Make(instructionSet);
    // Written without Place, so the context from CreatePso stays as it is, including the IP.
    sim::Assembler a(mode, codeAt_ + kAt);
    sim::WriteProgram(a, sim::ProgramKind::kJob, shape, "");
    const auto code = a.Finish();
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(Core().WriteObject(image_, codeAt_ + kAt, code->data(), code->size()), sim::AccessStatus::kOk);
    const CpuContext start = Context();

    // The look ahead agrees with the CPU at every step.
    sim::CpuRun run;
    int steps = 0;
    // The cap turns a program that never halts into a failed check below instead of an endless
    // test.
    for (; steps < 10'000; ++steps) {
      const auto predicted = sim::PeekNextIp(Core(), pso_);
      run = sim::RunProcessCode(Core(), pso_, 1);
      // Leaves before the comparison, since a halted process has no next address to predict.
      if (run.stop != CpuStop::kBudget) break;
      ASSERT_EQ(predicted, run.ip) << "step " << steps;
    }
    EXPECT_EQ(run.stop, CpuStop::kHalted);
    const CpuContext end = Context();
    // 7 * 45 = 315.
    EXPECT_EQ(end.gprLow[2], shape.Total()) << "7 rounds of 1 + ... + 9";
    EXPECT_EQ(end.gprLow[1], 0u) << "the round counter ran out";
    EXPECT_EQ(end.gprLow[3], 45u) << "the last sum";
    // A stack slot holds 4 bytes: the low 32 bits come back.
    EXPECT_EQ(static_cast<uint32_t>(end.gprLow[4]), static_cast<uint32_t>(start.gprLow[4]))
        << "saved and restored by the subroutine";
    EXPECT_EQ(end.sp, start.sp) << "every call returned";
    EXPECT_GT(steps, 7 * 9 * 2) << "every term took a step";
  }
}

// The Step of a debugger: the process held at a breakpoint, the next one
// planted, the instruction put back; the next request's reply carries the
// event marker and the log names the new place, on a clock that stands still.
TEST_F(CpuTest, AReleasedProcessReachesTheNextBreakpointByTheNextReply) {
  MakeWords(0, {x16::kBreakpoint, x16::kNop, x16::Branch(-2)});
  ASSERT_EQ(Core().RunProcess(image_), sim::ProcessResult::kOk);
  Ask("RB \r");  // the hit at the breakpoint, and any before
  EXPECT_EQ(Ask("GL 000001\r").back(), kEnd) << "held, the hit already read";

  uint8_t code[2];
  sim::StoreLE(code, 2, x16::kBreakpoint);
  // The next breakpoint goes in before the held one is lifted; the other way round, the released
  // process would have nothing ahead to catch it.
  ASSERT_EQ(Core().WriteObject(image_, Here() + 2, code, 2), sim::AccessStatus::kOk);
  sim::StoreLE(code, 2, x16::kNop);
  ASSERT_EQ(Core().WriteObject(image_, Here(), code, 2), sim::AccessStatus::kOk);
  // The last byte of a reply tells whether something happened: kEvent after a new hit, kEnd
  // otherwise.
  EXPECT_EQ(Ask("GL 000001\r").back(), kEvent);
  const std::string log = Ask("RB \r");
  EXPECT_NE(log.find(Hex(Here() + 2, 8) + Hex(pso_, 8)), std::string::npos) << log;
  EXPECT_EQ(Ask("GL 000001\r").back(), kEnd) << "one entry per hit";
}

TEST_F(CpuTest, TheSimulatedProcessesRunTheirProgramsWithoutFaults) {
  ManualClock clock;
  SimTargetOptions options;
  options.processes = 12;
  SimTarget target(clock, 2, options);
  for (int core = 1; core <= 2; ++core) {
    sim::TargetCore& c = target.Core(core);
    for (const sim::ProcessRecord& p : c.LiveProcesses()) {
      const uint32_t pso = c.PsoOf(p.imageSelector);
      if (pso == 0) continue;  // not created
      SCOPED_TRACE(p.name);
      // A prefix test: names beginning with "worker" must halt within 5000 steps, while the others
      // must still be running when the budget is spent.
      const bool job = p.name.rfind("worker", 0) == 0;
      const uint32_t ip = sim::LoadContext(c, pso).value().ip;
      const sim::CpuRun run = sim::RunProcessCode(c, pso, 5000);
      EXPECT_EQ(run.stop, job ? CpuStop::kHalted : CpuStop::kBudget);
      EXPECT_NE(run.ip, ip) << "it moved";
    }
  }
}

}  // namespace
}  // namespace veltrane::test
