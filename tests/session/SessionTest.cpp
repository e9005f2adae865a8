/*
 * Drives a Session through its timer ticks, key presses and device choices, with a scripted bridge
 * as the target and FakeView as the main window. A tick opens the chosen device and sends a CR,
 * and the target's first bytes enable the pages. The core list then steers the next tick: empty
 * means the target has not been heard, the heading "Cores" alone means the list must be fetched,
 * and anything longer is complete. Replies must be scripted before the tick or call that triggers
 * them. Later tests cover loss and reopening, console rules, core routing, autorefresh and
 * snapshots.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Replies.h"
#include "ScriptBridge.h"
#include "session/Session.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {
namespace {

using test::CountHeader;

// The main window as the session sees it; the console keeps the target's
// bytes as they came.
struct FakeView final : SessionView {
  std::string console;
  // The starting values here and in status are ones a closed session must not leave, so the first
  // test can tell that the Session constructor set them itself.
  bool consoleEnabled = true;
  bool pagesEnabled = true;
  int page = kRegistersPageForTest;
  int refreshes = 0;
  int closedWindows = 0;
  // Each time the windows let go of the device: whether it was still open.
  std::vector<bool> endedWithDeviceOpen;
  // Lets EndTargetWindows record whether the device was still open at the moment of the call,
  // which a check after the call could not find out.
  const TargetLink* link = nullptr;
  int monitorShown = 0;
  std::string status = "unset";
  std::string snapshotCaption;
  std::vector<std::string> cores;

  static constexpr int kRegistersPageForTest = 0;
  static constexpr int kProcessesPageForTest = 6;

  void ConsoleAppend(std::string_view text) override { console += text; }
  // An empty console has to answer nullopt, because back() on an empty string is undefined.
  std::optional<char> ConsoleLastChar() const override {
    if (console.empty()) return std::nullopt;
    return console.back();
  }
  // The console must not be empty here, since pop_back() on an empty string is undefined. The
  // session has to look at ConsoleLastChar first.
  void ConsoleRemoveLast() override { console.pop_back(); }
  void ConsoleCaretToEnd() override {}
  void SetConsoleEnabled(bool enabled) override { consoleEnabled = enabled; }
  void SetPageControlEnabled(bool enabled) override { pagesEnabled = enabled; }
  // Moves away from the processes page alone; a test that sets page 3 expects to find it
  // unchanged.
  void ShowFirstPageIfProcesses() override {
    if (page == kProcessesPageForTest) page = kRegistersPageForTest;
  }
  void RefreshVisiblePage() override { ++refreshes; }
  void SetStatusText(std::string_view text) override { status = text; }
  void ShowSnapshot(std::string_view text) override { snapshotCaption = text; }
  void SetCoreList(const std::vector<std::string>& entries) override { cores = entries; }
  void CloseTargetWindows() override { ++closedWindows; }
  void EndTargetWindows() override { endedWithDeviceOpen.push_back(link != nullptr && link->deviceOpen()); }
  void ShowPerformanceMonitor() override { ++monitorShown; }
};

// Builds a complete reply to the core list command. The count in the header is one more than the
// length of the lines: "01\r\n03\r\n" has 8 characters, so the header says 9.
std::string CoreListReply(const std::string& lines) {
  return CountHeader("CL \r", lines.size() + 1) + lines + test::EndByte(false);
}

class SessionTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the Session constructor works with a
  // link that has no bridge yet.
  SessionTest() {
    link.SetBridge(&bridge);
    view.link = &link;
  }

  // Opens SCRIPT1 with the target answering the first CR, then fetches the
  // core list 01, 03: the state every later test starts from.
  void Connect() {
    link.SetDeviceSerial("SCRIPT1");
    bridge.OnWrite("\r", "\r\n> ");
    bridge.OnWrite("CL \r", CoreListReply("01\r\n03\r\n"));
    // The first tick opens the device and sends the CR, whose answer leaves the list at its
    // heading. The second tick sees the bare heading and asks for the cores.
    session.Tick();
    session.Tick();
    ASSERT_EQ(link.coreList(), (std::vector<std::string>{"Cores", "01", "03"}));
    // Forgets the writes made so far, so tests see their own. The count of opens is kept: after
    // Connect it stands at 1.
    bridge.ClearRecord();
    view.refreshes = 0;
  }

  // The order of these members matters: each is built from those above it, and the session goes
  // first on destruction, while the channel and view it refers to still exist.
  ScriptBridge bridge{{"SCRIPT1", "SCRIPT2", "/dev/pts/7"}};
  TargetLink link;
  Channel channel{link};
  FakeView view;
  Session session{channel, view};
};

TEST_F(SessionTest, StartsClosedWithTheConsoleAndPagesDisabled) {
  EXPECT_FALSE(view.consoleEnabled);
  EXPECT_FALSE(view.pagesEnabled);
  EXPECT_EQ(view.status, "");
  EXPECT_TRUE(link.linkIdle());
  EXPECT_EQ(link.blockSize(), kDefaultBlockSize);
}

TEST_F(SessionTest, EmptySerialOpensNothingAndLeavesTheStatusPanelEmpty) {
  for (int i = 0; i < 10; ++i) session.Tick();
  EXPECT_EQ(bridge.openCount(), 0);
  EXPECT_TRUE(bridge.writes().empty());
  EXPECT_EQ(view.status, "");
  EXPECT_FALSE(view.consoleEnabled);
}

// The open count rises on success alone, so it stays 0 through the refused ticks. No new choice is
// needed: the tick after the refusal ends opens the device.
TEST_F(SessionTest, FailedOpenIsRetriedEveryTickWithoutShowingAnything) {
  link.SetDeviceSerial("SCRIPT1");
  bridge.RefuseOpen(true);
  session.Tick();
  session.Tick();
  EXPECT_EQ(bridge.openCount(), 0);
  EXPECT_EQ(view.status, "");
  bridge.RefuseOpen(false);
  session.Tick();
  EXPECT_EQ(bridge.openCount(), 1);
  EXPECT_EQ(view.status, "SCRIPT1");
}

TEST_F(SessionTest, FailedOpenSaysEachReasonOncePerDeviceChoiceHoweverOftenThePortComesBack) {
  view.console = "> partial";
  link.SetDeviceSerial("SCRIPT1");
  const OpenError busy{OpenFailure::Busy, "Device busy", {}};
  const OpenError denied{OpenFailure::NoPermission, {}, "dialout"};
  bridge.RefuseOpen(true, busy);
  // Five refused ticks add one line. The console ends in the middle of a line, so a line break
  // goes in first; the second reason follows a finished line and needs none.
  for (int i = 0; i < 5; ++i) session.Tick();
  const std::string busyLine = DescribeOpenFailure(busy, "SCRIPT1") + "\n";
  const std::string deniedLine = DescribeOpenFailure(denied, "SCRIPT1") + "\n";
  EXPECT_EQ(view.console, "> partial\n" + busyLine) << "one line per reason, on a line of its own";

  bridge.RefuseOpen(true, denied);
  session.Tick();
  session.Tick();
  EXPECT_EQ(view.console, "> partial\n" + busyLine + deniedLine);

  // The port comes, goes and is held again: nothing new to tell.
  bridge.RefuseOpen(false);
  session.Tick();
  ASSERT_TRUE(link.deviceOpen());
  bridge.Unplug();
  session.Tick();
  bridge.Replug();
  bridge.RefuseOpen(true, busy);
  session.Tick();
  session.Tick();
  const std::string shown = view.console;
  // The first and last places where the line occurs are the same, so it was not printed again. The
  // reasons already told outlive a successful open and a loss of the device.
  EXPECT_EQ(shown.find(busyLine), shown.rfind(busyLine)) << "told once: " << shown;

  // Choosing a device, even the same one, clears what was already told, so the next failure is
  // reported once more.
  session.ChooseDevice("SCRIPT1");
  session.Tick();
  EXPECT_EQ(view.console, shown + busyLine) << "a choice made again is answered again";
}

TEST_F(SessionTest, FirstOpenConfiguresTheLineAndSendsExactlyOneCr) {
  link.SetDeviceSerial("SCRIPT1");
  bridge.OnWrite("\r", "\r\n> ");
  session.Tick();

  EXPECT_EQ(bridge.baudRate(), 921600u);
  EXPECT_EQ(bridge.dataBits, 8);
  EXPECT_EQ(bridge.stopBits, 0);
  EXPECT_EQ(bridge.parity, 0);
  EXPECT_EQ(bridge.readTimeoutMs(), 200);
  EXPECT_EQ(bridge.writeTimeoutMs(), 600);
  EXPECT_EQ(bridge.writes(), std::vector<std::string>{"\r"});
  EXPECT_TRUE(session.firstContact());
  // The CR went through the key press path, so its answer is already shown
  // and the pages came alive with one refresh.
  EXPECT_EQ(view.console, "\r\n> ");
  EXPECT_TRUE(view.consoleEnabled);
  EXPECT_TRUE(view.pagesEnabled);
  EXPECT_EQ(view.refreshes, 1);
  EXPECT_EQ(view.status, "SCRIPT1");
  // First contact sets the list to its heading alone, and that is what makes the next tick ask for
  // the cores.
  EXPECT_EQ(view.cores, std::vector<std::string>{"Cores"});
}

TEST_F(SessionTest, CoreListIsFetchedOnTheTickAfterFirstContact) {
  link.SetDeviceSerial("SCRIPT1");
  bridge.OnWrite("\r", "\r\n> ");
  bridge.OnWrite("CL \r", CoreListReply("01\r\n02\r\n05\r\n"));
  session.Tick();
  EXPECT_EQ(bridge.AllWrites(), "\r");
  session.Tick();
  EXPECT_EQ(bridge.AllWrites(), "\rCL \r");
  EXPECT_EQ(view.cores, (std::vector<std::string>{"Cores", "01", "02", "05"}));
  session.Tick();
  EXPECT_EQ(bridge.AllWrites(), "\rCL \r") << "a full list is not asked for again";
}

TEST_F(SessionTest, ShortCoreListReplyKeepsCoresAndAsksAgainNextTick) {
  link.SetDeviceSerial("SCRIPT1");
  bridge.OnWrite("\r", "\r\n> ");
  // The header promises 9 and 3 characters come. Nothing of the partial list is taken over, so the
  // list stays at its heading and the next tick asks again.
  bridge.OnWrite("CL \r", CountHeader("CL \r", 9) + "01\r");  // stops short
  session.Tick();
  session.Tick();
  EXPECT_EQ(link.coreList(), std::vector<std::string>{"Cores"});
  bridge.OnWrite("CL \r", CoreListReply("01\r\n"));
  session.Tick();
  EXPECT_EQ(link.coreList(), (std::vector<std::string>{"Cores", "01"}));
  EXPECT_EQ(bridge.AllWrites(), "\rCL \rCL \r");
}

TEST_F(SessionTest, SilentTargetKeepsPagesDisabledUntilItsFirstByte) {
  link.SetDeviceSerial("SCRIPT1");
  session.Tick();  // the CR gets no answer
  EXPECT_TRUE(view.consoleEnabled);
  EXPECT_FALSE(view.pagesEnabled);
  session.Tick();
  EXPECT_EQ(bridge.AllWrites(), "\r") << "no core list before the target is heard";
  // The list is empty here, without even its heading, and an empty list does not make a tick send
  // the request.
  EXPECT_TRUE(link.coreList().empty());
  bridge.Arrive("> ");
  session.Tick();
  EXPECT_TRUE(view.pagesEnabled);
  EXPECT_EQ(view.refreshes, 1);
  EXPECT_EQ(view.cores, std::vector<std::string>{"Cores"});
}

TEST_F(SessionTest, UnplugResetsEverythingAndReplugWakesTheTargetAgain) {
  Connect();
  view.page = FakeView::kProcessesPageForTest;
  // The argument is a position in the list, not a core number: entry 2 of "Cores", "01", "03" is
  // core 03.
  session.SelectCore(2);
  ASSERT_EQ(link.route().prefix(), "@03");

  bridge.Unplug();
  session.Tick();
  EXPECT_FALSE(link.deviceOpen());
  // Loss takes another path than Shutdown or a device choice, which do close the device.
  EXPECT_EQ(bridge.closeCount(), 0) << "a lost device is dropped, not closed";
  EXPECT_TRUE(link.coreList().empty());
  EXPECT_TRUE(view.cores.empty());
  EXPECT_EQ(link.route().prefix(), "");
  EXPECT_FALSE(view.consoleEnabled);
  EXPECT_FALSE(view.pagesEnabled);
  EXPECT_EQ(view.page, FakeView::kRegistersPageForTest);
  EXPECT_EQ(view.closedWindows, 1);
  EXPECT_EQ(view.status, "");

  session.Tick();
  EXPECT_EQ(bridge.openCount(), 1) << "opening fails while unplugged";
  bridge.Replug();
  bridge.OnWrite("\r", "\r\n> ");
  bridge.OnWrite("CL \r", CoreListReply("01\r\n"));
  // Set to zero so that the 1 expected below counts just the refresh brought by the target's
  // answer.
  view.refreshes = 0;
  session.Tick();
  EXPECT_EQ(bridge.openCount(), 2);
  EXPECT_EQ(bridge.writes(), std::vector<std::string>{"\r"}) << "every open wakes the target";
  EXPECT_TRUE(view.consoleEnabled);
  EXPECT_TRUE(view.pagesEnabled) << "the answer to the CR brings the pages back";
  EXPECT_EQ(view.refreshes, 1);
  EXPECT_EQ(view.status, "SCRIPT1");
  session.Tick();
  EXPECT_EQ(view.cores, (std::vector<std::string>{"Cores", "01"}));
}

// A CR on an open would end what the user left typed in the monitor's line
// (a command half typed before the cable came loose): then the console asks
// for a key instead.
struct TypedBeforeLoss {
  // Also serves as the suffix of the generated test name, so it must be unique and made of letters
  // and digits.
  const char* name;
  std::string typed;
  bool crSent;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the struct.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const TypedBeforeLoss& typed, std::ostream* out) { *out << typed.name; }

class ReopenAfterTypingTest : public SessionTest, public ::testing::WithParamInterface<TypedBeforeLoss> {};

// What counts is the number of characters left on the typed line. "K" and a backspace leave 0, and
// a CR ends the line, so the waking CR goes out; "KP" and a backspace leave 1, so it is held back.
TEST_P(ReopenAfterTypingTest, SendsTheWakingCrOnlyWhenNoTypedLineIsLeftOpen) {
  Connect();
  for (const char key : GetParam().typed) session.KeyPress(key);
  bridge.Unplug();
  session.Tick();
  bridge.Replug();
  // Drops the key presses from the record, so the writes checked below come from the reopening
  // alone.
  bridge.ClearRecord();
  bridge.OnWrite("\r", "\r\n> ");
  // Ends without a line break, so the test also shows that the request for a key starts on a line
  // of its own.
  view.console = "> KP";
  session.Tick();
  ASSERT_TRUE(link.deviceOpen());
  if (GetParam().crSent) {
    EXPECT_EQ(bridge.writes(), std::vector<std::string>{"\r"});
    EXPECT_TRUE(view.pagesEnabled);
  } else {
    EXPECT_TRUE(bridge.writes().empty()) << "nothing is sent that would run the line";
    EXPECT_EQ(view.console, "> KP\n" + std::string(kWakeByKeyLine) + "\n");
    EXPECT_FALSE(view.pagesEnabled);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ReopenAfterTypingTest,
                         ::testing::Values(TypedBeforeLoss{"NothingTyped", "", true},
                                           TypedBeforeLoss{"HalfACommand", "KP", false},
                                           TypedBeforeLoss{"AFinishedCommand", "KP\r", true},
                                           TypedBeforeLoss{"TypedAndTakenBack", "K\x08", true},
                                           TypedBeforeLoss{"PartlyTakenBack", "KP\x08", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// Its number may belong to another program's terminal once it is gone.
TEST_F(SessionTest, APseudoTerminalThatWentAwayIsOpenedAgainOnlyWhenTheUserChoosesIt) {
  const std::string pty = "/dev/pts/7";
  link.SetDeviceSerial(pty);
  bridge.OnWrite("\r", "\r\n> ");
  session.Tick();
  ASSERT_TRUE(link.deviceOpen());
  view.console.clear();

  bridge.Unplug();
  session.Tick();
  EXPECT_EQ(view.console, PseudoTerminalGoneLine(pty) + "\n");
  bridge.Replug();
  // For an ordinary device the first of these ticks would have opened it again.
  for (int i = 0; i < 5; ++i) session.Tick();
  EXPECT_EQ(bridge.openCount(), 1) << "not reopened on its own";
  EXPECT_TRUE(session.waitingForChoice());
  session.ChooseDevice(std::nullopt);
  session.Tick();
  EXPECT_EQ(bridge.openCount(), 1) << "Cancel chooses nothing";
  EXPECT_EQ(view.console, PseudoTerminalGoneLine(pty) + "\n") << "said once";

  session.ChooseDevice(pty);
  session.Tick();
  EXPECT_EQ(bridge.openCount(), 2);
  EXPECT_FALSE(session.waitingForChoice());

  // Missing when the tool starts on it (a saved device): told and left alone.
  session.Shutdown();
  session.ChooseDevice(pty);
  // With a pseudo terminal, a missing port at the first open is treated like a loss: the line is
  // shown and the retries stop, so the later tick does not open it although the refusal is over.
  bridge.RefuseOpen(true, {OpenFailure::NoSuchPort, {}, {}});
  view.console.clear();
  session.Tick();
  bridge.RefuseOpen(false);
  session.Tick();
  EXPECT_EQ(bridge.openCount(), 2);
  EXPECT_EQ(view.console, PseudoTerminalGoneLine(pty) + "\n");

  // Any other device that went away is opened again when it is back.
  EXPECT_FALSE(IsPseudoTerminalPath("/dev/ttyUSB0"));
  EXPECT_FALSE(IsPseudoTerminalPath("SCRIPT1"));
  EXPECT_FALSE(IsPseudoTerminalPath("tcp://rack1:3001"));
}

TEST_F(SessionTest, UnplugOnAnotherPageLeavesThePageAlone) {
  Connect();
  view.page = 3;
  bridge.Unplug();
  session.Tick();
  EXPECT_EQ(view.page, 3);
}

// One received chunk: the console before and after it, and the number of "RB \r" commands it must
// cause.
struct ReceiveCase {
  const char* name;
  std::string consoleBefore;
  std::string chunk;
  std::string consoleAfter;
  size_t logPolls;
};

class ConsoleReceiveTest : public SessionTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ConsoleReceiveTest, ShowsTheChunkByTheConsoleRules) {
  const ReceiveCase& c = GetParam();
  Connect();
  view.console = c.consoleBefore;
  // Answers each poll with a count of 0, so polling itself adds no text to the console.
  bridge.OnEveryWrite("RB \r", CountHeader("RB \r", 0) + test::EndByte(false));
  bridge.Arrive(c.chunk);
  session.ConsoleReceive();
  EXPECT_EQ(view.console, c.consoleAfter);
  size_t polls = 0;
  for (const auto& w : bridge.writes()) polls += w == "RB \r";
  EXPECT_EQ(polls, c.logPolls);
  // The whole chunk must have been taken from the device, including the parts that are not shown.
  EXPECT_EQ(bridge.pending(), 0u);
}

const std::string kMarker(1, static_cast<char>(0xBB));

// A marker byte anywhere discards the whole chunk, the text around it included. A backspace counts
// only as the first byte: "\x08 \x08" on "> GS" takes the S and the rest is dropped, while a line
// break or an empty console leaves nothing to take. The string with the zero byte is given its
// length, 5, because its constructor would otherwise stop at "ab".
INSTANTIATE_TEST_SUITE_P(
    Rules, ConsoleReceiveTest,
    ::testing::Values(ReceiveCase{"PlainTextAppendsAsItCame", "> ", "RUN\r\n\x07ok", "> RUN\r\n\x07ok", 0},
                      ReceiveCase{"EventMarkerPollsOnceAndShowsNothing", "> ", "stop" + kMarker + "ped\r\n",
                                  "> ", 1},
                      ReceiveCase{"EventMarkerAloneAlsoPolls", "", kMarker, "", 1},
                      ReceiveCase{"LeadingBackspaceRemovesOneCharacter", "> GS", "\x08 \x08", "> G", 0},
                      ReceiveCase{"SeveralBackspacesStillRemoveOne", "> GS", "\x08\x08\x08", "> G", 0},
                      ReceiveCase{"BackspaceDoesNotCrossALineBreak", "done\r\n", "\x08", "done\r\n", 0},
                      ReceiveCase{"BackspaceOnAnEmptyConsoleRemovesNothing", "", "\x08 \x08", "", 0},
                      ReceiveCase{"BackspaceNotFirstIsText", "> ", "a\x08", "> a\x08", 0},
                      ReceiveCase{"TextEndsAtTheFirstZeroByte", "", std::string("ab\0cd", 5), "ab", 0},
                      ReceiveCase{"LatinOneBytesPassUnchanged", "", "\xE9t\xE9", "\xE9t\xE9", 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SessionTest, ReceiveReadsWhatIsQueuedUpToTheBufferLessOne) {
  Connect();
  view.console.clear();
  const size_t big = channel.BufferSize() + 100;
  bridge.Arrive(std::string(big, 'x'));
  session.ConsoleReceive();
  EXPECT_EQ(view.console.size(), channel.BufferSize() - 1);
  // One byte of the buffer stays unused, so of BufferSize + 100 bytes the first call leaves 101.
  // They wait in the device for the next call and are not lost.
  EXPECT_EQ(bridge.pending(), 101u);
  session.ConsoleReceive();
  EXPECT_EQ(view.console.size(), big);
}

TEST_F(SessionTest, KeyPressWritesOneUnroutedByteAndShowsTheEcho) {
  Connect();
  session.SelectCore(2);
  bridge.OnWrite("G", "G");
  session.KeyPress('G');
  // No answer is scripted for the backspace, so the G stays. The console is edited by what the
  // target echoes, not by the key itself.
  session.KeyPress(0x08);
  EXPECT_EQ(bridge.writes(), (std::vector<std::string>{"G", "\x08"}));
  EXPECT_EQ(view.console, "\r\n> G");
}

// Bytes ahead of a reply's echo, what waited before a request, and the
// monitor's message that comes with a delete-file reply are the console's.
TEST_F(SessionTest, MonitorOutputAroundRepliesReachesTheConsole) {
  Connect();
  view.console.clear();
  bridge.Arrive("late\r\n");
  bridge.OnWrite("GL 000123\r", "\r\n> " + test::GetLengthReply("GL 000123\r", 600));
  EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0x123), 600u);
  bridge.OnWrite("DF a.bin\r", "DF a.bin\r\nFile a.bin deleted\r\n" + test::EndByte(false));
  EXPECT_TRUE(channel.DeleteFile(Route::Attached(), "a.bin"));
  // "late" was waiting before the request and the prompt came ahead of its echo. Of the delete
  // reply, the echoed command and the end byte are taken out, while the line break after the echo
  // stays in front of the message.
  EXPECT_EQ(view.console, "late\r\n\r\n> \r\nFile a.bin deleted\r\n");
}

TEST_F(SessionTest, KeyPressWhileClosedSendsNothing) {
  session.KeyPress('x');
  EXPECT_TRUE(bridge.writes().empty());
}

TEST_F(SessionTest, SelectCoreSetsTheRoutePrefix) {
  Connect();
  // Entry 0 is the heading and entry 1 the attached core; neither has a prefix. Entry 2 comes
  // before each of them, so the empty prefix is seen to replace a set one.
  const std::pair<int, const char*> cases[] = {{2, "@03"}, {1, ""}, {2, "@03"}, {0, ""}};
  for (const auto& [index, prefix] : cases) {
    session.SelectCore(index);
    EXPECT_EQ(link.route().prefix(), prefix) << "entry " << index;
  }
  EXPECT_EQ(view.refreshes, 4) << "each click refreshes the enabled pages";
}

TEST_F(SessionTest, SelectCoreWithPagesDisabledDoesNotRefresh) {
  link.SetCoreList({"Cores", "01", "02"});
  session.SelectCore(2);
  EXPECT_EQ(link.route().prefix(), "@02");
  EXPECT_EQ(view.refreshes, 0);
}

TEST_F(SessionTest, AutorefreshCountsDownByTheTick) {
  Connect();
  session.Tick();
  EXPECT_EQ(view.refreshes, 0) << "off at start";
  session.ToggleAutorefresh();

  // 1 s is used up by the fourth 0.3 s tick, 2 s by the seventh.
  const std::pair<int, int> cases[] = {{1, 4}, {2, 7}};
  for (const auto& [seconds, ticks] : cases) {
    session.RefreshIntervalAnswer(std::to_string(seconds));  // also restarts the countdown
    view.refreshes = 0;
    for (int i = 1; i < ticks; ++i) session.Tick();
    EXPECT_EQ(view.refreshes, 0) << seconds << " s";
    session.Tick();
    EXPECT_EQ(view.refreshes, 1) << seconds << " s";
    for (int i = 0; i < ticks; ++i) session.Tick();
    EXPECT_EQ(view.refreshes, 2) << seconds << " s";
  }
}

TEST_F(SessionTest, AutorefreshWaitsForTheTargetToAnswer) {
  link.SetDeviceSerial("SCRIPT1");
  session.ToggleAutorefresh();
  for (int i = 0; i < 10; ++i) session.Tick();
  EXPECT_EQ(view.refreshes, 0);
}

// LinkIdle only keeps the performance monitor's sampling off the line: an
// operation that asks the user something meanwhile must not freeze the
// console, and one that lets the windows run between its exchanges stops the
// main timer instead.
TEST_F(SessionTest, TicksGoOnWhateverLinkIdleSays) {
  Connect();
  session.RefreshIntervalAnswer("1");
  session.ToggleAutorefresh();
  // Cut back to the heading, the list looks unfetched, so the next tick has something to send even
  // though the link is marked busy.
  link.SetCoreList({"Cores"});
  view.console.clear();
  bridge.Arrive("while asking\r\n");
  link.SetLinkIdle(false);
  for (int i = 0; i < 4; ++i) session.Tick();
  EXPECT_EQ(view.console, "while asking\r\n");
  EXPECT_EQ(view.refreshes, 1);
  EXPECT_FALSE(bridge.writes().empty()) << "the core list is asked for";
  link.SetLinkIdle(true);
}

TEST_F(SessionTest, DeviceChoiceKeepsTheTargetForTheSameDeviceAndEndsItForAnother) {
  Connect();
  session.SelectCore(2);
  session.PrepareDeviceChoice();
  EXPECT_TRUE(link.deviceOpen()) << "open while the user chooses";
  EXPECT_FALSE(view.consoleEnabled);
  EXPECT_FALSE(view.pagesEnabled);

  // Cancel, a name the driver cannot take, the same device again.
  bridge.OnEveryWrite("\r", "\r\n> ");
  const std::optional<std::string> kept[] = {std::nullopt, std::string(51, 'S'), "SCRIPT1"};
  for (const auto& answer : kept) {
    session.ChooseDevice(answer);
    // The device is closed even when the choice changes nothing. Only the core list, the route and
    // the windows are kept.
    EXPECT_FALSE(link.deviceOpen());
    EXPECT_EQ(link.deviceSerial(), "SCRIPT1");
    EXPECT_EQ(link.coreList(), (std::vector<std::string>{"Cores", "01", "03"}));
    EXPECT_EQ(link.route().prefix(), "@03");
    EXPECT_TRUE(view.endedWithDeviceOpen.empty());
    session.Tick();
    ASSERT_TRUE(link.deviceOpen());
    EXPECT_TRUE(view.pagesEnabled) << "the CR of the reopening wakes the pages";
  }
  EXPECT_EQ(bridge.closeCount(), 3);

  // What was typed went to the old device: the new one is woken all the same.
  session.KeyPress('x');
  bridge.ClearRecord();
  session.PrepareDeviceChoice();
  session.ChooseDevice("SCRIPT2");
  EXPECT_EQ(view.endedWithDeviceOpen, std::vector<bool>{true}) << "the windows let go before it closes";
  EXPECT_FALSE(link.deviceOpen());
  EXPECT_EQ(link.deviceSerial(), "SCRIPT2");
  EXPECT_TRUE(link.coreList().empty());
  EXPECT_TRUE(view.cores.empty());
  EXPECT_EQ(link.route(), Route::Attached());

  session.Tick();
  // One open from Connect, three from the kept choices and one for the new device.
  EXPECT_EQ(bridge.openCount(), 5);
  EXPECT_EQ(view.status, "SCRIPT2");
  EXPECT_EQ(bridge.writes(), std::vector<std::string>{"\r"}) << "the new device is woken";
  EXPECT_TRUE(view.pagesEnabled);
}

// The link accepts the overlong name, and the session is what refuses to open it, so the saved
// setting is not altered.
TEST_F(SessionTest, OverlongSerialFromTheSettingsIsNeverOpened) {
  link.SetDeviceSerial(std::string(51, 'S'));
  session.Tick();
  EXPECT_EQ(bridge.openCount(), 0);
  EXPECT_EQ(link.deviceSerial().size(), 51u) << "kept as it was read";
}

TEST_F(SessionTest, ShutdownClosesOnlyAnOpenDevice) {
  session.Shutdown();
  EXPECT_EQ(bridge.closeCount(), 0);
  Connect();
  session.Shutdown();
  EXPECT_EQ(bridge.closeCount(), 1);
  EXPECT_FALSE(link.deviceOpen());
}

TEST_F(SessionTest, StatusDoubleClickShowsCoresWithoutAnExchange) {
  Connect();
  session.ShowCoresWithoutTarget();
  // A fixed list that replaces the fetched 01 and 03 in the view.
  EXPECT_EQ(view.cores, (std::vector<std::string>{"Cores", "02", "03"}));
  EXPECT_TRUE(bridge.writes().empty());
  EXPECT_EQ(view.monitorShown, 1);
}

TEST_F(SessionTest, BinaryToggleFollowsTheLink) {
  // The return value is the new state, and a session starts with binary off.
  EXPECT_TRUE(session.ToggleBinary());
  EXPECT_TRUE(link.binaryMode());
  EXPECT_FALSE(session.ToggleBinary());
  EXPECT_FALSE(link.binaryMode());
}

// A snapshot answers only requests asked as they were when it was taken: the
// link asks in its form while it is open, and the user's own settings come
// back with the next device, changes made meanwhile included.
TEST(SessionOnSnapshot, AsksInTheSnapshotsFormAndKeepsTheUsersOwn) {
  // The process id keeps test runs at the same time from writing to one file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("session-" + std::to_string(getpid()) + ".vsnap")).string();
  SnapshotContent content;
  content.metadata = {{"transfer_form", "binary"}, {"block_size", "1024"}, {"device", "BOARD7"}};
  content.metadata["taken"] = "2026-03-04T05:06:07Z";
  // Two of the three reads are marked as failed, which gives the "2 objects not read" expected on
  // the console.
  content.reads = {{"01", "Status", "2026-03-04T05:06:07Z", true, ""},
                   {"01", "Object 000031", "2026-03-04T05:06:08Z", false, "timeout"},
                   {"02", "Files", "2026-03-04T05:06:09Z", false, "timeout"}};
  // The result is false on success.
  ASSERT_FALSE(WriteSnapshotFile(path, content));
  const std::string device = kSnapshotDevicePrefix + path;
  ScriptBridge bridge{{"SCRIPT1", device}};
  TargetLink link;
  link.SetBridge(&bridge);
  Channel channel{link};
  FakeView view;
  Session session{channel, view};
  // Both settings differ from the snapshot's binary and 1024, so the checks can tell whose form
  // the link uses.
  session.SetBinary(false);
  session.SetBlockSize(512);
  link.SetDeviceSerial("SCRIPT1");
  session.ChooseDevice(device);
  session.Tick();
  ASSERT_TRUE(link.deviceOpen());
  EXPECT_TRUE(view.pagesEnabled) << "a snapshot has no monitor to wake: its pages read at once";
  EXPECT_EQ(view.refreshes, 1);
  EXPECT_TRUE(bridge.writes().empty()) << "no CR, which a snapshot refuses";
  EXPECT_TRUE(link.binaryMode());
  EXPECT_EQ(link.blockSize(), 1024);
  EXPECT_EQ(view.status, "Snapshot " + path + ", taken 2026-03-04T05:06:07Z on BOARD7");
  EXPECT_EQ(view.snapshotCaption, view.status);
  EXPECT_NE(view.console.find(view.status + ": 2 objects not read\n"), std::string::npos) << view.console;
  // The user changes his settings while the snapshot is open: they are kept,
  // and the snapshot is still asked in its own form.
  EXPECT_FALSE(session.binary());
  EXPECT_TRUE(session.ToggleBinary());
  // While a snapshot is open, the answer goes to the session's own setting and the link stays at
  // 1024. The 2048 reaches the link with the next choice of a device.
  session.BlockSizeAnswer("2048");
  EXPECT_EQ(session.blockSize(), 2048);
  EXPECT_TRUE(link.binaryMode());
  EXPECT_EQ(link.blockSize(), 1024);
  EXPECT_TRUE(session.ToggleBinary() == false && link.binaryMode()) << "the snapshot's form holds";
  session.ChooseDevice("SCRIPT1");
  // Already restored by the choice itself, before a tick opens the device.
  EXPECT_FALSE(link.binaryMode()) << "the user's form is back";
  EXPECT_EQ(link.blockSize(), 2048);
  EXPECT_EQ(view.snapshotCaption, "");
  session.Tick();
  EXPECT_EQ(view.status, "SCRIPT1");
  std::filesystem::remove(path);
}

// The second argument is the present interval, returned for an answer that is out of range or not
// a whole number. "2.5" is refused, not cut to 2, while a leading blank is accepted.
TEST(RefreshIntervalAnswer, TakesOneToSixtyAndKeepsTheRest) {
  const std::pair<const char*, int> cases[] = {{"10", 10}, {"1", 1}, {"60", 60}, {" 7", 7},  {"0", 5},
                                               {"61", 5},  {"", 5},  {"-3", 5},  {"abc", 5}, {"2.5", 5}};
  for (const auto& [answer, expected] : cases)
    EXPECT_EQ(RefreshIntervalFromAnswer(answer, 5), expected) << answer;
  EXPECT_EQ(RefreshIntervalCaption(10), "Refresh interval : 10s");
}

TEST_F(SessionTest, AnswersUpdateTheSession) {
  session.RefreshIntervalAnswer("10");
  EXPECT_EQ(session.refreshInterval(), 10);
  EXPECT_EQ(session.refreshCountdownMs(), 10000);
  session.RefreshIntervalAnswer("61");
  EXPECT_EQ(session.refreshInterval(), 10);
  // Unlike the interval, a block size answer always changes the setting here: one too large is
  // lowered to 32768, and one that is no number gives 256 instead of keeping the earlier size.
  session.BlockSizeAnswer("100000");
  EXPECT_EQ(link.blockSize(), 32768);
  session.BlockSizeAnswer("abc");
  EXPECT_EQ(link.blockSize(), 256);
}

TEST(DeviceSerialAcceptable, NeedsOneToFiftyCharacters) {
  EXPECT_FALSE(DeviceSerialAcceptable(""));
  EXPECT_TRUE(DeviceSerialAcceptable("A"));
  EXPECT_TRUE(DeviceSerialAcceptable(std::string(50, 'A')));
  EXPECT_FALSE(DeviceSerialAcceptable(std::string(51, 'A')));
  // The limit of 50 characters is for device names. A snapshot is named by its path, which may be
  // longer, but the prefix alone is refused.
  EXPECT_TRUE(
      DeviceSerialAcceptable("snapshot:/home/lab/boards/rack-3/slot-12/after-the-fault-on-tuesday.vsnap"));
  EXPECT_FALSE(DeviceSerialAcceptable("snapshot:")) << "a snapshot names its file";
}

}  // namespace
}  // namespace veltrane
