// Debug sessions against the simulated target: opening, breakpoints, the
// listing, execution control by rewriting code, closing and the matching of
// breakpoint log entries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "debug/DebugTarget.h"
#include "debug/Disassembler.h"

namespace veltrane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the debugger's commands against a simulated target and compares two views after them: the
// code bytes in the process image and the session's own record of slots and rows. Activate yields
// the index that the other commands take, and it puts a breakpoint at the instruction pointer in
// slot 0. Toggle, step, run and run to cursor then add, move or remove breakpoints, and Close puts
// the replaced code back. The bits of inUse are slot numbers, so 0b11 means slots 0 and 1, and
// savedCode holds four bytes of code read as a little-endian word.
constexpr auto X16 = InstructionMode::kX16;
constexpr auto X32 = InstructionMode::kX32;

// Lowest byte first, so Le(0x11111110, 4) gives 10 11 11 11. The count must not exceed 4, because
// shifting a 32-bit value by 32 or more is undefined.
std::vector<uint8_t> Le(uint32_t value, size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}

class DebuggerTest : public DebugTargetTest {
 protected:
  // One element per breakpoint log entry, each the list of session indexes that MatchBreakpoint
  // returned. It stays empty unless a test installs a receiver that fills it.
  std::vector<std::vector<int>> hits;
};

TEST_F(DebuggerTest, OpeningHoldsTheProcessAtItsFirstInstructionAndClosingPutsTheCodeBack) {
  struct Case {
    int core;
    InstructionMode mode;
    std::vector<uint8_t> hold;
  };
  // The hold differs by instruction set: two bytes, the word 0x005C, for X16 and four bytes
  // starting with 0xCC for X32. The second case also runs on core 2, so the session has to carry a
  // route.
  for (const Case& c : {Case{1, X16, {0x5C, 0x00}}, Case{2, X32, {0xCC, 0, 0, 0}}}) {
    const auto code = Words16({0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666});
    const DebuggedProcess p = Make(c.core, c.mode, code);
    const auto activation = debugger.Activate(p.key);
    ASSERT_TRUE(activation.added);
    const DebugSession& s = debugger.sessions().At(activation.index);
    EXPECT_EQ(s.psoSelector, p.pso);
    EXPECT_EQ(s.Mode(), c.mode);
    EXPECT_EQ(s.InstructionPointer(), p.ip);
    EXPECT_EQ(s.route, c.core == 1 ? Route::Attached() : Route::ToCore("02"));
    // The entry hold replaced the first instruction; slot 0 keeps it.
    EXPECT_EQ(CodeAt(p, p.ip, c.hold.size()), c.hold);
    EXPECT_EQ(s.inUse, 1);
    EXPECT_EQ(s.breakpoints[0].offset, p.ip);
    // Four bytes are saved in both modes, although the X16 hold overwrites just two of them.
    EXPECT_EQ(s.breakpoints[0].savedCode, 0x22221111u);
    ASSERT_FALSE(s.rows.empty());
    // The listing starts at the instruction pointer rounded down to a multiple of 32; an IP of
    // 0x94 would start it at 0x80. The row at IP therefore has to be searched for, as it need not
    // be the first.
    EXPECT_EQ(s.rows.front().offset, p.ip & ~0x1Fu);
    // The hold does not show: the row at IP lists the instruction it replaced.
    const auto row =
        std::find_if(s.rows.begin(), s.rows.end(), [&](const CodeRow& r) { return r.offset == p.ip; });
    ASSERT_NE(row, s.rows.end());
    EXPECT_EQ(row->instruction, c.mode == X16 ? "OP  1111" : "OP  22221111");

    debugger.Close(activation.index);
    EXPECT_EQ(CodeAt(p, p.ip, code.size()), code) << "closing restores the code";
    EXPECT_EQ(debugger.sessions().Count(), 0);
  }
}

