// The in-process bridge: listing and opening, reads that wait on the clock,
// each injected fault, unplugging, pacing, and the host's channel on top.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "SimBridge.h"
#include "SimFixture.h"
#include "link/Channel.h"

namespace veltrane::test {
namespace {

const std::string kCoreList = std::string("CL \r\n000000000000000F\r\n01\r\n02\r\n03\r\n04") + kEnd;

class SimBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge_.Open(kSimSerial));
    bridge_.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
  }
  std::string Read(size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(bridge_.Read(reinterpret_cast<uint8_t*>(bytes.data()), count));
    return bytes;
  }
  uint32_t Waiting() {
    uint32_t waiting = 0;
    EXPECT_TRUE(bridge_.QueueStatus(waiting));
    return waiting;
  }
  int64_t Now() { return bridge_.Clock().NowUs(); }

  SimBridge bridge_;
};

TEST(SimBridgeDevice, ListsAndOpensOnlyItsOwnSerial) {
  SimBridge bridge;
  ASSERT_EQ(bridge.DeviceCount(), 1);
  std::string serial;
  ASSERT_TRUE(bridge.DeviceSerialAt(0, serial));
  EXPECT_EQ(serial, "VELTRANE-SIM");
  EXPECT_FALSE(bridge.DeviceSerialAt(1, serial));
  EXPECT_FALSE(bridge.Open("FT123456"));
  uint32_t waiting = 0;
  EXPECT_FALSE(bridge.QueueStatus(waiting));
  EXPECT_EQ(bridge.Write("CL \r"), 0u);
  EXPECT_TRUE(bridge.Open(kSimSerial));
  EXPECT_FALSE(bridge.Open(kSimSerial));  // in use
  bridge.Close();
  EXPECT_FALSE(bridge.ModemStatus());
  EXPECT_TRUE(bridge.Open(kSimSerial));
  EXPECT_TRUE(bridge.ModemStatus());
}

TEST_F(SimBridgeTest, WholeReplyIsReadAtOnceAndAShortOneCostsTheTimeout) {
  bridge_.Write("CL \r");
  EXPECT_EQ(Waiting(), kCoreList.size());
  EXPECT_EQ(Read(kCoreList.size()), kCoreList);
  EXPECT_EQ(Now(), 0);

  bridge_.Write("CL \r");
  EXPECT_EQ(Read(100), kCoreList);
  EXPECT_EQ(Now(), kReadTimeoutMs * 1000);
  bridge_.SetTimeouts(50, kWriteTimeoutMs);
  EXPECT_EQ(Read(1), "");
  EXPECT_EQ(Now(), (kReadTimeoutMs + 50) * 1000);
  EXPECT_EQ(bridge_.Written(), "CL \rCL \r");
}

struct FaultCase {
  const char* name;
  ReplyFault fault;
  std::string firstRead;  // a read of the reply's own length
  std::string left;       // what then waits in the queue
  bool timedOut;
};

