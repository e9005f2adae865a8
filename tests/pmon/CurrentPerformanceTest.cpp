/*
 * Checks the performance text, first from counters and control word bytes given directly, then
 * from a scripted target. A snapshot joins the counters of a GP reply with the control word read
 * at 0x78, and the text divides the counts by the interval in that word. If the control word
 * cannot be read there is no snapshot.
 */
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "pmon/CurrentPerformance.h"

namespace veltrane {
namespace {

TEST(CurrentPerformance, TextDividesTheCountsByTheMeasureInterval) {
  struct Case {
    PerformanceCounters counters;
    uint8_t controlWord[3];
    std::string text;
  };
  // The interval is the low 17 bits, low byte first: 10 27 FF gives 0x12710, or 75536, because bit
  // 16 still counts, while 00 00 FE gives 0. The second counter holds the minimum in its low half
  // and the maximum in its high half.
  const Case cases[] = {
      {{15000, (uint64_t{20000} << 32) | 10000},
       {0x10, 0x27, 0x00},
       "Average performance: 1.5\r\nMin. performance: 1\r\nMax. performance: 2"},
      {{1, (uint64_t{3} << 32) | 3},
       {0x03, 0x00, 0x00},
       "Average performance: 0.3333333333333333\r\nMin. performance: 1\r\nMax. performance: 1"},
      // The unused high half of the first number is dropped; bits above 16
      // of the control word are not the interval.
      {{(uint64_t{0xDEAD} << 32) | 75536, (uint64_t{75536} << 32) | 0},
       {0x10, 0x27, 0xFF},
       "Average performance: 1\r\nMin. performance: 0\r\nMax. performance: 1"},
      {{15000, 0}, {0x00, 0x00, 0xFE}, kNoMeasureIntervalText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PerformanceText(SnapshotOf(c.counters, c.controlWord)), c.text);
  }
}

class ReadPerformanceTest : public test::ScriptedLinkTest {};

TEST_F(ReadPerformanceTest, ReadsTheCountersThenTheControlWordOfTheSelectedCore) {
  const Route core2 = Route::ToCore("02");
  const std::string gp = "GP \r";
  bridge.OnWrite(core2.Wrap(gp), gp + "\n0000000000003A98 00004E2000002710\r\n" + test::EndByte(false));
  ScriptRead(3, 0x78, {0x10, 0x27, 0x00}, 0, core2);
  const auto snapshot = ReadPerformance(channel, core2, SystemSelectors{});
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(PerformanceText(*snapshot),
            "Average performance: 1.5\r\nMin. performance: 1\r\nMax. performance: 2");

  bridge.ClearRecord();
  // No register read is scripted for this route, so GP is answered but the control word does not
  // arrive.
  bridge.OnWrite(gp, gp + "\n0000000000003A98 00004E2000002710\r\n" + test::EndByte(false));
  EXPECT_FALSE(ReadPerformance(channel, Route::Attached(), SystemSelectors{}))
      << "a failed register read ends the command";
}

}  // namespace
}  // namespace veltrane