TEST_F(DebuggerTest, ToggleTwicePutsTheSavedCodeBackAndFreesTheSlot) {
  const auto code = Words16({0x1111, 0x2222, 0x3333, 0x4444});
  const DebuggedProcess p = Make(1, X16, code);
  const int index = debugger.Activate(p.key).index;
  DebugSession& s = debugger.sessions().At(index);
  debugger.ToggleBreakpoint(index, p.ip + 4);
  // The X16 breakpoint is the word 0x2FF0, stored as F0 2F. The 44 44 after it shows that the
  // neighbouring instruction is left alone.
  EXPECT_THAT(CodeAt(p, p.ip + 4, 4), ElementsAre(0xF0, 0x2F, 0x44, 0x44));
  EXPECT_EQ(s.inUse, 0b11);
  EXPECT_EQ(s.breakpoints[1].savedCode, 0x44443333u);
  // The rows were listed before the toggle, so they are read again here while 0x2FF0 is in the
  // target. The row must still show 3333, taken from the slot and not from memory.
  debugger.RefreshCode(index);
  const auto row =
      std::find_if(s.rows.begin(), s.rows.end(), [&](const CodeRow& r) { return r.offset == p.ip + 4; });
  ASSERT_NE(row, s.rows.end());
  EXPECT_EQ(row->code, "3333") << "a breakpoint row shows the instruction it replaced";

  debugger.ToggleBreakpoint(index, p.ip + 4);
  EXPECT_EQ(CodeAt(p, p.ip + 4, 4), Words16({0x3333, 0x4444}));
  EXPECT_EQ(s.inUse, 0b01);
}

TEST_F(DebuggerTest, StepPlantsAtTheSuccessorBeforeItPutsTheHeldInstructionBack) {
  // A long conditional branch on ZF of R0 that does not hold: the process
  // goes on past its displacement word, which must stay intact.
  const auto code = Words16({0x1002, 0x0040, 0x7777, 0x8888});
  const DebuggedProcess p = Make(1, X16, code);
  // Clears the flags of R0 in the saved frame, ZF among them. The step takes the branch condition
  // from there, and the fall-through at ip + 4 becomes the successor.
  SetFrameField(p, FrameField::kAfr, 0, 0);
  const int index = debugger.Activate(p.key).index;
  debugger.Step(index);
  // The first word is back, the displacement 0x0040 is untouched and the breakpoint stands at ip +
  // 4. Planting comes first because the process may run as soon as the hold is gone, and would
  // pass a successor that had no breakpoint yet.
  EXPECT_EQ(CodeAt(p, p.ip, 8), Words16({0x1002, 0x0040, 0x2FF0, 0x8888}));
  const DebugSession& s = debugger.sessions().At(index);
  // Slot 0 is reused for the new place, so a step leaves the number of slots in use at one.
  EXPECT_EQ(s.breakpoints[0].offset, p.ip + 4);
  EXPECT_EQ(s.breakpoints[0].savedCode, 0x88887777u);
  EXPECT_EQ(s.inUse, 1);
}

TEST_F(DebuggerTest, StepOntoAnotherBreakpointLeavesThatBreakpointItsOwnCode) {
  const auto code = Words16({0x1110, 0x2220, 0x3330});
  const DebuggedProcess p = Make(1, X16, code);
  const int index = debugger.Activate(p.key).index;
  debugger.ToggleBreakpoint(index, p.ip + 2);
  debugger.Step(index);
  const DebugSession& s = debugger.sessions().At(index);
  EXPECT_EQ(s.inUse, 0b10) << "the held slot gives way to the breakpoint already there";
  // Had the step read the code at ip + 2 and saved it again, it would have kept 0x2FF0 as the
  // original instruction, and closing would write the breakpoint back into the program.
  EXPECT_EQ(s.breakpoints[1].savedCode, 0x33302220u);
  EXPECT_EQ(CodeAt(p, p.ip, 4), Words16({0x1110, 0x2FF0}));
  debugger.Close(index);
  EXPECT_EQ(CodeAt(p, p.ip, 6), code);
}

