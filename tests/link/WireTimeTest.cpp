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

}  // namespace
}  // namespace veltrane
