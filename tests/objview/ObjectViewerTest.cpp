#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Descriptor.h"
#include "ScriptedLink.h"
#include "SimBridge.h"
#include "link/HexText.h"
#include "objview/ObjectViewer.h"

namespace veltrane {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The object viewer's pages over the simulated target, four cores.
class ObjectViewerTest : public ::testing::Test {
 protected:
  ObjectViewerTest() {
    EXPECT_TRUE(sim.Open(kSimSerial));
    link.UseOpenBridge(sim);
    link.SetCoreList({"Cores", "01", "02", "03", "04"});
  }

  sim::ObjectSpace& Objects(int core = 1) { return sim.Target().Core(core).Objects(); }

  // A readable and writable object whose byte i is i's low byte, cut into
  // segments of at most `segmentUnits` 32-byte units when that is not 0.
  uint32_t PatternObject(uint32_t bytes, int core = 1, uint32_t segmentUnits = 0) {
    const auto selector =
        Objects(core).Create(bytes, sim::ObjectControl(0, true, true), 0, 0, std::nullopt, segmentUnits);
    EXPECT_TRUE(selector.has_value());
    std::vector<uint8_t> pattern(bytes);
    for (uint32_t i = 0; i < bytes; ++i) pattern[i] = static_cast<uint8_t>(i);
    Objects(core).Write(*selector, 0, pattern.data(), pattern.size());
    return *selector;
  }

  std::vector<uint8_t> TargetBytes(uint32_t selector, uint64_t offset, size_t count, int core = 1) {
    std::vector<uint8_t> bytes(count);
    Objects(core).Read(selector, offset, bytes.data(), count);
    return bytes;
  }

  const ObjectPage& View(uint32_t key) {
    viewer.SetPendingRequest(key);
    EXPECT_EQ(viewer.FormActivate(channel), ObjectViewer::Activation::kAdded);
    return *viewer.Current();
  }

  static TextRow Values(const ObjectPage& page, int row) {
    const TextRow cells = page.RowTexts(row);
    return TextRow(cells.begin() + 1, cells.begin() + 1 + ValuesPerRow(page.type));
  }

