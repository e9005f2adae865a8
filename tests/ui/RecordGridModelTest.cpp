#include <gtest/gtest.h>

#include "common/qt/StringGrid.h"
#include "pages/DescriptorTable.h"
#include "pages/qt/RecordGridModel.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

// DTGrid's model over hand-made records: what a refresh keeps and what it
// replaces, as the grid shows it.
class RecordGridModelTest : public ::testing::Test, protected test::WithApp {
 protected:
  RecordGridModelTest() { test::TestApp(); }

  static DescriptorRecord Object(uint32_t selector, uint32_t lowerLimit) {
    DescriptorEntry entry;
    entry.control = 2;
    entry.lowerLimit = lowerLimit;
    return {selector, entry};
  }
  static DescriptorRecord Null() { return {0, DescriptorEntry{}}; }

  static RecordPage<DescriptorRecord> Page(size_t rowCount, std::vector<DescriptorRecord> records,
                                           bool complete = true) {
    return {true, complete, rowCount, 1, std::move(records)};
  }

  QString Cell(int row, int column) const { return grid.Cell(row, column); }

  RecordGridModel<DescriptorRecord>* model = new RecordGridModel<DescriptorRecord>(
      static_cast<int>(kDescriptorColumns), std::vector<std::string>(kDescriptorColumns, "h"),
      [](const DescriptorRecord& r) { return DescriptorRow(r); });
  StringGrid grid{model, 1};
};

TEST_F(RecordGridModelTest, FailedReadKeepsAndShortPageKeepsLaterRows) {
  model->Show(Page(4, {Object(0, 1), Object(1, 2), Object(2, 3)}));
  ASSERT_EQ(grid.RowCount(), 4);
  EXPECT_EQ(Cell(3, 0), "000002");

  model->Show(RecordPage<DescriptorRecord>{});
  EXPECT_EQ(grid.RowCount(), 4) << "a failed first read leaves the grid";
  EXPECT_EQ(Cell(3, 7), "000000000060");

  model->Show(Page(5, {Object(0, 9)}, false));
  ASSERT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(Cell(1, 7), "000000000120") << "the page's record replaces the row's";
  EXPECT_EQ(Cell(3, 7), "000000000060") << "rows after an early end keep theirs";
  EXPECT_EQ(Cell(4, 0), "") << "a new row starts empty";
  const DescriptorRecord* kept = model->RecordAt(2);  // grid row 3
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->number, 2u);
  EXPECT_EQ(kept->entry.lowerLimit, 3u);
  EXPECT_EQ(model->RecordAt(3), nullptr) << "the new row has no record";

  model->Show(Page(2, {}));
  EXPECT_EQ(grid.RowCount(), 2) << "a smaller table drops the rows past it";
  model->Show(Page(4, {}));
  EXPECT_EQ(Cell(3, 0), "") << "dropped rows do not come back";
}

TEST_F(RecordGridModelTest, NullDescriptorWritesOnlyItsTwoCells) {
  model->Show(Page(2, {Object(0, 1)}));
  model->Show(Page(2, {Null()}));
  EXPECT_EQ(Cell(1, 1), "Null descriptor");
  EXPECT_EQ(Cell(1, 7), "000000000020") << "the earlier object's cells stay";
  EXPECT_EQ(model->RecordAt(0)->number, 0u);
  EXPECT_EQ(model->RecordAt(0, 1)->entry.Type(), 0u);
  const DescriptorRecord* lowerLimit = model->RecordAt(0, kDescriptorLowerLimitColumn);
  ASSERT_NE(lowerLimit, nullptr);
  EXPECT_TRUE(IsObjectRow(*lowerLimit)) << "the cell that shows a lower limit is the object's";

  model->Show(Page(2, {Object(0, 5)}));
  model->Show(Page(2, {Null()}));
  EXPECT_EQ(Cell(1, 7), "0000000000A0") << "a full row hides every record below it";
  model->Clear();
  model->Show(Page(2, {Null()}));
  EXPECT_EQ(Cell(1, 7), "");
  EXPECT_EQ(model->RecordAt(0, kDescriptorLowerLimitColumn), nullptr);
}

TEST_F(RecordGridModelTest, PrependPutsNewRecordsAboveAndClearKeepsTheHeader) {
  model->Prepend({Object(5, 1)});
  model->Prepend({Object(7, 1), Object(6, 1)});
  ASSERT_EQ(grid.RowCount(), 4);
  EXPECT_EQ(Cell(0, 0), "h");
  EXPECT_EQ(Cell(1, 0), "000007");
  EXPECT_EQ(Cell(3, 0), "000005");
  model->Clear();
  EXPECT_EQ(grid.RowCount(), 1);
}

}  // namespace
}  // namespace veltrane
