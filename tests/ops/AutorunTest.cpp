// The autorun table: its image, the editing rules, and programming it into
// the simulated target's serial NOR flash through the flash control registers.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "SimBridge.h"
#include "link/HexText.h"
#include "ops/Autorun.h"

namespace veltrane {
namespace {

// The arguments follow the order of the table's cells: name, CPU, parameter, run flag. The
// defaults are valid, so a test has to spell out only the cells it is about.
AutorunRow Row(std::string name, std::string cpu = "01", std::string parameter = "0",
               std::string run = "Yes") {
  return AutorunRow{{std::move(name), std::move(cpu), std::move(parameter), std::move(run)}};
}

// The numbers are padded to the width that reading the flash gives back, 2 digits for the CPU and
// 8 for the parameter, so written and read rows can be compared as text. Row 1 is "proc1", "02",
// "00000007", "Yes".
std::vector<AutorunRow> Rows(size_t count) {
  std::vector<AutorunRow> rows;
  for (size_t i = 0; i < count; ++i)
    rows.push_back(Row("proc" + std::to_string(i), Hex(i + 1, 2), Hex(i * 7, 8)));
  return rows;
}

}  // namespace

// Rows print as their cells when a comparison fails.
void PrintTo(const AutorunRow& row, std::ostream* out) {
  *out << "{" << row[kAutorunName] << "|" << row[kAutorunCpu] << "|" << row[kAutorunParameter] << "|"
       << row[kAutorunRun] << "}";
}

namespace {

// Passes every call to the simulated target; the write that carries `text`
// gets its reply cut short, as a link that fails in mid-transfer does.
class FailingWriteBridge final : public Bridge {
 public:
  explicit FailingWriteBridge(SimBridge& sim) : sim_(sim) {}
  // While this is empty, nothing fails. Once set it stays in force, so every later write
  // containing it is hit, not just the first.
  std::string failOn;

  int DeviceCount() override { return sim_.DeviceCount(); }
  bool DeviceSerialAt(int index, std::string& serial) override { return sim_.DeviceSerialAt(index, serial); }
  bool Open(const std::string& serial) override { return sim_.Open(serial); }
  void SetBaudRate(uint32_t baud) override { sim_.SetBaudRate(baud); }
  void SetDataCharacteristics(int dataBits, int stopBits, int parity) override {
    sim_.SetDataCharacteristics(dataBits, stopBits, parity);
  }
  void SetTimeouts(int readMs, int writeMs) override { sim_.SetTimeouts(readMs, writeMs); }
  size_t Write(const uint8_t* data, size_t count) override {
    const std::string bytes(reinterpret_cast<const char*>(data), count);
    // The empty text must be ruled out first, because find() reports a match for it in any string.
    // The fault is set up before the write is passed on, so that it strikes the reply to this very
    // write.
    if (!failOn.empty() && bytes.find(failOn) != std::string::npos) sim_.InjectFault(ReplyFault::Short(2));
    return sim_.Write(data, count);
  }
  size_t Read(uint8_t* data, size_t count) override { return sim_.Read(data, count); }
  bool QueueStatus(uint32_t& waiting) override { return sim_.QueueStatus(waiting); }
  bool ModemStatus() override { return sim_.ModemStatus(); }
  void Close() override { sim_.Close(); }
  using Bridge::Write;

 private:
  SimBridge& sim_;
};

// The first core of a simulated target, the flash's pauses taken in
// simulated time.
class AutorunOnSimTest : public ::testing::Test {
 protected:
  AutorunOnSimTest() : channel(link) {
    // The bridge is opened and given its timeouts before the link takes it over, since the link is
    // handed a bridge that is already open.
    bridge.Open(kSimSerial);
    bridge.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    link.UseOpenBridge(bridge);
    link.SetCoreList({"Cores", "01", "02"});
    // Another core is selected: the autorun table lives on the first core only.
    link.SelectCore(2);
    // The pauses the channel takes move the simulated clock instead of waiting, so the tests run
    // without real delays.
    channel.SetPause(pause);
  }

