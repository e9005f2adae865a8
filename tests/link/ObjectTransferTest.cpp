/*
 * Checks reading an object from the target in block-sized pieces. ReadWholeObject and
 * ReadObjectRange first ask for the length with GL, then send one RO per piece, and a scripted
 * bridge answers each request. The tests compare the returned buffer with the fixture's pattern
 * and, where the splitting or a refusal matters, the RO requests written. The last test covers the
 * block size taken from a typed answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Replies.h"
#include "ScriptBridge.h"
#include "ScriptedLink.h"
#include "link/ObjectTransfer.h"

namespace veltrane {
namespace {

using ::testing::ElementsAre;

class ObjectTransferTest : public test::ScriptedLinkTest {
 protected:
  // Scripts GL for a 600-byte object and its reads; `failAt` leaves that
  // offset's read unanswered.
  void ScriptObject(uint32_t length, const std::vector<std::pair<uint32_t, uint16_t>>& pieces,
                    int failAt = -1) {
    // The length told here is independent of the pattern's 600 bytes, so a test can claim 250.
    // Each piece must still lie inside the pattern, as the slice below is unchecked.
    bridge.OnWrite("GL 000042\r", test::GetLengthReply("GL 000042\r", length));
    for (const auto& [offset, count] : pieces) {
      const std::string request = "RO 000042 " + Hex(offset, 8) + " " + Dec(count) + "\r";
      std::vector<uint8_t> data(object.begin() + offset, object.begin() + offset + count);
      // The default of -1 matches no offset, so every listed piece is answered.
      if (static_cast<int>(offset) != failAt) bridge.OnWrite(request, test::TextDumpReply(request, data));
    }
  }

  std::vector<uint8_t> object = test::Pattern(600, 3);
};

TEST_F(ObjectTransferTest, WholeObjectInBlockSizedPieces) {
  ScriptObject(600, {{0, 256}, {256, 256}, {512, 88}});
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadWholeObject(channel, Route::Attached(), 0x42, out), 600u);
  EXPECT_EQ(out, object);
  EXPECT_THAT(WritesStarting("RO"),
              ElementsAre("RO 000042 00000000 256\r", "RO 000042 00000100 256\r", "RO 000042 00000200 88\r"));
}

TEST_F(ObjectTransferTest, WholeObjectFailureKeepsThePartialBuffer) {
  ScriptObject(600, {{0, 256}, {256, 256}}, 256);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadWholeObject(channel, Route::Attached(), 0x42, out), 256u);
  // The buffer has the full length although only 256 bytes arrived; the return value alone tells
  // how much of it is valid.
  ASSERT_EQ(out.size(), 600u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 256, object.begin()));
}

// A piece whose dump lacks its anchor, or gives fewer bytes than asked, is a
// failed piece: the buffer never holds another piece's bytes as its own.
TEST_F(ObjectTransferTest, WholeObjectStopsAtAPieceWhoseDumpIsNotWhole) {
  link.SetBlockSize(256);
  const std::string second = "RO 000042 00000100 256\r";
  std::string withoutAnchor = test::TextDumpReply(second, {object.begin() + 256, object.begin() + 512});
  // Overwrites two characters that follow the echoed request and one more character.
  withoutAnchor.replace(second.size() + 1, 2, "XX");
  std::string fewerBytes = test::TextDumpReply(second, {object.begin() + 256, object.begin() + 512});
  // Blanks six characters but leaves the last three, so the reply keeps its length while its dump
  // holds fewer bytes.
  fewerBytes.replace(fewerBytes.size() - 9, 6, std::string(6, ' '));
  for (const std::string& reply : {withoutAnchor, fewerBytes}) {
    bridge.OnWrite("GL 000042\r", test::GetLengthReply("GL 000042\r", 600));
    ScriptReadFrom(0x42, object, 0, 256);
    bridge.OnWrite(second, reply);
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadWholeObject(channel, Route::Attached(), 0x42, out), 256u);
    EXPECT_TRUE(std::equal(object.begin(), object.begin() + 256, out.begin()));
  }
}

TEST_F(ObjectTransferTest, WholeObjectWithoutLengthHandsOutNothing) {
  // Starts non-empty to show that a failed length read clears what the caller passed in.
  std::vector<uint8_t> out(5);
  EXPECT_EQ(ReadWholeObject(channel, Route::Attached(), 0x42, out), 0u);
  EXPECT_TRUE(out.empty());
  // A length beyond any real object is a lying reply, not a buffer size.
  bridge.OnWrite("GL 000042\r", test::GetLengthReply("GL 000042\r", 4000000000u));
  EXPECT_EQ(ReadWholeObject(channel, Route::Attached(), 0x42, out), 0u);
  EXPECT_TRUE(WritesStarting("RO").empty());
}

// A reader that knows how long its object can be gives that bound: a longer
// length reads nothing, however far below the overall cap it is.
TEST_F(ObjectTransferTest, WholeObjectLongerThanTheCallersBoundReadsNothing) {
  std::vector<uint8_t> out;
  ScriptObject(600, {});
  // The bound is inclusive: 599 refuses a 600-byte object, while 600 below accepts it.
  EXPECT_EQ(ReadWholeObject(channel, Route::Attached(), 0x42, out, 599), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(WritesStarting("RO").empty());

  ScriptObject(600, {{0, 256}, {256, 256}, {512, 88}});
  EXPECT_EQ(ReadWholeObject(channel, Route::Attached(), 0x42, out, 600), 600u);
  EXPECT_EQ(out, object);
}

TEST_F(ObjectTransferTest, RangeIsReadOnlyWhenTheObjectHoldsIt) {
  link.SetBlockSize(64);
  ScriptObject(250, {{100, 64}, {164, 64}, {228, 22}});
  std::vector<uint8_t> out;
  EXPECT_FALSE(ReadObjectRange(channel, Route::Attached(), 0x42, 100, 200, out));  // 300 > 250
  EXPECT_TRUE(WritesStarting("RO").empty());

  // The refused call used up the first GL answer but none of the RO answers, so only the length is
  // scripted again. The 150 bytes from offset 100 then take pieces of 64, 64 and 22.
  bridge.OnWrite("GL 000042\r", test::GetLengthReply("GL 000042\r", 250));
  ASSERT_TRUE(ReadObjectRange(channel, Route::Attached(), 0x42, 100, 150, out));
  EXPECT_EQ(out, std::vector<uint8_t>(object.begin() + 100, object.begin() + 250));
}

TEST_F(ObjectTransferTest, RangeFailureHandsOutNothing) {
  // Only the first piece is answered. Unlike ReadWholeObject, a range that fails midway drops the
  // bytes already read.
  ScriptObject(600, {{0, 256}}, 256);
  std::vector<uint8_t> out;
  EXPECT_FALSE(ReadObjectRange(channel, Route::Attached(), 0x42, 0, 600, out));
  EXPECT_TRUE(out.empty());
}

TEST(BlockSizeTest, AnswersOfTheDialog) {
  // Numbers above 32768 are capped, even those too large for an integer, and text that is not
  // wholly a number gives 256. Zero and negatives return the second argument, here 1000. The
  // trailing x in the last case makes it text, so it gives 256 and not the cap.
  struct Case {
    const char* answer;
    int expected;
  } cases[] = {{"512", 512},
               {"100000", 32768},
               {"99999999999999999999", 32768},
               {"abc", 256},
               {"", 256},
               {"0", 1000},
               {"-99999999999999999999", 1000},
               {"-5", 1000},
               {"1", 1},
               {"9999999999999999999x", 256}};
  for (const auto& c : cases) EXPECT_EQ(BlockSizeFromAnswer(c.answer, 1000), c.expected) << c.answer;
  EXPECT_EQ(BlockItemCaption(32768), "Block size : 32768 bytes");
}

}  // namespace
}  // namespace veltrane
