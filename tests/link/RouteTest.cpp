/*
 * Checks how a Route frames a request for the monitor and when two routes count as equal. Each
 * table row builds a route from a core name, from a CoreSelector or as attached, then compares the
 * wrapped text, the prefix and the attached state, so the three must agree however the route was
 * made.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/Route.h"

namespace veltrane {
namespace {

// The route header counts the request alone, in 4 hex digits; the attached
// core gets the request untouched.
TEST(RouteTest, WrapsRequestsExactlyAsTheMonitorForwardsThem) {
  // Ten characters with the carriage return, so the routed rows expect 000A after the core's
  // prefix.
  const std::string request = "RP 000123\r";
  struct Case {
    const char* name;
    Route route;
    std::string prefix;
    std::string wire;
  } cases[] = {
      {"attached", Route::Attached(), "", request},
      {"default is attached", Route(), "", request},
      {"another core", Route::ToCore("02"), "@02", "@02000A" + request},
      {"CoreSelector of core 01", Route::OfCoreSelector(0x01000123), "@01", "@01000A" + request},
      {"CoreSelector of core 2A", Route::OfCoreSelector(0x2A000000), "@2A", "@2A000A" + request},
      {"CoreSelector at the top of 24 bits", Route::OfCoreSelector(0xFFFFFF), "", request},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.route.Wrap(request), c.wire) << c.name;
    EXPECT_EQ(c.route.prefix(), c.prefix) << c.name;
    EXPECT_EQ(c.route.attached(), c.prefix.empty()) << c.name;
  }
  // A request longer than 255 characters needs all four digits.
  EXPECT_EQ(Route::ToCore("03").Wrap(std::string(0x1A2, 'x')).substr(0, 7), "@0301A2");
}

TEST(RouteTest, EqualWhenTheyReachTheSameCore) {
  // The top byte picks the core: 0x02000010 gives 02, while 0x10 has zero there and means the
  // attached core.
  EXPECT_EQ(Route::OfCoreSelector(0x02000010), Route::ToCore("02"));
  EXPECT_EQ(Route::OfCoreSelector(0x10), Route::Attached());
  EXPECT_NE(Route::ToCore("02"), Route::ToCore("03"));
  EXPECT_NE(Route::ToCore("01"), Route::Attached()) << "core 01 by name is routed, not attached";
}

}  // namespace
}  // namespace veltrane
