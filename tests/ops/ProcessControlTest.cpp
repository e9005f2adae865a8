/*
 * Checks the process commands, passing a parameter to a created process, the enabling of the
 * command items, and the parsing of hex and selector input. The command tests queue replies, run a
 * command for a process in a given state and compare the exact sequence of requests, because a
 * command may need two of them and the second may go out only after a whole reply to the first.
 * The parameter tests follow a chain of reads to the address that is written. The remaining tests
 * need no link and check plain functions on values.
 */
#include <gtest/gtest.h>

#include <array>

#include "ScriptedLink.h"
#include "ops/HexInput.h"
#include "ops/ProcessControl.h"
#include "ops/Selectors.h"

namespace veltrane {
namespace {

using test::EndByte;
using test::SimpleReply;

// A second value of 0 means that no process has been created from the image yet. For a created
// one, the state is taken from the bracketed end of the text.
const SelectedProcess kNotCreated{0x30, 0, "demo"};
const SelectedProcess kSuspended{0x30, 0x45, "demo [suspended]"};
const SelectedProcess kActive{0x30, 0x45, "demo [active]"};

class ProcessControlTest : public test::ScriptedLinkTest {
 protected:
  // Every process command the target is asked gets its whole reply.
  void AnswerProcessCommands(const Route& route) {
    // The replies are queued for every matching write, so they outlast the ClearRecord calls
    // between cases and one call per route is enough. As elsewhere, the reply echoes the request
    // without its wrapper.
    for (const std::string letters : {"RP", "SP", "KP", "CP"}) {
      const std::string request = letters + " 000030\r";
      bridge.OnEveryWrite(route.Wrap(request), SimpleReply(request));
    }
    for (const std::string request : {"CP 000030 00000000\r", "CP 000030 00001A2B\r"}) {
      bridge.OnEveryWrite(route.Wrap(request), SimpleReply(request));
    }
  }
};

TEST_F(ProcessControlTest, EachCommandSendsItsRequestsForTheProcessState) {
  struct Case {
    const char* name;
    ProcessCommand command;
    SelectedProcess process;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"run, not created", ProcessCommand::kRun, kNotCreated, {"CP 000030\r", "RP 000030\r"}},
      {"run, suspended", ProcessCommand::kRun, kSuspended, {"RP 000030\r"}},
      {"create suspended", ProcessCommand::kCreateSuspended, kNotCreated, {"CP 000030 00000000\r"}},
      {"stop, active", ProcessCommand::kStop, kActive, {"SP 000030\r"}},
      {"kill, suspended", ProcessCommand::kKill, kSuspended, {"KP 000030\r"}},
      {"kill, active", ProcessCommand::kKill, kActive, {"SP 000030\r", "KP 000030\r"}},
      {"run with parameter",
       ProcessCommand::kRunWithParameter,
       kNotCreated,
       {"CP 000030 00001A2B\r", "RP 000030\r"}},
  };
  for (const Route& route : {Route::Attached(), Route::ToCore("02")}) {
    AnswerProcessCommands(route);
    for (const Case& c : cases) {
      bridge.ClearRecord();
      EXPECT_TRUE(RunProcessCommand(channel, route, c.command, c.process, 0x1A2B)) << c.name;
      std::vector<std::string> expected;
      for (const std::string& request : c.requests) expected.push_back(route.Wrap(request));
      EXPECT_EQ(Writes(), expected) << c.name << " " << route.prefix();
    }
  }
  // The reply lengths the commands owe: 16 bytes, 25 with a parameter.
  bridge.ClearRecord();
  RunProcessCommand(channel, Route::Attached(), ProcessCommand::kCreateSuspended, kNotCreated, 0);
  // Both lengths are the echoed request plus 6 bytes: "CP 000030 00000000" with its carriage
  // return is 19 characters, giving 25, and "SP 000030" with its own is 10, giving 16.
  EXPECT_EQ(bridge.readCounts().front(), 25u);
  bridge.ClearRecord();
  RunProcessCommand(channel, Route::Attached(), ProcessCommand::kStop, kActive, 0);
  EXPECT_EQ(bridge.readCounts().front(), 16u);
}

TEST_F(ProcessControlTest, AShortReplyEndsTheSequence) {
  struct Case {
    const char* name;
    ProcessCommand command;
    SelectedProcess process;
    std::string shortRequest;
  };
  const Case cases[] = {
      {"kill, active: no KP after a short SP", ProcessCommand::kKill, kActive, "SP 000030\r"},
      {"run: no RP after a short CP", ProcessCommand::kRun, kNotCreated, "CP 000030\r"},
      {"run with parameter: no RP after a short CP", ProcessCommand::kRunWithParameter, kNotCreated,
       "CP 000030 00000007\r"},
  };
  for (const Case& c : cases) {
    bridge.ClearRecord();
    const std::string reply = SimpleReply(c.shortRequest);
    // Two missing bytes turn the reply into a timeout. The follow-up command must then stay
    // unsent, since the first one is not known to have worked.
    bridge.OnWrite(c.shortRequest, reply.substr(0, reply.size() - 2));
    const LinkStatus status = RunProcessCommand(channel, Route::Attached(), c.command, c.process, 7);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().kind(), LinkFailure::Timeout) << c.name;
    EXPECT_EQ(Writes(), std::vector<std::string>{c.shortRequest}) << c.name;
  }
}

