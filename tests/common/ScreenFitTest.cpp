/*
 * Checks that a saved window rectangle is moved, and shrunk only if it must be, until it lies
 * inside one screen; without overlap the first screen in the list is used.
 */
#include <gtest/gtest.h>

#include "common/ScreenFit.h"

namespace veltrane {
namespace {

TEST(ScreenFit, AWindowOpensWhollyOnAScreenThatExists) {
  const std::vector<ScreenRect> screens = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* what;
    ScreenRect saved;
    ScreenRect expected;
  };
  // Fields are x, y, width, height. {2900, 900, 800, 600} overlaps the second screen, whose right
  // edge is 3200 and bottom 1024, so it moves to 3200 - 800 = 2400 and 1024 - 600 = 424.
  const Case cases[] = {
      {"on the primary screen", {100, 80, 960, 680}, {100, 80, 960, 680}},
      {"on the second screen", {2000, 100, 800, 600}, {2000, 100, 800, 600}},
      {"off every screen: onto the primary", {-5000, -4000, 800, 600}, {0, 0, 800, 600}},
      {"far right and below", {90000, 90000, 500, 400}, {1420, 640, 500, 400}},
      {"mostly on the second screen", {2900, 900, 800, 600}, {2400, 424, 800, 600}},
      {"larger than its screen: shrunk", {-10, -10, 4000, 3000}, {0, 0, 1920, 1040}},
      {"a broken size", {50, 50, -7, 0}, {50, 50, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(FitOnScreens(c.saved, screens), c.expected) << c.what;
  EXPECT_EQ(FitOnScreens({-5000, 0, 10, 10}, {}), (ScreenRect{-5000, 0, 10, 10})) << "no screens known";
}

}  // namespace
}  // namespace veltrane
