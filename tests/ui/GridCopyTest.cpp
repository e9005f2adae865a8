/*
 * Checks what Copy puts on the clipboard from the descriptor and register grids, the process tree,
 * the lists and the PSO viewer. A test shows a page, selects something, copies with Ctrl+C or the
 * popup's Copy item, and compares the clipboard with text built from the widget itself. The
 * clipboard is shared by the whole application, so it is mostly cleared first, lest an earlier
 * copy pass for the new one. Copy's enabled state is brought up to date by aboutToShow, which the
 * tests emit by hand before they use the item.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTreeWidget>

#include "common/qt/StringGrid.h"
#include "pages/qt/MainPages.h"
#include "process/qt/PSOUnit.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

// Copy from the main window's grids over the simulated target.
class GridCopyTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  GridCopyTest() {
    pages = form->findChild<MainPages*>();
    form->resize(1100, 700);
    form->show();
    ConnectToSim();
  }

  void ShowPage(int index) {
    test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(index);
    QApplication::processEvents();
  }

  // The grid's own cells of these grid rows (header rows counted), tab-separated.
  static QString Expected(const StringGrid& grid, std::initializer_list<int> rows) {
    QString text;
    for (int row : rows) {
      QStringList cells;
      for (int c = 0; c < grid.model()->columnCount(); ++c) cells << grid.Cell(row, c);
      // Every row ends with a newline, the last one included, and the copied text has to do the
      // same.
      text += cells.join('\t') + '\n';
    }
    return text;
  }

  // Takes model rows, which do not count the heading, unlike the rows given to Expected. Only
  // column 0 is named; the Rows flag widens the selection to whole rows, and ClearAndSelect drops
  // the previous one.
  static void SelectRows(StringGrid& grid, int first, int last) {
    grid.selectionModel()->select(QItemSelection(grid.model()->index(first, 0), grid.model()->index(last, 0)),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  static QString Clipboard() { return QGuiApplication::clipboard()->text(); }

  MainPages* pages = nullptr;
};

TEST_F(GridCopyTest, CtrlCCopiesTheSelectedRowsUnderTheirHeadings) {
  ShowPage(kDescriptorPage);
  StringGrid& grid = *pages->DTGrid();
  ASSERT_GT(grid.RowCount(), 4);
  SelectRows(grid, 1, 2);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
  // Model rows 1 and 2 are grid rows 2 and 3, because the heading takes grid row 0.
  EXPECT_EQ(Clipboard(), Expected(grid, {0, 2, 3}));
  EXPECT_TRUE(Clipboard().startsWith("Selector\tType\tDPL\t")) << Clipboard().toStdString();

  QMenu* popup = pages->DTPopup();
  QAction* copy = popup->actions().back();
  EXPECT_EQ(copy->objectName(), "CopyItem") << "the grid's own popup ends with Copy";
  SelectRows(grid, 0, 0);
  QGuiApplication::clipboard()->clear();
  // Emitted without opening the menu, which would otherwise have to be closed again.
  emit popup->aboutToShow();
  ASSERT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_EQ(Clipboard(), Expected(grid, {0, 1}));
}

TEST_F(GridCopyTest, AGridWithoutAPopupGetsOneThatCopiesAndAProcessCopiesWithItsNodes) {
  ShowPage(kRegistersPage);
  StringGrid& grid = *pages->RegGrid();
  ASSERT_GT(grid.RowCount(), 5);
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), grid.mapToGlobal(QPoint(5, 5)));
  // Sent to the viewport, where a real right click in the cells would arrive. The popup it brings
  // up is looked up by name and hidden, since only its items are needed.
  QApplication::sendEvent(grid.viewport(), &click);
  auto* popup = test::Find<QMenu>(grid, "GridPopup");
  ASSERT_NE(popup, nullptr);
  popup->hide();
  QAction* copy = test::Find<QAction>(*popup, "CopyItem");
  grid.clearSelection();
  emit popup->aboutToShow();
  EXPECT_FALSE(copy->isEnabled()) << "nothing selected";
  SelectRows(grid, 3, 4);
  // The selection has changed since the last signal, so the item has to be brought up to date
  // again.
  emit popup->aboutToShow();
  ASSERT_TRUE(copy->isEnabled());
  copy->trigger();
  // With no heading the two numberings agree: model rows 3 and 4 are grid rows 3 and 4.
  EXPECT_EQ(Clipboard(), Expected(grid, {3, 4})) << "no heading line: the grid shows none";

  ShowPage(kProcessesPage);
  QTreeWidget* tree = pages->PTree();
  ASSERT_GT(tree->topLevelItemCount(), 0);
  QTreeWidgetItem* process = tree->topLevelItem(0);
  tree->setCurrentItem(process);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
  const QStringList lines = Clipboard().split('\n', Qt::SkipEmptyParts);
  ASSERT_GT(process->childCount(), 0);
  EXPECT_EQ(lines.front(), process->text(0));
  // A node below the process is indented by one tab, while the process itself has none.
  EXPECT_EQ(lines.at(1), '\t' + process->child(0)->text(0));
}

TEST_F(GridCopyTest, ListsCopyTheirSelectedItemsAndTheHeaderListCopiesAll) {
  ShowPage(kActivePsoPage);
  QListWidget* psoBox = pages->PSOBox();
  ASSERT_GT(psoBox->count(), 1);
  psoBox->setCurrentRow(1);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(psoBox, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), psoBox->item(1)->text() + '\n');

  // FileBox's own popup ends with Copy.
  ShowPage(kFilesPage);
  QListWidget* fileBox = pages->FileBox();
  ASSERT_GT(fileBox->count(), 0);
  fileBox->setCurrentRow(0);
  QMenu* flashPopup = test::Find<QMenu>(*form, "FlashPopup");
  QAction* copy = flashPopup->actions().back();
  ASSERT_EQ(copy->objectName(), "CopyItem");
  emit flashPopup->aboutToShow();
  ASSERT_TRUE(copy->isEnabled());
  QGuiApplication::clipboard()->clear();
  copy->trigger();
  EXPECT_EQ(Clipboard(), fileBox->item(0)->text() + '\n');

  // The PSO viewer's header list selects nothing: it copies every item, from
  // a popup that keeps the window's Refresh.
  TPSOForm viewer(channel);
  viewer.ViewAsPso(8);
  QListWidget* header = viewer.HeaderBox();
  ASSERT_EQ(header->count(), 16);
  emit header->customContextMenuRequested(QPoint(5, 5));
  auto* popup = test::Find<QMenu>(*header, "ListPopup");
  popup->hide();
  ASSERT_EQ(popup->actions().front(), viewer.RefreshItem());
  QGuiApplication::clipboard()->clear();
  emit popup->aboutToShow();
  test::Find<QAction>(*popup, "CopyItem")->trigger();
  // The text ends with a newline, so a plain split would give a 17th, empty part after the 16
  // items.
  const QStringList lines = Clipboard().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 16);
  EXPECT_EQ(lines.front(), header->item(0)->text());
  EXPECT_EQ(lines.back(), header->item(15)->text());
  viewer.close();
}

}  // namespace
}  // namespace veltrane
