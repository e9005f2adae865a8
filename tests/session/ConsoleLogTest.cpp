/*
 * Checks how console output becomes a dated log. ConsoleLogLines gathers characters into lines and
 * stamps each, and ConsoleLog adds the finished ones to a file on Flush, and the unfinished one at
 * Stop. Times are passed in, so the expected stamps are exact, and a failed write ends the log.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "session/ConsoleLog.h"

namespace veltrane {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

// 2024-03-05 07:08:09 local time, plus `ms`.
Clock::time_point LocalTime(int ms) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  // A negative value lets mktime work out whether daylight saving applies.
  t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t)) + milliseconds(ms);
}

TEST(ConsoleLog, TimestampIsLocalTimeToTheMillisecond) {
  EXPECT_EQ(LogTimestamp(LocalTime(42)), "2024-03-05 07:08:09.042 ");
  EXPECT_EQ(LogTimestamp(LocalTime(999)), "2024-03-05 07:08:09.999 ");
  EXPECT_EQ(LogTimestamp(LocalTime(1000)), "2024-03-05 07:08:10.000 ");
}

TEST(ConsoleLog, LinesCarryTheTimeOfTheirFirstCharacterAndLeaveAsUtf8) {
  ConsoleLogLines lines;
  lines.Append("GS", LocalTime(1));
  EXPECT_EQ(lines.TakeLines(), "") << "a line leaves when it is complete";
  // The line begun at 1 ms keeps that stamp though it ends at 250 ms. The empty line gets a stamp
  // too, and 0xC0 opens a line that stays behind.
  lines.Append(" 0\nCore 01 of 4\n\n\xC0", LocalTime(250));
  lines.Append("\xE9", LocalTime(400));
  EXPECT_EQ(lines.TakeLines(),
            "2024-03-05 07:08:09.001 GS 0\n"
            "2024-03-05 07:08:09.250 Core 01 of 4\n"
            "2024-03-05 07:08:09.250 \n");
  lines.RemoveLast();
  lines.Append("Z", LocalTime(500));
  EXPECT_EQ(lines.TakeAll(), "2024-03-05 07:08:09.250 \xD0\x90Z\n")
      << "the backspace echo took the last character; the line in progress ends at close";
  // The second removal finds an empty line and must do no harm. The next character then sets the
  // stamp, 700 and not 600.
  lines.Append("q", LocalTime(600));
  lines.RemoveLast();
  lines.RemoveLast();
  lines.Append("x\n", LocalTime(700));
  EXPECT_EQ(lines.TakeAll(), "2024-03-05 07:08:09.700 x\n") << "an emptied line starts again";
}

class ConsoleLogFileTest : public ::testing::Test {
 protected:
  ConsoleLogFileTest() {
    // Named after the running test, so tests of this fixture don't share a folder.
    dir = std::filesystem::temp_directory_path() /
          ("veltrane-log-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
  }
  ~ConsoleLogFileTest() override { std::filesystem::remove_all(dir); }
  static std::string Read(const std::filesystem::path& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  }
  std::filesystem::path dir;
};

TEST_F(ConsoleLogFileTest, AppendsToTheFileAndWritesTheLastLineAtStop) {
  const auto path = dir / "console.log";
  std::ofstream(path) << "earlier run\n";
  ConsoleLog log;
  ASSERT_TRUE(log.Start(path.string()));
  ASSERT_TRUE(log.Append("one\ntw", LocalTime(5)));
  ASSERT_TRUE(log.Flush());
  EXPECT_EQ(Read(path), "earlier run\n2024-03-05 07:08:09.005 one\n") << "flushed lines are in the file";
  ASSERT_TRUE(log.Stop());
  EXPECT_FALSE(log.running());
  EXPECT_EQ(Read(path), "earlier run\n2024-03-05 07:08:09.005 one\n2024-03-05 07:08:09.005 tw\n");
}

TEST_F(ConsoleLogFileTest, AFileThatCannotBeWrittenStopsTheLog) {
  ConsoleLog log;
  EXPECT_FALSE(log.Start((dir / "missing" / "console.log").string())) << "no such folder";
  EXPECT_FALSE(log.running());
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  // Opening this device works and writing to it fails, so the error shows at Flush.
  ASSERT_TRUE(log.Start("/dev/full"));
  log.Append("a line\n", LocalTime(0));
  EXPECT_FALSE(log.Flush()) << "the device is full";
  EXPECT_FALSE(log.running());
  EXPECT_FALSE(log.Append("more\n", LocalTime(1)));
}

}  // namespace
}  // namespace veltrane