// The target marks every reply while a breakpoint entry waits: the log is
// polled once, after the sequence's last command, never between its commands.
TEST_F(ProcessControlTest, OnlyTheLastReplyOfASequenceHasTheBreakpointLogPolled) {
  link.SetCoreList({"Cores", "01"});
  const std::string poll = "RB \r";
  // The poll's own reply reports no entries and has an unmarked end byte, so it gives no reason
  // for another poll.
  bridge.OnEveryWrite(poll, test::CountHeader(poll, 0) + EndByte(false));
  for (const std::string request : {"RP 000030\r", "SP 000030\r", "KP 000030\r", "CP 000030\r",
                                    "CP 000030 00000000\r", "CP 000030 00001A2B\r"}) {
    // Every reply is marked, including the first of a two-command sequence. A poll made per reply
    // would therefore show up as an RB between the two commands.
    bridge.OnEveryWrite(request, SimpleReply(request, true));
  }
  struct Case {
    const char* name;
    ProcessCommand command;
    SelectedProcess process;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"run, not created", ProcessCommand::kRun, kNotCreated, {"CP 000030\r", "RP 000030\r", poll}},
      {"kill, active", ProcessCommand::kKill, kActive, {"SP 000030\r", "KP 000030\r", poll}},
      {"run with parameter",
       ProcessCommand::kRunWithParameter,
       kNotCreated,
       {"CP 000030 00001A2B\r", "RP 000030\r", poll}},
      {"create suspended: its one CP is the last",
       ProcessCommand::kCreateSuspended,
       kNotCreated,
       {"CP 000030 00000000\r", poll}},
  };
  for (const Case& c : cases) {
    bridge.ClearRecord();
    EXPECT_TRUE(RunProcessCommand(channel, Route::Attached(), c.command, c.process, 0x1A2B)) << c.name;
    EXPECT_EQ(Writes(), c.requests) << c.name;
  }
}

TEST_F(ProcessControlTest, PassParameterWritesTheCurrentFramesMessageParameter) {
  // Image 30 names PSO 45, whose context stack starts at 100 with the
  // current frame 58 bytes into it.
  ScriptRead(0x30, 72, {0x45, 0, 0, 0});
  ScriptRead(0x45, 52, {0x00, 0x01, 0, 0});
  ScriptRead(0x45, 60, {0x58, 0, 0, 0});
  // The address is 0x100 + 0x58 + 4 = 0x15C, so the parameter lies 4 bytes into the frame. The
  // value goes out low byte first, 0x1A2B as 2B 1A 00 00, after the header has been echoed.
  const std::string write = "WB 000045 0000015C 4\r";
  bridge.OnWrite(write, write + "\nOK");
  bridge.OnWrite(" 2B 1A 00 00", "\r\n" + EndByte(false));
  EXPECT_EQ(PassParameter(channel, Route::Attached(), SystemSelectors{}, 0x30, 0x1A2B),
            PassOutcome::kWritten);
  EXPECT_EQ(WritesStarting("WB"), std::vector<std::string>{write});
  EXPECT_EQ(Writes().back(), " 2B 1A 00 00");
}

