/*
 * Exercises Channel, which turns calls such as ReadObject or ListCores into request lines and
 * decodes the replies, against a ScriptBridge in place of a device. A test scripts the reply to an
 * exact written string, makes the call, then compares the writes, the size of each read and the
 * decoded result or failure. A request for another core carries a header of @, the two digits of
 * the core and the request length in four hex digits, while the reply echoes the bare request. The
 * end byte that closes a reply has a plain and an event form, and the event form makes the channel
 * fetch the breakpoint log with RB.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Replies.h"
#include "ScriptBridge.h"
#include "ScriptedLink.h"
#include "link/Channel.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

using test::CountHeader;
using test::EndByte;
using test::SimpleReply;
using test::TextDumpReply;
using ::testing::ElementsAre;

// Adds nothing of its own: the bridge, link and channel that the tests share come from
// ScriptedLinkTest, and this class only gives the suite its name.
class ChannelTest : public test::ScriptedLinkTest {};

TEST(HexTextTest, ParseHexReadsWithoutValidation) {
  struct Case {
    const char* text;
    uint64_t value;
  } cases[] = {{"", 0},
               {"ff", 255},
               {"FF", 255},
               {"10", 16},
               {"0000000000000123", 0x123},
               {"FFFFFFFFFFFFFFFF", ~0ull},
               {"1FFFFFFFFFFFFFFFF", ~0ull}};
  // The last case has 17 digits, one more than 64 bits can hold, and reads as all ones instead of
  // wrapping round.
  for (const auto& c : cases) EXPECT_EQ(ParseHex(c.text), c.value) << c.text;
  // The second argument is a minimum width: 1F is padded to six digits, while the nine digits of
  // 123456789 are kept whole instead of being cut to six.
  EXPECT_EQ(Hex(0x1F, 6), "00001F");
  EXPECT_EQ(Hex(0x123456789ull, 6), "123456789");
}

// What each command writes and how many reply bytes it asks for, unrouted and
// routed to core 02. No reply is scripted, so each stops after its first read.
TEST_F(ChannelTest, CommandTableWritesAndReadCounts) {
  struct Case {
    const char* name;
    bool binary;
    std::string request;
    size_t firstRead;  // 0: nothing is read
    std::function<void(Channel&, const Route&)> run;
  };
  uint8_t data[16] = {};
  // A read count is the request's own length, for its echo, plus what the reply adds. RO for 16
  // bytes adds 56, three characters a byte and 8 around them; the 17th byte adds 5, its own three
  // and two more. WO and WB add 3 for the LF and OK that invite the data. RP, SP, KP, CP and DO
  // add 6: LF, four status characters and the end byte. RF, WF and DF ask for one byte less than
  // the request, as their echo is awaited without the CR.
  const std::vector<Case> cases = {
      {"RO text", false, "RO 000123 00000010 16\r", 22 + 6 + 48 + 2,
       [&](Channel& c, const Route& p) { c.ReadObject(p, 0x123, 0x10, 16, data); }},
      {"RO text 17", false, "RO 000123 00000010 17\r", 22 + 61,
       [&](Channel& c, const Route& p) { c.ReadObject(p, 0x123, 0x10, 17, data); }},
      {"RO binary", true, "RO R000123 00000010 16\r", 23 + 20,
       [&](Channel& c, const Route& p) { c.ReadObject(p, 0x123, 0x10, 16, data); }},
      {"WO text", false, "WO 000123 00000000 4\r", 21 + 3,
       [&](Channel& c, const Route& p) { c.WriteObject(p, 0x123, 0, 4, data); }},
      {"WO binary", true, "WO R000123 00000000 4\r", 22 + 3,
       [&](Channel& c, const Route& p) { c.WriteObject(p, 0x123, 0, 4, data); }},
      {"WB text", false, "WB 000123 00000000 4\r", 21 + 3,
       [&](Channel& c, const Route& p) { c.WriteBlock(p, 0x123, 0, 4, data); }},
      {"WB binary", true, "WB R000123 00000000 4\r", 22 + 3,
       [&](Channel& c, const Route& p) { c.WriteBlock(p, 0x123, 0, 4, data); }},
      {"RP", false, "RP 000123\r", 16, [](Channel& c, const Route& p) { c.ProcessCommand(p, "RP", 0x123); }},
      {"SP", false, "SP 000123\r", 16, [](Channel& c, const Route& p) { c.ProcessCommand(p, "SP", 0x123); }},
      {"KP", false, "KP 000123\r", 16, [](Channel& c, const Route& p) { c.ProcessCommand(p, "KP", 0x123); }},
      {"CP", false, "CP 000123\r", 16,
       [](Channel& c, const Route& p) { c.CreateProcess(p, 0x123, std::nullopt); }},
      {"CP parameter", false, "CP 000123 0000ABCD\r", 25,
       [](Channel& c, const Route& p) { c.CreateProcess(p, 0x123, 0xABCD); }},
      {"GP", false, "GP \r", 41, [](Channel& c, const Route& p) { c.GetPerformance(p); }},
      {"GL", false, "GL 000123\r", 26, [](Channel& c, const Route& p) { c.GetObjectLength(p, 0x123); }},
      {"RR", false, "RR 1FFFFFFFFF80 8\r", 50,
       [&](Channel& c, const Route& p) { c.ReadPhysical(p, 0x1FFFFFFFFF80, 8, data); }},
      {"GS", false, "GS 0\r", 512, [](Channel& c, const Route& p) { c.GetStatus(p); }},
      {"PL", false, "PL \r", 21, [](Channel& c, const Route& p) { c.ListProcesses(p, [](auto) {}); }},
      {"GC", false, "GC \r", 23, [](Channel& c, const Route& p) { c.ListFiles(p); }},
      {"CO", false, "CO 100 01 0000 \r", 16 + 23,
       [](Channel& c, const Route& p) { c.CreateObject(p, 100, 1, 0); }},
      {"DO", false, "DO 000123\r", 16, [](Channel& c, const Route& p) { c.DeleteObject(p, 0x123); }},
      {"RF", false, "RF boot.bin\r", 11, [](Channel& c, const Route& p) { c.LoadFile(p, "boot.bin"); }},
      {"WF", false, "WF 000123 boot.bin\r", 18,
       [](Channel& c, const Route& p) { c.SaveToFlash(p, 0x123, "boot.bin"); }},
      {"DF", false, "DF boot.bin\r", 11, [](Channel& c, const Route& p) { c.DeleteFile(p, "boot.bin"); }},
      {"EA", false, "EA 5A5A\r", 0, [](Channel& c, const Route& p) { c.EraseFlash(p, "5A5A"); }},
  };
  // The expected read count is the same on both passes, because the reply does not echo the route
  // header. Adding the header length to a read would make it wait for bytes that do not come.
  for (const Route& route : {Route::Attached(), Route::ToCore("02")}) {
    const std::string prefix = route.prefix();
    for (const auto& c : cases) {
      // The checks below look at the first write and the first read on record, so what the case
      // before left behind has to be gone before the next one runs.
      SettleLine();
      link.SetBinaryMode(c.binary);
      c.run(channel, route);
      // The length in the header counts the request with its CR but not the header itself. The
      // first RO request has 22 characters, which is 16 in hex, so it goes out as @020016RO and
      // the rest.
      const std::string routed = prefix.empty() ? c.request : prefix + Hex(c.request.size(), 4) + c.request;
      ASSERT_FALSE(bridge.writes().empty()) << c.name;
      EXPECT_EQ(bridge.writes().front(), routed) << c.name << " " << prefix;
      if (c.firstRead == 0) {
        EXPECT_TRUE(bridge.readCounts().empty()) << c.name;
      } else {
        ASSERT_FALSE(bridge.readCounts().empty()) << c.name;
        EXPECT_EQ(bridge.readCounts().front(), c.firstRead) << c.name << " " << prefix;
      }
    }
  }
}

// ListCores, ConsoleCommand and KeyPress take no route, and the one selected on the link must not
// leak into them. ConsoleCommand appends a CR and KeyPress sends its character bare. The single
// read of 23 belongs to CL: the two console calls write without waiting for a reply.
TEST_F(ChannelTest, UnroutedCommandsIgnoreTheSelectedCore) {
  link.SetRoute(Route::ToCore("02"));
  channel.ListCores();
  channel.ConsoleCommand("GS 0");
  channel.KeyPress('\r');
  EXPECT_THAT(bridge.writes(), ElementsAre("CL \r", "GS 0\r", "\r"));
  EXPECT_THAT(bridge.readCounts(), ElementsAre(23));
}

TEST_F(ChannelTest, CoreSelectorRoutesProcessCommandsAndPsoLength) {
  // The top byte of the selector names the core and the low 24 bits are what RP and SP send.
  // 0x01000123 becomes RP 000123 for core 01, ten characters and so length 000A, while a zero top
  // byte sends the request without a header. The lookup by key differs in writing the selector
  // with eight digits, which makes 12 characters, length 000C and a read of 12 + 16 = 28.
  struct Case {
    std::function<void()> run;
    std::string write;
    size_t read;
  } cases[] = {
      {[&] { channel.RunProcess(0x01000123); }, "@01000ARP 000123\r", 16},
      {[&] { channel.StopProcess(0x000123); }, "SP 000123\r", 16},
      {[&] { channel.GetObjectLengthByKey(0x02000123); }, "@02000CGL 00000123\r", 28},
  };
  for (const Case& c : cases) {
    SettleLine();
    c.run();
    EXPECT_THAT(bridge.writes(), ElementsAre(c.write));
    EXPECT_THAT(bridge.readCounts(), ElementsAre(c.read)) << c.write;
  }
}

TEST_F(ChannelTest, ReadObjectDecodesBothForms) {
  const auto data = test::Pattern(40);
  for (bool binary : {false, true}) {
    link.SetBinaryMode(binary);
    const std::string request = binary ? "RO R00000B 00000100 40\r" : "RO 00000B 00000100 40\r";
    // The request is scripted with its route header, but the reply is built from the bare request,
    // since that is the echo the channel looks for.
    bridge.OnWrite("@03" + Hex(request.size(), 4) + request,
                   binary ? test::BinaryDumpReply(request, data) : TextDumpReply(request, data));
    std::vector<uint8_t> out(40, 0);
    ASSERT_TRUE(channel.ReadObject(Route::ToCore("03"), 0xB, 0x100, 40, out.data())) << binary;
    EXPECT_EQ(out, data) << binary;
    // A byte left on the line would end up ahead of the next reply, so a successful read has to
    // take the whole of this one.
    EXPECT_EQ(bridge.pending(), 0u);
  }
}

TEST_F(ChannelTest, ReadObjectRealignsAfterStrayBytes) {
  const std::string request = "RO 000123 00000000 16\r";
  const auto data = test::Pattern(16, 0x40);
  bridge.OnWrite(request, "\r\n>" + TextDumpReply(request, data));
  std::vector<uint8_t> out(16, 0);
  ASSERT_TRUE(channel.ReadObject(Route::Attached(), 0x123, 0, 16, out.data()));
  EXPECT_EQ(out, data);
  // The first read asks for 22 + 56 = 78 bytes and gets the 3 stray ones with the first 75 of the
  // reply. Once the echo is found at offset 3, a second read fetches just the 3 that are still
  // owed.
  EXPECT_THAT(bridge.readCounts(), ElementsAre(request.size() + 56, 3));
  EXPECT_EQ(bridge.pending(), 0u);
}

TEST_F(ChannelTest, ReadObjectFailures) {
  const std::string request = "RO 000123 00000000 16\r";
  const auto full = TextDumpReply(request, test::Pattern(16));
  // The three cases separate the ways to fail: nothing came, one byte is missing, and the count is
  // right but the echo is absent. The last one shows that the length alone does not make a reply
  // valid.
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"no reply", ""},
      {"short reply", full.substr(0, full.size() - 1)},
      {"garbage of the right length", std::string(full.size(), 'x')},
  };
  for (const auto& c : cases) {
    bridge.OnWrite(request, c.reply);
    std::vector<uint8_t> out(16, 0xEE);
    EXPECT_FALSE(channel.ReadObject(Route::Attached(), 0x123, 0, 16, out.data())) << c.name;
    EXPECT_EQ(bridge.writes().back(), request) << c.name;  // no breakpoint poll after a failure
    // Bytes that the failed read did not take would otherwise wait on the line and mix with the
    // reply of the next case.
    while (bridge.pending()) {
      uint8_t drain;
      bridge.Read(&drain, 1);
    }
  }
}

TEST(DecodeHexDumpTest, AnchorAndDigitRules) {
  uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(DecodeHexDump("RO 0 0 2\r\nRO 0A FF\r\n", out, 2), 0u);  // no CR LF right after the letters
  EXPECT_THAT(out, ElementsAre(1, 2, 3, 4));
  // The first RR is followed by other text and is passed over; the second stands right before CR
  // LF and anchors the dump. Upper and lower case digits both count. Three bytes are found though
  // four were asked for, so the return value tells how much is valid and the last element keeps
  // its 4.
  EXPECT_EQ(DecodeHexDump("RR x\r\nRR\r\n 0A ff 7F\r\n\x9B", out, 4), 3u);
  EXPECT_THAT(out, ElementsAre(0x0A, 0xFF, 0x7F, 4));
  // The last data byte needs a character after it.
  uint8_t tail[2] = {9, 9};
  EXPECT_EQ(DecodeHexDump("RO\r\n 01 02", tail, 2), 1u);
}

TEST_F(ChannelTest, EventMarkerPollsEveryCoreOnceAfterTheReply) {
  std::vector<BreakpointEntry> entries;
  // Entries reach the caller through this receiver, not through the result of ProcessCommand, so
  // it has to be set before the command whose reply carries the marker.
  link.SetBreakpointReceiver([&](const BreakpointEntry& e) { entries.push_back(e); });
  const std::string request = "RP 000123\r";
  bridge.OnWrite(request, SimpleReply(request, true));
  // The count in an RB header is a number of entries, not of bytes. Each entry has eight hex
  // digits of offset, eight of selector and a CR LF, 18 characters in all.
  bridge.OnWrite("RB \r", CountHeader("RB \r", 2) +
                              "00000040"
                              "00000123\r\n"
                              "00000080"
                              "01000045\r\n" +
                              EndByte(false));
  bridge.OnWrite("@020004RB \r", CountHeader("RB \r", 0) + EndByte(false));
  EXPECT_TRUE(channel.ProcessCommand(Route::Attached(), "RP", 0x123));
  EXPECT_THAT(bridge.writes(), ElementsAre(request, "RB \r", "@020004RB \r"));
  // 16 is the RP reply and 23 an RB echo with its count. Two entries then need 2 * 18 + 1 = 37
  // bytes, the last being the end byte. Core 02 reports no entries, yet its end byte still has to
  // be read, hence the final 1.
  EXPECT_THAT(bridge.readCounts(), ElementsAre(16, 23, 2 * 18 + 1, 23, 1));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].codeOffset, 0x40u);
  EXPECT_EQ(entries[0].psoSelector, 0x123u);
  EXPECT_EQ(entries[1].codeOffset, 0x80u);
  EXPECT_EQ(entries[1].psoSelector, 0x000045u);  // upper bits of the selector word dropped
  EXPECT_EQ(entries[0].coreIndex, 1);
  EXPECT_EQ(bridge.pending(), 0u);
}

// A late reply or monitor text that carries the event marker is the
// console's, and the waiting breakpoint entry is still fetched: before the
// next request when the bytes waited, after the reply when they came ahead of it.
TEST_F(ChannelTest, EventMarkerInBytesThatBelongToNoReplyPollsTheLog) {
  std::string console;
  channel.SetConsoleSink([&](std::string_view bytes) { console += bytes; });
  // These two stay scripted for the whole test, because the log is polled more than once; the GL
  // replies are set anew for each exchange.
  bridge.OnEveryWrite("RB \r", CountHeader("RB \r", 0) + EndByte(false));
  bridge.OnEveryWrite("@020004RB \r", CountHeader("RB \r", 0) + EndByte(false));
  const std::string length = "GL 000123\r";
  const std::string late = "KP 000123\r\nOK\r\n" + EndByte(true);

  // These bytes are on the line before GL is written. They are handed to the console and the log
  // is polled first, so both RB requests come ahead of GL in the record.
  bridge.Arrive(late);
  bridge.OnWrite(length, test::GetLengthReply(length, 600));
  EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0x123), 600u);
  EXPECT_THAT(bridge.writes(), ElementsAre("RB \r", "@020004RB \r", length));
  EXPECT_EQ(console, late);

  bridge.ClearRecord();
  console.clear();
  // This time the old bytes arrive in front of the GL reply. The exchange skips to its own echo,
  // passes what stood before it to the console and only remembers the marker; no RB goes out until
  // the caller asks.
  bridge.OnWrite(length, late + test::GetLengthReply(length, 700));
  EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0x123), 700u);
  EXPECT_EQ(console, late);
  // The first call fetches the log and uses up the remembered marker, so the second finds nothing
  // to do and sends nothing.
  EXPECT_TRUE(channel.PollBreakpointLogIfMarked());
  EXPECT_FALSE(channel.PollBreakpointLogIfMarked()) << "one poll per marker";
  EXPECT_THAT(bridge.writes(), ElementsAre(length, "RB \r", "@020004RB \r"));

  // The console takes text up to a zero byte: a marker behind one, waiting
  // or ahead of a reply, is no marker the console would act on either.
  const std::string afterZero = std::string("noise\0", 6) + EndByte(true);
  bridge.ClearRecord();
  bridge.Arrive(afterZero);
  bridge.OnWrite(length, afterZero + test::GetLengthReply(length, 800));
  EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0x123), 800u);
  EXPECT_FALSE(channel.PollBreakpointLogIfMarked());
  EXPECT_THAT(bridge.writes(), ElementsAre(length)) << "no poll before the request nor after it";
}

TEST_F(ChannelTest, BreakpointLogWithoutCoresSendsNothing) {
  // The list has an entry but no core to ask. The cores begin at index 1, as the coreIndex of 1
  // for the first polled core shows above.
  link.SetCoreList({"Cores"});
  channel.PollBreakpointLog();
  EXPECT_TRUE(bridge.writes().empty());
}

TEST_F(ChannelTest, WriteObjectDataPhaseAndErrorCodes) {
  // FF and 00 are in the data on purpose: the binary form has to send them as they are, and a zero
  // byte must not end the write early.
  const uint8_t data[3] = {0x0A, 0xFF, 0x00};
  const std::string text = "WO 000123 00000008 3\r";
  const std::string binary = "WO R000123 00000008 3\r";
  const std::string routedText = "@02" + Hex(text.size(), 4) + text;
  const std::string routedBinary = "@02" + Hex(binary.size(), 4) + binary;

  // Text form, routed: the data text goes behind its own route header.
  bridge.OnWrite(routedText, text + "\nOK");
  // Three bytes make nine characters of text, a space and two digits each, so the header says
  // 0009. The binary phase below counts raw bytes and says 0003.
  bridge.OnWrite("@020009 0A FF 00", "\r\n" + EndByte(false));
  const LinkStatus written = channel.WriteObject(Route::ToCore("02"), 0x123, 8, 3, data);
  EXPECT_TRUE(written);
  EXPECT_EQ(TransferErrorCode(written), 0);
  EXPECT_THAT(bridge.writes(), ElementsAre(routedText, "@020009 0A FF 00"));

  // Binary form, routed: header on its own, then the raw bytes.
  bridge.ClearRecord();
  link.SetBinaryMode(true);
  bridge.OnWrite(routedBinary, binary + "\nOK");
  // The explicit length of 3 matters: built from the literal alone, the string would stop at the
  // zero byte and the scripted write would not match.
  bridge.OnWrite(std::string("\x0A\xFF\x00", 3), "\r\n" + EndByte(false));
  EXPECT_TRUE(channel.WriteObject(Route::ToCore("02"), 0x123, 8, 3, data));
  EXPECT_THAT(bridge.writes(), ElementsAre(routedBinary, "@020003", std::string("\x0A\xFF\x00", 3)));

  // No acknowledgement: 2. No echo: 1, and no data is sent.
  bridge.ClearRecord();
  // Only the request is answered here. The data goes out, nothing comes back for it, and the read
  // of the acknowledgement runs into its timeout.
  bridge.OnWrite(binary, binary + "\nOK");
  const LinkStatus unacknowledged = channel.WriteObject(Route::Attached(), 0x123, 8, 3, data);
  ASSERT_FALSE(unacknowledged);
  EXPECT_EQ(TransferErrorCode(unacknowledged), 2);
  EXPECT_EQ(unacknowledged.error().kind(), LinkFailure::Timeout);
  bridge.ClearRecord();
  const LinkStatus unechoed = channel.WriteObject(Route::Attached(), 0x123, 8, 3, data);
  ASSERT_FALSE(unechoed);
  EXPECT_EQ(TransferErrorCode(unechoed), 1);
  // Without the echo and OK the target has not agreed to take data, so the request must stay the
  // only write. Data sent anyway could be read as a command.
  EXPECT_EQ(bridge.writes().size(), 1u);

  // WB has no error code of its own.
  const LinkStatus block = channel.WriteBlock(Route::Attached(), 0x123, 8, 3, data);
  ASSERT_FALSE(block);
  // A code of 0 therefore does not prove that a WB succeeded. The status itself has to be tested,
  // and the code is of use only for telling the failures of WO apart.
  EXPECT_EQ(TransferErrorCode(block), 0);
}

TEST_F(ChannelTest, AcknowledgementWithEventMarkerPolls) {
  const uint8_t data[1] = {7};
  const std::string request = "WB 000123 00000000 1\r";
  bridge.OnWrite(request, request + "\nOK");
  bridge.OnWrite(" 07", "\r\n" + EndByte(true));
  EXPECT_TRUE(channel.WriteBlock(Route::Attached(), 0x123, 0, 1, data));
  // Neither RB request has a scripted reply, yet WriteBlock succeeds and core 02 is still asked
  // after the first poll fails. The outcome of the polls does not change that of the write.
  EXPECT_EQ(bridge.writes().back(), "@020004RB \r");
}

TEST_F(ChannelTest, ListsWithLengthHeaders) {
  // The count of CL includes the end byte: three ids and two line breaks make 10 characters, so
  // the header says 11.
  bridge.OnWrite("CL \r", CountHeader("CL \r", 11) + "01\r\n02\r\n03" + EndByte(false));
  EXPECT_THAT(*channel.ListCores(), ElementsAre("01", "02", "03"));

  bridge.OnWrite("GC \r", CountHeader("GC \r", 0) + EndByte(false));
  EXPECT_TRUE(channel.ListFiles(Route::Attached())->empty());
  // GC counts its text without the end byte, so a count of 0 still leads to a read of 1. The same
  // header value thus means one byte more for GC than for CL, and the two cannot share their
  // arithmetic unchanged.
  EXPECT_THAT(bridge.readCounts(), ElementsAre(23, 11, 23, 1));

  bridge.OnWrite("GC \r", CountHeader("GC \r", 9) + "a.bin\r\nb " + EndByte(false));
  // The last name needs no line break after it, and its trailing space is kept as part of the
  // name.
  EXPECT_THAT(*channel.ListFiles(Route::Attached()), ElementsAre("a.bin", "b "));

  // A short second read leaves the caller's list as it was.
  bridge.OnWrite("CL \r", CountHeader("CL \r", 11) + "01\r\n02");
  EXPECT_FALSE(channel.ListCores().has_value());
}

TEST_F(ChannelTest, ProcessListRecordsUntilZeroLength) {
  const std::string first = "shell 1F    0000000000000123";
  const std::string second = "idle 20 0000000000000000";
  bridge.OnWrite("PL \r", "PL \r\n" + Hex(first.size(), 16) + first + Hex(second.size(), 16) + second +
                              Hex(0, 16) + "\r\n" + EndByte(false));
  std::vector<std::string> records;
  EXPECT_TRUE(channel.ListProcesses(Route::Attached(), [&](std::string_view r) { records.emplace_back(r); }));
  EXPECT_THAT(records, ElementsAre(first, second));
  // The first read takes the echo and the first length, 5 + 16 = 21. Each record is then read by
  // its exact length and followed by a read of the next 16 digits. A length of zero ends the list,
  // leaving CR LF and the end byte, 3 bytes.
  EXPECT_THAT(bridge.readCounts(), ElementsAre(21, first.size(), 16, second.size(), 16, 3));

  bridge.ClearRecord();
  bridge.OnWrite("PL \r", "PL \r\n" + Hex(0, 16) + "\r\n" + EndByte(false));
  records.clear();
  EXPECT_TRUE(channel.ListProcesses(Route::Attached(), [&](std::string_view r) { records.emplace_back(r); }));
  EXPECT_TRUE(records.empty());
  EXPECT_THAT(bridge.readCounts(), ElementsAre(21, 3));
}

// A list's count must land on the reply's last byte: a count that does not
// belongs to no list of this reply, and gives no list rather than a wrong one.
TEST_F(ChannelTest, ListCountsThatMissTheEndByteFail) {
  std::vector<BreakpointEntry> entries;
  link.SetBreakpointReceiver([&](const BreakpointEntry& e) { entries.push_back(e); });
  bridge.OnWrite("CL \r", CountHeader("CL \r", 6) + "01\r\n02" + EndByte(false));
  // The text is 6 characters and the count should be 7 with the end byte. A read of 6 stops on the
  // digit 2, which is no end byte, and the whole list is refused.
  EXPECT_FALSE(channel.ListCores().has_value());
  bridge.OnWrite("GC \r", CountHeader("GC \r", 8) + "a.bin\r\nb " + EndByte(false));
  // GC reads its count and one more: 8 + 1 = 9 bytes end on the space after b, one short of the
  // end byte.
  EXPECT_FALSE(channel.ListFiles(Route::Attached()).has_value());
  bridge.OnWrite("RB \r",
                 CountHeader("RB \r", 1) + "0000004000000123\r\n0000008000000124\r\n" + EndByte(false));
  bridge.OnWrite("@020004RB \r", CountHeader("RB \r", 0) + EndByte(false));
  EXPECT_FALSE(channel.PollBreakpointLog());
  // One entry gives a read of 1 * 18 + 1 = 19 bytes, whose last is the first digit of the second
  // entry. The first entry is complete and still is not handed out, because the end byte is
  // checked before anything is delivered.
  EXPECT_TRUE(entries.empty());
}

// A header that claims more than the exchange buffer holds must fail without
// a read of that size, an allocation of it or a crash.
TEST_F(ChannelTest, HugeCountsInHeadersAreRefused) {
  // A value this near the top of 64 bits no longer fits once multiplied by the 18 characters of an
  // RB entry, so a limit tested only after the multiplication could be misled by wrapping.
  const uint64_t huge = 0xFFFFFFFFFFFFFFF0ull;
  bridge.OnWrite("CL \r", CountHeader("CL \r", huge));
  EXPECT_FALSE(channel.ListCores().has_value());
  bridge.OnWrite("GC \r", CountHeader("GC \r", kExchangeBufferSize));
  EXPECT_FALSE(channel.ListFiles(Route::Attached()).has_value());
  bridge.OnWrite("PL \r", "PL \r\n" + Hex(huge, 16));
  int records = 0;
  channel.ListProcesses(Route::Attached(), [&](std::string_view) { ++records; });
  EXPECT_EQ(records, 0);
  bridge.OnWrite("RB \r", CountHeader("RB \r", huge));
  bridge.OnWrite("@020004RB \r", CountHeader("RB \r", 1 << 20));
  channel.PollBreakpointLog();
  // This looks at the sizes asked for, not at the results: a refused count must not have reached
  // the bridge as a read first.
  for (size_t count : bridge.readCounts()) EXPECT_LT(count, kExchangeBufferSize);
}

TEST_F(ChannelTest, ObjectLengthAndStatusFields) {
  bridge.OnWrite("GL 000123\r", test::GetLengthReply("GL 000123\r", 600));
  EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0x123), 600u);
  bridge.OnWrite("GL 000124\r", "GL 000124\r\n    12x45678\r\n" + EndByte(false));
  // The reply is complete and well placed, only its field holds an x. That gives a successful
  // result of 0, so callers cannot tell it from an object of length 0; the short reply below is a
  // failure instead.
  EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0x124), 0u) << "not a number reads as 0";
  bridge.OnWrite("GL 000125\r", "GL 000125\r\n   12");
  EXPECT_FALSE(channel.GetObjectLength(Route::Attached(), 0x125)) << "a short reply is no length at all";

  bridge.OnWrite("GS 0\r", "GS 0\r\nCore 01 running\r\n" + EndByte(false));
  EXPECT_EQ(*channel.GetStatus(Route::Attached()), "Core 01 running\r\n");

  bridge.OnWrite("GP \r", "GP \r\n0000000100000002 FEDCBA9876543210\r\n" + EndByte(false));
  const auto counters = channel.GetPerformance(Route::Attached());
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->first, 0x0000000100000002ull);
  EXPECT_EQ(counters->second, 0xFEDCBA9876543210ull);

  bridge.OnWrite("CO 64 01 0002 \r", "CO 64 01 0002 \r\n00 0000000000000456\r\n" + EndByte(false));
  // The selector is taken from the 16 digits after the status field 00 and its space, in the line
  // behind the echo.
  EXPECT_EQ(channel.CreateObject(Route::Attached(), 64, 1, 2), 0x456u);
}

// A reply whose first LF leaves no room for the selector after it is no
// created object, whatever bytes surround the LF.
// The status text has no length: the read ends once the last byte that came
// is an end byte and the line stayed quiet after it, never on an end byte
// that the text itself holds, and a text without one waits as long as ever.
TEST_F(ChannelTest, StatusReadEndsOnAnEndByteOnceTheLineStaysQuiet) {
  const std::string echo = "GS 0\r\n";
  // The read is limited to 512 bytes. The echo takes 6 and the last byte is kept out of the text,
  // which leaves 512 - 6 - 1 = 505 characters.
  const std::string limitText(512 - echo.size() - 1, 'x');
  struct Case {
    const char* name;
    std::string first;  // arrives at once
    int64_t pauseMs;    // then the rest after this pause
    std::string rest;
    std::optional<std::string> text;  // nullopt: the read fails
    int64_t tookMs;                   // on the bridge's clock
  };
  // An end byte is believed only after kEndByteQuietMs of silence. In the third case the rest
  // comes 5 ms before that gap is over, so the wait starts again from the new last byte and the
  // total is twice the gap less 5. With the limit filled there is nothing more to read, so that
  // case takes no time and drops its last byte even though it is an ordinary x.
  const Case cases[] = {
      {"whole", echo + "Core 01 up\r\n" + EndByte(false), 0, "", "Core 01 up\r\n", kEndByteQuietMs},
      {"event marker", echo + "Core 01 up" + EndByte(true), 0, "", "Core 01 up", kEndByteQuietMs},
      {"an end byte in the text, the rest within the gap", echo + "A" + EndByte(false), kEndByteQuietMs - 5,
       "B" + EndByte(true) + "C" + EndByte(false), "A" + EndByte(false) + "B" + EndByte(true) + "C",
       2 * kEndByteQuietMs - 5},
      {"a pause without an end byte", echo + "AB", 150, "C" + EndByte(false), "ABC", 150 + kEndByteQuietMs},
      {"the reply comes late within the timeout", "", 190, echo + "A" + EndByte(false), "A",
       190 + kEndByteQuietMs},
      {"no end byte", echo + "XY", 0, "", std::nullopt, kReadTimeoutMs},
      {"the rest after the timeout", echo + "XY", kReadTimeoutMs + 1, EndByte(false), std::nullopt,
       kReadTimeoutMs},
      {"the limit filled", echo + limitText + "x", 0, "", limitText, 0},
  };
  std::string console;
  channel.SetConsoleSink([&console](std::string_view bytes) { console += bytes; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.OnWrite("GS 0\r", c.first);
    if (!c.rest.empty()) bridge.ArriveAfterMs(c.pauseMs, c.rest);
    // Time is taken from the bridge's own clock, which allows exact comparison with the expected
    // milliseconds.
    const int64_t startMs = bridge.nowMs();
    std::string cut;
    const auto status = channel.GetStatus(Route::Attached(), &cut);
    EXPECT_EQ(bridge.nowMs() - startMs, c.tookMs);
    ASSERT_EQ(status.ok(), c.text.has_value()) << (status ? "" : status.error().Describe());
    if (c.text) {
      EXPECT_EQ(*status, *c.text);
    } else {
      // On failure the text received so far is handed back through the second argument, with the
      // echo already removed.
      EXPECT_EQ(cut, "XY");
    }
    // However the status read ended, the bridge must be back at its normal timeout, or later
    // exchanges would give up after the wrong time.
    EXPECT_EQ(bridge.readTimeoutMs(), kReadTimeoutMs);
    // What came after the timeout is the console's, not the next reply's.
    console.clear();
    bridge.OnWrite("GS 0\r", echo + "next" + EndByte(false));
    EXPECT_EQ(channel.GetStatus(Route::Attached()).value_or("failed"), "next");
    // Only one case has a pause beyond the timeout, so only there does the console receive the
    // late rest; in the others it stays empty.
    EXPECT_EQ(console, c.pauseMs > kReadTimeoutMs ? c.rest : "");
  }
}

TEST_F(ChannelTest, CreateObjectReplyWithoutRoomForTheSelectorFails) {
  const std::string request = "CO 100 01 0002 \r";
  struct Case {
    const char* name;
    std::string reply;  // L + 23 bytes
  } cases[] = {
      {"LF among the last three bytes", std::string(36, 'x') + "\n00"},
      {"LF as the last byte", std::string(38, 'x') + "\n"},
      {"no LF at all", std::string(39, 'x')},
  };
  for (const auto& c : cases) {
    // The read expects the request plus 23 bytes, here 16 + 23 = 39. Replies of exactly that size
    // make sure the failure comes from the place of the LF and not from a timeout.
    ASSERT_EQ(c.reply.size(), request.size() + 23) << c.name;
    bridge.OnWrite(request, c.reply);
    // Starts out as a different failure than the one expected, so a call that did not assign its
    // result could not pass the check for NoAnchor.
    LinkResult<uint32_t> created = LinkError::DeviceNotOpen();
    EXPECT_NO_THROW(created = channel.CreateObject(Route::Attached(), 100, 1, 2)) << c.name;
    ASSERT_FALSE(created) << c.name;
    EXPECT_EQ(created.error().kind(), LinkFailure::NoAnchor) << c.name;
  }
}

// Monitors answer RP, SP, KP, CP and DO with four or five status characters;
// either way the whole reply is read, its last byte is the one checked for
// the event marker, and the next exchange starts on its own echo.
TEST_F(ChannelTest, StatusRepliesOfFourOrFiveCharactersLeaveNothingBehind) {
  std::vector<BreakpointEntry> entries;
  link.SetBreakpointReceiver([&](const BreakpointEntry& e) { entries.push_back(e); });
  bridge.OnEveryWrite("@020004RB \r", CountHeader("RB \r", 0) + EndByte(false));
  const std::string logged = CountHeader("RB \r", 1) +
                             "00000040"
                             "00000123\r\n" +
                             EndByte(false);
  // With four characters the reply is 10 + 1 + 4 + 1 = 16 bytes and one read takes it all. With
  // five, that read ends on the LF and the end byte is still to come, so one more byte has to be
  // read before looking for the marker.
  for (const std::string status : {"OK\r\n", "OK \r\n"}) {
    for (bool event : {false, true}) {
      SCOPED_TRACE(std::to_string(status.size()) + " characters, event " + std::to_string(event));
      entries.clear();
      bridge.ClearRecord();
      const std::string request = "KP 000123\r";
      bridge.OnWrite(request, request + "\n" + status + EndByte(event));
      if (event) bridge.OnWrite("RB \r", logged);
      bridge.OnWrite("GL 000123\r", test::GetLengthReply("GL 000123\r", 600));
      EXPECT_TRUE(channel.ProcessCommand(Route::Attached(), "KP", 0x123));
      EXPECT_EQ(entries.size(), event ? 1u : 0u);
      // GL follows directly to show that the longer reply left nothing on the line that could
      // shift the next one.
      EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0x123), 600u);
      EXPECT_EQ(bridge.pending(), 0u);
    }
  }
  // A fifth character with nothing after it ends the reply at the read's timeout.
  bridge.ClearRecord();
  bridge.OnWrite("DO 000123\r", "DO 000123\r\nOK \r\n");
  EXPECT_TRUE(channel.DeleteObject(Route::Attached(), 0x123));
  // The second read, of 1 byte, gets nothing. That does not turn the deletion into a failure, as
  // the status itself had arrived.
  EXPECT_THAT(bridge.readCounts(), ::testing::ElementsAre(16, 1));
}

// Only two-hex-digit lines name cores, each once and at most 255 of them:
// every listed core costs an exchange on each breakpoint poll.
TEST_F(ChannelTest, CoreListKeepsOnlyDistinctCoreIds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
  } cases[] = {
      {"ids among other lines",
       "01\r\n\r\n02\r\nxyz\r\n02\r\n0a\r\n1\r\n003\r\n 04\r\n0A\r\nfF",
       {"01", "02", "0a", "fF"}},
      {"line breaks only", std::string(100000, '\n'), {}},
  };
  for (const auto& c : cases) {
    bridge.OnWrite("CL \r", CountHeader("CL \r", c.text.size() + 1) + c.text + EndByte(false));
    const auto cores = channel.ListCores();
    ASSERT_TRUE(cores) << c.name;
    EXPECT_EQ(*cores, c.ids) << c.name;
  }

  std::string every;
  // All 256 two-digit values are offered, 00 to FF. The limit of 255 leaves out just the last one,
  // so the list ends with FE.
  for (int id = 0; id < 256; ++id) every += Hex(id, 2) + "\r\n";
  bridge.OnWrite("CL \r", CountHeader("CL \r", every.size() + 1) + every + EndByte(false));
  const auto cores = channel.ListCores();
  ASSERT_TRUE(cores);
  ASSERT_EQ(cores->size(), kMaxCores);
  EXPECT_EQ(cores->front(), "00");
  EXPECT_EQ(cores->back(), "FE");
}

// A process list holds at most as many records as the process table; a
// target that sends more gives a failed list of the first records, and so
// does a list cut short or closed by other bytes.
TEST_F(ChannelTest, ProcessListPastTheProcessTableFails) {
  const std::string record = "p 1F    0000000000000123";
  auto list = [&](size_t records) {
    std::string reply = "PL \r\n";
    for (size_t i = 0; i < records; ++i) reply += Hex(record.size(), 16) + record;
    return reply + Hex(0, 16) + "\r\n" + EndByte(false);
  };
  size_t handedOut = 0;
  auto count = [&](std::string_view) { ++handedOut; };

  // Exactly the limit is still a valid list: the closing zero length is accepted after the last
  // permitted record.
  bridge.OnWrite("PL \r", list(kMaxProcessListRecords));
  EXPECT_TRUE(channel.ListProcesses(Route::Attached(), count));
  EXPECT_EQ(handedOut, kMaxProcessListRecords);

  handedOut = 0;
  bridge.OnWrite("PL \r", list(kMaxProcessListRecords + 1));
  const LinkStatus tooLong = channel.ListProcesses(Route::Attached(), count);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().kind(), LinkFailure::TooManyRecords);
  EXPECT_EQ(tooLong.error().Describe(), "list refused: more than 65535 records");
  // Records are handed out while the list is being read, so a caller has them before the outcome
  // is known and must check the status before relying on them as a full list.
  EXPECT_EQ(handedOut, kMaxProcessListRecords) << "the records before the limit are handed out";

  std::vector<std::string> records;
  auto keep = [&](std::string_view r) { records.emplace_back(r); };
  const std::string twoRecords =
      "PL \r\n" + Hex(record.size(), 16) + record + Hex(record.size(), 16) + record;
  // Both records and the closing zero length are in order here; only the X in place of the end
  // byte makes the list fail, after two records were delivered.
  bridge.OnWrite("PL \r", twoRecords + Hex(0, 16) + "\r\nX");
  EXPECT_FALSE(channel.ListProcesses(Route::Attached(), keep)) << "other closing bytes";
  EXPECT_EQ(records.size(), 2u);
  records.clear();
  // Cutting 3 characters leaves the second record shorter than its announced 24, so it is not
  // handed out in part and the count stays at 1.
  bridge.OnWrite("PL \r", twoRecords.substr(0, twoRecords.size() - 3));
  EXPECT_FALSE(channel.ListProcesses(Route::Attached(), keep)) << "cut in the second record";
  EXPECT_EQ(records.size(), 1u);
}

// A routed data phase carries its length in four hex digits: a text-form
// write whose data text would be longer goes out in pieces that fit, each a
// write of its own at the next offset. Unrouted and binary writes stay whole.
TEST_F(ChannelTest, LongRoutedTextWritesGoOutInPiecesThatFitTheirHeader) {
  const auto data = test::Pattern(32768);
  for (const char* letters : {"WO", "WB"}) {
    SCOPED_TRACE(letters);
    bridge.ClearRecord();
    std::vector<std::string> expected;
    // Four hex digits reach 65535, and at three characters a byte that is exactly 21845 bytes. The
    // remaining 32768 - 21845 = 10923 go into a second write, whose offset is advanced by the size
    // of the first.
    for (const auto& [offset, count] : {std::pair<uint32_t, uint16_t>{0x10, 21845}, {0x10 + 21845, 10923}}) {
      const std::string request =
          std::string(letters) + " 000123 " + Hex(offset, 8) + " " + Dec(count) + "\r";
      std::string text;
      // Offsets on the target start at 0x10 while the data starts at index 0, so the start offset
      // is taken off again to find the byte.
      for (uint16_t i = 0; i < count; ++i) text += " " + Hex(data[offset - 0x10 + i], 2);
      const std::string phase = "@02" + Hex(text.size(), 4) + text;
      ASSERT_EQ(phase.size(), 3u + 4u + 3u * count);
      bridge.OnWrite(Route::ToCore("02").Wrap(request), request + "\nOK");
      bridge.OnWrite(phase, "\r\n" + EndByte(false));
      expected.push_back(Route::ToCore("02").Wrap(request));
      expected.push_back(phase);
    }
    const LinkStatus written = std::string(letters) == "WO"
                                   ? channel.WriteObject(Route::ToCore("02"), 0x123, 0x10, 32768, data.data())
                                   : channel.WriteBlock(Route::ToCore("02"), 0x123, 0x10, 32768, data.data());
    EXPECT_TRUE(written);
    EXPECT_EQ(bridge.writes(), expected);
  }

  // A failed piece ends the write with its error code.
  bridge.ClearRecord();
  const LinkStatus unechoed = channel.WriteObject(Route::ToCore("02"), 0x123, 0, 32768, data.data());
  ASSERT_FALSE(unechoed);
  EXPECT_EQ(TransferErrorCode(unechoed), 1);
  // The first piece gets no echo, so neither its data nor the second piece may follow; going on
  // would leave a gap in the object.
  EXPECT_EQ(bridge.writes().size(), 1u);

  // Unrouted, the text goes out whole.
  bridge.ClearRecord();
  channel.WriteObject(Route::Attached(), 0x123, 0, 32768, data.data());
  EXPECT_EQ(bridge.writes().front(), "WO 000123 00000000 32768\r");
}

TEST_F(ChannelTest, DeleteFileWaitsForItsEndByte) {
  const std::string request = "DF a.bin\r";
  // The wait looks for the echo without its CR. The line break after it therefore counts as part
  // of the monitor's message and shows up in the console text.
  const std::string echo = request.substr(0, request.size() - 1);
  std::string console;
  channel.SetConsoleSink([&](std::string_view bytes) { console += bytes; });
  bridge.OnWrite(request, echo + "\r\nDeleted" + EndByte(false));
  EXPECT_TRUE(channel.DeleteFile(Route::Attached(), "a.bin"));
  EXPECT_EQ(bridge.pending(), 0u);
  EXPECT_EQ(bridge.writes(), std::vector<std::string>{request}) << "a plain end byte polls nothing";
  EXPECT_EQ(console, "\r\nDeleted") << "the monitor's message is the console's";

  // The event marker ends the wait too, and the breakpoint log is polled.
  bridge.ClearRecord();
  bridge.OnWrite(request, echo + "\r\nDeleted" + EndByte(true));
  EXPECT_TRUE(channel.DeleteFile(Route::Attached(), "a.bin"));
  ASSERT_GE(bridge.writes().size(), 2u);
  EXPECT_EQ(bridge.writes()[1], "RB \r");

  // A slow flash erase: silent reads count towards the limit but do not end the wait.
  struct Case {
    const char* name;
    int silentReads;
    bool ended;
  } cases[] = {{"end byte after 60 silent reads", 60, true}, {"end byte after the 100th read", 100, false}};
  // One read takes the echo, then at most 100 more wait for the end byte. After 60 silent reads
  // the 61st succeeds, 62 in all. After 100 silent reads the limit is used up, so the end byte
  // comes too late and the count stops at 101.
  for (const auto& c : cases) {
    bridge.ClearRecord();
    bridge.OnWrite(request, echo);
    bridge.ArriveAfterTimeouts(c.silentReads, EndByte(false));
    EXPECT_EQ(static_cast<bool>(channel.DeleteFile(Route::Attached(), "a.bin")), c.ended) << c.name;
    EXPECT_EQ(bridge.readCounts().size(), 1u + std::min(c.silentReads + 1, 100)) << c.name;
    while (bridge.pending()) channel.Receive(bridge.pending());
  }
}

TEST_F(ChannelTest, FlashPausesAreAskedOfTheClock) {
  channel.SaveToFlash(Route::Attached(), 0x123, "a.bin");
  channel.EraseFlash(Route::Attached(), "X");
  // This is the sum for both commands, collected by the fixture instead of being slept, so it must
  // change along with either pause.
  EXPECT_EQ(pausedMs, 1000);
}

TEST_F(ChannelTest, NoDeviceFailsEveryCommand) {
  link.LoseDevice();
  uint8_t out[4];
  EXPECT_FALSE(channel.ReadObject(Route::Attached(), 1, 0, 4, out));
  EXPECT_FALSE(channel.GetObjectLength(Route::Attached(), 1));
  EXPECT_FALSE(channel.ListCores().has_value());
  // The missing device is noticed before anything is sent, so not even the first request reaches
  // the bridge.
  EXPECT_TRUE(bridge.writes().empty());
}

// Each kind of failure names its reason, with the counts a reader of the
// status bar needs to tell a slow target from a wrong one.
struct ScriptedLink {
  // The members are declared in the order they depend on each other: the bridge outlives the link
  // that uses it, and the channel is built on a finished link. The body then opens the bridge
  // before giving it to the link.
  ScriptedLink() {
    bridge.Open("SCRIPT1");
    link.UseOpenBridge(bridge);
  }
  ScriptBridge bridge;
  TargetLink link;
  Channel channel{link};
};

TEST(ChannelFailureTest, FailuresSayWhy) {
  const std::string request = "RO 000123 00000000 16\r";
  const std::string full = TextDumpReply(request, test::Pattern(16));
  struct Case {
    const char* name;
    std::function<LinkError(ScriptedLink&)> fail;
    LinkFailure kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"short RO reply",
       [&](ScriptedLink& t) {
         // Twelve bytes are not even the whole echo, but the shortfall is reported as a timeout
         // and not as a missing anchor.
         t.bridge.OnWrite(request, full.substr(0, 12));
         uint8_t out[16];
         return t.channel.ReadObject(Route::Attached(), 0x123, 0, 16, out).error();
       },
       LinkFailure::Timeout, "read failed: 12 of " + std::to_string(full.size()) + " bytes in 200 ms"},
      {"RO reply of full length without its echo",
       [&](ScriptedLink& t) {
         t.bridge.OnWrite(request, std::string(full.size(), 'x'));
         uint8_t out[16];
         return t.channel.ReadObject(Route::Attached(), 0x123, 0, 16, out).error();
       },
       LinkFailure::NoAnchor, "reply without its anchor"},
      {"DF reply without its end byte",
       [](ScriptedLink& t) {
         // After the echo, two line break characters and 100 dots stand before the end byte. The
         // wait takes one byte a read and stops at 100, so it gives up although the end byte is
         // already on the line.
         t.bridge.OnWrite("DF a\r", "DF a\r\n" + std::string(100, '.') + EndByte(false));
         return t.channel.DeleteFile(Route::Attached(), "a").error();
       },
       LinkFailure::NoAnchor, "reply without its anchor"},
      {"list header announcing more than the buffer",
       [](ScriptedLink& t) {
         // GC adds the end byte to the announced 200000, which is why the message speaks of
         // 200001. Receive, in the next case, reports the number it was given.
         t.bridge.OnWrite("GC \r", CountHeader("GC \r", 200000));
         return t.channel.ListFiles(Route::Attached()).error();
       },
       LinkFailure::CountRefused, "count refused: 200001 bytes"},
      {"receive larger than the buffer", [](ScriptedLink& t) { return t.channel.Receive(200000).error(); },
       LinkFailure::CountRefused, "count refused: 200000 bytes"},
      {"no device",
       [](ScriptedLink& t) {
         t.link.LoseDevice();
         return t.channel.GetObjectLength(Route::Attached(), 1).error();
       },
       LinkFailure::DeviceNotOpen, "device not open"},
      {"console key without a device",
       [](ScriptedLink& t) {
         t.link.LoseDevice();
         return t.channel.KeyPress('\r').error();
       },
       LinkFailure::DeviceNotOpen, "device not open"},
  };
  for (const auto& c : cases) {
    // Each case gets a new bridge and link, because some take the device away and others leave
    // unread bytes behind.
    ScriptedLink fresh;
    const LinkError error = c.fail(fresh);
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_EQ(error.Describe(), c.text) << c.name;
  }
}

TEST_F(ChannelTest, TimeoutCountsWhatArrivedOfWhatWasOwed) {
  bridge.OnWrite("GL 000123\r", "GL 000123\r\n   12");
  const auto length = channel.GetObjectLength(Route::Attached(), 0x123);
  ASSERT_FALSE(length);
  // The 16 bytes are the echo with its LF, 11, and five characters of the length field. The 26 are
  // the full GL reply for a ten-character request, so the echo is counted on both sides.
  EXPECT_EQ(length.error().received(), 16u);
  EXPECT_EQ(length.error().expected(), 26u);
  EXPECT_EQ(length.error().waitedMs(), kReadTimeoutMs);
}

TEST(LinkErrorTest, CancelledSaysSo) {
  // A LinkError converts to a failed LinkStatus by itself, which lets a function simply return the
  // error.
  const LinkStatus status = LinkError::Cancelled();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), LinkFailure::Cancelled);
  EXPECT_EQ(status.error().Describe(), "cancelled");
}

}  // namespace
}  // namespace veltrane
