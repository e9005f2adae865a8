/*
 * Shows the main window's pages over a simulated target and checks what they read, keep and send.
 * The fixture connects the window and stops the main timer, so a page is read when a test shows
 * it, picks a core, refreshes or ticks the session. Tests reach both ends: they change registers,
 * log errors or cut replies in the simulator, then compare grids, trees, status text and the
 * commands written. Rebuilding a page can replace its items, so texts are saved before a refresh
 * and looked up again after it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "SimBridge.h"
#include "TargetLayout.h"
#include "app/MainMenu.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "common/qt/StringGrid.h"
#include "pages/qt/MainPages.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

// The main window's pages over the simulated target, connected as the main
// timer connects: open, first CR, core list.
class MainPagesTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  // The window gets a fixed size and is shown before connecting, so the layout tests start from
  // real geometry. The timer is stopped last, because connecting follows the timer's own steps.
  MainPagesTest() {
    pages = form->findChild<MainPages*>();
    form->resize(1100, 700);
    form->show();
    ConnectToSim();
    test::Find<QTimer>(*form, "MainTimer")->stop();
  }

  // Setting the index that is already current emits no change signal, so a test that needs a fresh
  // read goes to another page first or refreshes. The timer is stopped again, since showing a page
  // may start it.
  void ShowPage(int index) {
    test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(index);
    QApplication::processEvents();
    test::Find<QTimer>(*form, "MainTimer")->stop();
  }

  // Handles pending events first, so the picture shows the finished layout. A picture that cannot
  // be saved fails the test.
  void Screenshot(const char* name) {
    QApplication::processEvents();
    EXPECT_TRUE(form->grab().save(QString(VELTRANE_BUILD_DIR "/") + name));
  }

  QString Find(StringGrid* grid, const QString& label) {
    for (int r = 0; r < grid->RowCount(); ++r) {
      if (grid->Cell(r, 0) == label) return grid->Cell(r, 1);
    }
    return "<none>";
  }

  // Selects core list entry `row` as a click does (the visible page is read).
  void SelectCore(int row) {
    auto* cores = test::Find<QListWidget>(*form, "CPUBox");
    // Moves the highlight but emits no itemClicked, so the signal a real click would give is sent
    // by hand on the next line.
    cores->setCurrentRow(row);
    emit cores->itemClicked(cores->item(row));
    QApplication::processEvents();
  }

  // Data rows (from grid row `first` on) that show any text.
  static int RowsWithText(const StringGrid& grid, int first) {
    // Counts a row once, however many of its cells hold text. Callers pass 1 to leave out row 0,
    // which holds the headings.
    int rows = 0;
    for (int r = first; r < grid.RowCount(); ++r) {
      for (int c = 0; c < grid.model()->columnCount(); ++c) {
        if (!grid.Cell(r, c).isEmpty()) {
          ++rows;
          break;
        }
      }
    }
    return rows;
  }

  // A child of the window, found and not owned here; it is valid as long as the form is.
  MainPages* pages = nullptr;
};

TEST_F(MainPagesTest, EveryPageShowsTheSelectedCore) {
  ASSERT_TRUE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled());
  // The heading and four cores, so in these tests row N of the list is core N.
  ASSERT_EQ(test::Find<QListWidget>(*form, "CPUBox")->count(), 5);

  ShowPage(kRegistersPage);
  EXPECT_EQ(pages->RegGrid()->RowCount(), 55);
  EXPECT_EQ(Find(pages->RegGrid(), "CPU Number"), "1");
  Screenshot("page-system-registers.png");

  // Another core: the refresh follows the selection and routes to it.
  test::Find<QListWidget>(*form, "CPUBox")->setCurrentRow(2);
  emit test::Find<QListWidget>(*form, "CPUBox")
      ->itemClicked(test::Find<QListWidget>(*form, "CPUBox")->item(2));
  QApplication::processEvents();
  // The route is checked as well as the value shown: the prefix is what sends the reads to core
  // 02.
  EXPECT_EQ(link.route().prefix(), "@02");
  EXPECT_EQ(Find(pages->RegGrid(), "CPU Number"), "2");

  ShowPage(kStatusPage);
  EXPECT_FALSE(pages->StatMemo()->toPlainText().isEmpty());
  Screenshot("page-system-status.png");

  ShowPage(kActivePsoPage);
  EXPECT_GT(pages->PSOBox()->count(), 0);
  EXPECT_GT(pages->PSOGrid()->cells().RowCount(), 40);
  Screenshot("page-active-pso.png");

  ShowPage(kDescriptorPage);
  const StringGrid& dt = *pages->DTGrid();
  ASSERT_GT(dt.RowCount(), 10);
  EXPECT_EQ(dt.Cell(0, 7), "Lower limit");
  // Grid row 0 holds the headings, so selector 0 is row 1, and in general a selector is found one
  // row further down.
  EXPECT_EQ(dt.Cell(1, 1), "Null descriptor");
  Screenshot("page-descriptor-table.png");

  ShowPage(kInterruptsPage);
  EXPECT_GT(pages->IntGrid()->RowCount(), 1);
  Screenshot("page-interrupts.png");

  ShowPage(kExceptionsPage);
  Screenshot("page-exceptions.png");

  ShowPage(kProcessesPage);
  ASSERT_GT(pages->PTree()->topLevelItemCount(), 0);
  // Selecting a node is what fills the text view beside the tree, so each view is checked after a
  // selection.
  pages->PTree()->setCurrentItem(pages->PTree()->topLevelItem(0));
  QApplication::processEvents();
  EXPECT_FALSE(pages->PEdit()->toPlainText().isEmpty());
  Screenshot("page-processes.png");
  // Every kind of node shows its own view: PSO, export table, import table, object.
  QTreeWidgetItem* process = nullptr;
  // Looks for the first process with at least four children, one for each kind of node visited
  // below.
  for (int i = 0; i < pages->PTree()->topLevelItemCount() && !process; ++i) {
    if (pages->PTree()->topLevelItem(i)->childCount() > 3) process = pages->PTree()->topLevelItem(i);
  }
  ASSERT_NE(process, nullptr);
  const char* kNodeShots[] = {"process-pso.png", "process-exports.png", "process-imports.png",
                              "process-object.png"};
  // The children's order matches the picture names: child 0 is the process's PSO, then exports,
  // imports and an object.
  for (int child = 0; child < 4; ++child) {
    pages->PTree()->setCurrentItem(process->child(child));
    QApplication::processEvents();
    EXPECT_FALSE(pages->PEdit()->toPlainText().isEmpty()) << process->child(child)->text(0).toStdString();
    Screenshot(kNodeShots[child]);
  }

  // Flash lives on the first core.
  test::Find<QListWidget>(*form, "CPUBox")->setCurrentRow(1);
  emit test::Find<QListWidget>(*form, "CPUBox")
      ->itemClicked(test::Find<QListWidget>(*form, "CPUBox")->item(1));
  ShowPage(kFilesPage);
  EXPECT_GT(pages->FileBox()->count(), 0);
  Screenshot("page-files.png");
}

// Number texts on the pages as the tool shows them: the registers' measure
// interval, the process image's activation timer.
TEST_F(MainPagesTest, NumbersShowTheLocalesDecimalSeparator) {
  // A measure interval of 12.5 us on the attached core, which the pages show.
  const uint64_t control = sim.Target().Core(1).Reg(sim::sysreg::kPmControl, 4);
  // The mask clears the low 17 bits, which hold the interval, and keeps the rest of the control
  // register. In steps of 0.01 us, 1250 is the 12.5 us wanted.
  sim.Target().Core(1).SetReg(sim::sysreg::kPmControl, 4, (control & ~uint64_t{0x1FFFF}) | 1250);
  // Reads both pages under the current default locale and returns two texts, the interval's value
  // and the timer line. A missing timer line makes the list shorter, which the size checks catch.
  auto shown = [&] {
    QStringList texts;
    ShowPage(kRegistersPage);
    // Forces a new read, because a text formatted earlier keeps the separator of the locale it was
    // made in.
    EXPECT_TRUE(test::ClickMenuItem(*form, "RefreshItem")) << "read in this locale";
    texts << Find(pages->RegGrid(), "PM measure interval");
    ShowPage(kProcessesPage);
    pages->PTree()->setCurrentItem(pages->PTree()->topLevelItem(0));
    QApplication::processEvents();
    for (const QString& line : pages->PEdit()->toPlainText().split('\n')) {
      if (line.startsWith("Activation timer")) texts << line;
    }
    return texts;
  };
  const QRegularExpression decimal("\\d[.]\\d");
  // A QLocale built without arguments takes the present default, which is put back before the
  // first ASSERT. A failure therefore cannot leave the German locale to later tests.
  const QLocale before;
  QLocale::setDefault(QLocale::c());
  const QStringList points = shown();
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QStringList commas = shown();
  QLocale::setDefault(before);

  ASSERT_EQ(points.size(), 2) << points.join(" / ").toStdString();
  ASSERT_EQ(commas.size(), 2) << commas.join(" / ").toStdString();
  for (int i = 0; i < 2; ++i) {
    // Without a decimal number in the text both locales would give the same result, and the
    // comparison would prove nothing.
    ASSERT_TRUE(points[i].contains(decimal)) << "no decimal number to look at: " << points[i].toStdString();
    QString expected = points[i];
    // Changes a point only between two digits, so "12.5" becomes "12,5" while any other full stop
    // in the line stays.
    expected.replace(QRegularExpression("(\\d)[.](\\d)"), "\\1,\\2");
    EXPECT_EQ(commas[i].toStdString(), expected.toStdString());
  }
}

TEST_F(MainPagesTest, ARefreshSelectsTheNodeThatWasSelectedBefore) {
  ShowPage(kProcessesPage);
  QTreeWidget* tree = pages->PTree();
  ASSERT_GT(tree->topLevelItemCount(), 1);
  // The last process and its second child are used, so a refresh that merely selected the first
  // node would be noticed.
  QTreeWidgetItem* process = tree->topLevelItem(tree->topLevelItemCount() - 1);
  ASSERT_GT(process->childCount(), 1);
  // Texts are kept because the refresh builds new tree items; the old item pointers must not be
  // used after it.
  const QString processText = process->text(0);
  const QString childText = process->child(1)->text(0);
  tree->setCurrentItem(process->child(1));
  QApplication::processEvents();
  const QString view = pages->PEdit()->toPlainText();
  ASSERT_FALSE(view.isEmpty());

  form->RefreshVisiblePage();
  // Asked from the tree again. The node is recognised by its own text and its parent's, as the
  // same child text may occur under several processes.
  const QTreeWidgetItem* selected = tree->currentItem();
  ASSERT_NE(selected, nullptr) << "the selection survives the refresh";
  EXPECT_EQ(selected->text(0), childText);
  ASSERT_NE(selected->parent(), nullptr);
  EXPECT_EQ(selected->parent()->text(0), processText);
  EXPECT_EQ(pages->PEdit()->toPlainText(), view) << "and its view is shown again";
  EXPECT_EQ(pages->SelectedProcessNode()->text, processText.toStdString())
      << "the process commands act on the same process";
}

// Autorefresh rebuilds the tree every interval: what the user opened stays
// open, and an object dump stays as long as the user made it.
TEST_F(MainPagesTest, AutorefreshKeepsOpenNodesAndAnExtendedDump) {
  ShowPage(kProcessesPage);
  QTreeWidget* tree = pages->PTree();
  QTextEdit* edit = pages->PEdit();
  // An object dump longer than its first screen, extended by three lines.
  auto extend = [&] {
    // With the cursor at the end of the dump, letting go of the Down key adds one more line. Each
    // call makes the text exactly one line longer.
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
    QTest::keyRelease(edit, Qt::Key_Down);
  };
  QTreeWidgetItem* dumped = nullptr;
  int screenLines = 0;
  // Takes the first object whose dump grows when extended. A dump that already shows its whole
  // object stays the same length, and the search goes on.
  for (QTreeWidgetItemIterator it(tree); *it != nullptr && dumped == nullptr; ++it) {
    if (!(*it)->text(0).startsWith("Object ")) continue;
    tree->setCurrentItem(*it);
    screenLines = edit->document()->blockCount();
    extend();
    if (edit->document()->blockCount() > screenLines) dumped = *it;
  }
  ASSERT_NE(dumped, nullptr) << "an object larger than PEdit's first screen";
  extend();
  extend();
  const QString dump = edit->toPlainText();
  // One line from the search and two from the calls above make three.
  ASSERT_EQ(edit->document()->blockCount(), screenLines + 3);
  QStringList opened;
  // Closes every node, so the two opened next are the whole set to compare afterwards.
  tree->collapseAll();
  // A second process besides the dump's own: the first one, or the second when the dump already
  // belongs to the first.
  QTreeWidgetItem* other =
      tree->topLevelItem(0) != dumped->parent() ? tree->topLevelItem(0) : tree->topLevelItem(1);
  for (QTreeWidgetItem* node : {dumped->parent(), other}) {
    node->setExpanded(true);
    opened << node->text(0);
  }

  form->session().ToggleAutorefresh();
  // Drops the earlier commands, so a "PL" found below must come from the automatic refresh.
  sim.ClearWritten();
  // At the main timer's 300 ms, four ticks make 1.2 s, which is past the default refresh interval
  // of one second.
  for (int tick = 0; tick < 4; ++tick) form->session().Tick();
  ASSERT_NE(sim.Written().find("PL \r"), std::string::npos) << "the page was read again";
  QStringList openNow;
  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
    if ((*it)->isExpanded()) openNow << (*it)->text(0);
  }
  // The tree is walked from top to bottom, while opened was filled with the dump's process first.
  // Sorting both leaves the order out of the comparison.
  openNow.sort();
  opened.sort();
  EXPECT_EQ(openNow, opened);
  EXPECT_EQ(edit->toPlainText(), dump) << "the dump as far as it was extended";
  // If the refresh had restored the text but not the place it had reached, the next line would be
  // missing or wrong here.
  extend();
  EXPECT_EQ(edit->document()->blockCount(), screenLines + 4) << "and it extends on from there";
}

TEST_F(MainPagesTest, ArrowKeysInTheCoreListRouteAndRefreshAsAClickDoes) {
  ShowPage(kRegistersPage);
  auto* cores = test::Find<QListWidget>(*form, "CPUBox");
  QTest::mouseClick(cores->viewport(), Qt::LeftButton, {}, cores->visualItemRect(cores->item(1)).center());
  ASSERT_EQ(Find(pages->RegGrid(), "CPU Number"), "1");
  cores->setFocus();
  QTest::keyClick(cores, Qt::Key_Down);
  EXPECT_EQ(link.route().prefix(), "@02");
  EXPECT_EQ(Find(pages->RegGrid(), "CPU Number"), "2");
  QTest::keyClick(cores, Qt::Key_Up);
  // The attached core is addressed without a prefix, so going back up to row 1 empties the route.
  EXPECT_EQ(link.route().prefix(), "");
  EXPECT_EQ(Find(pages->RegGrid(), "CPU Number"), "1");
}

TEST_F(MainPagesTest, PagesSwitchFromTheKeyboardWhereverTheFocusIs) {
  // Qt delivers keyboard shortcuts to the active window, so the test waits until this window has
  // become active.
  form->activateWindow();
  ASSERT_TRUE(test::WaitUntil([&] { return form->isActiveWindow(); }));
  auto* console = test::Find<ConsoleEdit>(*form, "MainEdit");
  auto* page = test::Find<QTabWidget>(*form, "MainPage");
  console->setFocus();
  // The steps build on each other: Ctrl+3 opens the third page, Ctrl+Tab the next, Ctrl+Backtab
  // goes back. From the eighth page Ctrl+Tab wraps round to the first, where Ctrl+1 stays.
  const struct {
    QKeyCombination keys;
    int page;
  } steps[] = {
      {Qt::CTRL | Qt::Key_3, kActivePsoPage},       {Qt::CTRL | Qt::Key_Tab, kDescriptorPage},
      {Qt::CTRL | Qt::Key_Backtab, kActivePsoPage}, {Qt::CTRL | Qt::Key_8, kFilesPage},
      {Qt::CTRL | Qt::Key_Tab, kRegistersPage},     {Qt::CTRL | Qt::Key_1, kRegistersPage},
  };
  for (const auto& step : steps) {
    // Sent to the console on purpose, since it passes keys such as Tab to the target when it has
    // the focus. The page shortcuts have to come first.
    QTest::keyClick(console, step.keys.key(), step.keys.keyboardModifiers());
    EXPECT_EQ(page->currentIndex(), step.page) << QKeySequence(step.keys).toString().toStdString();
  }
  test::Find<QTimer>(*form, "MainTimer")->stop();
}

TEST_F(MainPagesTest, DescriptorPopupFollowsTheSelectedRow) {
  ShowPage(kDescriptorPage);
  const StringGrid& dt = *pages->DTGrid();
  // Takes the first row of each kind, starting at 1 to skip the headings. Both stay at -1 if the
  // table has none, and the checks below stop the test.
  int objectRow = -1, freeRow = -1;
  for (int r = 1; r < dt.RowCount(); ++r) {
    if (objectRow < 0 && dt.Cell(r, 1) == "Object") objectRow = r;
    if (freeRow < 0 && dt.Cell(r, 1) == "Free segment") freeRow = r;
  }
  ASSERT_GT(objectRow, 0);
  ASSERT_GT(freeRow, 0);
  // An item is enabled only when it has a handler and its rule allows it:
  // "Save object to file..." gets one here, "View object" has none yet.
  pages->DescriptorPopup().On(DescriptorPopupItem::kSaveObject, [] {});
  auto popupEnabled = [&](int row, const char* item) {
    // The view counts its rows without the heading row, so grid row r is view row r - 1.
    pages->DTGrid()->selectRow(row - 1);
    // Works out the enabling for the row just selected, as opening the popup does.
    pages->DTPopupPopup();
    return pages->DTPopup()->findChild<QAction*>(item)->isEnabled();
  };
  EXPECT_TRUE(popupEnabled(objectRow, "SaveObjPopup"));
  EXPECT_FALSE(popupEnabled(freeRow, "SaveObjPopup"));
  EXPECT_TRUE(popupEnabled(objectRow, "DelObjPopup"));
  EXPECT_FALSE(popupEnabled(freeRow, "DelObjPopup"));
  EXPECT_TRUE(popupEnabled(objectRow, "ViewObjPopup"));
  EXPECT_FALSE(popupEnabled(freeRow, "ViewObjPopup"));
  // The popup was last opened on the free row, so this item, unlike the object commands, does not
  // need an object in the row.
  EXPECT_TRUE(pages->DTPopup()->findChild<QAction*>("ViewasPSO1")->isEnabled());
  // Disabling the pages must switch off even a command whose row and handler would allow it.
  test::Find<QTabWidget>(*form, "MainPage")->setEnabled(false);
  EXPECT_FALSE(popupEnabled(objectRow, "SaveObjPopup"));
}

// A refresh rewrites the rows in place: the selected row stays selected,
// and with it the commands on its object.
TEST_F(MainPagesTest, AutorefreshKeepsTheSelectedDescriptorRowAndItsCommands) {
  ShowPage(kDescriptorPage);
  const StringGrid& dt = *pages->DTGrid();
  int objectRow = -1;
  for (int r = 1; r < dt.RowCount() && objectRow < 0; ++r) {
    if (dt.Cell(r, 1) == "Object") objectRow = r;
  }
  // Not the first data row, so a selection that fell back to the top would be noticed.
  ASSERT_GT(objectRow, 1);
  pages->DescriptorPopup().On(DescriptorPopupItem::kSaveObject, [] {});
  pages->DTGrid()->selectRow(objectRow - 1);
  // Kept besides the row number: the same row must still stand for the same selector after the
  // rewrite.
  const auto selector = pages->SelectedDescriptor();
  ASSERT_TRUE(selector.has_value());

  form->session().ToggleAutorefresh();
  sim.ClearWritten();
  for (int tick = 0; tick < 4; ++tick) form->session().Tick();
  ASSERT_NE(sim.Written().find("RR 1FFFFFFFFF80"), std::string::npos) << "the table was read again";
  EXPECT_EQ(pages->DTGrid()->SelectedRow(), objectRow);
  EXPECT_EQ(pages->SelectedDescriptor(), selector);
  pages->DTPopupPopup();
  EXPECT_TRUE(pages->DTPopup()->findChild<QAction*>("SaveObjPopup")->isEnabled());
  // The main menu has commands for the same object, and they must stay usable too.
  for (const char* item : {"ViewItem", "SaveObjectItem"}) {
    QAction* action = test::Find<QAction>(*form, item);
    for (QAction* top : form->menuBar()->actions()) {
      // Opens just the menu that holds the action, so its state is worked out from the selection
      // after the refresh.
      if (top->menu() && top->menu()->actions().contains(action)) emit top->menu()->aboutToShow();
    }
    EXPECT_TRUE(action->isEnabled()) << item;
  }
}

TEST_F(MainPagesTest, ArrowKeysInThePsoListReadTheNewlySelectedPso) {
  ShowPage(kActivePsoPage);
  auto* psos = test::Find<QListWidget>(*form, "PSOBox");
  ASSERT_GT(psos->count(), 1);
  psos->setFocus();
  // Selected before the record is cleared, so the commands found below come from the arrow key and
  // not from this step.
  psos->setCurrentRow(0);
  sim.ClearWritten();
  QTest::keyClick(psos, Qt::Key_Down);
  ASSERT_EQ(psos->currentRow(), 1);
  // The read has to name the selector shown in the newly selected entry and begin at offset 0.
  EXPECT_NE(sim.Written().find("RO " + psos->item(1)->text().toStdString() + " 00000000"), std::string::npos)
      << sim.Written();
}

TEST_F(MainPagesTest, GridColumnsFollowTheirSheetAfterEachResize) {
  ShowPage(kInterruptsPage);
  auto* interrupts = test::Find<QTableView>(*form, "IntGrid");
  // Wider, then narrower, then back to the starting size: the columns have to shrink as well as
  // grow.
  for (const QSize size : {QSize(1400, 800), QSize(800, 600), QSize(1100, 700)}) {
    form->resize(size);
    QApplication::processEvents();
    const int sheet = interrupts->parentWidget()->width();
    // Two pixels are taken off and the rest is shared by three columns, rounded down: a sheet 1000
    // wide gives (1000 - 2) / 3 = 332.
    EXPECT_EQ(interrupts->horizontalHeader()->defaultSectionSize(), (sheet - 2) / 3)
        << "window " << size.width();
  }
  ShowPage(kExceptionsPage);
  auto* errors = test::Find<QTableView>(*form, "ErrorGrid");
  form->resize(1300, 700);
  QApplication::processEvents();
  // The same rule with four columns: a sheet 1000 wide gives 249 each.
  EXPECT_EQ(errors->horizontalHeader()->defaultSectionSize(), (errors->parentWidget()->width() - 2) / 4);
}

TEST_F(MainPagesTest, ViewAsPsoNamesTheSelectedCore) {
  QTabBar* psoTabs = nullptr;
  // The viewer is a window of its own, not a child of the main form, so it is looked up among the
  // application's top level widgets.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == "PSOForm") psoTabs = window->findChild<QTabBar*>("PSOTab");
  }
  ASSERT_NE(psoTabs, nullptr);
  auto captions = [&](int count) {
    // Waits for the tab count, because the viewer need not have its tab when the trigger returns.
    // It is an EXPECT since a lambda that returns a list cannot use ASSERT.
    EXPECT_TRUE(test::WaitUntil([&] { return psoTabs->count() == count; })) << "PSO viewer tabs: " << count;
    QStringList texts;
    for (int i = 0; i < psoTabs->count(); ++i) texts << psoTabs->tabText(i);
    return texts;
  };
  test::Find<QListWidget>(*form, "CPUBox")->setCurrentRow(2);
  emit test::Find<QListWidget>(*form, "CPUBox")
      ->itemClicked(test::Find<QListWidget>(*form, "CPUBox")->item(2));
  ShowPage(kDescriptorPage);
  pages->DTGrid()->selectRow(8);  // grid row 9: selector 000008
  pages->DTPopup()->findChild<QAction*>("ViewasPSO1")->trigger();
  // The first two digits are the core and the other six the selector: core 02 and 000008.
  EXPECT_EQ(captions(1), QStringList{"02000008"});

  ShowPage(kProcessesPage);
  QTreeWidgetItem* psoNode = nullptr;
  // Takes the first process that has children; its child 0 is the PSO node.
  for (int i = 0; i < pages->PTree()->topLevelItemCount() && !psoNode; ++i) {
    QTreeWidgetItem* process = pages->PTree()->topLevelItem(i);
    if (process->childCount() > 0) psoNode = process->child(0);
  }
  ASSERT_NE(psoNode, nullptr);
  // On the process node itself the command has to be off; it is meant for the PSO node below it.
  pages->PTree()->setCurrentItem(psoNode->parent());
  pages->ProcPopupPopup();
  EXPECT_FALSE(pages->ProcPopup()->findChild<QAction*>("ViewasPSO2")->isEnabled());
  pages->PTree()->setCurrentItem(psoNode);
  pages->ProcPopupPopup();
  QAction* view = pages->ProcPopup()->findChild<QAction*>("ViewasPSO2");
  ASSERT_TRUE(view->isEnabled());
  view->trigger();
  // Skips the four characters in front of the number and reads the rest as hexadecimal.
  const uint32_t pso = psoNode->text(0).mid(4).toUInt(nullptr, 16);
  // Viewing the same PSO again could not be told from a new tab, so the second one has to be
  // different.
  ASSERT_NE(pso, 0x08u) << "a process PSO, not the system PSO viewed first";
  // Core 02 goes into the top byte: a PSO of 0x12 would give the caption "02000012".
  EXPECT_EQ(captions(2), (QStringList{"02000008", QString::asprintf("%08X", 0x02000000u | pso)}));
}

// The main menu's "View object...", DTPopup's and ProcPopup's "View object"
// open the object viewer on the selected core's object.
TEST_F(MainPagesTest, ViewObjectOpensTheViewerOnTheSelectedCore) {
  QTabBar* objTabs = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == "ObjForm") objTabs = window->findChild<QTabBar*>("ObjTab");
  }
  ASSERT_NE(objTabs, nullptr);
  auto captions = [&](int count) {
    EXPECT_TRUE(test::WaitUntil([&] { return objTabs->count() == count; }))
        << "object viewer tabs: " << count;
    QStringList texts;
    for (int i = 0; i < objTabs->count(); ++i) texts << objTabs->tabText(i);
    return texts;
  };
  ShowPage(kDescriptorPage);
  pages->DTGrid()->selectRow(8);  // grid row 9: selector 000008
  pages->DTPopupPopup();
  pages->DTPopup()->findChild<QAction*>("ViewObjPopup")->trigger();
  // The attached core counts as 00 in the caption, although the list shows it as core 01.
  EXPECT_EQ(captions(1), QStringList{"00000008"});

  test::Find<QListWidget>(*form, "CPUBox")->setCurrentRow(3);
  emit test::Find<QListWidget>(*form, "CPUBox")
      ->itemClicked(test::Find<QListWidget>(*form, "CPUBox")->item(3));
  ShowPage(kDescriptorPage);
  // View row 9 is selector 000009, which together with core 03 gives the caption "03000009".
  pages->DTGrid()->selectRow(9);
  QAction* menuItem = test::Find<QAction>(*form, "ViewItem");
  // Sends the signal to every menu under the bar, so the item's state is up to date whichever menu
  // it sits in.
  for (QMenu* menu : form->menuBar()->findChildren<QMenu*>()) emit menu->aboutToShow();
  ASSERT_TRUE(menuItem->isEnabled());
  menuItem->trigger();
  EXPECT_EQ(captions(2), (QStringList{"00000008", "03000009"}));

  ShowPage(kProcessesPage);
  ASSERT_GT(pages->PTree()->topLevelItemCount(), 0);
  QTreeWidgetItem* process = pages->PTree()->topLevelItem(0);
  pages->PTree()->setCurrentItem(process);
  pages->ProcPopupPopup();
  QAction* view = pages->ProcPopup()->findChild<QAction*>("Viewobject1");
  ASSERT_TRUE(view->isEnabled());
  view->trigger();
  const QStringList shown = captions(3);
  ASSERT_EQ(shown.size(), 3);
  // The selector depends on the simulated process, so only the core digits are fixed, and the next
  // check makes sure it is a new object.
  EXPECT_TRUE(shown[2].startsWith("03")) << shown[2].toStdString();
  EXPECT_NE(shown[2], "03000009");
}

// A page read that failed leaves its rows blank or old: the status bar says
// which page and why until a refresh reads it whole.
TEST_F(MainPagesTest, APageThatWasNotReadWholeSaysSoUntilARefreshReadsIt) {
  QLabel* status = test::Find<QLabel>(*form, "PageStatus");
  // Pairs each page with a command it sends while being read, so that cutting that command's first
  // reply spoils the page.
  struct Case {
    int page;
    const char* command;
  } cases[] = {
      {kRegistersPage, "RO"},  {kStatusPage, "GS"},     {kActivePsoPage, "RO"}, {kDescriptorPage, "RR"},
      {kInterruptsPage, "RO"}, {kExceptionsPage, "RO"}, {kProcessesPage, "RO"}, {kFilesPage, "GC"},
  };
  for (const Case& c : cases) {
    const QString caption = kMainPages[c.page].caption;
    // Starts from a different page, so that showing the one under test is a change and reads it.
    // The registers page cannot be its own start, so it uses the status page.
    ShowPage(kRegistersPage == c.page ? kStatusPage : kRegistersPage);
    // Injected after the other page has been read, so the fault is still waiting when the page
    // under test sends its command.
    sim.Target().InjectFault(ReplyFault::Cut(), c.command, 1);
    ShowPage(c.page);
    EXPECT_TRUE(status->text().startsWith(caption + ": "))
        << caption.toStdString() << ": " << status->text().toStdString();
    sim.Target().ClearFaults();
    sim.Clock().WaitUs(1'000'000);  // the cut reply's rest never comes; the line is quiet again
    // With the fault gone a full read has to empty the status label; the next pass then starts
    // with no old message.
    pages->RefreshItemClick();
    EXPECT_EQ(status->text(), "") << caption.toStdString();
  }
}

// A refresh that failed part way shows the rows it read and blanks the rest,
// never the rows of an earlier read, another core's included; the status
// label names the entries missing.
TEST_F(MainPagesTest, RowsNotReadNowAreBlankAfterAFailedRefresh) {
  QLabel* status = test::Find<QLabel>(*form, "PageStatus");
  ShowPage(kInterruptsPage);
  const int interrupts = pages->IntGrid()->RowCount() - 1;
  ASSERT_GT(interrupts, 0);
  // Confirms that every row was filled for core 01. Blank rows after the fault then have to be
  // rows the refresh cleared.
  ASSERT_EQ(RowsWithText(*pages->IntGrid(), 1), interrupts);
  sim.Target().InjectFault(ReplyFault::Cut(), "RO", 1);  // the first batch of core 02's table
  SelectCore(2);
  EXPECT_EQ(RowsWithText(*pages->IntGrid(), 1), 0) << "core 01's interrupts stayed under core 02";
  EXPECT_TRUE(status->text().startsWith("Interrupts: entries 0 to ")) << status->text().toStdString();
  sim.Target().ClearFaults();
  sim.Clock().WaitUs(1'000'000);

  ShowPage(kDescriptorPage);
  const int entries = pages->DTGrid()->RowCount() - 1;
  // More than two batches of eight, so there are rows both in the batch that is cut and after it.
  ASSERT_GT(entries, 16);
  sim.Target().InjectFault(ReplyFault::Cut(), "RR", 3);  // the location, a batch of 8, then cut
  SelectCore(1);
  // The batch that did arrive holds selectors 0 to 7 in grid rows 1 to 8, so row 8 shows 000007
  // and row 9 is the first blank one.
  EXPECT_EQ(pages->DTGrid()->Cell(8, 0), "000007");
  EXPECT_EQ(RowsWithText(*pages->DTGrid(), 9), 0) << "rows past the cut batch are blank";
  // The status names the gap by entry, not by grid row: it starts at 8 and ends at the last entry,
  // one less than their number.
  EXPECT_EQ(status->text().toStdString().rfind(
                "Descriptor Table: entries 8 to " + std::to_string(entries - 1) + " not read: ", 0),
            0u)
      << status->text().toStdString();
}

// Each core's error records stay its own: the page shows the selected
// core's, and Refresh forgets only the selected core's.
TEST_F(MainPagesTest, ExceptionsAreKeptPerCore) {
  auto logError = [&](const Route& route) {
    uint8_t byte = 0;
    channel.ReadObject(route, 0xFFFF00, 0, 1, &byte);  // a read the target logs as an error
  };
  ShowPage(kExceptionsPage);
  // Starts from an empty list, so the rows counted next belong to the error logged here.
  pages->RefreshItemClick();
  logError(Route::Attached());
  // Reads the log again without forgetting the records already shown, which is the difference from
  // RefreshItemClick.
  pages->MainPageChange();
  const int core1 = pages->ErrorGrid()->RowCount();
  ASSERT_GT(core1, 1);

  logError(Route::ToCore("02"));
  logError(Route::ToCore("02"));
  SelectCore(2);
  const int core2 = pages->ErrorGrid()->RowCount();
  // One error takes core1 - 1 rows after the heading, so two errors take twice that. With core1 at
  // 2, core 02 shows 1 + 2 * 1 = 3 rows.
  EXPECT_EQ(core2, 1 + 2 * (core1 - 1)) << "only core 02's records, none of core 01's";

  SelectCore(1);
  // The read already took these records from the target's log, so the window itself has to have
  // kept them.
  EXPECT_EQ(pages->ErrorGrid()->RowCount(), core1) << "core 01's records come back with it";
  pages->RefreshItemClick();
  // Just the heading row is left for core 01, which must not affect what is kept for core 02.
  EXPECT_EQ(pages->ErrorGrid()->RowCount(), 1);
  SelectCore(2);
  EXPECT_EQ(pages->ErrorGrid()->RowCount(), core2) << "Refresh on core 01 keeps core 02's";
}

// After a resize no column is narrower than its widest text: the grid
// scrolls instead of cutting digits off.
TEST_F(MainPagesTest, ColumnsStayAsWideAsTheirTextsAfterAResize) {
  ShowPage(kDescriptorPage);
  StringGrid* dt = pages->DTGrid();
  // In the narrow window the texts set the column widths, in the wide one the share of the sheet
  // does. Both lower limits are checked at each size.
  for (const QSize size : {QSize(640, 500), QSize(1600, 800)}) {
    form->resize(size);
    QApplication::processEvents();
    const QFontMetrics metrics(dt->font());
    for (int c = 0; c < dt->model()->columnCount(); ++c) {
      int widest = 0;
      for (int r = 0; r < dt->RowCount(); ++r)
        widest = std::max(widest, metrics.horizontalAdvance(dt->Cell(r, c)));
      EXPECT_GE(dt->columnWidth(c), widest) << "window " << size.width() << ", column " << c;
      EXPECT_GE(dt->columnWidth(c), dt->horizontalHeader()->defaultSectionSize())
          << "window " << size.width() << ", column " << c;
    }
  }
}

TEST_F(MainPagesTest, EveryExceptionsColumnHoldsItsWidestText) {
  ShowPage(kExceptionsPage);
  // An access error of four causes: the longest description the log gives.
  sim.Target().Core(1).LogError(0x123456, 1 | 30 << 3);
  // The shift binds before the or, so the code logged above is 1 | 240 = 241. The 30 is 11110 in
  // binary, with four bits set for the four causes.
  pages->MainPageChange();
  const StringGrid& grid = *pages->ErrorGrid();
  ASSERT_GT(grid.RowCount(), 1);
  for (const QSize size : {QSize(1100, 700), QSize(640, 480)}) {
    form->resize(size);
    QApplication::processEvents();
    // Row 0 is included, so the headings have to fit as well as the records.
    for (int r = 0; r < grid.RowCount(); ++r) {
      for (int c = 0; c < grid.model()->columnCount(); ++c) {
        EXPECT_GE(grid.columnWidth(c), grid.fontMetrics().horizontalAdvance(grid.Cell(r, c)))
            << "window " << size.width() << ", \"" << grid.Cell(r, c).toStdString() << "\"";
      }
    }
  }
}


TEST_F(MainPagesTest, TheRegistersPageNeedsNoHorizontalScrollBar) {
  ShowPage(kRegistersPage);
  StringGrid& grid = *pages->RegGrid();
  ASSERT_GT(grid.RowCount(), 10);
  // The second window is low enough to call for a vertical scroll bar, which takes its width from
  // the columns.
  for (const QSize size : {QSize(1100, 700), QSize(900, 420)}) {
    form->resize(size);
    QApplication::processEvents();
    // The viewport's width already leaves out a visible scroll bar, so the two columns have to fit
    // beside it.
    EXPECT_LE(grid.columnWidth(0) + grid.columnWidth(1), grid.viewport()->width())
        << "window " << size.width() << "x" << size.height()
        << (grid.verticalScrollBar()->isVisible() ? ", with a vertical scroll bar" : "");
  }
}

TEST_F(MainPagesTest, ExceptionsAccumulateUntilRefresh) {
  ShowPage(kExceptionsPage);
  // A read of an object that does not exist is logged by the target.
  uint8_t byte = 0;
  channel.ReadObject(Route::Attached(), 0xFFFF00, 0, 1, &byte);
  // Fetches the record the failed read left in the log. A page change adds to the rows, so the
  // count can be compared with the one after the next change.
  pages->MainPageChange();
  const int shown = pages->ErrorGrid()->RowCount();
  ASSERT_GT(shown, 1);
  // The log was cleared by the read: a page change keeps the rows...
  pages->MainPageChange();
  EXPECT_EQ(pages->ErrorGrid()->RowCount(), shown);
  // ...and "Refresh" shows only what is read now.
  pages->RefreshItemClick();
  EXPECT_EQ(pages->ErrorGrid()->RowCount(), 1);
  // The constructor and ShowPage both stopped the timer, so it runs here because the refresh
  // started it again.
  EXPECT_TRUE(test::Find<QTimer>(*form, "MainTimer")->isActive());
}

TEST_F(MainPagesTest, ClosingTheMainWindowClosesTheViewerAndWritesTheSettings) {
  ShowPage(kDescriptorPage);
  pages->DTGrid()->selectRow(8);  // selector 000008, a PSO
  pages->DTPopup()->findChild<QAction*>("ViewasPSO1")->trigger();
  QWidget* viewer = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == "PSOForm") viewer = window;
  }
  // The window is found whether or not it is visible; the wait below makes sure it is open, or its
  // closing could not be seen.
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return viewer->isVisible(); }));

  form->close();
  EXPECT_FALSE(viewer->isVisible()) << "no window of the tool outlives the main window";
  // The file is in the test's own temporary directory, so closing the window must have written it
  // there.
  EXPECT_TRUE(QFile::exists(dir.filePath("Veltrane.ini")));
}

}  // namespace
}  // namespace veltrane