  const std::vector<uint8_t>& Nor() { return sim.Target().Core(1).Flash()->Nor(); }
  // This is a copy, whereas Nor() refers to the live flash. A sector saved before programming
  // therefore keeps its old bytes for comparison.
  std::vector<uint8_t> Sector() { return {Nor().begin(), Nor().begin() + kAutorunSectorSize}; }
  // The pages the page program commands named, in order.
  std::vector<int> ProgrammedPages() const {
    std::vector<int> pages;
    // The two hexadecimal digits right after this text are taken as the page number. The search
    // runs over what was written to the target, so a page whose reply was cut short is listed too.
    const std::string command = "WO 000012 00000000 4\r 02 00 ";
    const std::string& written = sim.Written();
    for (size_t at = written.find(command); at != std::string::npos; at = written.find(command, at + 1)) {
      pages.push_back(static_cast<int>(ParseHex(written.substr(at + command.size(), 2))));
    }
    return pages;
  }

  // The order of these members matters: the bridge holds a reference to `sim` and the channel is
  // built on `link`, so each must be declared after what it uses. The constructor's body runs once
  // all of them exist, which is why it can already use `pause`.
  SimBridge sim;
  FailingWriteBridge bridge{sim};
  TargetLink link;
  Channel channel;
  std::function<void(int)> pause = [this](int ms) { sim.Manual()->AdvanceMs(ms); };
  SystemSelectors selectors;
};

TEST(AutorunImageTest, EntriesFollowTheHeaderAndLongNamesAreLeftOut) {
  // With 56 characters and its zero byte, a name fills bytes 0 to 56 of its 64-byte entry, ahead
  // of the run flag at byte 58. One character more and the row is left out.
  const std::string longest(56, 'n');
  const std::string tooLong(57, 'x');
  // Rows that are left out do not have their numbers checked: the overlong name comes with the CPU
  // "1FF" and the nameless row with the parameter "x", and still the image is made. They leave no
  // gap either, so the three good rows become entries 0, 1 and 2.
  const auto image = AutorunImage({Row("first", "2", "1a2b3c4d", "Yes"), Row(tooLong, "1FF"), Row("", "", "x"),
                                   Row(longest, "", "", "No"), Row("last", " FF ", "FFFFFFFF", "yes")})
                         .image;
  ASSERT_EQ(image.size(), kAutorunSectorSize);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 64), std::vector<uint8_t>(64, 0xFF));

  struct Entry {
    std::string name;
    uint8_t run, cpu;
    uint32_t parameter;
  };
  // Empty number cells count as zero, blanks around a number are ignored and small hexadecimal
  // letters are accepted. The run flag is FF only for "Yes"; "No" and "yes" both give 0.
  const std::vector<Entry> expected = {
      {"first", 0xFF, 0x02, 0x1A2B3C4D}, {longest, 0, 0, 0}, {"last", 0, 0xFF, 0xFFFFFFFF}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint8_t* entry = &image[64 + 64 * i];
    const AutorunRow row = RowOfEntry({entry, 64});
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(row[kAutorunName], expected[i].name);
    EXPECT_EQ(entry[expected[i].name.size()], 0) << "the name ends with a zero byte";
    EXPECT_EQ(entry[58], expected[i].run) << "only \"Yes\" exactly runs";
    EXPECT_EQ(entry[59], expected[i].cpu);
    EXPECT_EQ(row[kAutorunParameter], Hex(expected[i].parameter, 8)) << "32 bits, little-endian";
  }
  // Three entries after the 64-byte header end at 64 + 3 * 64 = 256, so this is the first byte
  // beyond the table.
  EXPECT_EQ(image[64 + 64 * 3], 0xFF) << "the table ends after the entries written";
  // "first" takes bytes 64 to 68 and its zero byte is at 69, which makes 70 the first byte of the
  // gap.
  EXPECT_EQ(image[64 + 5 + 1], 0xFF) << "bytes between the name and the run flag stay erased";
}

