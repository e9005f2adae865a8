// The monitor's wire language: reply shapes and lengths, console editing,
// route headers, the data phase of WO and WB, and the event marker.

#include <gtest/gtest.h>

#include "SimFixture.h"

namespace veltrane::test {
namespace {

size_t DumpLength(size_t requestLength, size_t count) {
  return requestLength + 6 + 3 * count + 2 * ((count + 15) / 16);
}

struct LengthCase {
  std::string request;
  size_t expected;
};

// Every fixed-length command, answered by a fresh target: the reply is the
// echo, LF, the result and one end byte, as long as the host will read.
TEST(MonitorReplyLength, EachCommandAnswersWithTheLengthTheHostReads) {
  const std::vector<LengthCase> cases = {
      {"RO 000003 00000000 16\r", DumpLength(22, 16)},
      {"RO 000003 00000000 17\r", DumpLength(22, 17)},
      {"RO 000020 000001F8 1\r", DumpLength(21, 1)},
      {"RO R000003 00000000 16\r", 23 + 4 + 16},
      {"RO R000021 00000000 1024\r", 25 + 4 + 1024},  // across the image's two segments
      {"RR 1FFFFFFFFF80 8\r", 50},
      {"RR 000000010000 256\r", DumpLength(20, 256)},
      {"GL 000003\r", 26},
      {"GL 00000020\r", 28},
      {"GP \r", 41},
      {"RP 000021\r", 16},
      {"SP 000021\r", 16},
      {"KP 000028\r", 16},
      {"CP 000030\r", 16},
      {"CP 000030 00001A2B\r", 25},
      {"CP 000021 00000000\r", 25},  // refused (already created): same length
      {"RP 000077\r", 16},           // no such process: same length
      {"DO 000025\r", 16},
      {"DO 000003\r", 16},  // system object, refused
      {"CO 600 3E 0000 \r", 16 + 23},
      {"RB \r", 23 + 1},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.request);
    ManualClock clock;
    SimTarget target(clock);
    target.Feed(c.request);
    const std::string reply = target.TakeAvailable();
    ASSERT_EQ(reply.size(), c.expected);
    EXPECT_EQ(reply.substr(0, c.request.size() + 1), c.request + "\n");
    EXPECT_EQ(reply.back(), kEnd);
  }
}

TEST_F(SimFixture, ListRepliesCarryTheCountsTheHostReadsBy) {
  // CL: the count includes the end byte.
  const std::string cores = Ask("CL \r");
  ASSERT_GE(cores.size(), 23u);
  EXPECT_EQ(cores.substr(0, 5), "CL \r\n");
  EXPECT_EQ(cores.substr(21, 2), "\r\n");
  const uint64_t coreCount = ParseHex(cores.substr(5, 16));
  EXPECT_EQ(cores.size(), 23 + coreCount);
  EXPECT_EQ(cores.substr(23, coreCount - 1), "01\r\n02\r\n03\r\n04");

  // GC: the count leaves the end byte out.
  const std::string files = Ask("GC \r");
  const uint64_t n = ParseHex(files.substr(5, 16));
  EXPECT_EQ(files.size(), 23 + n + 1);
  EXPECT_EQ(files.substr(23, n), "readme.txt\r\nshell.bin");
  EXPECT_EQ(files.back(), kEnd);

  // PL: length-prefixed records, a zero length, three closing bytes.
  const std::string list = Ask("PL \r");
  const auto records = ProcessRecords(list);
  size_t length = 5 + 16 + 3;
  for (const std::string& r : records) length += r.size() + 16;
  EXPECT_EQ(list.size(), length);
  EXPECT_EQ(list.back(), kEnd);
  EXPECT_EQ(records,
            (std::vector<std::string>{"shell 21    0000000000000023", "logger 28    0000000000000029",
                                      "demo 30    0000000000000000", "netio 32    0000000000000033",
                                      "mathlib 3B    000000000000003C"}));
}

TEST_F(SimFixture, GetLengthFieldIsTwelveCharactersRightAligned) {
  EXPECT_EQ(Ask("GL 000021\r"), std::string("GL 000021\r\n        1792\r\n") + kEnd);
  // The eight-digit form ignores the high byte.
  EXPECT_EQ(Ask("GL 05000003\r"), std::string("GL 05000003\r\n         128\r\n") + kEnd);
  EXPECT_EQ(Ask("GL 00007F\r").substr(11, 12), "           0");
}

TEST_F(SimFixture, DumpLinesHoldSixteenBytesEach) {
  Core().WriteObject(kShellWork, 0, std::vector<uint8_t>(17, 0xA5).data(), 17);
  const std::string reply = Ask("RO 000025 00000000 17\r");
  const std::string line = " A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5";
  EXPECT_EQ(reply, "RO 000025 00000000 17\r\nRO\r\n" + line + "\r\n A5\r\n" + kEnd);
}

// --- Console ---

TEST_F(SimFixture, TypedCharactersComeBackOneAtATime) {
  EXPECT_EQ(Ask("\r").find("Veltrane simulated target"), 2u);
  for (char c : std::string("GS 0")) EXPECT_EQ(Ask(std::string(1, c)), std::string(1, c));
  const std::string status = Ask("\r");
  EXPECT_EQ(status.substr(0, 2), "\r\n");
  EXPECT_NE(status.find("Core 01 of 4"), std::string::npos);
  EXPECT_EQ(status.back(), kEnd);
}

TEST_F(SimFixture, BackspaceRemovesTheLastTypedCharacter) {
  EXPECT_EQ(Ask("\b"), "");  // nothing typed yet
  EXPECT_EQ(Ask("GX"), "GX");
  EXPECT_EQ(Ask("\b"), "\b \b");
  const std::string reply = Ask("L 000003\r");
  EXPECT_EQ(reply, std::string("L 000003\r\n         128\r\n") + kEnd);
}

TEST_F(SimFixture, GreetingAnswersOnlyTheFirstEmptyLine) {
  const std::string greeting = Ask("\r");
  EXPECT_NE(greeting.find("Veltrane simulated target"), std::string::npos);
  EXPECT_NE(greeting.find("4 cores"), std::string::npos);
  EXPECT_NE(greeting.find("version"), std::string::npos);
  EXPECT_EQ(greeting.back(), kEnd);
  EXPECT_EQ(Ask("\r"), std::string("\r\n> ") + kEnd);
  EXPECT_EQ(Ask("XY 12\r"), std::string("XY 12\r\n?\r\n") + kEnd);
}

TEST_F(SimFixture, CommandAsFirstLineIsAnsweredNotGreeted) {
  EXPECT_EQ(Ask("CL \r").size(), 38u);
  EXPECT_EQ(Ask("\r"), std::string("\r\n> ") + kEnd);
}

// --- Route headers ---

TEST_F(SimFixture, RoutedRequestIsAnsweredByThatCoreWithoutTheHeader) {
  const std::string reply = AskCore(3, "RR 1FFFFFFFFF80 16\r");
  EXPECT_EQ(reply.substr(0, 20), "RR 1FFFFFFFFF80 16\r\n");
  EXPECT_EQ(Undump(reply).at(8), 3);  // CPU number
  EXPECT_EQ(Undump(Ask("RR 1FFFFFFFFF80 16\r")).at(8), 1);
}

TEST_F(SimFixture, RouteHeaderMaySpanWrites) {
  EXPECT_EQ(Ask("@02"), "");
  // The routed core echoes what has reached it so far.
  EXPECT_EQ(Ask("000AGL 00"), "GL 00");
  EXPECT_EQ(Ask("0003\r"), std::string("0003\r\n         128\r\n") + kEnd);
  EXPECT_EQ(Ask("\b"), "");  // the route is spent: this goes to core 01, whose line is empty
}

TEST_F(SimFixture, RequestForMissingCoreGetsNoAnswerAndLeavesTheLineUsable) {
  EXPECT_EQ(AskCore(9, "CL \r"), "");
  EXPECT_EQ(Ask("CL \r").size(), 38u);
}

TEST_F(SimFixture, AtSignNotFollowedByHexIsTypedText) { EXPECT_EQ(Ask("@x"), "@x"); }

// --- Data phase ---

TEST_F(SimFixture, TextWriteTakesThreeCharactersPerByteThenAcknowledges) {
  const std::string command = "WO 000025 00000004 3\r";
  EXPECT_EQ(Ask(command), command + "\nWO");
  EXPECT_EQ(Ask(TextData({0x0A, 0xFF, 0x00})), std::string("OK") + kEnd);
  EXPECT_EQ(Undump(Ask("RO 000025 00000003 5\r")), (std::vector<uint8_t>{0, 0x0A, 0xFF, 0x00, 0}));
}

TEST_F(SimFixture, RoutedBinaryWriteTakesRawBytesBehindItsOwnHeader) {
  // Raw data that looks like a route header and a CR is data all the same.
  const std::string data = std::string("@020001\r") + '\x9B';
  const std::string command = "WO R000025 00000010 9\r";
  EXPECT_EQ(AskCore(2, command), command + "\nWO");
  EXPECT_EQ(Ask("@020009"), "");
  EXPECT_EQ(Ask(data), std::string("OK") + kEnd);

  const std::string back = AskCore(2, "RO R000025 00000010 9\r");
  EXPECT_EQ(back.substr(back.size() - 10, 9), data);
  EXPECT_EQ(Ask("RO R000025 00000010 9\r").substr(25, 9), std::string(9, '\0'));  // core 01 untouched
}

TEST_F(SimFixture, UnroutedBinaryDataIsNotMistakenForARouteHeader) {
  const std::string data = "@0300";
  EXPECT_EQ(Ask("WB R000025 00000000 5\r").size(), 22u + 3);
  EXPECT_EQ(Ask(data), std::string("OK") + kEnd);
  EXPECT_EQ(Ask("RO R000025 00000000 5\r").substr(25, 5), data);
}

TEST_F(SimFixture, RoutedTextWriteReachesTheRoutedCore) {
  const std::string command = "WB 000025 00000000 2\r";
  EXPECT_EQ(AskCore(4, command), command + "\nWB");
  EXPECT_EQ(AskCore(4, TextData({0x12, 0x34})), std::string("OK") + kEnd);
  EXPECT_EQ(Undump(AskCore(4, "RO 000025 00000000 2\r")), (std::vector<uint8_t>{0x12, 0x34}));
}

TEST_F(SimFixture, WriteOutsideTheObjectIsRefusedInThreeBytes) {
  EXPECT_EQ(Ask("WO 000003 0000007F 2\r").size(), 21u + 3);
  EXPECT_EQ(Ask(TextData({1, 2})), std::string("ER") + kEnd);
  EXPECT_EQ(Ask("WO 000025 00000000 1\r").size(), 21u + 3);
  EXPECT_EQ(Ask(" 0G"), std::string("ER") + kEnd);  // not a hex digit
}

TEST_F(SimFixture, DataThatNeverComesIsForgottenAfterAPause) {
  Ask("WO 000025 00000000 4\r");
  clock_.AdvanceMs(200);  // the host's read timed out; it sends no data
  EXPECT_EQ(Ask("GL 000003\r"), std::string("GL 000003\r\n         128\r\n") + kEnd);
}

// --- Event marker ---

TEST_F(SimFixture, BreakpointEntryOnAnyCoreMarksEveryReplyUntilRead) {
  ASSERT_TRUE(target_.InjectBreakpoint(3, 0x120, 0x24));
  EXPECT_EQ(Ask("GL 000003\r").back(), kEvent);
  Ask("WO 000025 00000000 1\r");
  EXPECT_EQ(Ask(" 01"), std::string("OK") + kEvent);
  EXPECT_EQ(AskCore(2, "RB \r"), std::string("RB \r\n0000000000000000\r\n") + kEvent);

  EXPECT_EQ(AskCore(3, "RB \r"), std::string("RB \r\n0000000000000001\r\n0000012000000024\r\n") + kEnd);
  EXPECT_EQ(Ask("GL 000003\r").back(), kEnd);
  EXPECT_EQ(AskCore(3, "RB \r"), std::string("RB \r\n0000000000000000\r\n") + kEnd);
}

}  // namespace
}  // namespace veltrane::test