TEST_F(DebuggerTest, RunToCursorMovesTheHoldToTheRowAndRunRemovesIt) {
  // Four X32 instructions of four bytes each, so the cursor at ip + 8 is on the third one,
  // 0x33333310.
  const auto code = Le(0x11111110, 4);
  std::vector<uint8_t> program = code;
  for (uint32_t w : {0x22222210u, 0x33333310u, 0x44444410u}) {
    const auto more = Le(w, 4);
    program.insert(program.end(), more.begin(), more.end());
  }
  const DebuggedProcess p = Make(2, X32, program);
  const int index = debugger.Activate(p.key).index;
  debugger.RunToCursor(index, p.ip + 8);
  EXPECT_THAT(CodeAt(p, p.ip, 16),
              ElementsAreArray(std::vector<uint8_t>{0x10, 0x11, 0x11, 0x11, 0x10, 0x22, 0x22, 0x22,  //
                                                    0xCC, 0x00, 0x00, 0x00, 0x10, 0x44, 0x44, 0x44}));
  const DebugSession& s = debugger.sessions().At(index);
  // The hold moves within slot 0: the code at ip is restored, and the slot now keeps what the
  // cursor row contained.
  EXPECT_EQ(s.breakpoints[0].offset, p.ip + 8);
  EXPECT_EQ(s.breakpoints[0].savedCode, 0x33333310u);

  // Run continues only from the instruction pointer's breakpoint: the hold
  // at ip + 8 is no such one until the process gets there.
  debugger.Run(index);
  EXPECT_EQ(s.inUse, 1);
}

TEST_F(DebuggerTest, ASeventeenthSessionIsNotAddedAndSendsNothing) {
  // Sessions without a PSO count towards the limit too, which lets the table be filled without
  // creating a single process.
  for (uint32_t i = 0; i < kMaxDebugSessions; ++i) {
    const auto a = debugger.Activate(0x300 + i);  // no such images: sessions without a PSO
    ASSERT_TRUE(a.added);
    EXPECT_FALSE(debugger.sessions().At(a.index).psoSelector.has_value());
  }
  // The count of replies is taken before the refused call. An unchanged count afterwards shows
  // that the limit is checked before anything is exchanged with the target.
  const size_t replies = sim.Target().RepliesSent();
  const auto seventeenth = debugger.Activate(0x400);
  EXPECT_EQ(seventeenth.index, -1);
  EXPECT_EQ(debugger.sessions().Count(), kMaxDebugSessions);
  EXPECT_EQ(sim.Target().RepliesSent(), replies);
  // An open session is still selected.
  EXPECT_EQ(debugger.Activate(0x305).index, 5);
}

TEST_F(DebuggerTest, ClosingTheMiddleOfThreeMovesTheThirdDownWithEverything) {
  const DebuggedProcess a = Make(1, X16, Words16({1, 2, 3, 4}));
  const DebuggedProcess b = Make(1, X32, Le(0x10, 4));
  const DebuggedProcess c = Make(3, X32, Words16({5, 6, 7, 8, 9, 10}));
  for (const auto* p : {&a, &b, &c}) debugger.Activate(p->key);
  debugger.ToggleBreakpoint(2, c.ip + 4);
  // A copy and not a reference, because index 2 no longer exists once the middle session is
  // closed.
  const DebugSession third = debugger.sessions().At(2);

  debugger.Close(1);
  ASSERT_EQ(debugger.sessions().Count(), 2);
  const DebugSession& moved = debugger.sessions().At(1);
  EXPECT_EQ(moved.key, c.key);
  EXPECT_EQ(moved.route, Route::ToCore("03"));
  EXPECT_EQ(moved.psoSelector, c.pso);
  EXPECT_EQ(moved.instructionSet, third.instructionSet);
  EXPECT_EQ(moved.x32Image, third.x32Image);
  EXPECT_EQ(moved.codeLength, third.codeLength);
  // Both the entry hold and the toggled breakpoint move along. A slot lost here would leave its
  // breakpoint code in the target with nothing to restore it from.
  EXPECT_EQ(moved.inUse, 0b11);
  EXPECT_EQ(moved.breakpoints[1].offset, c.ip + 4);
  EXPECT_EQ(moved.rows.size(), third.rows.size());
  EXPECT_EQ(debugger.sessions().At(0).key, a.key);
  EXPECT_EQ(CodeAt(b, b.ip, 4), Le(0x10, 4)) << "the closed session's code is back";
}

