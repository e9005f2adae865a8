/*
 * Checks the way from raw system register bytes to two-column text rows. The row tests use no
 * link: they build a block in memory, decode it and look at its labels and values. The reader
 * tests first script a target's replies, then run the page or status reader over the channel and
 * compare its result and the requests it wrote. Page rows are compared with the same decoder's
 * output on a hand-built image, so those tests cover the transfer and leave field decoding to the
 * value table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "pages/SystemRegisters.h"

namespace veltrane {
namespace {

using test::PutLE;
using ::testing::ElementsAre;

// A vector shorter than the block leaves the rest of the image zero. It must not be longer,
// because the copy has no bound of its own.
std::array<uint8_t, kSystemRegisterBlockSize> Image(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, kSystemRegisterBlockSize> image{};
  std::copy(bytes.begin(), bytes.end(), image.begin());
  return image;
}

// One field stored into an otherwise zero block, and the row text it must give.
TEST(SystemRegisterRowsTest, FieldValues) {
  // Rows are addressed by index because labels repeat. Rows 32 and 39 are both labelled Process
  // switching but come from bit 22 at 0x10 and bit 7 at 0x1B, and the paired cases check that
  // neither bit shows in the other row.
  struct Case {
    size_t offset;
    int bytes;
    uint64_t value;
    size_t row;
    // The measure interval is the low 17 bits at 0x78, in hundredths of a microsecond: 0x2710 is
    // 10000 and reads 100. 0x0001FFFF is 131071, or 1310.71, rounded to five digits as 1310.7;
    // 0x0FFFFFFF reads the same since bits 17 to 27 do not count.
    const char* text;
  } cases[] = {
      {0x00, 5, 0x0100000000, 0, "002000000000"},  // DT base x 32 past 32 bits
      {0x05, 3, 0xFFFFFF, 1, "16777215"},
      {0x0B, 1, 0x02, 3, "Stopped"},
      {0x0B, 1, 0x02, 4, "Running"},
      {0x0B, 1, 0x04, 5, "Ready"},
      {0x0B, 1, 0x04, 6, "Disabled"},
      {0x0B, 1, 0x80, 6, "Enabled"},
      {0x0C, 1, 0x07, 7, "7"},
      {0x0C, 1, 0x18, 8, "64"},
      {0x0C, 1, 0x00, 8, "8"},
      {0x0D, 1, 0x20, 14, "Detected"},
      {0x0D, 1, 0x00, 14, "none"},
      {0x0E, 1, 0x40, 20, "Yes"},
      {0x0F, 1, 0x80, 26, "Enabled"},
      {0x0F, 1, 0x7F, 26, "Disabled"},
      {0x10, 4, 0x008CBEEF, 27, "008CBEEF"},
      {0x10, 4, 0x008CBEEF, 28, "BEEF"},
      {0x10, 4, 0x000C0000, 29, "3"},
      {0x10, 4, 0x00100000, 30, "Enabled"},
      {0x10, 4, 0x00400000, 32, "Enabled"},
      {0x10, 4, 0x00400000, 39, "Disabled"},
      {0x1B, 1, 0x80, 39, "Enabled"},
      {0x1B, 1, 0x80, 32, "Disabled"},
      {0x10, 4, 0x05000000, 34, "Regular message processing"},
      {0x10, 4, 0x06000000, 34, "Undefined"},
      {0x10, 4, 0x07000000, 34, "Undefined"},
      {0x14, 3, 0x001234, 35, "001234"},
      {0x1C, 2, 0xFFFF, 37, "65535"},
      {0x20, 5, 1, 40, "32"},
      {0x28, 5, 0xFFFFFFFFFF, 41, "35184372088800"},
      {0x30, 3, 0xABCDEF, 42, "ABCDEF"},
      {0x33, 1, 0x80, 44, "Enabled"},
      {0x42, 2, 40000, 46, "40000"},
      {0x6C, 3, 0xFFFFFF, 49, "16777215"},
      {0x70, 4, 0xFF123456, 50, "123456"},
      {0x74, 4, 0x01000042, 51, "000042"},
      {0x78, 4, 0x80002710, 52, "100\xC2\xB5s"},
      {0x78, 4, 0x80002710, 53, "Main code processing"},
      {0x78, 4, 0x80002710, 54, "included"},
      {0x78, 4, 0x30000001, 52, "0.01\xC2\xB5s"},
      {0x78, 4, 0x30000001, 53, "Interrupt processing"},
      {0x78, 4, 0x30000001, 54, "excluded"},
      {0x78, 4, 0x0001FFFF, 52, "1310.7\xC2\xB5s"},
      {0x78, 4, 0x0FFFFFFF, 52, "1310.7\xC2\xB5s"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(kSystemRegisterBlockSize);
    PutLE(bytes, c.offset, c.bytes, c.value);
    const auto rows = SystemRegisterRows(DecodeSystemRegisterBlock(Image(bytes)));
    ASSERT_EQ(rows.size(), kSystemRegisterRows);
    EXPECT_EQ(rows[c.row][1], c.text) << "offset " << c.offset << " value " << c.value << " row " << c.row;
  }
}

TEST(SystemRegisterRowsTest, LabelsInOrder) {
  const auto rows = SystemRegisterRows({});
  std::vector<std::string> labels;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    labels.push_back(row[0]);
  }
  std::vector<std::string> expected = {"DT Base",
                                       "DT Limit",
                                       "CPU Number",
                                       "Stream controller",
                                       "Frame Processing Unit",
                                       "Context controller",
                                       "Context controller"};
  // Four directions of five rows each fill rows 7 to 26; with the 7 rows before and the 28 after
  // them this makes 55.
  for (const char* direction : {"North", "East", "South", "West"}) {
    for (const char* suffix : {" direction lanes", " direction lane width", " direction errors",
                               " link established", " direction"}) {
      expected.push_back(std::string(direction) + suffix);
    }
  }
  for (const char* label : {"CSR Value",
                            "TASK ID",
                            "CPL",
                            "System error interrupts",
                            "Hardware interrupts",
                            "Process switching",
                            "Message processing",
                            "Current state",
                            "Current PSO Selector",
                            "Process table selector",
                            "Table pointer",
                            "Table length",
                            "Process switching",
                            "Total free memory",
                            "Cached free memory",
                            "Interrupt table selector",
                            "Interrupt table length",
                            "Interrupt service",
                            "Timer base value",
                            "Timer current value",
                            "Instructions, average",
                            "Instructions, minimum",
                            "Instructions, maximum",
                            "PM Code selector",
                            "PM Process selector",
                            "PM measure interval",
                            "PM monitoring state",
                            "PM process switching"}) {
    expected.push_back(label);
  }
  EXPECT_EQ(labels, expected);
}

class SystemRegistersReaderTest : public test::ScriptedLinkTest {
 protected:
  // Scripts the three pieces of a block whose bytes all differ.
  void ScriptBlock(size_t cutPiece = 3, const Route& route = Route::Attached()) {
    block = test::Pattern(kSystemRegisterBlockSize, 1);
    // The pieces cover 0x00 to 0x37, 0x40 to 0x43 and 0x60 to 0x7F, and have to match the offsets
    // and lengths the reader asks for.
    const std::pair<uint32_t, size_t> pieces[] = {{0x00, 56}, {0x40, 4}, {0x60, 32}};
    for (size_t i = 0; i < 3; ++i) {
      const auto [offset, count] = pieces[i];
      std::vector<uint8_t> data(block.begin() + offset, block.begin() + offset + count);
      // The default cutPiece of 3 matches no index, so every piece stays whole; 0, 1 or 2 cuts
      // that piece alone.
      ScriptRead(kSystemRegistersSelector, offset, data, i == cutPiece ? 1 : 0, route);
    }
  }
  std::vector<uint8_t> block;
};

TEST_F(SystemRegistersReaderTest, ReadsThreePiecesOfSelector3AndLeavesTheGapsZero) {
  ScriptBlock(3, Route::ToCore("02"));
  const auto page = ReadSystemRegisters(channel, Route::ToCore("02"));
  ASSERT_TRUE(page.read);
  EXPECT_TRUE(page.complete);
  EXPECT_EQ(page.rowCount, 55u);
  EXPECT_EQ(page.firstRow, 0u);
  // The route header holds the core id and the request length in four hex digits: the first
  // request has 22 characters with its carriage return, hence 0016.
  EXPECT_THAT(bridge.writes(), ElementsAre("@020016RO 000003 00000000 56\r", "@020015RO 000003 00000040 4\r",
                                           "@020016RO 000003 00000060 32\r"));
  std::vector<uint8_t> shown = block;
  // The pattern also fills the two gaps, 0x38 to 0x3F and 0x44 to 0x5F, which the reader does not
  // request, so they are zeroed before the comparison.
  std::fill(shown.begin() + 56, shown.begin() + 0x40, 0);
  std::fill(shown.begin() + 0x44, shown.begin() + 0x60, 0);
  std::array<uint8_t, kSystemRegisterBlockSize> expectedImage{};
  std::copy(shown.begin(), shown.end(), expectedImage.begin());
  std::vector<TextRow> rows;
  for (const auto& line : page.records) rows.push_back(SystemRegisterRow(line));
  EXPECT_EQ(rows, SystemRegisterRows(DecodeSystemRegisterBlock(expectedImage)));
  // Ties one row of the middle piece straight to its bytes, low byte first, without going through
  // the decoder.
  EXPECT_EQ(rows[45][1], Dec(block[0x40] | block[0x41] << 8));
}

class SystemRegistersShortPieceTest : public SystemRegistersReaderTest,
                                      public ::testing::WithParamInterface<size_t> {};

TEST_P(SystemRegistersShortPieceTest, LeavesTheGridAsItWas) {
  ScriptBlock(GetParam());
  const auto page = ReadSystemRegisters(channel, Route::Attached());
  // With piece 1 cut there are two writes, the good first and the failed second. The third is not
  // sent, and the data of the first is not handed out either.
  EXPECT_FALSE(page.read);
  EXPECT_TRUE(page.records.empty());
  EXPECT_EQ(bridge.writes().size(), GetParam() + 1) << "stops at the failed piece";
}

// 3 is left out because it would cut nothing and the read would succeed.
INSTANTIATE_TEST_SUITE_P(EachPiece, SystemRegistersShortPieceTest, ::testing::Values(0u, 1u, 2u));

TEST_F(SystemRegistersReaderTest, StatusTextDropsEchoAndLastByte) {
  // The echo with its line end takes 6 bytes and the final 0xBB is the end byte; the text between
  // them comes back with its inner line break.
  bridge.OnWrite("@020005GS 0\r", "GS 0\r\nCore 02 up\r\nTasks 3\xBB");
  EXPECT_EQ(ReadSystemStatus(channel, Route::ToCore("02")).value_or(""), "Core 02 up\r\nTasks 3");
  EXPECT_EQ(bridge.readCounts().back(), 512u);

  // value_or turns both a failed read and an empty text into an empty string, so this loop does
  // not tell them apart.
  for (const char* shortReply : {"", "GS 0\r\n", "GS 0\r\nX"}) {
    bridge.OnWrite("GS 0\r", shortReply);
    EXPECT_EQ(ReadSystemStatus(channel, Route::Attached()).value_or(""), "") << shortReply;
  }
  bridge.OnWrite("GS 0\r", "GS 0\r\nX\x9B");
  EXPECT_EQ(ReadSystemStatus(channel, Route::Attached()).value_or(""), "X");
  // A reply that fell silent before its end byte was cut short: it fails,
  // and what came is handed over to be shown as such.
  bridge.OnWrite("GS 0\r", "GS 0\r\nXY");
  std::string cut;
  EXPECT_FALSE(ReadSystemStatus(channel, Route::Attached(), &cut));
  EXPECT_EQ(cut, "XY");
}

}  // namespace
}  // namespace veltrane