TEST_F(ProcessControlTest, PassParameterWritesNothingWithoutAFrameToWriteTo) {
  SystemSelectors selectors;
  // The selector passed in equals the system PSO here, and the call is refused before anything is
  // read.
  selectors.systemPso = 0x30;
  EXPECT_EQ(PassParameter(channel, Route::Attached(), selectors, 0x30, 1), PassOutcome::kSystemProcess);
  EXPECT_TRUE(Writes().empty()) << "the system PSO's frames are the monitor's own";

  // A PSO selector of 0 at offset 72 of the image means that there is no process, so the stack
  // fields are not asked for.
  ScriptRead(0x31, 72, {0, 0, 0, 0});
  EXPECT_EQ(PassParameter(channel, Route::Attached(), SystemSelectors{}, 0x31, 1), PassOutcome::kNotCreated);

  ScriptRead(0x32, 72, {0x45, 0, 0, 0});
  ScriptRead(0x45, 52, {0x00, 0x01, 0, 0});
  // The last of the three reads is short by 3 bytes, which must prevent the write even though the
  // stack's start is already known.
  ScriptRead(0x45, 60, {0x58, 0, 0, 0}, 3);
  EXPECT_EQ(PassParameter(channel, Route::Attached(), SystemSelectors{}, 0x32, 1), PassOutcome::kReadFailed);

  ScriptRead(0x33, 72, {0x45, 0, 0, 0});
  // In 32 bits 0xFFFFFFFF + 0x58 would come out as 0x57, a valid looking offset near the start of
  // the PSO, and the parameter would overwrite whatever is there.
  ScriptRead(0x45, 52, {0xFF, 0xFF, 0xFF, 0xFF});
  ScriptRead(0x45, 60, {0x58, 0, 0, 0});
  EXPECT_EQ(PassParameter(channel, Route::Attached(), SystemSelectors{}, 0x33, 1), PassOutcome::kReadFailed)
      << "a frame position past 32 bits is not wrapped onto the PSO's start";
  EXPECT_TRUE(WritesStarting("WB").empty());
}

TEST(ProcessCommandEnabling, ItemsFollowTheSelectedProcessState) {
  using C = ProcessCommand;
  const std::optional<SelectedProcess> none;
  // The name itself contains "active", so a search through the whole text would take this
  // suspended process for a running one. Its row below must equal that of kSuspended.
  const SelectedProcess nameWithActive{0x31, 0x46, "reactive [suspended]"};
  struct Case {
    std::optional<SelectedProcess> process;
    // run, create suspended, stop, kill, debug, run with parameter, pass
    std::array<bool, 7> enabled;
  };
  const Case cases[] = {
      {none, {false, false, false, false, false, false, false}},
      {kNotCreated, {true, true, false, false, true, true, false}},
      {kSuspended, {true, false, false, true, true, false, true}},
      {kActive, {false, false, true, true, false, false, true}},
      {nameWithActive, {true, false, false, true, true, false, true}},
      // Created, but its state was not read: nothing that depends on it.
      {SelectedProcess{0x31, 0x46, "shell [state unknown]"}, {false, false, false, false, false, false, true}},
  };
  // The order has to match the columns of the enabled arrays, which are compared by index.
  const C commands[] = {C::kRun,   C::kCreateSuspended,  C::kStop,         C::kKill,
                        C::kDebug, C::kRunWithParameter, C::kPassParameter};
  for (const Case& c : cases) {
    for (size_t i = 0; i < std::size(commands); ++i) {
      EXPECT_EQ(ProcessCommandEnabled(commands[i], c.process), c.enabled[i])
          << (c.process ? c.process->text : "no selection") << ", command " << i;
    }
  }
}