TEST_F(DebuggerTest, ABreakpointLogEntryBelongsToTheSessionOnItsCore) {
  link.SetBreakpointReceiver(
      [this](const BreakpointEntry& e) { hits.push_back(debugger.MatchBreakpoint(e)); });
  // The same process on two cores: the same selectors, different objects.
  const DebuggedProcess one = Make(1, X16, Words16({1, 2, 3, 4}));
  const DebuggedProcess two = Make(2, X16, Words16({1, 2, 3, 4}));
  // Equal selectors are the point of the test: with image and PSO the same on both cores, only the
  // core can tell the two sessions apart.
  ASSERT_EQ(one.image, two.image);
  ASSERT_EQ(one.pso, two.pso);
  debugger.Activate(one.key);
  debugger.Activate(two.key);
  debugger.ToggleBreakpoint(1, two.ip + 6);

  hits.clear();
  sim.Target().InjectBreakpoint(2, two.ip + 6, two.pso);
  // Session 0 is on core 1, yet the entry delivered during its exchange is for core 2. The match
  // must go by the core in the entry, not by the session that happened to be talking.
  debugger.RefreshPso(0);  // any exchange sees the event marker
  ASSERT_EQ(hits, (std::vector<std::vector<int>>{{1}}));
  EXPECT_EQ(debugger.sessions().At(1).lastHitSlot, 1);
  EXPECT_EQ(debugger.sessions().At(0).lastHitSlot, -1);
  // The listing starts at the first instruction here and each row is two bytes, so offset ip + 6
  // is row 3.
  EXPECT_EQ(debugger.HitRow(1), 3);

  // An offset no slot knows takes a free slot holding the breakpoint code.
  hits.clear();
  sim.Target().InjectBreakpoint(1, one.ip + 2, one.pso);
  debugger.RefreshPso(1);
  ASSERT_EQ(hits, (std::vector<std::vector<int>>{{0}}));
  const DebugSession& first = debugger.sessions().At(0);
  EXPECT_EQ(first.lastHitSlot, 1);
  EXPECT_EQ(first.breakpoints[1].offset, one.ip + 2);
  // The slot holds 0x2FF0 itself, with a zero upper half, since nothing was read from the target
  // to fill it. Writing it back leaves the word at that offset as a breakpoint.
  EXPECT_EQ(first.breakpoints[1].savedCode, 0x2FF0u);
  EXPECT_EQ(debugger.sessions().At(1).lastHitSlot, 1) << "the other core's session is not touched";
}

// One reply cut short on the write that puts a breakpoint's code back: the
// slot stays, the command says why, and doing it again finishes the job.
TEST_F(DebuggerTest, ASlotIsFreedOnlyOnceItsCodeIsBackAndARetryFinishesTheJob) {
  const auto code = Words16({0x1110, 0x2220, 0x3330, 0x4440});
  const DebuggedProcess p = Make(1, X16, code);
  const int index = debugger.Activate(p.key).index;
  const DebugSession& s = debugger.sessions().At(index);
  ASSERT_TRUE(debugger.ToggleBreakpoint(index, p.ip + 4).empty());
  ASSERT_EQ(s.inUse, 0b11);

  // The order matters, as each command starts from the slots the one before it left: toggle frees
  // slot 1 (0b11 to 0b01), then run frees slot 0, which holds the process at its instruction
  // pointer.
  const struct {
    const char* command;
    std::function<std::string()> run;
    uint16_t left;  // the slots in use once it succeeded
  } commands[] = {
      {"toggle", [&] { return debugger.ToggleBreakpoint(index, p.ip + 4); }, 0b01},
      {"run", [&] { return debugger.Run(index); }, 0b00},
  };
  for (const auto& c : commands) {
    const uint16_t before = s.inUse;
    // Cuts the reply to the next exchange, which for both commands is the write that restores
    // code. The second run of the same command meets no fault.
    sim.InjectFault(ReplyFault::Short(2));
    const std::string note = c.run();
    EXPECT_NE(note.find("could not be written back"), std::string::npos) << c.command << ": " << note;
    EXPECT_EQ(s.inUse, before) << c.command << ": the slot stays for a retry";
    EXPECT_TRUE(c.run().empty()) << c.command;
    EXPECT_EQ(s.inUse, c.left) << c.command;
  }
  EXPECT_EQ(CodeAt(p, p.ip, 8), code);
}