TEST_F(SimBridgeTest, EachFaultShapesTheNextReply) {
  const size_t n = kCoreList.size();
  const std::vector<FaultCase> cases = {
      {"short", ReplyFault::Short(5), kCoreList.substr(0, n - 5), "", true},
      {"stray", ReplyFault::Stray("xy"), "xy" + kCoreList.substr(0, n - 2), kCoreList.substr(n - 2), false},
      {"surplus", ReplyFault::Surplus("zz"), kCoreList, "zz", false},
      {"garbage", ReplyFault::Garbage(), std::string(n, '#'), "", false},
      {"garbage bytes", ReplyFault::Garbage("?!"), "?!", "", true},
      {"late", ReplyFault::Late(), "", kCoreList, true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_.InjectFault(c.fault);
    bridge_.Write("CL \r");
    const int64_t before = Now();
    EXPECT_EQ(Read(n), c.firstRead);
    EXPECT_EQ(Now() - before, c.timedOut ? kReadTimeoutMs * 1000 : 0);
    EXPECT_EQ(Waiting(), c.left.size());
    EXPECT_EQ(Read(c.left.size()), c.left);
    // The fault was for one reply only.
    bridge_.Write("CL \r");
    EXPECT_EQ(Read(n), kCoreList);
  }
}

TEST_F(SimBridgeTest, FaultMayWaitForALaterReply) {
  bridge_.InjectFault(ReplyFault::Short(1), 1);
  bridge_.Write("CL \r");
  EXPECT_EQ(Read(kCoreList.size()), kCoreList);
  bridge_.Write("CL \r");
  EXPECT_EQ(Read(kCoreList.size()).size(), kCoreList.size() - 1);
  EXPECT_EQ(bridge_.Target().PendingFaults(), 0u);
}

TEST_F(SimBridgeTest, UnpluggedBridgeFailsEveryCallUntilReplugged) {
  bridge_.Write("CL \r");
  bridge_.Unplug();
  EXPECT_FALSE(bridge_.ModemStatus());
  uint32_t waiting = 0;
  EXPECT_FALSE(bridge_.QueueStatus(waiting));
  EXPECT_EQ(Read(10), "");
  EXPECT_EQ(bridge_.Write("CL \r"), 0u);
  EXPECT_EQ(bridge_.DeviceCount(), 0);
  EXPECT_FALSE(bridge_.Open(kSimSerial));

  // The host drops the dead handle without closing it and opens again.
  bridge_.Replug();
  EXPECT_FALSE(bridge_.ModemStatus());
  ASSERT_TRUE(bridge_.Open(kSimSerial));
  bridge_.Write("CL \r");
  EXPECT_EQ(Read(kCoreList.size()), kCoreList);
}

TEST(SimPacing, RepliesArriveAtWireSpeedAfterTheLatency) {
  SimBridge bridge;
  Pacing pacing;
  pacing.enabled = true;
  pacing.latencyUs = 1000;
  bridge.Target().SetPacing(pacing);
  ASSERT_TRUE(bridge.Open(kSimSerial));
  bridge.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);

  bridge.Write("CL \r");
  uint32_t waiting = 99;
  bridge.QueueStatus(waiting);
  EXPECT_EQ(waiting, 0u);  // still on the wire
  uint8_t reply[38];
  EXPECT_EQ(bridge.Read(reply, sizeof reply), sizeof reply);
  // 4 request bytes, 1 ms, 38 reply bytes at 10 bit times each.
  EXPECT_NEAR(static_cast<double>(bridge.Clock().NowUs()), 1000 + 42 * 10.85, 2.0);

  // A 32 KB binary read takes about a third of a second of wire time.
  const int64_t before = bridge.Clock().NowUs();
  bridge.Write("RO R000011 00000000 32768\r");
  std::vector<uint8_t> big(26 + 4 + 32768);
  EXPECT_EQ(bridge.Read(big.data(), big.size()), big.size());
  EXPECT_NEAR(static_cast<double>(bridge.Clock().NowUs() - before), 1000 + big.size() * 10.85 + 26 * 10.85,
              5.0);

  // A long write returns once its bytes are on the wire, as the driver's does.
  const int64_t writing = bridge.Clock().NowUs();
  bridge.Write(std::string(32768, ' '));
  EXPECT_NEAR(static_cast<double>(bridge.Clock().NowUs() - writing), 32768 * 10.85, 5.0);
}

// A clock that moves on each time it is read, as the real one does while the
// simulated cores run before the target answers.
class TickingClock final : public SimClock {
 public:
  int64_t NowUs() const override { return std::exchange(nowUs_, nowUs_ + kTickUs); }
  void WaitUntilUs(int64_t t) override { nowUs_ = std::max(nowUs_, t); }
  static constexpr int64_t kTickUs = 500;

 private:
  mutable int64_t nowUs_ = 0;
};

