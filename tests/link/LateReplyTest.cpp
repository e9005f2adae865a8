// The same request sent to one core after another, when the first core's
// reply comes after its read timed out. The echo carries no route, so that
// late reply looks exactly like the next core's: it must go to the console,
// never be taken for the next core's reply.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Replies.h"
#include "ScriptedLink.h"
#include "link/Channel.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

using test::EndByte;

class LateReplyTest : public test::ScriptedLinkTest {
 protected:
  LateReplyTest() {
    link.SetCoreList({"Cores", "01", "02", "03"});
    channel.SetConsoleSink([this](std::string_view bytes) { console += bytes; });
  }
  std::string console;
};

std::string HexText(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) text += Hex(b, 2);
  return text;
}

std::string GetPerformanceReply(uint64_t first, uint64_t second) {
  return "GP \r\n" + Hex(first, 16) + " " + Hex(second, 16) + "\r\n" + EndByte(false);
}

// The system register block has the same selector on every core.
constexpr uint32_t kSysRegs = 0x03;

TEST_F(LateReplyTest, ALateReplyOfOneCoreIsNeverTakenForTheNextCoresReplyToTheSameRequest) {
  struct Case {
    const char* name;
    bool binary;
    std::string request;
    std::string reply02, reply03;
    std::string value03;  // what core 03's run must give
    std::function<std::string(Channel&, const Route&)> run;
  };
  const std::vector<uint8_t> regs02 = test::Pattern(16, 0x20), regs03 = test::Pattern(16, 0x30);
  auto readRegs = [](Channel& c, const Route& route) -> std::string {
    std::vector<uint8_t> out(16);
    if (!c.ReadObject(route, kSysRegs, 0, 16, out.data())) return "failed";
    return HexText(out);
  };
  const std::string ro = ObjectRequest(kSysRegs, 0, 16);
  const std::string roBinary = "RO R000003 00000000 16\r";
  const std::vector<Case> cases = {
      {"GP", false, "GP \r", GetPerformanceReply(0x222, 0x2222), GetPerformanceReply(0x333, 0x3333),
       Hex(0x333, 16) + " " + Hex(0x3333, 16),
       [](Channel& c, const Route& route) -> std::string {
         const auto counters = c.GetPerformance(route);
         if (!counters) return "failed";
         return Hex(counters->first, 16) + " " + Hex(counters->second, 16);
       }},
      {"GS, whose read ends on its end byte", false, "GS 0\r", "GS 0\r\nCore 02" + EndByte(false),
       "GS 0\r\nCore 03" + EndByte(false), "Core 03",
       [](Channel& c, const Route& route) { return c.GetStatus(route).value_or("failed"); }},
      {"RO of the system registers", false, ro, test::TextDumpReply(ro, regs02),
       test::TextDumpReply(ro, regs03), HexText(regs03), readRegs},
      {"RO of the system registers, binary", true, roBinary, test::BinaryDumpReply(roBinary, regs02),
       test::BinaryDumpReply(roBinary, regs03), HexText(regs03), readRegs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (bridge.pending() > 0) channel.Receive(bridge.pending());  // what an earlier case left
    bridge.ClearRecord();
    console.clear();
    link.SetBinaryMode(c.binary);
    const Route core02 = Route::ToCore("02"), core03 = Route::ToCore("03");
    bridge.OnWriteLate(core02.Wrap(c.request), c.reply02);
    bridge.OnWrite(core03.Wrap(c.request), c.reply03);

    EXPECT_EQ(c.run(channel, core02), "failed") << "core 02's reply came after its timeout";
    EXPECT_EQ(c.run(channel, core03), c.value03) << "core 03 must get its own reply, not core 02's";
    EXPECT_EQ(console, c.reply02) << "the late reply is the console's";
    EXPECT_EQ(bridge.pending(), 0u);
  }
}

// A snapshot's save or comparison reads through a channel of its own on the
// window's bridge: settled first, the window's channel leaves it no late
// reply to take for its own.
TEST_F(LateReplyTest, ASettledChannelLeavesAnotherChannelOnItsBridgeNoLateReply) {
  const std::string gp = "GP \r";
  const Route core02 = Route::ToCore("02"), core03 = Route::ToCore("03");
  bridge.OnWriteLate(core02.Wrap(gp), GetPerformanceReply(0x222, 0x2222));
  bridge.OnWrite(core03.Wrap(gp), GetPerformanceReply(0x333, 0x3333));
  ASSERT_FALSE(channel.GetPerformance(core02));
  channel.Settle();
  EXPECT_EQ(console, GetPerformanceReply(0x222, 0x2222)) << "the late reply is the window's console's";
  Channel other(link);
  const auto counters = other.GetPerformance(core03);
  ASSERT_TRUE(counters) << counters.error().Describe();
  EXPECT_EQ(counters->first, 0x333u) << "core 03 got core 02's counters";
}

// The breakpoint poll asks every core the same RB: an entry of core 02 that
// came late must not be handed over as core 03's.
TEST_F(LateReplyTest, ALateBreakpointLogEntryIsNotHandedOverAsTheNextCoresEntry) {
  std::vector<BreakpointEntry> entries;
  link.SetBreakpointReceiver([&](const BreakpointEntry& e) { entries.push_back(e); });
  const std::string rb = "RB \r";
  bridge.OnWrite(rb, test::CountHeader(rb, 0) + EndByte(false));
  bridge.OnWriteLate(Route::ToCore("02").Wrap(rb),
                     test::CountHeader(rb, 1) + "00000040" + "00000222\r\n" + EndByte(false));
  bridge.OnWrite(Route::ToCore("03").Wrap(rb), test::CountHeader(rb, 0) + EndByte(false));

  EXPECT_FALSE(channel.PollBreakpointLog()) << "core 02's log was not read";
  EXPECT_TRUE(entries.empty()) << "core 02's entry went to core " << entries.front().coreIndex;
  EXPECT_EQ(bridge.pending(), 0u);
}

// The wait for a late reply costs nothing until a read has come up short,
// and once it has drained, the next exchange goes out at once again.
TEST_F(LateReplyTest, OnlyAReadThatCameUpShortMakesTheNextRequestWait) {
  const std::string gl = "GL 000003\r";
  bridge.OnEveryWrite(gl, test::GetLengthReply(gl, 128));
  ASSERT_EQ(channel.GetObjectLength(Route::Attached(), kSysRegs), 128u);
  ASSERT_EQ(channel.GetObjectLength(Route::Attached(), kSysRegs), 128u);
  EXPECT_EQ(bridge.readTimeouts(), 0) << "a clean line never waits";

  bridge.OnWrite("GP \r", "GP \r\n0000");  // cut short
  ASSERT_FALSE(channel.GetPerformance(Route::Attached()));
  bridge.ClearRecord();
  ASSERT_EQ(channel.GetObjectLength(Route::Attached(), kSysRegs), 128u);
  EXPECT_EQ(bridge.readTimeouts(), 1) << "one read timeout for the rest of the cut reply";
  ASSERT_EQ(channel.GetObjectLength(Route::Attached(), kSysRegs), 128u);
  EXPECT_EQ(bridge.readTimeouts(), 1) << "the wait is over once it was waited";
}

}  // namespace
}  // namespace veltrane