  SimBridge sim;
  TargetLink link;
  Channel channel{link};
  ObjectViewer viewer;
};

// The length comes from the chain of descriptors, whichever segment names
// the object; a loop in the chain or a failed read ends the walk.
TEST_F(ObjectViewerTest, DescriptorWalkSumsTheChainAndEndsOnLoopsAndFailures) {
  const uint32_t object = PatternObject(1024, 1, 8);  // four segments of 256 bytes
  sim::Descriptor first;
  ASSERT_TRUE(Objects().Get(object, first));
  ASSERT_NE(first.upperLink, 0u);
  EXPECT_EQ(WalkObjectLength(channel, Route::Attached(), object).length, 1024u);
  EXPECT_EQ(WalkObjectLength(channel, Route::Attached(), first.upperLink).length, 1024u)
      << "from the second segment, back through the lower links";
  EXPECT_THAT(sim.Written(), StartsWith("RO 00000B " + Hex(object * 32 + 8, 8) + " 16\r"));

  // The last segment links back to the first: the walk stops there.
  std::vector<uint32_t> chain = {object};
  for (sim::Descriptor d = first; d.upperLink != 0; Objects().Get(d.upperLink, d))
    chain.push_back(d.upperLink);
  sim::Descriptor last;
  Objects().Get(chain.back(), last);
  last.upperLink = object;
  Objects().Put(chain.back(), last);
  const ObjectLengthWalk looped = WalkObjectLength(channel, Route::Attached(), object);
  EXPECT_EQ(looped.length, 1024u);
  EXPECT_FALSE(looped.failed);

  // The third descriptor read comes back short: two segments counted.
  sim.InjectFault(ReplyFault::Short(3), 2);
  const ObjectLengthWalk cut = WalkObjectLength(channel, Route::Attached(), object);
  EXPECT_EQ(cut.length, 512u);
  ASSERT_TRUE(cut.failed);
  EXPECT_EQ(cut.failedDescriptor, chain[2]);
}

TEST_F(ObjectViewerTest, NewPageReadsItsFirst256BytesOnItsCore) {
  const uint32_t object = PatternObject(512, 2);
  sim.ClearWritten();
  const ObjectPage& page = View(0x02000000 | object);
  EXPECT_EQ(page.Caption(), "02" + Hex(object, 6));
  EXPECT_EQ(page.objectLength, 512u);
  EXPECT_THAT(sim.Written(), HasSubstr("RO " + Hex(object, 6) + " 00000000 256\r"));
  EXPECT_THAT(sim.Written(), StartsWith("@02"));
  EXPECT_THAT(Values(page, 15), ElementsAre("F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "FA",
                                            "FB", "FC", "FD", "FE", "FF"));
  EXPECT_TRUE(page.failure.empty()) << page.failure;
  EXPECT_TRUE(link.linkIdle());

  // The same object again: its page, no read; the request is handled once.
  sim.ClearWritten();
  viewer.SetPendingRequest(0x02000000 | object);
  EXPECT_EQ(viewer.FormActivate(channel), ObjectViewer::Activation::kSelected);
  EXPECT_EQ(viewer.pages().size(), 1u);
  EXPECT_EQ(sim.Written(), "");
  EXPECT_EQ(viewer.pendingRequest(), 0u);
  EXPECT_EQ(viewer.FormActivate(channel), ObjectViewer::Activation::kNothing);
}

// A seventeenth object is refused: the sixteen pages stay as they were.
TEST_F(ObjectViewerTest, SeventeenthObjectIsRefused) {
  const uint32_t object = PatternObject(64);
  for (uint32_t core = 1; core <= 4; ++core) {
    for (uint32_t n = 0; n < 4; ++n) View(core << 24 | (object + n * 0x100));
  }
  ASSERT_EQ(viewer.pages().size(), 16u);
  viewer.SelectPage(3);
  viewer.SetPendingRequest(object);
  EXPECT_EQ(viewer.FormActivate(channel), ObjectViewer::Activation::kFull);
  EXPECT_EQ(viewer.pages().size(), 16u);
  EXPECT_EQ(viewer.currentPage(), 3u);
  EXPECT_EQ(viewer.pendingRequest(), 0u);
}

TEST_F(ObjectViewerTest, ScrollingMovesOneRowAndReadsOnlyThatRow) {
  const uint32_t object = PatternObject(288);  // 256 + 32: two rows past the first page
  View(object);
  sim.ClearWritten();
  ASSERT_TRUE(viewer.ScrollDown(channel));
  const ObjectPage& page = *viewer.Current();
  EXPECT_EQ(page.firstOffset, 16u);
  EXPECT_EQ(sim.Written(), "GL " + Hex(object, 6) + "\rRO " + Hex(object, 6) + " 00000100 16\r");
  EXPECT_EQ(page.CellText(0, 0), "00000010");
  EXPECT_EQ(page.CellText(15, 0), "00000100");
  EXPECT_EQ(Values(page, 0)[0], "10");
  EXPECT_EQ(Values(page, 15)[15], "0F") << "byte 0x10F of the pattern";

  ASSERT_TRUE(viewer.ScrollDown(channel));
  EXPECT_EQ(page.firstOffset, 32u);
  EXPECT_FALSE(viewer.ScrollDown(channel)) << "the next row lies past the object";
  EXPECT_EQ(page.firstOffset, 32u);

  sim.ClearWritten();
  ASSERT_TRUE(viewer.ScrollUp(channel));
  EXPECT_EQ(sim.Written(), "RO " + Hex(object, 6) + " 00000010 16\r");
  EXPECT_EQ(Values(page, 0)[0], "10");
  viewer.ScrollUp(channel);
  EXPECT_FALSE(viewer.ScrollUp(channel)) << "at offset 0";
  EXPECT_EQ(page.firstOffset, 0u);
  EXPECT_TRUE(link.linkIdle());
}

// Rows added by scrolling carry no end-of-object test and show floats with 15
// digits; showing the page again in its type gives every row the page form.
TEST_F(ObjectViewerTest, ScrolledRowsKeepTheirOwnFormUntilThePageIsShownAgain) {
  const uint32_t object = PatternObject(512);
  const double third = 1.0 / 3;
  for (int i = 0; i < 32; ++i)
    Objects().Write(object, 256 + 8 * i, reinterpret_cast<const uint8_t*>(&third), 8);
  View(object);
  viewer.ShowTyped(ValueType::kFloat64);
  viewer.ScrollDown(channel);
  const ObjectPage& page = *viewer.Current();
  EXPECT_EQ(page.CellText(15, 1), "0.333333333333333");
  viewer.ShowTyped(ValueType::kFloat64);
  EXPECT_EQ(page.CellText(15, 1), "0.3333333333333333");
}

TEST_F(ObjectViewerTest, GoToRoundsDownTo32BytesAndIgnoresOffsetsPastTheEnd) {
  const uint32_t object = PatternObject(0x2000);
  View(object);
  sim.ClearWritten();
  ASSERT_EQ(viewer.GoTo(channel, "1234"), ObjectViewer::Jump::kMoved);
  EXPECT_EQ(viewer.Current()->firstOffset, 0x1220u);
  EXPECT_EQ(sim.Written(), "RO " + Hex(object, 6) + " 00001220 256\r");
  EXPECT_EQ(viewer.Current()->CellText(0, 1), "20");

  // The last 32 bytes: a short read, the rows after them blank.
  ASSERT_EQ(viewer.GoTo(channel, "1FFF"), ObjectViewer::Jump::kMoved);
  EXPECT_EQ(viewer.Current()->firstOffset, 0x1FE0u);
  EXPECT_EQ(viewer.Current()->CellText(1, 16), "FF");
  EXPECT_EQ(viewer.Current()->CellText(2, 1), "");
  sim.ClearWritten();
  EXPECT_EQ(viewer.GoTo(channel, "2000"), ObjectViewer::Jump::kPastEnd);
  EXPECT_EQ(viewer.Current()->firstOffset, 0x1FE0u);
  EXPECT_EQ(sim.Written(), "");
}

// Closing a page moves every later page down with its own state.
TEST_F(ObjectViewerTest, ClosingAPageMovesTheLaterPagesState) {
  const uint32_t object = PatternObject(1024, 1);
  ASSERT_EQ(PatternObject(1024, 2), object);
  ASSERT_EQ(PatternObject(1024, 3), object);
  View(object);
  View(0x02000000 | object);
  View(0x03000000 | object);
  viewer.ShowTyped(ValueType::kFloat32);
  viewer.GoTo(channel, "40");
  viewer.SelectPage(1);
  viewer.ClosePage(1);

  ASSERT_EQ(viewer.pages().size(), 2u);
  EXPECT_EQ(viewer.currentPage(), 1u);
  const ObjectPage& moved = *viewer.Current();
  EXPECT_EQ(moved.key, 0x03000000 | object);
  EXPECT_EQ(moved.type, ValueType::kFloat32);
  EXPECT_EQ(moved.firstOffset, 0x40u);
  sim.ClearWritten();
  viewer.Refresh(channel);
  EXPECT_THAT(sim.Written(), StartsWith("@03")) << "the moved page keeps its core";
  EXPECT_EQ(moved.CellText(0, 1), ValueText(ValueType::kFloat32, TargetBytes(object, 0x40, 4, 3)));

  viewer.ClosePage(1);
  EXPECT_EQ(viewer.currentPage(), 0u) << "the last page closed: the one before it";
  viewer.CloseAll();
  EXPECT_TRUE(viewer.pages().empty());
  EXPECT_EQ(viewer.Current(), nullptr);
}

// A failed read blanks the values it did not read and says why; the rest
// of the page keeps what was read.
TEST_F(ObjectViewerTest, FailedReadBlanksWhatWasNotReadAndSaysWhy) {
  const uint32_t object = PatternObject(512);
  View(object);
  sim.InjectFault(ReplyFault::Short(5));
  ASSERT_TRUE(viewer.Refresh(channel));
  const ObjectPage& page = *viewer.Current();
  for (int row = 0; row < kPageRows; ++row) {
    EXPECT_EQ(page.CellText(row, 0), Hex(16 * row, 8));
    EXPECT_THAT(Values(page, row), Each(IsEmpty())) << "row " << row;
  }
  EXPECT_THAT(page.failure, StartsWith("Reading 0x100 (256) bytes at 0x00000000 failed: read failed: "));
  EXPECT_TRUE(link.linkIdle());

  viewer.Refresh(channel);
  EXPECT_EQ(page.failure, "");
  EXPECT_EQ(page.CellText(0, 1), "00");
  // The length answers, the row read does not.
  sim.InjectFault(ReplyFault::Short(5), 1);
  ASSERT_TRUE(viewer.ScrollDown(channel));
  EXPECT_THAT(Values(page, 15), Each(IsEmpty()));
  EXPECT_EQ(page.CellText(15, 0), "00000100");
  EXPECT_EQ(page.CellText(14, 1), "F0") << "rows read before keep their values";
  EXPECT_THAT(page.failure, StartsWith("Reading 0x10 (16) bytes at 0x00000100 failed: "));

  // A descriptor that cannot be read: no length, nothing shown, and why.
  sim.InjectFault(ReplyFault::Short(3));
  const ObjectPage& lost = View(object + 0x100);
  EXPECT_EQ(lost.objectLength, 0u);
  EXPECT_THAT(lost.Status(),
              StartsWith("Length uncertain: reading descriptor " + Hex(object + 0x100, 6) + " failed: "));
  EXPECT_THAT(Values(lost, 0), Each(IsEmpty()));
}

// The cells whose bytes differ from the previous read of their offset, as
// (row, column) pairs.
std::vector<std::pair<int, int>> ChangedCells(const ObjectPage& page) {
  std::vector<std::pair<int, int>> cells;
  for (int row = 0; row < kPageRows; ++row) {
    for (int column = 0; column < ColumnCount(page.type); ++column) {
      if (page.Changed(row, column)) cells.emplace_back(row, column);
    }
  }
  return cells;
}

// A read marks the bytes that differ from the previous read of the same
// offset, whichever operation read them, until the next read.
TEST_F(ObjectViewerTest, BytesThatAReadChangedAreMarkedUntilTheNextRead) {
  const uint32_t object = PatternObject(512);
  const ObjectPage& page = View(object);
  EXPECT_THAT(ChangedCells(page), IsEmpty()) << "the first read has nothing to differ from";
  const uint8_t changed[] = {0xEE};
  Objects().Write(object, 0x23, changed, 1);
  viewer.Refresh(channel);
  EXPECT_THAT(ChangedCells(page), ElementsAre(std::pair(2, 4)));
  viewer.ShowTyped(ValueType::kHexDWord);
  EXPECT_THAT(ChangedCells(page), ElementsAre(std::pair(2, 1))) << "the value that holds the byte";
  viewer.ShowTyped(ValueType::kHexByte);
  viewer.Refresh(channel);
  EXPECT_THAT(ChangedCells(page), IsEmpty()) << "nothing changed since";

  // A row that scrolls off and back is compared with its own earlier read.
  viewer.ScrollDown(channel);
  Objects().Write(object, 0x05, changed, 1);
  viewer.ScrollUp(channel);
  EXPECT_THAT(ChangedCells(page), ElementsAre(std::pair(0, 6)));
  viewer.ScrollDown(channel);
  EXPECT_THAT(ChangedCells(page), IsEmpty()) << "the read of row 0x100 clears the mark";

  // A write's read-back marks what it changed; a failed read marks nothing.
  viewer.SetWritingAllowed(true);
  ASSERT_EQ(viewer.WriteValue(channel, 3, 2, "77").result, ObjectViewer::Write::kWritten);
  EXPECT_THAT(ChangedCells(page), ElementsAre(std::pair(3, 2)));
  Objects().Write(object, 0x40, changed, 1);
  sim.InjectFault(ReplyFault::Short(5));
  viewer.Refresh(channel);
  EXPECT_THAT(ChangedCells(page), IsEmpty());
  viewer.Refresh(channel);
  EXPECT_THAT(ChangedCells(page), ElementsAre(std::pair(3, 1))) << "compared with the last read that worked";
}

// A value typed in any type goes to the target at its offset, and the row
// shows what the target holds afterwards.
TEST_F(ObjectViewerTest, EditedValueIsWrittenInEveryWidthAndReadBack) {
  const uint32_t object = PatternObject(256, 2);
  View(0x02000000 | object);
  viewer.SetWritingAllowed(true);
  struct Case {
    ValueType type;
    int row, column;
    const char* text;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    const char* shown;
  };
  const Case cases[] = {
      {ValueType::kHexByte, 1, 3, "ab", 0x12, {0xAB}, "AB"},
      {ValueType::kHexWord, 2, 8, "BEEF", 0x2E, {0xEF, 0xBE}, "BEEF"},
      {ValueType::kHexDWord, 3, 1, "DEADBEEF", 0x30, {0xEF, 0xBE, 0xAD, 0xDE}, "DEADBEEF"},
      {ValueType::kHexQWord,
       4,
       2,
       "123456789ABCDEF0",
       0x48,
       {0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12},
       "123456789ABCDEF0"},
      {ValueType::kInt32, 5, 4, "-2", 0x5C, {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
      {ValueType::kInt64, 6, 1, "-3", 0x60, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-3"},
      {ValueType::kFloat32, 7, 2, "1.5", 0x74, {0x00, 0x00, 0xC0, 0x3F}, "1.5"},
      {ValueType::kFloat64, 15, 2, "-0.25", 0xF8, {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}, "-0.25"},
  };
  for (const Case& c : cases) {
    viewer.ShowTyped(c.type);
    sim.ClearWritten();
    EXPECT_EQ(viewer.WriteValue(channel, c.row, c.column, c.text).result, ObjectViewer::Write::kWritten)
        << c.text;
    EXPECT_EQ(TargetBytes(object, c.offset, c.bytes.size(), 2), c.bytes) << c.text;
    EXPECT_EQ(viewer.Current()->CellText(c.row, c.column), c.shown);
    EXPECT_THAT(sim.Written(), HasSubstr("WO " + Hex(object, 6) + " " + Hex(c.offset, 8) + " " +
                                         std::to_string(c.bytes.size())));
    EXPECT_THAT(sim.Written(), HasSubstr("RO " + Hex(object, 6) + " " + Hex(16 * c.row, 8) + " 16\r"))
        << "the row read back";
  }
  EXPECT_EQ(TargetBytes(object, 0x11, 1, 2), std::vector<uint8_t>{0x11}) << "the neighbours are untouched";
}

TEST_F(ObjectViewerTest, NothingIsWrittenWhileWritingIsOffOrTheTextIsNoValue) {
  const uint32_t object = PatternObject(256);
  View(object);
  viewer.ShowTyped(ValueType::kInt32);
  sim.ClearWritten();
  EXPECT_EQ(viewer.WriteValue(channel, 0, 1, "5").result, ObjectViewer::Write::kWritingOff);
  viewer.SetWritingAllowed(true);
  EXPECT_EQ(viewer.WriteValue(channel, 0, 1, "5.5").result, ObjectViewer::Write::kNotParsed);
  EXPECT_EQ(viewer.WriteValue(channel, 0, 0, "5").result, ObjectViewer::Write::kNotValue)
      << "the offset column";
  EXPECT_EQ(sim.Written(), "");
  EXPECT_EQ(TargetBytes(object, 0, 4), (std::vector<uint8_t>{0, 1, 2, 3}));
}

// Committing what an editor started from sends nothing, in every type and
// for the values whose shown text is rounded (0.1 + 0.2, -0, NaNs, the
// largest double).
TEST_F(ObjectViewerTest, UnchangedValuesAreNotWritten) {
  const uint32_t object = PatternObject(256);
  const uint64_t doubles[] = {0x3FD3333333333334, 0x8000000000000000, 0x7FF0000000000001,
                              0xFFF8000000000ABC, 0x7FEFFFFFFFFFFFFF, 0x0000000000000001};
  Objects().Write(object, 0, reinterpret_cast<const uint8_t*>(doubles), sizeof doubles);
  View(object);
  viewer.SetWritingAllowed(true);
  sim.ClearWritten();
  for (const ValueTypeInfo& info : ValueTypes()) {
    viewer.ShowTyped(info.type);
    for (int row = 0; row < 3; ++row) {
      for (int column = 1; column <= ValuesPerRow(info.type); ++column) {
        const std::string text = viewer.Current()->EditText(row, column);
        EXPECT_EQ(viewer.WriteValue(channel, row, column, text).result, ObjectViewer::Write::kUnchanged)
            << info.caption << " row " << row << " column " << column << " \"" << text << "\"";
      }
    }
  }
  EXPECT_EQ(sim.Written(), "");
  EXPECT_EQ(TargetBytes(object, 0, sizeof doubles),
            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(doubles),
                                 reinterpret_cast<const uint8_t*>(doubles) + sizeof doubles));
}

// Before a write the object's length is asked again: a selector that now
// names another object, or a length that cannot be read, writes nothing.
TEST_F(ObjectViewerTest, WriteGoesOnlyToTheObjectThatWasRead) {
  const uint32_t object = PatternObject(256);
  View(object);
  viewer.SetWritingAllowed(true);

  sim.ClearWritten();
  ASSERT_EQ(viewer.WriteValue(channel, 0, 1, "AA").result, ObjectViewer::Write::kWritten);
  EXPECT_THAT(sim.Written(), StartsWith("GL " + Hex(object, 6) + "\rWO " + Hex(object, 6) + " 00000000 1"));

  sim.InjectFault(ReplyFault::Short(3));
  sim.ClearWritten();
  EXPECT_EQ(viewer.WriteValue(channel, 0, 2, "BB").result, ObjectViewer::Write::kLengthUnknown);
  EXPECT_EQ(sim.Written(), "GL " + Hex(object, 6) + "\r");
  EXPECT_THAT(viewer.Current()->Status(), StartsWith("Reading the object's length failed: "));

  // Deleted, and the selector given to a longer object.
  ASSERT_TRUE(Objects().Delete(object));
  ASSERT_EQ(Objects().Create(512, sim::ObjectControl(0, true, true), 0, 0, object), object);
  sim.ClearWritten();
  const ObjectViewer::WriteResult refused = viewer.WriteValue(channel, 0, 2, "BB");
  EXPECT_EQ(refused.result, ObjectViewer::Write::kLengthChanged);
  EXPECT_EQ(refused.lengthNow, 512u);
  EXPECT_EQ(sim.Written(), "GL " + Hex(object, 6) + "\r");
  EXPECT_EQ(TargetBytes(object, 0, 2), (std::vector<uint8_t>{0, 0}));
  EXPECT_TRUE(link.linkIdle());
}

// A descriptor walk that failed leaves the length uncertain: Refresh walks
// again until one succeeds, and the page says so meanwhile.
TEST_F(ObjectViewerTest, RefreshRetriesAFailedDescriptorWalk) {
  const uint32_t object = PatternObject(1024, 1, 8);  // four segments
  sim.InjectFault(ReplyFault::Short(3), 1);           // the second descriptor
  const ObjectPage& page = View(object);
  EXPECT_EQ(page.objectLength, 256u);
  EXPECT_THAT(page.Status(), StartsWith("Length uncertain: reading descriptor "));

  sim.InjectFault(ReplyFault::Short(3));
  viewer.Refresh(channel);
  EXPECT_THAT(page.Status(), StartsWith("Length uncertain: ")) << "the walk failed again";

  sim.ClearWritten();
  viewer.Refresh(channel);
  EXPECT_EQ(page.objectLength, 1024u);
  EXPECT_EQ(page.Status(), "");
  EXPECT_THAT(sim.Written(), StartsWith("RO 00000B ")) << "the walk came first";
  EXPECT_EQ(page.CellText(15, 16), "FF");
  ASSERT_TRUE(viewer.ScrollDown(channel)) << "the whole length is known now";

  sim.ClearWritten();
  viewer.Refresh(channel);
  EXPECT_EQ(sim.Written(), "RO " + Hex(object, 6) + " 00000010 256\r")
      << "a known length is not walked again";
}

// The status line keeps a read failure while the row it left blank is on
// the page, and clears once every row shows values.
TEST_F(ObjectViewerTest, FailureStaysWhileItsRowStaysBlank) {
  const uint32_t object = PatternObject(1024);
  const ObjectPage& page = View(object);
  sim.InjectFault(ReplyFault::Short(5), 1);  // the row after the length
  viewer.ScrollDown(channel);
  const std::string failure = page.failure;
  ASSERT_THAT(failure, StartsWith("Reading 0x10 (16) bytes at 0x00000100 failed: "));

  viewer.ScrollDown(channel);
  EXPECT_THAT(Values(page, 14), Each(IsEmpty())) << "the blank row moved up";
  EXPECT_EQ(page.failure, failure);
  viewer.GoTo(channel, "20");
  EXPECT_EQ(page.failure, "");
}

TEST_F(ObjectViewerTest, GoToTakesHexWithBlanksAndAn0xOnly) {
  const uint32_t object = PatternObject(0x2000);
  View(object);
  struct Case {
    const char* answer;
    ObjectViewer::Jump jump;
    uint32_t firstOffset;  // where the page stands afterwards
  };
  const Case cases[] = {
      {" 100 ", ObjectViewer::Jump::kMoved, 0x100},
      {"0x240", ObjectViewer::Jump::kMoved, 0x240},
      {"\t0X1F3F\t", ObjectViewer::Jump::kMoved, 0x1F20},
      {"100 200", ObjectViewer::Jump::kNotHex, 0x1F20},
      {"0x", ObjectViewer::Jump::kNotHex, 0x1F20},
      {"  ", ObjectViewer::Jump::kNotHex, 0x1F20},
      {"-10", ObjectViewer::Jump::kNotHex, 0x1F20},
      {"1g", ObjectViewer::Jump::kNotHex, 0x1F20},
      {"2000", ObjectViewer::Jump::kPastEnd, 0x1F20},
      {"100000000000000000000", ObjectViewer::Jump::kPastEnd, 0x1F20},
  };
  for (const Case& c : cases) {
    sim.ClearWritten();
    EXPECT_EQ(viewer.GoTo(channel, c.answer), c.jump) << "\"" << c.answer << "\"";
    EXPECT_EQ(viewer.Current()->firstOffset, c.firstOffset) << "\"" << c.answer << "\"";
    if (c.jump != ObjectViewer::Jump::kMoved) {
      EXPECT_EQ(sim.Written(), "") << "\"" << c.answer << "\"";
    }
  }
}

// An operation inside a longer use of the link leaves LinkIdle as it found it.
TEST_F(ObjectViewerTest, OperationsPutBackTheLinkIdleTheyFound) {
  const uint32_t object = PatternObject(512);
  View(object);
  link.SetLinkIdle(false);
  viewer.Refresh(channel);
  viewer.ScrollDown(channel);
  EXPECT_FALSE(link.linkIdle()) << "the sampling stays off for the transfer around it";
  link.SetLinkIdle(true);
  viewer.ScrollUp(channel);
  EXPECT_TRUE(link.linkIdle());
}

// A monitor that gives an object's length in bytes, as one of 600 bytes
// whose descriptor counts 19 units of 32.
class ScriptedObjectViewerTest : public test::ScriptedLinkTest {
 protected:
  static constexpr uint32_t kObject = 0x25;

  // The object's one descriptor as the walk reads it: no links, `units` long.
  void ScriptDescriptor(uint32_t units) {
    std::vector<uint8_t> links(16, 0);
    test::PutLE(links, 12, 4, units);
    ScriptRead(11, kObject * 32 + 8, links);
  }
  void ScriptWrite(uint32_t offset, uint8_t value) {
    const std::string request = "WO " + Hex(kObject, 6) + " " + Hex(offset, 8) + " 1\r";
    bridge.OnWrite(request, request + "\nOK");
    bridge.OnWrite(" " + Hex(value, 2), "\r\n" + test::EndByte(false));
  }

  ObjectViewer viewer;
};

TEST_F(ScriptedObjectViewerTest, ALengthInBytesAgreesWithItsUnitsAndAChangedOneIsWalkedAgain) {
  const std::vector<uint8_t> object = test::Pattern(1024);
  ScriptDescriptor(19);
  ScriptReadFrom(kObject, object, 0, 256);
  viewer.SetPendingRequest(kObject);
  ASSERT_EQ(viewer.FormActivate(channel), ObjectViewer::Activation::kAdded);
  const ObjectPage& page = *viewer.Current();
  ASSERT_EQ(page.objectLength, 608u);
  viewer.SetWritingAllowed(true);

  ScriptLength(kObject, 600);
  ScriptWrite(0, 0xAA);
  ScriptReadFrom(kObject, object, 0, 16);
  EXPECT_EQ(viewer.WriteValue(channel, 0, 1, "AA").result, ObjectViewer::Write::kWritten);
  EXPECT_EQ(WritesStarting("WO ").size(), 1u);

  // The object grew to 1000 bytes (32 units) under the open page: nothing is
  // written, and Refresh walks its descriptors again before it reads.
  ScriptLength(kObject, 1000);
  const auto refused = viewer.WriteValue(channel, 0, 2, "BB");
  EXPECT_EQ(refused.result, ObjectViewer::Write::kLengthChanged);
  EXPECT_EQ(refused.lengthNow, 1000u);
  EXPECT_EQ(WritesStarting("WO ").size(), 1u) << "nothing written to an object of another length";
  ScriptDescriptor(32);
  ScriptReadFrom(kObject, object, 0, 256);
  bridge.ClearRecord();
  ASSERT_TRUE(viewer.Refresh(channel));
  EXPECT_EQ(page.objectLength, 1024u);
  EXPECT_EQ(Writes(), (std::vector<std::string>{ObjectRequest(11, kObject * 32 + 8, 16),
                                                ObjectRequest(kObject, 0, 256)}));

  // A read that fails (the object shrank, say) has the next Refresh walk again.
  bridge.ClearRecord();
  viewer.Refresh(channel);  // unscripted: the read gets no reply
  ScriptDescriptor(8);
  ScriptReadFrom(kObject, object, 0, 256);
  bridge.ClearRecord();
  viewer.Refresh(channel);
  EXPECT_EQ(page.objectLength, 256u);
  EXPECT_EQ(Writes().front(), ObjectRequest(11, kObject * 32 + 8, 16)) << "walked first";
}

}  // namespace
}  // namespace veltrane