TEST_F(DebuggerTest, AStepWhoseRestoreFailsKeepsBothBreakpointsKnownAndCloseTakesThemBack) {
  const auto code = Words16({0x1110, 0x2220, 0x3330});
  const DebuggedProcess p = Make(1, X16, code);
  const int index = debugger.Activate(p.key).index;
  const DebugSession& s = debugger.sessions().At(index);
  // The read at the successor, the planted breakpoint, then the restore at
  // IP, whose reply is cut.
  sim.InjectFault(ReplyFault::Short(2), 2);
  EXPECT_NE(debugger.Step(index), "");
  EXPECT_EQ(s.InUseSlotAt(p.ip), 0) << "the held slot did not move";
  // At this moment breakpoints may stand at both ip and ip + 2. Each needs its own slot, because
  // Close restores only what the slots record.
  EXPECT_GE(s.InUseSlotAt(p.ip + 2), 0) << "the planted breakpoint has a slot";
  EXPECT_TRUE(debugger.Close(index).closed);
  EXPECT_EQ(CodeAt(p, p.ip, 6), code);
}

// With the link gone, nothing can be put back: the session stays, marked,
// and closing it once the link is back restores the code.
TEST_F(DebuggerTest, ACloseThatCannotRestoreKeepsTheSessionUntilALaterCloseCan) {
  const auto code = Words16({0x1110, 0x2220, 0x3330, 0x4440});
  const DebuggedProcess p = Make(1, X16, code);
  const int index = debugger.Activate(p.key).index;
  debugger.ToggleBreakpoint(index, p.ip + 4);
  link.LoseDevice();
  const Debugger::CloseOutcome lost = debugger.Close(index);
  EXPECT_FALSE(lost.closed);
  // Two codes are counted: the entry hold and the toggled breakpoint at ip + 4.
  EXPECT_NE(lost.note.find("2 breakpoint code(s) are still in the target"), std::string::npos) << lost.note;
  ASSERT_EQ(debugger.sessions().Count(), 1);
  EXPECT_TRUE(debugger.sessions().At(index).closeFailed);
  // CodeAt reads the simulated objects directly, so it still works while the link has no device.
  EXPECT_NE(CodeAt(p, p.ip, 8), code);

  link.UseOpenBridge(sim);
  EXPECT_TRUE(debugger.Close(index).closed);
  EXPECT_EQ(debugger.sessions().Count(), 0);
  EXPECT_EQ(CodeAt(p, p.ip, 8), code);
}

