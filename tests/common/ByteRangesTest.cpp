/*
 * Runs one table of before and after buffers through two functions that must agree: the first
 * difference is the offset of the first changed range, or nothing when there is none.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/ByteRanges.h"

namespace veltrane {
namespace {

struct RangesCase {
  const char* name;
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
  // Offset and length of each run: {1,2,3,4,5} against {9,9,3,9,5} gives {0, 2} and {3, 1}, split
  // by the equal byte 2.
  std::vector<ByteRange> ranges;
  std::optional<uint64_t> first;
};

TEST(ByteRangesTest, ListsEveryChangedRunAndTheFirstDifference) {
  const RangesCase cases[] = {
      {"equal", {1, 2, 3}, {1, 2, 3}, {}, std::nullopt},
      {"both empty", {}, {}, {}, std::nullopt},
      {"one byte", {1, 2, 3}, {1, 9, 3}, {{1, 1}}, 1},
      {"two runs", {1, 2, 3, 4, 5}, {9, 9, 3, 9, 5}, {{0, 2}, {3, 1}}, 0},
      {"last byte", {1, 2, 3}, {1, 2, 4}, {{2, 1}}, 2},
      {"grew", {1, 2}, {1, 2, 3, 4}, {{2, 2}}, 2},
      {"shrank", {1, 2, 3, 4}, {1, 2}, {{2, 2}}, 2},
      {"changed run joins the grown tail", {1, 2}, {1, 7, 3}, {{1, 2}}, 1},
      {"from nothing", {}, {5}, {{0, 1}}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChangedRanges(c.before, c.after), c.ranges) << c.name;
    EXPECT_EQ(FirstDifference(c.before, c.after), c.first) << c.name;
  }
}

}  // namespace
}  // namespace veltrane
