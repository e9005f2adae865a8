/*
 * Checks that the interrupt table page finds its table through a location record in physical
 * memory and then reads the entries in batches of 32. The location gives the table's selector and
 * entry count; the count fixes the number of grid rows before a single entry is read. A failed
 * location read leaves the page unread, while a failed batch leaves it read in part.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "pages/InterruptTable.h"

namespace veltrane {
namespace {

using test::PutLE;
using ::testing::ElementsAre;

class InterruptReaderTest : public test::ScriptedLinkTest {
 protected:
  static constexpr uint32_t kTable = 0x000123;

  // Location read, then the batches of a table of `entries` whose entry n is
  // served by process 0x100 + n, procedure n * 1000; `cutBatch` comes short.
  void ScriptTable(uint32_t entries, int cutBatch = -1, const Route& route = Route::Attached()) {
    std::vector<uint8_t> location(8, 0xEE);  // bytes 3, 6 and 7 are not read
    PutLE(location, 0, 3, kTable);
    PutLE(location, 4, 2, entries);
    ScriptPhysical(0x1FFFFFFFFFB0, location, 0, route);
    for (uint32_t first = 0, batch = 0; first < entries; first += 32, ++batch) {
      std::vector<uint8_t> data;
      for (uint32_t n = first; n < std::min(entries, first + 32); ++n) {
        // The 0xFF filler stays in bytes 3 and 7, so a reader that took either field as 32 bits
        // would show wrong numbers.
        std::vector<uint8_t> entry(8, 0xFF);
        PutLE(entry, 0, 3, 0x100 + n);
        PutLE(entry, 4, 3, n * 1000);
        data.insert(data.end(), entry.begin(), entry.end());
      }
      ScriptRead(kTable, first * 8, data, int(batch) == cutBatch ? 5 : 0, route);
    }
  }
};

// One entry more than a batch holds: 33 * 8 = 264 bytes, read as 256 and 8. The row count is 34
// because row 0 is the heading.
TEST_F(InterruptReaderTest, ThirtyThreeEntriesReadAsBatchesOf256And8Bytes) {
  ScriptTable(33, -1, Route::ToCore("02"));
  const auto page = ReadInterruptTable(channel, Route::ToCore("02"));
  EXPECT_THAT(bridge.writes(), ElementsAre("@020012RR 1FFFFFFFFFB0 8\r", "@020017RO 000123 00000000 256\r",
                                           "@020015RO 000123 00000100 8\r"));
  EXPECT_EQ(bridge.readCounts().front(), 50u);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(page.rowCount, 34u);
  EXPECT_EQ(page.firstRow, 1u);
  ASSERT_EQ(page.records.size(), 33u);
  EXPECT_EQ(InterruptRow(page.records[0]), (TextRow{"0", "000100", "0"}));
  EXPECT_EQ(InterruptRow(page.records[32]), (TextRow{"32", "000120", "32000"}));
}

TEST_F(InterruptReaderTest, EmptyTableReadsOnlyItsLocation) {
  ScriptTable(0);
  const auto page = ReadInterruptTable(channel, Route::Attached());
  EXPECT_TRUE(page.read);
  EXPECT_TRUE(page.complete);
  EXPECT_EQ(page.rowCount, 1u);
  EXPECT_EQ(bridge.writes().size(), 1u);
}

TEST_F(InterruptReaderTest, ShortLocationReplyLeavesTheGrid) {
  ScriptPhysical(0x1FFFFFFFFFB0, std::vector<uint8_t>(8), 1);
  const auto page = ReadInterruptTable(channel, Route::Attached());
  EXPECT_FALSE(page.read);
  EXPECT_EQ(bridge.writes().size(), 1u);
}

// The 70 entries make batches of 32, 32 and 6. The second fails, so entries 0 to 31 stay and the
// third is not asked for, but the row count still follows the table's size.
TEST_F(InterruptReaderTest, FailedBatchShowsNoneOfItsEntries) {
  ScriptTable(70, 1);
  const auto page = ReadInterruptTable(channel, Route::Attached());
  EXPECT_FALSE(page.complete);
  EXPECT_EQ(page.rowCount, 71u);
  ASSERT_EQ(page.records.size(), 32u);
  EXPECT_EQ(page.records.back().number, 31u);
  EXPECT_EQ(WritesStarting("RO").size(), 2u) << "no batch after the failed one";
}

// A count of 0xFFFF gives 65535 entries plus the heading. The first batch gets no reply, which
// ends the reading after one request.
TEST_F(InterruptReaderTest, LargestCountIsReadInBoundedBatches) {
  ScriptPhysical(0x1FFFFFFFFFB0, std::vector<uint8_t>(8, 0xFF));
  const auto page = ReadInterruptTable(channel, Route::Attached());
  EXPECT_EQ(page.rowCount, 65536u);
  EXPECT_THAT(WritesStarting("RO"), ElementsAre("RO FFFFFF 00000000 256\r"));
}

}  // namespace
}  // namespace veltrane
