/*
 * Checks how descriptor table entries become text rows and how the whole table is read over a
 * scripted link. The row tests pack an EntryBytes into its 32-byte form, decode it and compare the
 * cells. The reader tests script a location read at a fixed physical address, which gives the
 * table's base and limit, and then replies to batches of up to eight entries. They compare the
 * requests written, the records kept, and what PageShortfall says about entries that were not read
 * or not listed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "pages/DescriptorTable.h"

namespace veltrane {
namespace {

using test::PutLE;
using ::testing::ElementsAre;

// One table entry before packing. The two words at 08h and 0Ch have different meanings for objects
// and streams, so they are kept raw here and a test fills them for the kind it wants.
struct EntryBytes {
  uint64_t base = 0;
  uint16_t taskId = 0;
  uint8_t control = 0;
  uint32_t word8 = 0;  // lower link, or pointer mask in bits 0-23
  uint32_t wordC = 0;  // upper link, or watchdog in bits 0-7 and width code in bits 30-31
  uint32_t lowerLimit = 0;
  uint32_t upperLimit = 0;
  uint32_t owner = 0;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(kDescriptorEntrySize, 0);
    // Five bytes of base, then two of task id and one of control, fill the first eight bytes; the
    // rest are 4-byte words, all little-endian.
    PutLE(b, 0x00, 5, base);
    PutLE(b, 0x05, 2, taskId);
    b[0x07] = control;
    PutLE(b, 0x08, 4, word8);
    PutLE(b, 0x0C, 4, wordC);
    PutLE(b, 0x10, 4, lowerLimit);
    PutLE(b, 0x14, 4, upperLimit);
    PutLE(b, 0x18, 4, owner);
    PutLE(b, 0x1C, 4, 0xDEADBEEF);  // never shown
    return b;
  }
};

// Goes through the real decoder instead of filling its result by hand, so each row test covers
// packing order, decoding and text. The byte vector is a named local because the span only refers
// to it.
TextRow RowOf(uint32_t index, const EntryBytes& entry) {
  const std::vector<uint8_t> bytes = entry.Bytes();
  return DescriptorRow(index, DecodeDescriptorEntry(std::span<const uint8_t, kDescriptorEntrySize>(
                                  bytes.data(), bytes.size())));
}

// Base and limits are stored in units of 32 bytes: base 0x10 shows as 200h, and the object's lower
// limit 0x08000000 as 100000000h. The low two bits of control choose the kind: 0 free entry, 1
// free segment, 2 object, 3 stream. Index 0 is the null descriptor whatever its fields hold, and
// its row has two cells instead of fourteen. Fields that a kind does not show are filled anyway,
// to prove that their cells stay empty.
TEST(DescriptorRowTest, EachKindFillsItsOwnCells) {
  struct Case {
    const char* name;
    uint32_t index;
    EntryBytes entry;
    TextRow row;
  } cases[] = {
      {"null descriptor", 0, {.base = 5, .taskId = 7, .owner = 9}, {"000000", "Null descriptor"}},
      {"free entry",
       0x12,
       {.base = 5, .taskId = 7, .control = 0x7C, .owner = 9},
       {"000012", "Free entry", "", "", "", "", "", "", "", "", "", "", "", ""}},
      {"free segment",
       1,
       {.base = 0x10, .taskId = 7, .control = 0x71, .lowerLimit = 3, .upperLimit = 1, .owner = 9},
       {"000001", "Free segment", "", "", "", "", "000000000200", "", "0000000020", "", "", "", "", ""}},
      {"object",
       0xABCDEF,
       {.base = 0xFFFFFFFFFF,
        .taskId = 0xBEEF,
        .control = 0x3A,
        .word8 = 0x11223344,
        .wordC = 0x55667788,
        .lowerLimit = 0x08000000,
        .upperLimit = 1,
        .owner = 0x12345678},
       {"ABCDEF", "Object", "2", "RE,WE", "BEEF", "12345678", "1FFFFFFFFFE0", "000100000000", "000000000020",
        "11223344", "55667788", "", "", ""}},
      {"stream",
       3,
       {.base = 1, .taskId = 0x42, .control = 0x4F, .word8 = 0xFFABCDEF, .wordC = 0xC00000FF, .owner = 0x99},
       {"000003", "Stream", "3", "NE", "0042", "000099", "000000000020", "", "", "", "", "ABCDEF", "255",
        "64"}},
  };
  for (const auto& c : cases) EXPECT_EQ(RowOf(c.index, c.entry), c.row) << c.name;
}

// Control bits 2 and 3 hold the DPL, bits 4, 5 and 6 stand for RE, WE and NE. 0x3A is 0011 1010:
// DPL 2, RE and WE. WE brings its comma along even with no RE before it, so 0x22 gives ",WE".
TEST(DescriptorRowTest, AttributeTextsAndDataWidths) {
  struct Case {
    uint8_t control;
    const char* dpl;
    const char* attributes;
  } objects[] = {{0x3A, "2", "RE,WE"}, {0x62, "0", ",WE,NE"}, {0x72, "0", "RE,WE,NE"},
                 {0x22, "0", ",WE"},   {0x0E, "3", ""},       {0x52, "0", "RE,NE"}};
  for (const auto& c : objects) {
    const TextRow row = RowOf(1, {.control = c.control});
    EXPECT_EQ(row[2], c.dpl) << int(c.control);
    EXPECT_EQ(row[3], c.attributes) << int(c.control);
  }
  // The byte lands in bits 24-31 of wordC, and its top two bits select the width, 8 shifted left
  // by the code. 0x3F sets the other six bits and still gives 8.
  const std::pair<uint8_t, const char*> widths[] = {
      {0x00, "8"}, {0x40, "16"}, {0x80, "32"}, {0xC0, "64"}, {0x3F, "8"}};
  for (const auto& [byte, width] : widths) {
    EXPECT_EQ(RowOf(1, {.control = 3, .wordC = uint32_t(byte) << 24})[13], width) << int(byte);
  }
  EXPECT_EQ(RowOf(1, {.control = 0x33})[3], "") << "a stream shows only NE";
}

class DescriptorReaderTest : public test::ScriptedLinkTest {
 protected:
  static constexpr uint64_t kBaseUnits = 0x100;  // table at physical 0x2000

  // Scripts the location read, then every batch of a table of `limit` entries
  // whose entry n is an object with task id n; `cutBatch` comes short.
  void ScriptTable(uint32_t limit, int cutBatch = -1, const Route& route = Route::Attached()) {
    // Eight bytes of location: five of base in 32-byte units, then three of limit, which is the
    // number of entries.
    std::vector<uint8_t> location(8);
    PutLE(location, 0, 5, kBaseUnits);
    PutLE(location, 5, 3, limit);
    ScriptPhysical(0x1FFFFFFFFF80, location, 0, route);
    // One reply for each batch of eight entries, 256 bytes; the last batch holds what is left, so
    // a limit of 9 gives batches of 8 and 1.
    for (uint32_t first = 0, batch = 0; first < limit; first += 8, ++batch) {
      std::vector<uint8_t> data;
      for (uint32_t n = first; n < std::min(limit, first + 8); ++n) {
        // The task id is 16 bits wide, so entry numbers stay distinct up to 65535, the last one
        // these tests script.
        const auto bytes = EntryBytes{.taskId = uint16_t(n), .control = 2}.Bytes();
        data.insert(data.end(), bytes.begin(), bytes.end());
      }
      ScriptPhysical(kBaseUnits * 32 + first * 32, data, int(batch) == cutBatch ? 10 : 0, route);
    }
  }
};

TEST_F(DescriptorReaderTest, LimitZeroGivesTheHeaderRowOnly) {
  ScriptTable(0);
  const auto page = ReadDescriptorTable(channel, Route::Attached());
  EXPECT_TRUE(page.read);
  EXPECT_TRUE(page.complete);
  // Row 0 is the grid's heading, so a page has one row more than entries even when the table is
  // empty.
  EXPECT_EQ(page.rowCount, 1u);
  EXPECT_TRUE(page.records.empty());
  EXPECT_THAT(bridge.writes(), ElementsAre("RR 1FFFFFFFFF80 8\r"));
  EXPECT_THAT(bridge.readCounts(), ElementsAre(50u));
}

TEST_F(DescriptorReaderTest, LimitNineReadsABatchOfEightThenOne) {
  ScriptTable(9, -1, Route::ToCore("02"));
  const auto page = ReadDescriptorTable(channel, Route::ToCore("02"));
  EXPECT_THAT(bridge.writes(), ElementsAre("@020012RR 1FFFFFFFFF80 8\r", "@020014RR 000000002000 256\r",
                                           "@020013RR 000000002100 32\r"));
  // The reply length asked for is the request's own length without the route prefix, 6 more, and
  // 100 characters for every 32 bytes dumped: 800 for eight entries, 100 for one.
  EXPECT_THAT(bridge.readCounts(), ElementsAre(50u, 20u + 6 + 800, 19u + 6 + 100));
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(page.rowCount, 10u);
  EXPECT_EQ(page.firstRow, 1u);
  ASSERT_EQ(page.records.size(), 9u);
  EXPECT_EQ(page.records[8].number, 8u);
  EXPECT_EQ(page.records[8].entry.taskId, 8u);
  EXPECT_EQ(DescriptorRow(page.records[8])[4], "0008");
  EXPECT_EQ(PageShortfall(page), "") << "a table read whole says nothing";
}

TEST_F(DescriptorReaderTest, Limit4096Reads512BatchesAtFullWidthAddresses) {
  ScriptTable(4096);
  const auto page = ReadDescriptorTable(channel, Route::Attached());
  // The location request begins with "RR 1", so this prefix picks out the batches alone.
  const auto batches = WritesStarting("RR 0");
  ASSERT_EQ(batches.size(), 512u);
  // The last batch starts at entry 4088: 2000h + 4088 * 32 = 21F00h.
  EXPECT_EQ(batches.back(), "RR 000000021F00 256\r");
  EXPECT_EQ(page.records.size(), 4096u);
  EXPECT_EQ(DescriptorRow(page.records.back())[0], "000FFF");
  EXPECT_TRUE(page.complete);
}

TEST_F(DescriptorReaderTest, ShortLocationReplyLeavesEveryRow) {
  // Two of the eight location bytes arrive. Base and limit cannot be formed from them, so no batch
  // is requested.
  bridge.OnWrite("RR 1FFFFFFFFF80 8\r", "RR 1FFFFFFFFF80 8\r\nRR\r\n 00 01");
  const auto page = ReadDescriptorTable(channel, Route::Attached());
  EXPECT_FALSE(page.read);
  EXPECT_TRUE(page.records.empty());
  EXPECT_EQ(bridge.writes().size(), 1u);
}

TEST_F(DescriptorReaderTest, ShortBatchEndsThePageAndKeepsEarlierRows) {
  // 20 entries make batches of 8, 8 and 4, and the second comes short. The row count still follows
  // the limit, 20 + 1, while the records stop at the last whole batch.
  ScriptTable(20, 1);
  const auto page = ReadDescriptorTable(channel, Route::Attached());
  EXPECT_TRUE(page.read);
  EXPECT_FALSE(page.complete);
  EXPECT_EQ(page.rowCount, 21u);
  ASSERT_EQ(page.records.size(), 8u) << "none of the short batch's entries";
  EXPECT_EQ(page.records.back().number, 7u);
  EXPECT_EQ(WritesStarting("RR 0").size(), 2u) << "no batch after the short one";
  EXPECT_EQ(PageShortfall(page).rfind("entries 8 to 19 not read: ", 0), 0u) << PageShortfall(page);
}

TEST_F(DescriptorReaderTest, BatchWithoutItsDumpShowsNothing) {
  std::vector<uint8_t> location(8);
  PutLE(location, 5, 3, 2);  // two entries at physical 0
  ScriptPhysical(0x1FFFFFFFFF80, location);
  const std::string request = "RR 000000000000 64\r";
  std::string garbled = test::TextDumpReply(request, std::vector<uint8_t>(64, 0x11));
  // Spoils the line that introduces the dump but keeps the reply's length, so the batch has to be
  // rejected by its form. The echoed request also begins with RR, but a blank follows it there, so
  // the search passes it by.
  garbled.replace(garbled.find("RR\r\n"), 4, "XX\r\n");
  bridge.OnWrite(request, garbled);
  const auto page = ReadDescriptorTable(channel, Route::Attached());
  EXPECT_TRUE(page.read);
  EXPECT_FALSE(page.complete);
  EXPECT_TRUE(page.records.empty());
}

TEST_F(DescriptorReaderTest, HugeLimitIsBoundedBeforeItSizesThePage) {
  // All bits set gives base FFFFFFFFFFh, address 1FFFFFFFFFE0h, and a limit of 16777215 entries.
  std::vector<uint8_t> location(8, 0xFF);
  ScriptPhysical(0x1FFFFFFFFF80, location);
  const auto page = ReadDescriptorTable(channel, Route::Attached());
  EXPECT_EQ(page.rowCount, kMaxDescriptorRows + 1);
  EXPECT_FALSE(page.complete);
  // The first batch goes unanswered and ends the reading, so one request is written although 65536
  // rows are laid out.
  EXPECT_THAT(WritesStarting("RR 1FFFFFFFFFE0 "), ElementsAre("RR 1FFFFFFFFFE0 256\r"));
  EXPECT_EQ(page.tableEntries, 0xFFFFFFu);
  const std::string shortfall = PageShortfall(page);
  EXPECT_EQ(shortfall.rfind("entries 0 to 65535 not read: ", 0), 0u) << shortfall;
  // The two notes are joined: first what was not read within the listed range, then how much of
  // the table the page covers.
  EXPECT_TRUE(shortfall.ends_with("; the first 65536 of 16777215 entries")) << shortfall;
}

// A table longer than the page lists is read to the page's limit and says so.
TEST_F(DescriptorReaderTest, TablePastTheLimitSaysHowMuchIsShown) {
  std::vector<uint8_t> location(8);
  PutLE(location, 0, 5, kBaseUnits);
  PutLE(location, 5, 3, kMaxDescriptorRows + 1);
  ScriptPhysical(0x1FFFFFFFFF80, location);
  ScriptTable(kMaxDescriptorRows);  // the batches; its own location reply goes unread
  const auto page = ReadDescriptorTable(channel, Route::Attached());
  // Complete means that every entry the page lists was read. That the table is one entry longer is
  // told by PageShortfall alone.
  EXPECT_TRUE(page.complete);
  EXPECT_EQ(page.records.size(), kMaxDescriptorRows);
  EXPECT_EQ(PageShortfall(page), "the first 65536 of 65537 entries");
}

}  // namespace
}  // namespace veltrane
