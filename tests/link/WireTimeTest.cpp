// A write whose bridge returns before the line has carried its bytes (a
// serial server on the network takes a whole data phase at once): the
// target acknowledges only after the last byte crossed the wire, which for
// a large block is longer than the read timeout.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Replies.h"
#include "SimBridge.h"
#include "link/Channel.h"

namespace veltrane {
namespace {

class WireTimeTest : public ::testing::Test {
 protected:
  WireTimeTest() : bridge(Options()), channel(link) {
    bridge.Target().SetPacing(Pacing{true});
    link.SetBridge(&bridge);
    link.SetDeviceSerial(kSimSerial);
    link.OpenDevice();
    link.SetCoreList({"Cores", "01", "02"});
  }
  static SimBridgeOptions Options() {
    SimBridgeOptions options;
    options.writeWaitsForWire = false;
    return options;
  }

  SimBridge bridge;
  TargetLink link;
  Channel channel;
};

TEST_F(WireTimeTest, LargeWritesAreAcknowledgedAfterTheWireCarriedThem) {
  struct Case {
    const char* name;
    bool binary;
    Route route;
    uint16_t count;
  };
  const Case cases[] = {
      {"binary, attached", true, Route::Attached(), 32768},
      {"binary, routed", true, Route::ToCore("02"), 32768},
      {"text, attached", false, Route::Attached(), 32768},
      {"text, routed in pieces", false, Route::ToCore("02"), 32768},
      {"a small write", true, Route::Attached(), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.SetBinaryMode(c.binary);
    const LinkResult<uint32_t> selector = channel.CreateObject(c.route, c.count, 1, 0);
    ASSERT_TRUE(selector) << selector.error().Describe();
    const std::vector<uint8_t> data = test::Pattern(c.count, 7);
    const int64_t startUs = bridge.Clock().NowUs();
    const LinkStatus written = channel.WriteObject(c.route, *selector, 0, c.count, data.data());
    ASSERT_TRUE(written) << written.error().Describe();
    // The acknowledgement came once the wire had carried the data, not after
    // a read timeout spent waiting in vain.
    EXPECT_GE(bridge.Clock().NowUs() - startUs, int64_t{WireTimeMs(c.count)} * 1000);
    EXPECT_EQ(bridge.ReadTimeoutMs(), kReadTimeoutMs) << "the longer wait outlived the acknowledgement";
    std::vector<uint8_t> back(c.count);
    for (uint32_t at = 0; at < c.count; at += 4096) {
      const auto piece = static_cast<uint16_t>(std::min<uint32_t>(4096, c.count - at));
      ASSERT_TRUE(channel.ReadObject(c.route, *selector, at, piece, back.data() + at));
    }
    EXPECT_EQ(back, data);
    EXPECT_TRUE(channel.DeleteObject(c.route, *selector));
  }
}

TEST_F(WireTimeTest, AMissingAcknowledgementSaysHowLongItWasAwaited) {
  link.SetBinaryMode(true);
  const LinkResult<uint32_t> selector = channel.CreateObject(Route::Attached(), 32768, 1, 0);
  ASSERT_TRUE(selector);
  // The request's echo comes; the acknowledgement comes far too late.
  bridge.InjectFault(ReplyFault::Late(2'000'000), 1);
  const std::vector<uint8_t> data = test::Pattern(32768, 7);
  const LinkStatus written = channel.WriteObject(Route::Attached(), *selector, 0, 32768, data.data());
  ASSERT_FALSE(written);
  EXPECT_EQ(link.transferErrorCode(), 2);
  EXPECT_EQ(written.error().waitedMs(), kReadTimeoutMs + WireTimeMs(32768));
}

// How long a read that came short says it waited: the read timeout when the
// reply stopped, the time until the line went away when that ended it first.
TEST(ShortReadTest, SaysHowLongItWaited) {
  struct Case {
    const char* name;
    ReplyFault fault;
    bool gone;
  };
  const Case cases[] = {
      {"the reply stops", ReplyFault::Cut(10), false},
      {"the line goes away", ReplyFault::Unplug(10), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBridge bridge;
    TargetLink link;
    link.SetBridge(&bridge);
    link.SetDeviceSerial(kSimSerial);
    ASSERT_TRUE(link.OpenDevice());
    Channel channel(link);
    ManualClock& clock = *bridge.Manual();
    channel.SetClock([&clock] { return clock.NowUs() / 1000; });
    bridge.InjectFault(c.fault);
    std::vector<uint8_t> out(16);
    const int64_t startUs = clock.NowUs();
    const LinkStatus failed = channel.ReadObject(Route::Attached(), 3, 0, 16, out.data());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().lineGone(), c.gone) << failed.error().Describe();
    if (c.gone) {
      EXPECT_LT(failed.error().waitedMs(), kReadTimeoutMs);
      EXPECT_EQ(failed.error().waitedMs(), (clock.NowUs() - startUs) / 1000);
      EXPECT_EQ(failed.error().Describe(), "read failed: 10 of " + std::to_string(failed.error().expected()) +
                                               " bytes before the line went away after " +
                                               std::to_string(failed.error().waitedMs()) + " ms");
    } else {
      EXPECT_EQ(failed.error().waitedMs(), kReadTimeoutMs);
    }
  }
}

}  // namespace
}  // namespace veltrane