TEST(AutorunImageTest, ANumberThatDoesNotFitItsCellIsRefusedNotCut) {
  struct Case {
    AutorunRow row;
    const char* refused;
  };
  // Cut to eight bits, "102" would quietly become CPU 02, so the row is refused instead. The
  // message quotes the cell as it was typed, including a prefix such as 0x.
  const Case cases[] = {
      {Row("p", "102"), "Row 2, \"CPU\": \"102\" is not an 8-bit hexadecimal number"},
      {Row("p", "0x102"), "Row 2, \"CPU\": \"0x102\""},
      {Row("p", "1", "123456789"), "Row 2, \"Parameter\": \"123456789\" is not a 32-bit hexadecimal number"},
      {Row("p", "1", "12 34"), "Row 2, \"Parameter\": \"12 34\""},
  };
  for (const Case& c : cases) {
    // The good row in front shows that the message counts rows from 1, and that a single bad cell
    // withholds the whole image, not only its own row.
    const AutorunImageResult result = AutorunImage({Row("fine"), c.row});
    EXPECT_TRUE(result.image.empty()) << c.refused;
    // rfind() with position 0 tests for a prefix, so the cases need to give only the start of the
    // message.
    EXPECT_EQ(result.refused.rfind(c.refused, 0), 0u) << result.refused;
  }
}

TEST(AutorunTableTest, ArrowsGrowAndShrinkTheLastRowByItsCells) {
  AutorunTable table;
  ASSERT_EQ(table.RowCount(), 1u);
  EXPECT_FALSE(table.DownArrow()) << "the last row is not filled";
  table.SetCell(0, kAutorunName, "a");
  table.SetCell(0, kAutorunCpu, "1");
  EXPECT_FALSE(table.DownArrow()) << "the parameter is still empty";
  table.SetCell(0, kAutorunParameter, "0");
  EXPECT_TRUE(table.Modified());
  EXPECT_TRUE(table.DownArrow());
  EXPECT_EQ(table.RowCount(), 2u);
  // Only the run cell of the new row is set. Since that cell does not count as content, the up
  // arrow may still remove the row.
  table.SetCell(1, kAutorunRun, "Yes");
  EXPECT_TRUE(table.UpArrow()) << "the run cell does not keep a row";
  EXPECT_EQ(table.RowCount(), 1u);
  EXPECT_FALSE(table.UpArrow()) << "the grid keeps its header and one row";

  std::vector<AutorunRow> full = Rows(61);
  table.Reset(full);
  EXPECT_FALSE(table.Modified());
  EXPECT_TRUE(table.DownArrow()) << "61 rows and the header: one more fits";
  // The 62nd row is filled first, so that the refusal below can come only from the size limit and
  // not from an unfilled last row.
  table.SetCell(61, kAutorunName, "x");
  table.SetCell(61, kAutorunCpu, "1");
  table.SetCell(61, kAutorunParameter, "1");
  EXPECT_FALSE(table.DownArrow()) << "63 grid rows are the most the arrow makes";

  // Resetting to no rows still leaves one empty row, which is why row 0 can be toggled. Its empty
  // run cell becomes "Yes" first, then "No".
  table.Reset({});
  table.ToggleRun(0);
  EXPECT_EQ(table.Rows()[0][kAutorunRun], "Yes");
  table.ToggleRun(0);
  EXPECT_EQ(table.Rows()[0][kAutorunRun], "No");
  EXPECT_TRUE(table.Modified());
  EXPECT_FALSE(AutorunTable::EditableInPlace(kAutorunRun));
  EXPECT_TRUE(AutorunTable::EditableInPlace(kAutorunParameter));
}

TEST_F(AutorunOnSimTest, TablesProgramOnlyThePagesThatHoldEntriesAndReadBackEqual) {
  struct Case {
    size_t entries;
    // For the full table this stays empty, as that case is checked by the number of pages instead.
    std::vector<int> pages;
  };
  // Page 0 holds the 64 spare bytes and three entries.
  for (const Case& c : {Case{0, {}}, Case{3, {0}}, Case{4, {0, 1}}, Case{63, {}}}) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    const auto rows = Rows(c.entries);
    const auto image = AutorunImage(rows).image;
    // The record of writes grows across the cases, so it is cleared to let the page list cover
    // this case alone.
    sim.ClearWritten();
    const AutorunWriteResult result = ProgramAutorunImage(channel, selectors, image, pause);
    EXPECT_TRUE(result.ok()) << AutorunFailureText(result);
    if (c.entries == 63) {
      EXPECT_EQ(ProgrammedPages().size(), 16u) << "a full table fills the sector";
    } else {
      // Three entries and the header take 4 * 64 = 256 bytes, exactly page 0; a fourth spills into
      // page 1. An empty table programs no page at all.
      EXPECT_EQ(ProgrammedPages(), c.pages);
    }
    // The whole sector is compared, including the pages that were not programmed. These must read
    // FF, so the erase has to happen even for an empty table.
    EXPECT_EQ(Sector(), image) << "the flash holds the image";
    const AutorunReadResult read = ReadAutorunTable(channel, selectors);
    EXPECT_TRUE(read.complete()) << read.failure;
    EXPECT_EQ(read.rows, rows) << "the editor reads back what it wrote";
  }
}

