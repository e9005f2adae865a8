/*
 * Feeds hand-made pages of descriptor records to a RecordGridModel and reads back the cells, row
 * count and selection that its StringGrid then has. A test shows one page, then another, and
 * checks that nothing of the first is left where the second has no data. Grid row 0 is the header,
 * so the first record sits in grid row 1, while RecordAt and SelectedDataRow count from the first
 * record.
 */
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

  // Column 7 shows lowerLimit times 32 in twelve hex digits: a limit of 3 gives 000000000060 and 9
  // gives 000000000120.
  static DescriptorRecord Object(uint32_t selector, uint32_t lowerLimit) {
    DescriptorEntry entry;
    entry.control = 2;
    entry.lowerLimit = lowerLimit;
    return {selector, entry};
  }
  static DescriptorRecord Null() { return {0, DescriptorEntry{}}; }

  static RecordPage<DescriptorRecord> Page(size_t rowCount, std::vector<DescriptorRecord> records,
                                           bool complete = true) {
    RecordPage<DescriptorRecord> page;
    page.read = true;
    page.complete = complete;
    // The count includes the header, so three records fill a page of 4; a larger count leaves rows
    // without a record.
    page.rowCount = rowCount;
    page.firstRow = 1;
    page.records = std::move(records);
    return page;
  }

  QString Cell(int row, int column) const { return grid.Cell(row, column); }

  // The grid is built from this pointer, and members are built in order of declaration, so model
  // must stay above grid.
  RecordGridModel<DescriptorRecord>* model = new RecordGridModel<DescriptorRecord>(
      static_cast<int>(kDescriptorColumns), std::vector<std::string>(kDescriptorColumns, "h"),
      [](const DescriptorRecord& r) { return DescriptorRow(r); });
  StringGrid grid{model, 1};
};

// Rows not received in this refresh are blank, never an earlier read's (which
// may be another core's).
TEST_F(RecordGridModelTest, EveryRowShowsThisReadOrNothing) {
  model->Show(Page(4, {Object(0, 1), Object(1, 2), Object(2, 3)}));
  ASSERT_EQ(grid.RowCount(), 4);
  EXPECT_EQ(Cell(3, 7), "000000000060");

  model->Show(Page(5, {Object(0, 9)}, false));
  ASSERT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(Cell(1, 7), "000000000120") << "the page's record replaces the row's";
  // Rows 2 and 3 held records of the first page and row 4 is new; all three must be blank.
  for (int row = 2; row < 5; ++row) {
    for (int column = 0; column < int(kDescriptorColumns); ++column) {
      EXPECT_EQ(Cell(row, column), "") << "row " << row << " was not read now, column " << column;
    }
    EXPECT_EQ(model->RecordAt(row - 1), nullptr) << "row " << row;
  }

  model->Show(RecordPage<DescriptorRecord>{});
  EXPECT_EQ(grid.RowCount(), 1) << "a failed first read shows no rows, only the header";
  EXPECT_EQ(Cell(0, 0), "h");
}

TEST_F(RecordGridModelTest, NullDescriptorShowsOnlyItsTwoCells) {
  model->Show(Page(2, {Object(0, 1)}));
  model->Show(Page(2, {Null()}));
  EXPECT_EQ(Cell(1, 1), "Null descriptor");
  EXPECT_EQ(Cell(1, 7), "") << "the earlier object's cells do not stay under it";
  // A null descriptor still has a record, unlike an unread row, for which RecordAt gives null.
  ASSERT_NE(model->RecordAt(0), nullptr);
  EXPECT_FALSE(IsObjectRow(*model->RecordAt(0)));
}

TEST_F(RecordGridModelTest, ShowRecordsReplacesTheRowsAndClearKeepsTheHeader) {
  model->ShowRecords({Object(5, 1)});
  // No row count is passed here: two records and the header make 3 rows, in the order given and
  // not by selector.
  model->ShowRecords({Object(7, 1), Object(6, 1)});
  ASSERT_EQ(grid.RowCount(), 3);
  EXPECT_EQ(Cell(0, 0), "h");
  EXPECT_EQ(Cell(1, 0), "000007");
  EXPECT_EQ(Cell(2, 0), "000006");
  model->Clear();
  EXPECT_EQ(grid.RowCount(), 1);
}

// A refresh sets the row count and rewrites the cells: the selected row
// stays where it was while the grid still has it, and never points past it.
TEST_F(RecordGridModelTest, ARefreshKeepsTheSelectedRowWhileTheGridHasIt) {
  model->Show(Page(5, {Object(0, 1), Object(1, 2), Object(2, 3), Object(3, 4)}));
  grid.selectRow(2);
  ASSERT_EQ(grid.SelectedDataRow(), 2);
  model->Show(Page(5, {Object(0, 1), Object(1, 2), Object(7, 3), Object(3, 4)}));
  EXPECT_EQ(grid.SelectedDataRow(), 2) << "same rows, new cells";
  EXPECT_EQ(Cell(3, 0), "000007");
  model->Show(Page(7, {Object(0, 1), Object(1, 2), Object(8, 3)}));
  EXPECT_EQ(grid.SelectedDataRow(), 2) << "more rows";
  // Two rows leave only data row 0, so keeping 2 would point past the end.
  model->Show(Page(2, {Object(0, 1)}));
  EXPECT_LT(grid.SelectedDataRow(), 1) << "the selected row is gone";
}

}  // namespace
}  // namespace veltrane