TEST_F(DebuggerTest, AHitReportedByTheToggleReadKeepsItsSlot) {
  link.SetBreakpointReceiver([this](const BreakpointEntry& e) { debugger.MatchBreakpoint(e); });
  const DebuggedProcess p = Make(1, X16, Words16({0x1110, 0x2220, 0x3330, 0x4440}));
  const int index = debugger.Activate(p.key).index;
  // The read of the toggle's code sees the event marker: the hit takes
  // slot 1, so the new breakpoint must take slot 2.
  sim.Target().InjectBreakpoint(1, p.ip + 2, p.pso);
  // A slot picked before the read would be slot 1 as well, and the new breakpoint would overwrite
  // the hit just recorded there. The free slot has to be looked for after the read.
  debugger.ToggleBreakpoint(index, p.ip + 6);
  const DebugSession& s = debugger.sessions().At(index);
  EXPECT_EQ(s.inUse, 0b111);
  EXPECT_EQ(s.breakpoints[1].offset, p.ip + 2);
  EXPECT_EQ(s.breakpoints[1].savedCode, 0x2FF0u);
  EXPECT_EQ(s.breakpoints[2].offset, p.ip + 6);
  // Only the low half is compared: the four bytes saved at ip + 6 reach two bytes past the eight
  // bytes of code written here.
  EXPECT_EQ(s.breakpoints[2].savedCode & 0xFFFF, 0x4440u);
}

TEST_F(DebuggerTest, StepAndRunToCursorSayWhyTheyDidNothing) {
  // A relative branch to itself; and the cursor on the instruction pointer.
  const auto code = Words16({0x005C, 0x2220});
  const DebuggedProcess p = Make(1, X16, code);
  const int index = debugger.Activate(p.key).index;
  // Opening the session has already written the hold, so the record is cleared to leave just what
  // the two commands send.
  sim.ClearWritten();
  // The successor of this branch is the instruction pointer itself. Planting there and then
  // restoring the held instruction would wipe out the new breakpoint.
  EXPECT_EQ(debugger.Step(index), "Step: the instruction at " + Hex(p.ip, 8) + " branches to itself");
  EXPECT_EQ(debugger.RunToCursor(index, p.ip), "Run to cursor: the process is already at " + Hex(p.ip, 8));
  EXPECT_EQ(sim.Written().find("W"), std::string::npos) << "nothing written: " << sim.Written();
  EXPECT_EQ(debugger.sessions().At(index).inUse, 1);
}

TEST_F(DebuggerTest, ListingIsCutAtTheCodeEndAndExtensionsKeepAtMost256Rows) {
  std::vector<uint16_t> words(1024);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i);
  const DebuggedProcess p = Make(1, X16, Words16(words));
  const int index = debugger.Activate(p.key).index;
  const DebugSession& s = debugger.sessions().At(index);
  // The window is 256 bytes, which makes 128 rows of two bytes, the last one at ip + 254.
  ASSERT_EQ(s.rows.size(), 128u);
  EXPECT_EQ(s.rows.back().offset, p.ip + 254);
  EXPECT_EQ(s.rows[1].code, "0001");

  // Each extension adds 32 bytes, or 16 rows, so eight of them bring 128 rows to the limit of 256.
  // The ninth has to drop 16 rows at the top.
  for (int i = 0; i < 8; ++i) debugger.ExtendDown(index);
  ASSERT_EQ(s.rows.size(), 256u);
  EXPECT_EQ(s.rows.front().offset, p.ip);
  const auto full = debugger.ExtendDown(index);
  EXPECT_EQ(full.droppedAtTop, 16u);
  ASSERT_EQ(s.rows.size(), 256u);
  EXPECT_EQ(s.rows.front().offset, p.ip + 32);
  EXPECT_EQ(s.rows.back().offset, p.ip + 32 + 510);
  // The last row is at ip + 542, which is word 271 or 0x10F. In extension rows the decoder's ";"
  // appears as "|", while the rows of a full refresh drop the comment.
  EXPECT_EQ(s.rows.back().instruction, "OP  " + Hex(0x10F, 4) + "|W") << "extension rows keep the comment";

  const auto up = debugger.ExtendUp(index);
  EXPECT_EQ(up.addedAtTop, 16u);
  ASSERT_EQ(s.rows.size(), 256u);
  EXPECT_EQ(s.rows.front().offset, p.ip);
  EXPECT_EQ(s.rows.back().offset, p.ip + 510);

  // The code object ends: the last extension stops there.
  for (int i = 0; i < 200; ++i) debugger.ExtendDown(index);
  EXPECT_EQ(s.rows.back().offset + s.rows.back().size, s.codeLength);
}

