/*
 * Checks how the error log page turns a ring of 64 eight-byte records into text rows, finds the
 * run of used records and clears it on the target. A scripted bridge answers the two 256-byte
 * reads, ReadErrorLog works out the run and sends the WO requests, and the tests compare the
 * records shown with the writes recorded. Replies must be scripted before the reader is called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "pages/ErrorLog.h"

namespace veltrane {
namespace {

using test::PutLE;
using ::testing::ElementsAreArray;

// The rows fit a code in the high word's top byte whose low three bits pick the class. In class 1
// the upper bits are flags that add up: 0x69 is 0x01 + 0x08 + 0x20 + 0x40, giving object limit, PL
// violation and task ID. In classes 2 and 3 they are a number: 0x1A is class 2, cause 3. F9 has a
// text of its own, and a cause without one, such as 0x4A (class 2, cause 9), is unknown.
TEST(ErrorTextTest, TextsPerClassAndCause) {
  struct Case {
    uint32_t high;
    TextRow row;  // description, code, process (selector word is 0x00000042)
  } cases[] = {
      {0x09001234, {"Object limit", "09", "001234"}},
      {0x69001234, {"Object limit,PL violation,Task ID", "69", "001234"}},
      {0x71001234, {"Read/Write,PL violation,Task ID", "71", "001234"}},
      {0x81ABCDEF, {"Invalid descriptor", "81", "ABCDEF"}},
      {0xF9000000, {"Denied access to the another CPU", "F9", "000000"}},
      {0x01000000, {"Invalid selector", "01", "000000"}},
      {0x02000000, {"Message index out of range of import table", "02", "000000"}},
      {0x1A000000, {"Access denied by provilege level", "1A", "000000"}},
      {0x42000000, {"Context stack overflow", "42", "000000"}},
      {0x4A000000, {"Unknown error", "4A", "000000"}},
      {0xFA000000, {"Unknown error", "FA", "000000"}},
      {0x03000000, {"Unknown error", "03", "000000"}},
      {0x0B000000, {"Context stack underflow", "0B", "000000"}},
      {0x13000000, {"Invalid return selector", "13", "000000"}},
      {0x00000001, {"Unknown error", "00", "000001"}},
      {0xFC000000, {"Unknown error", "FC", "000000"}},
  };
  for (const auto& c : cases) {
    TextRow expected = c.row;
    expected.push_back("00000042");
    EXPECT_EQ(ErrorRow({0x42, c.high}), expected) << std::hex << c.high;
  }
}

class ErrorLogReaderTest : public test::ScriptedLinkTest {
 protected:
  // The ring with records `used` set (low word = index + 0x100), read in two
  // halves; `cutHalf` comes short.
  void ScriptLog(const std::vector<int>& used, int cutHalf = -1) {
    std::vector<uint8_t> log(512, 0);
    for (int i : used) {
      PutLE(log, i * 8, 4, 0x100 + i);
      // A non-zero high word marks a record as used, and the 0x09 code keeps it non-zero even for
      // index 0.
      PutLE(log, i * 8 + 4, 4, 0x09000000 | i);
    }
    for (int half = 0; half < 2; ++half) {
      std::vector<uint8_t> data(log.begin() + half * 256, log.begin() + half * 256 + 256);
      ScriptRead(kErrorLogSelector, half * 256, data, half == cutHalf ? 3 : 0);
    }
  }

  // The records shown, by index, from row 1 down.
  static std::vector<int> Shown(const ErrorLogPage& page) {
    std::vector<int> indices;
    for (const auto& record : page.newRecords) indices.push_back(int(record.low) - 0x100);
    return indices;
  }
};

std::vector<int> Range(int first, int last) {
  std::vector<int> r;
  for (int i = first; i <= last; ++i) r.push_back(i);
  return r;
}

// Run finding and clearing over the ring. The clearing writes are not
// acknowledged here: their results are not examined, so every one is still sent.
TEST_F(ErrorLogReaderTest, RunsShownNewestFirstAndClearedInPieces) {
  struct Case {
    const char* name;
    std::vector<int> used;
    std::vector<int> shown;
    std::vector<std::string> clears;
  };
  std::vector<int> wrapped = Range(60, 63);
  wrapped.insert(wrapped.end(), {0, 1});
  std::vector<int> all = Range(0, 63);
  std::vector<int> allShown(all.rbegin(), all.rend());
  // A clear gives its byte offset in hex and its length in decimal, at 8 bytes a record: 5-7 is
  // offset 40 (0x28), 24 bytes. No piece crosses the ring's end or exceeds 256 bytes, so 60-1
  // needs 32 bytes at 480 (0x1E0), then 16 at 0.
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}},
      {"5-7", {5, 6, 7}, {7, 6, 5}, {"WO 00000F 00000028 24\r"}},
      {"60-1", wrapped, {1, 0, 63, 62, 61, 60}, {"WO 00000F 000001E0 32\r", "WO 00000F 00000000 16\r"}},
      {"0-2", {0, 1, 2}, {2, 1, 0}, {"WO 00000F 00000000 24\r"}},
      {"63 alone", {63}, {63}, {"WO 00000F 000001F8 8\r"}},
      {"all 64", all, allShown, {"WO 00000F 00000000 256\r", "WO 00000F 00000100 256\r"}},
  };
  for (const auto& c : cases) {
    ScriptLog(c.used);
    bridge.ClearRecord();
    const ErrorLogPage page = ReadErrorLog(channel, Route::Attached());
    EXPECT_EQ(Shown(page), c.shown) << c.name;
    EXPECT_EQ(page.run.count, int(c.shown.size())) << c.name;
    EXPECT_THAT(WritesStarting("WO"), ElementsAreArray(c.clears)) << c.name;
    EXPECT_THAT(WritesStarting("RO"),
                ElementsAreArray({"RO 00000F 00000000 256\r", "RO 00000F 00000100 256\r"}));
  }
}

// The end is one past the last record, so the count is 3 - 64 + 64 = 3. A start of 64 means record
// 0: the 0-2 case above expects its clear at offset 0, not 512.
TEST(ErrorRunTest, WrapStartsAt64WhenTheRunBeganAtRecordZero) {
  ErrorRing ring{};
  for (int i : {0, 1, 2}) ring[i].high = 1;
  const ErrorRun run = FindErrorRun(ring);
  EXPECT_EQ(run.start, 64);
  EXPECT_EQ(run.end, 3);
  EXPECT_EQ(run.count, 3);
}

// A routed write is wrapped as @, the core and the length in four hex digits. The zeros follow the
// request as a second write: 24 bytes at three characters each make 72, hence 0048.
TEST_F(ErrorLogReaderTest, ClearingWritesZerosThroughTheRoute) {
  const std::string request = "WO 00000F 00000028 24\r";
  std::string zeros;
  for (int i = 0; i < 24; ++i) zeros += " 00";
  bridge.OnWrite("@02" + Hex(request.size(), 4) + request, request + "\nOK");
  bridge.OnWrite("@020048" + zeros, "OK\x9B");
  for (int half = 0; half < 2; ++half) {
    std::vector<uint8_t> data(256, 0);
    if (half == 0) {
      for (int i : {5, 6, 7}) PutLE(data, i * 8 + 4, 4, 0x01000000);
    }
    ScriptRead(kErrorLogSelector, half * 256, data, 0, Route::ToCore("02"));
  }
  bridge.ClearRecord();
  const auto page = ReadErrorLog(channel, Route::ToCore("02"));
  EXPECT_EQ(page.newRecords.size(), 3u);
  EXPECT_EQ(bridge.writes().back(), "@020048" + zeros);
  EXPECT_EQ(bridge.pending(), 0u) << "the clearing write's acknowledgement was read";
}

// Half a ring gives a wrong run: a short read in either half shows nothing,
// clears nothing and says so, and the records wait for the next refresh.
TEST_F(ErrorLogReaderTest, AShortReadInEitherHalfShowsAndClearsNothing) {
  // The second half first: a failed first half leaves the second's reply unread.
  for (int shortHalf : {1, 0}) {
    // Records 30 to 33 lie across the boundary at 32, two in each half, so one half alone would
    // pass for a run of two.
    ScriptLog({30, 31, 32, 33}, shortHalf);
    bridge.ClearRecord();
    const ErrorLogPage page = ReadErrorLog(channel, Route::Attached());
    EXPECT_TRUE(page.newRecords.empty()) << "half " << shortHalf;
    EXPECT_FALSE(page.status) << "half " << shortHalf;
    EXPECT_TRUE(WritesStarting("WO").empty()) << "half " << shortHalf;
  }
}

// Reading and clearing fail separately: the ring was read whole, so its records are shown, while
// the status reports the unanswered WO.
TEST_F(ErrorLogReaderTest, AFailedClearingStillShowsTheRecordsAndSaysSo) {
  ScriptLog({5, 6, 7});
  bridge.ClearRecord();  // the clearing WO gets no reply
  const ErrorLogPage page = ReadErrorLog(channel, Route::Attached());
  EXPECT_EQ(Shown(page), (std::vector<int>{7, 6, 5}));
  EXPECT_FALSE(page.status) << "the records stay on the target and will be shown again";
}

}  // namespace
}  // namespace veltrane
