#include <gtest/gtest.h>

#include <vector>

#include "session/ConsoleText.h"

namespace veltrane {
namespace {

struct BreakCase {
  std::vector<std::string> chunks;
  std::string shown;
};

TEST(ConsoleLineBreaks, EachLineEndBecomesOneBreakAcrossChunks) {
  const BreakCase cases[] = {
      {{"GS 0\r\nok\r\n"}, "GS 0\nok\n"},
      {{"GS 0\r", "\nok"}, "GS 0\nok"},  // CR LF split between two receives
      {{"a\r", "b"}, "a\nb"},            // typed Enter echoed as CR alone
      {{"a\n\n"}, "a\n\n"},
      {{"a\r\r\n"}, "a\n\n"},
      {{"\x07\x1b[0m"}, "\x07\x1b[0m"},  // other control bytes pass
  };
  for (const auto& c : cases) {
    ConsoleLineBreaks breaks;
    std::string shown;
    for (const auto& chunk : c.chunks) shown += breaks.Convert(chunk);
    EXPECT_EQ(shown, c.shown) << ::testing::PrintToString(c.chunks);
  }
}

TEST(ConsoleLineBreaks, ResetForgetsAPendingCr) {
  ConsoleLineBreaks breaks;
  EXPECT_EQ(breaks.Convert("x\r"), "x\n");
  breaks.Reset();
  EXPECT_EQ(breaks.Convert("\n"), "\n");
}

}  // namespace
}  // namespace veltrane