// The shipped 16-bit description over code whose 4-byte LDI R2,1234 crosses
// the end of the listing window: every row, the extensions' too, reads as
// the disassembler lists the same bytes.
TEST_F(DebuggerTest, AnInstructionAcrossTheWindowEndIsListedWholeAsTheDisassemblerListsIt) {
  const InstructionSetFiles files{VELTRANE_SOURCE_DIR "/isa/x16.txt"};
  InstructionSetCache cache(files);
  debugger.SetDecoder(DescriptionDecoder(cache));
  // 127 words fill 254 bytes, so 0x02FC takes the last two bytes of the 256-byte window and its
  // operand 0x1234 lies just beyond it.
  std::vector<uint16_t> words(127, 0x1234);
  words.insert(words.end(), {0x02FC, 0x1234});
  words.resize(160, 0x1234);  // 320 bytes: the code ends with them
  const std::vector<uint8_t> program = Words16(words);
  const DebuggedProcess p = Make(1, X16, program);
  ASSERT_EQ(p.ip % 32, 0u) << "the window starts at the code's first byte";
  const int index = debugger.Activate(p.key).index;
  const DebugSession& s = debugger.sessions().At(index);
  ASSERT_EQ(s.codeLength, p.ip + program.size());
  while (s.rows.back().offset + s.rows.back().size < s.codeLength) {
    const size_t before = s.rows.size();
    debugger.ExtendDown(index);
    // Each pass must add a row; otherwise the loop would go on forever.
    ASSERT_GT(s.rows.size(), before);
  }

  const auto listing = DisassemblyListing(cache, program);
  ASSERT_TRUE(listing) << listing.error().text;
  std::vector<std::string> expected;
  // Splits the listing at its line ends and cuts each line at ";". The rows are cut at "|" below,
  // so that instruction text alone is compared.
  for (size_t at = 0, end; (end = listing->find("\r\n", at)) != std::string::npos; at = end + 2)
    expected.push_back(listing->substr(at, end - at).substr(0, listing->substr(at, end - at).find(';')));
  std::vector<std::string> listed;
  for (const CodeRow& row : s.rows) listed.push_back(row.instruction.substr(0, row.instruction.find('|')));
  EXPECT_EQ(listed, expected);
  const auto ldi = std::find_if(s.rows.begin(), s.rows.end(), [&](const CodeRow& r) { return r.size == 4; });
  ASSERT_NE(ldi, s.rows.end());
  EXPECT_EQ(ldi->offset, p.ip + 254);
  // The code column shows the four bytes as one little-endian value, so the operand word comes
  // before 02FC.
  EXPECT_EQ(ldi->code, "123402FC");
}