TEST(SimPacing, ReplyCountsFromTheRequestNotFromTheSimulatorsOwnWork) {
  TickingClock clock;
  SimTarget target(clock);
  Pacing pacing;
  pacing.enabled = true;
  pacing.latencyUs = 1000;
  target.SetPacing(pacing);
  clock.WaitUntilUs(100'000);
  target.Feed("CL \r");
  // 4 request bytes on the wire (44 us), 1 ms, then the first reply byte (11 us).
  EXPECT_EQ(target.NextByteUs(), 100'000 + 44 + 1000 + 11);
}

// A pseudo-terminal hands the target a long data phase in pieces, all read
// at once: the acknowledgement still waits for every byte to cross the wire.
TEST(SimPacing, ADataPhaseFedInPiecesTakesTheWireTimeOfAllItsBytes) {
  ManualClock clock;
  SimTarget target(clock);
  Pacing pacing;
  pacing.enabled = true;
  pacing.latencyUs = 1000;
  target.SetPacing(pacing);
  target.Feed("WO R000011 00000000 4096\r");
  clock.AdvanceUs(10'000);
  ASSERT_EQ(target.TakeAvailable(), "WO R000011 00000000 4096\r\nWO");
  const int64_t sent = clock.NowUs();
  const std::string piece(1024, 'x');
  for (int i = 0; i < 4; ++i) target.Feed(piece);
  // 4096 bytes at 10.85 us, 1 ms, then the first byte of the acknowledgement.
  ASSERT_TRUE(target.NextByteUs());
  EXPECT_NEAR(static_cast<double>(*target.NextByteUs() - sent), 4096 * 10.85 + 1000 + 10.85, 5.0);
  clock.AdvanceUs(50'000);
  EXPECT_EQ(target.TakeAvailable(), std::string("OK") + kEnd);
}

TEST(SimPacing, PacedBridgeOnTheRealClockDeliversWholeReplies) {
  SimBridge bridge(SimBridgeOptions{.paced = true});
  EXPECT_EQ(bridge.Manual(), nullptr);
  ASSERT_TRUE(bridge.Open(kSimSerial));
  bridge.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
  bridge.Write("RO R000011 00000000 4096\r");
  std::vector<uint8_t> reply(25 + 4 + 4096 + 1);
  // One byte more than the reply: the read ends by its timeout, short.
  EXPECT_EQ(bridge.Read(reply.data(), reply.size()), reply.size() - 1);
  const std::string text(reply.begin(), reply.end() - 1);
  EXPECT_EQ(text.substr(25, 3), "\nRO");
  EXPECT_EQ(text.substr(28 + 64, 5), "shell");  // the autorun entry in the flash data array
  EXPECT_EQ(text.back(), kEnd);
}

// The host's channel against the simulated target: the replies satisfy its
// length rules, in both transfer forms and on a routed core.
class ChannelOnSimTest : public SimBridgeTest {
 protected:
  void SetUp() override {
    SimBridgeTest::SetUp();
    link_.UseOpenBridge(bridge_);
    link_.SetCoreList({"Cores", "01", "02", "03", "04"});
  }
  TargetLink link_;
  Channel channel_{link_};
};

TEST_F(ChannelOnSimTest, ObjectRoundTripInBothFormsOnEveryRoute) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (bool binary : {false, true}) {
    for (const Route& route : {Route::Attached(), Route::ToCore("03")}) {
      SCOPED_TRACE(std::string(binary ? "binary " : "text ") + route.prefix());
      link_.SetBinaryMode(binary);
      // Across the shell image's two segments, written by one selector, read by the other.
      const LinkStatus written = channel_.WriteObject(route, kShellImage, 0x300, 300, data.data());
      ASSERT_TRUE(written) << written.error().Describe();
      EXPECT_EQ(TransferErrorCode(written), 0);
      std::vector<uint8_t> back(300);
      ASSERT_TRUE(channel_.ReadObject(route, kShellImage + 1, 0x300, 300, back.data()));
      EXPECT_EQ(back, data);
      data[0]++;
    }
  }
  EXPECT_EQ(Now(), 0);  // no exchange waited for a timeout
}

// A text-form write to another core whose data text is longer than a route
// header can count still lands whole, in both write commands.
TEST_F(ChannelOnSimTest, LongTextWriteToAnotherCoreReadsBackEqual) {
  const Route core2 = Route::ToCore("02");
  const auto created = channel_.CreateObject(core2, 32768, 0x3E, 0);
  ASSERT_TRUE(created);
  std::vector<uint8_t> data(32768);
  for (bool block : {false, true}) {
    SCOPED_TRACE(block ? "WB" : "WO");
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + block);
    const LinkStatus written = block ? channel_.WriteBlock(core2, *created, 0, 32768, data.data())
                                     : channel_.WriteObject(core2, *created, 0, 32768, data.data());
    ASSERT_TRUE(written) << written.error().Describe();
    std::vector<uint8_t> back(32768);
    ASSERT_TRUE(channel_.ReadObject(core2, *created, 0, 32768, back.data()));
    EXPECT_TRUE(back == data);
  }
  EXPECT_EQ(Now(), 0);  // no exchange waited for a timeout
}

// Process commands against a monitor that answers with four status
// characters and one that answers with five: each reply is read whole, its
// event marker is seen, and the next exchange is not shifted.
TEST(ChannelOnSimMonitors, ProcessCommandsOnFourAndFiveCharacterMonitors) {
  for (bool five : {false, true}) {
    SCOPED_TRACE(five ? "five characters" : "four characters");
    SimBridgeOptions options;
    options.content.fiveCharacterStatus = five;
    SimBridge bridge(options);
    ASSERT_TRUE(bridge.Open(kSimSerial));
    bridge.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    TargetLink link;
    link.UseOpenBridge(bridge);
    link.SetCoreList({"Cores", "01", "02", "03", "04"});
    Channel channel(link);
    std::vector<BreakpointEntry> hits;
    link.SetBreakpointReceiver([&](const BreakpointEntry& e) { hits.push_back(e); });
    auto nextExchangeAligned = [&] {
      const auto cores = channel.ListCores();
      return cores && *cores == std::vector<std::string>{"01", "02", "03", "04"};
    };

    sim::TargetCore& core = bridge.Target().Core(2);
    const Route core2 = Route::ToCore("02");
    EXPECT_TRUE(channel.CreateProcess(core2, kDemoImage, 0x55));
    EXPECT_TRUE(nextExchangeAligned());
    const uint32_t pso = core.PsoOf(kDemoImage);
    ASSERT_NE(pso, 0u);
    bridge.Target().InjectBreakpoint(3, 0x140, 0x24);
    EXPECT_TRUE(channel.RunProcess(0x02000000 | kDemoImage));
    EXPECT_TRUE(core.IsActive(pso));
    EXPECT_EQ(hits.size(), 1u) << "the reply's last byte carried the event marker";
    EXPECT_TRUE(nextExchangeAligned());
    EXPECT_TRUE(channel.StopProcess(0x02000000 | kDemoImage));
    EXPECT_FALSE(core.IsActive(pso));
    EXPECT_TRUE(nextExchangeAligned());
    EXPECT_TRUE(channel.ProcessCommand(core2, "KP", kDemoImage));
    EXPECT_EQ(core.PsoOf(kDemoImage), 0u);
    EXPECT_TRUE(nextExchangeAligned());
    const auto created = channel.CreateObject(core2, 64, 0x3E, 0);
    ASSERT_TRUE(created);
    EXPECT_TRUE(channel.DeleteObject(core2, *created));
    EXPECT_EQ(core.Objects().Length(*created), std::nullopt);
    EXPECT_TRUE(nextExchangeAligned());
    EXPECT_EQ(bridge.Target().Pending(), 0u);
  }
}

TEST_F(ChannelOnSimTest, ListsLengthsAndBreakpointPoll) {
  EXPECT_EQ(channel_.ListCores(), (std::vector<std::string>{"01", "02", "03", "04"}));
  EXPECT_EQ(channel_.ListFiles(Route::Attached()), (std::vector<std::string>{"readme.txt", "shell.bin"}));
  EXPECT_EQ(channel_.GetObjectLength(Route::ToCore("02"), kShellImage), 1792u);
  EXPECT_EQ(channel_.GetObjectLengthByKey(0x04000003), 128u);
  std::vector<std::string> records;
  EXPECT_TRUE(
      channel_.ListProcesses(Route::Attached(), [&](std::string_view r) { records.emplace_back(r); }));
  EXPECT_EQ(records.size(), 5u);
  EXPECT_TRUE(channel_.GetPerformance(Route::ToCore("04")));
  // Process commands routed by a CoreSelector act on that core only.
  EXPECT_TRUE(channel_.CreateProcess(Route::ToCore("02"), kDemoImage, 0x55));
  EXPECT_TRUE(channel_.RunProcess(0x02000000 | kDemoImage));
  const uint32_t pso = bridge_.Target().Core(2).PsoOf(kDemoImage);
  EXPECT_TRUE(bridge_.Target().Core(2).IsActive(pso));
  EXPECT_EQ(bridge_.Target().Core(1).PsoOf(kDemoImage), 0u);
  const int64_t askedUs = bridge_.Clock().NowUs();
  const auto status = channel_.GetStatus(Route::ToCore("02"));
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Core 02"), std::string::npos);
  EXPECT_EQ(bridge_.Clock().NowUs() - askedUs, kEndByteQuietMs * 1000) << "the status ends on its end byte";
  EXPECT_EQ(bridge_.ReadTimeoutMs(), kReadTimeoutMs);
  const auto created = channel_.CreateObject(Route::Attached(), 600, 0x3E, 0);
  ASSERT_TRUE(created);
  EXPECT_EQ(channel_.GetObjectLength(Route::Attached(), *created), 608u);
  EXPECT_TRUE(channel_.DeleteObject(Route::Attached(), *created));

  std::vector<BreakpointEntry> hits;
  link_.SetBreakpointReceiver([&](const BreakpointEntry& e) { hits.push_back(e); });
  bridge_.Target().InjectBreakpoint(3, 0x140, 0x24);
  uint8_t regs[8];
  EXPECT_TRUE(channel_.ReadObject(Route::Attached(), 3, 0, 8, regs));  // its reply carried the marker
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].codeOffset, 0x140u);
  EXPECT_EQ(hits[0].psoSelector, 0x24u);
  EXPECT_EQ(hits[0].coreIndex, 3);
}

}  // namespace
}  // namespace veltrane::test