TEST(HexInput, AcceptsUpToEightHexDigitsAndRefusesTheRest) {
  EXPECT_EQ(ParseHex32("1a2b"), 0x1A2Bu);
  EXPECT_EQ(ParseHex32(" FFFFFFFF "), 0xFFFFFFFFu);
  // An empty text is the number 0 and not a refusal, unlike "0x", which has a prefix but no digit.
  EXPECT_EQ(ParseHex32(""), 0u);
  EXPECT_EQ(ParseHex32("1c"), 0x1Cu);
  // The command line's 0x, with up to the width's digits after it.
  EXPECT_EQ(ParseHex32("0x10"), 0x10u);
  EXPECT_EQ(ParseHex32(" 0XFFFFFFFF"), 0xFFFFFFFFu);
  // Nine digits are refused rather than cut to eight, and the prefix counts just at the very
  // start, which rules out "00x1". Blanks may surround the number but not split it.
  for (const char* refused : {"1G", "123456789", "0x", "0x123456789", "x10", "00x1", "-1", "1 2"}) {
    EXPECT_EQ(ParseHex32(refused), std::nullopt) << refused;
  }
}

TEST(HexInput, EachWidthTakesItsDigitsAndNoneMore) {
  EXPECT_EQ(ParseHex64("1FFFFFFFFF80"), 0x1FFFFFFFFF80u);
  EXPECT_EQ(ParseHex64("FFFFFFFFFFFFFFFF"), ~uint64_t{0});
  EXPECT_EQ(ParseHexDigits("ffff", 4), 0xFFFFu);
  struct Refused {
    const char* text;
    size_t digits;
  };
  // Each was once read as some other number: the "x" or the first digit dropped.
  for (const Refused r :
       {Refused{"0x12345", 4}, Refused{"12345678901234567", 16}, Refused{"12345", 4}, Refused{"102", 2}}) {
    EXPECT_EQ(ParseHexDigits(r.text, r.digits), std::nullopt) << r.text;
  }
  // The width is given in bits here, while ParseHexDigits takes a count of digits. The article
  // follows the number: "a 16-bit" but "an 8-bit".
  EXPECT_EQ(RefusedHexText("12345", 16, "nothing was loaded."),
            "\"12345\" is not a 16-bit hexadecimal number: nothing was loaded.");
  EXPECT_EQ(RefusedHexText("102", 8, "nothing was written."),
            "\"102\" is not an 8-bit hexadecimal number: nothing was written.");
}

TEST(Selectors, DefaultTextsAndAllOrNothingApply) {
  SystemSelectors selectors;
  EXPECT_EQ(SelectorTexts(selectors),
            (std::vector<std::string>{"000008", "00000A", "00000B", "00000E", "00000F", "000003"}));
  std::vector<std::string> texts = SelectorTexts(selectors);
  // Cell 2 is valid and comes before the bad cell 4, so storing cell by cell would already have
  // changed descriptorTable by the time the refusal is found. The value returned is the index of
  // the refused cell.
  texts[2] = "1c";
  texts[4] = "zz";
  EXPECT_EQ(ApplySelectorTexts(texts, selectors), std::optional<size_t>(4));
  EXPECT_EQ(selectors.descriptorTable, 11u) << "a refused cell stores none of the others";
  texts[4] = "";
  // An empty result means success here, the reverse of the parsers above, where it means refusal.
  EXPECT_EQ(ApplySelectorTexts(texts, selectors), std::nullopt);
  EXPECT_EQ(selectors.descriptorTable, 0x1Cu);
  EXPECT_EQ(selectors.errorLog, 0u) << "an empty cell is 0";
  EXPECT_EQ(selectors.flashDataArray, 17u) << "the flash selectors are not in the dialog";
}

}  // namespace
}  // namespace veltrane