TEST_F(DebuggerTest, GoToMovesTheListingAndRefusesWhatIsNoOffsetInTheCode) {
  std::vector<uint16_t> words(256);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1000 + i);
  const DebuggedProcess p = Make(1, X16, Words16(words));
  const int index = debugger.Activate(p.key).index;
  const DebugSession& s = debugger.sessions().At(index);
  // Word i is 0x1000 + i, so the target at byte 0x1C6 is word 0xE3 and reads 10E3. The breakpoint
  // set on it must not show in the listing.
  const uint32_t target = p.ip + 0x1C6;
  ASSERT_EQ(debugger.ToggleBreakpoint(index, target), "");
  ASSERT_LT(target + 0x20, s.codeLength) << "the code must reach past the listing";

  const auto moved = debugger.GoTo(index, "  0x" + Hex(target, 1) + "\t");
  ASSERT_EQ(moved.kind, Debugger::Jump::Kind::kMoved) << moved.message;
  const uint32_t start = target & ~0x1Fu;
  ASSERT_FALSE(s.rows.empty());
  EXPECT_EQ(s.rows.front().offset, start);
  // The listing is cut where the code ends: with ip a multiple of 32 it starts at byte 0x1C0,
  // leaving 64 of the 512 bytes, or 32 rows and not 128.
  EXPECT_EQ(s.rows.size(), std::min<size_t>(128, (s.codeLength - start) / 2));
  ASSERT_GE(moved.row, 0);
  const CodeRow& row = s.rows[static_cast<size_t>(moved.row)];
  EXPECT_EQ(row.offset, target);
  EXPECT_EQ(row.code, Hex(0x1000 + (target - p.ip) / 2, 4)) << "a breakpoint row shows what it replaced";
  EXPECT_EQ(row.instruction, "OP  " + row.code) << "rows are made as a refresh makes them, without \"|\"";

  // The code length is itself the first refused offset. The last answer has 17 digits and does not
  // fit 64 bits, yet it is valid hexadecimal and must count as outside the code, not wrap round to
  // 0.
  const struct {
    std::string answer;
    Debugger::Jump::Kind kind;
    std::string message;
  } refused[] = {
      {"12G", Debugger::Jump::Kind::kNotHex, "\"12G\" is not a hexadecimal offset."},
      {"0x", Debugger::Jump::Kind::kNotHex, "\"0x\" is not a hexadecimal offset."},
      {"  ", Debugger::Jump::Kind::kNotHex, "\"  \" is not a hexadecimal offset."},
      {"-10", Debugger::Jump::Kind::kNotHex, "\"-10\" is not a hexadecimal offset."},
      {Hex(s.codeLength, 1), Debugger::Jump::Kind::kOutsideCode,
       "Offset " + Hex(s.codeLength, 8) + " lies past the end of the code, which is " +
           std::to_string(s.codeLength) + " bytes long."},
      {"10000000000000000", Debugger::Jump::Kind::kOutsideCode, ""},
  };
  const auto rowsBefore = s.rows.size();
  for (const auto& c : refused) {
    const auto jump = debugger.GoTo(index, c.answer);
    EXPECT_EQ(jump.kind, c.kind) << c.answer;
    if (!c.message.empty()) {
      EXPECT_EQ(jump.message, c.message);
    }
    EXPECT_EQ(s.rows.front().offset, start) << c.answer << ": the listing stays";
    EXPECT_EQ(s.rows.size(), rowsBefore);
  }

  // A read that fails leaves the listing as it was and says so.
  sim.InjectFault(ReplyFault::Short(2));
  // Passes the offset as a number, which skips the parsing of text and leaves the cut reply as the
  // one cause of failure.
  const auto unread = debugger.GoTo(index, uint64_t{p.ip});
  EXPECT_EQ(unread.kind, Debugger::Jump::Kind::kNotRead);
  EXPECT_EQ(s.rows.front().offset, start);
}

TEST_F(DebuggerTest, TheBreakpointsListHasEachBreakpointByOffsetWithTheHeldOneMarked) {
  const DebuggedProcess p = Make(1, X16, Words16({0x1111, 0x2222, 0x3333, 0x4444}));
  const int index = debugger.Activate(p.key).index;
  // The higher offset is toggled first, so ip + 6 gets slot 1 and ip + 2 gets slot 2. Order by
  // slot and order by offset then differ, and the list has to follow the offset.
  debugger.ToggleBreakpoint(index, p.ip + 6);
  debugger.ToggleBreakpoint(index, p.ip + 2);
  const auto list = debugger.BreakpointList(index);
  ASSERT_EQ(list.size(), 3u);
  const struct {
    uint32_t offset;
    const char* instruction;
    bool hit;
  } want[] = {{p.ip, "OP  1111", true}, {p.ip + 2, "OP  2222", false}, {p.ip + 6, "OP  4444", false}};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].offset, want[i].offset) << i;
    EXPECT_EQ(list[i].instruction, want[i].instruction) << i << ": the code under the breakpoint";
    EXPECT_EQ(list[i].hit, want[i].hit) << i;
  }
  EXPECT_EQ(list[1].slot, 2) << "slots are listed by offset, not by number";
}

}  // namespace
}  // namespace veltrane::test