TEST_F(AutorunOnSimTest, ATableReadThatFailsPartWaySaysSoWithTheEntriesReadBefore) {
  const auto rows = Rows(4);
  ASSERT_TRUE(ProgramAutorunImage(channel, selectors, AutorunImage(rows).image, pause).ok());
  // The entry with index 2 lies at 64 + 2 * 64 = 192, or C0. The fault is armed only now, so that
  // it cannot disturb the programming above.
  bridge.failOn = "RO 000011 000000C0";  // the third entry
  const AutorunReadResult read = ReadAutorunTable(channel, selectors);
  EXPECT_FALSE(read.complete());
  // The entries read before the fault are kept, so a caller must ask complete() before taking the
  // rows for the whole table.
  EXPECT_EQ(read.rows, std::vector<AutorunRow>(rows.begin(), rows.begin() + 2));
  EXPECT_NE(AutorunReadFailureText(read).find("offset 00C0"), std::string::npos) << AutorunReadFailureText(read);
}

TEST_F(AutorunOnSimTest, AFailedPageWriteStopsAndNamesThePage) {
  // Ten entries and the header take 64 + 640 = 704 bytes, which reach into the third page.
  const auto image = AutorunImage(Rows(10)).image;  // pages 0 to 2
  bridge.failOn = " 02 00 01 00";             // the command of page 1
  const AutorunWriteResult result = ProgramAutorunImage(channel, selectors, image, pause);
  EXPECT_EQ(result.failure, AutorunWriteResult::Failure::kProgram);
  // The two ones differ in meaning: `page` is the zero-based page that failed, while
  // `pagesProgrammed` counts those finished before it, here only page 0.
  EXPECT_EQ(result.page, 1u);
  EXPECT_EQ(result.pagesProgrammed, 1u);
  EXPECT_NE(AutorunFailureText(result).find("page 1 failed"), std::string::npos)
      << AutorunFailureText(result);
  EXPECT_EQ(ProgrammedPages(), (std::vector<int>{0, 1})) << "page 2 is not tried";
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 256, Nor().begin())) << "page 0 was written";
  // The erase comes before the first page and nothing is rolled back, so a failure part way leaves
  // a shortened table in the flash and the old one is gone.
  EXPECT_EQ(std::vector<uint8_t>(Nor().begin() + 256, Nor().begin() + kAutorunSectorSize),
            std::vector<uint8_t>(kAutorunSectorSize - 256, 0xFF))
      << "the sector is erased from the failed page on";
}

TEST_F(AutorunOnSimTest, AFlashStillBusyLeavesOldBytesAndTheReadBackSaysWhere) {
  const auto before = Sector();
  const auto image = AutorunImage(Rows(4)).image;
  // No time passes: the erase is still running when the pages come, so the
  // flash ignores them, and the data array is not refilled.
  const AutorunWriteResult result = ProgramAutorunImage(channel, selectors, image, [](int) {});
  // No transfer failed here: the commands were sent and answered, and only comparing the flash
  // with the image shows that the pages did not take. The page reported is the first that differs.
  EXPECT_EQ(result.failure, AutorunWriteResult::Failure::kDiffers);
  EXPECT_EQ(result.page, 0u);
  EXPECT_NE(AutorunFailureText(result).find("page 0"), std::string::npos);
  EXPECT_NE(Sector(), image);
  EXPECT_NE(before, Sector()) << "the erase itself went through";
}

}  // namespace
}  // namespace veltrane
