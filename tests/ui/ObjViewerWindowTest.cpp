#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Descriptor.h"
#include "MarkedObject.h"
#include "SimBridge.h"
#include "common/qt/ProgressForm.h"
#include "common/qt/StringGrid.h"
#include "link/HexText.h"
#include "objview/qt/ViewObject.h"
#include "snapshot/SnapshotSaver.h"
#include "snapshot/qt/CompareForm.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The object viewer window over the simulated target, four cores.
class ObjViewerWindowTest : public ::testing::Test {
 protected:
  ObjViewerWindowTest() {
    EXPECT_TRUE(sim.Open(kSimSerial));
    link.UseOpenBridge(sim);
    link.SetCoreList({"Cores", "01", "02", "03", "04"});
    form.SetMessageBox([this](const QString&, const QString& text) { messages << text; });
  }
  ~ObjViewerWindowTest() override { form.CloseAll(); }

  // A readable and writable object whose byte i is i's low byte.
  uint32_t PatternObject(uint32_t bytes) {
    auto& objects = sim.Target().Core(1).Objects();
    const auto selector = objects.Create(bytes, sim::ObjectControl(0, true, true), 0, 0);
    EXPECT_TRUE(selector.has_value());
    std::vector<uint8_t> pattern(bytes);
    for (uint32_t i = 0; i < bytes; ++i) pattern[i] = static_cast<uint8_t>(i);
    objects.Write(*selector, 0, pattern.data(), pattern.size());
    return *selector;
  }
  std::vector<uint8_t> TargetBytes(uint32_t selector, uint32_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    sim.Target().Core(1).Objects().Read(selector, offset, bytes.data(), count);
    return bytes;
  }

  // "View object": the window comes up and handles the request.
  void View(uint32_t key) {
    form.ViewObject(key);
    ASSERT_TRUE(form.isVisible());
    ASSERT_EQ(form.viewer().pendingRequest(), 0u);
  }
  StringGrid& Grid() { return *test::Find<StringGrid>(form, "ObjGrid"); }
  QTabBar& Tabs() { return *test::Find<QTabBar>(form, "ObjTab"); }
  QString Status() { return test::Find<QLabel>(form, "ObjStatus")->text(); }
  QAction* Item(const char* name) { return test::Find<QAction>(form, name); }
  // The cells drawn red, as "grid row,column".
  QStringList RedCells() {
    QStringList red;
    for (int r = 0; r < Grid().model()->rowCount(); ++r) {
      for (int c = 0; c < Grid().model()->columnCount(); ++c) {
        const QVariant brush = Grid().model()->index(r, c).data(Qt::ForegroundRole);
        if (brush.isValid() && brush.value<QBrush>().color() == QColor(Qt::red))
          red << QString("%1,%2").arg(r + 1).arg(c);
      }
    }
    return red;
  }
  QStringList Row(int gridRow) {
    QStringList cells;
    for (int c = 0; c < Grid().model()->columnCount(); ++c) cells << Grid().Cell(gridRow, c);
    return cells;
  }
  // F2 on the selected cell: its editor, if one opened.
  QLineEdit* OpenEditor() {
    QTest::keyClick(&Grid(), Qt::Key_F2);
    return Editor();
  }
  void Select(int dataRow, int column) {
    Grid().setFocus();
    Grid().setCurrentIndex(Grid().model()->index(dataRow, column));
  }
  // A wheel turn over the grid: vertical angle delta, or any delta.
  void Wheel(int delta) { Wheel(QPoint(0, delta)); }
  void Wheel(QPoint delta) {
    QWheelEvent event(QPointF(10, 10), Grid().viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), delta,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Grid().viewport(), &event);
  }
  // The open editor of a cell, if any.
  QLineEdit* Editor() {
    for (QLineEdit* editor : Grid().viewport()->findChildren<QLineEdit*>()) {
      if (editor->isVisible()) return editor;
    }
    return nullptr;
  }
  bool Editing() { return Editor() != nullptr; }

  QApplication& app = test::TestApp();
  SimBridge sim;
  TargetLink link;
  Channel channel{link};
  TObjForm form{channel};
  QStringList messages;
};

TEST_F(ObjViewerWindowTest, ShowsTheObjectAndSwitchesValueTypesBackAndForth) {
  const uint32_t object = PatternObject(512);
  View(object);
  EXPECT_EQ(form.windowTitle(), "View object");
  ASSERT_EQ(Tabs().count(), 1);
  EXPECT_EQ(Tabs().tabText(0).toStdString(), Hex(object, 8));
  EXPECT_EQ(Grid().RowCount(), 17);
  EXPECT_EQ(Grid().model()->columnCount(), 18);
  EXPECT_EQ(Grid().Cell(0, 1), "0");
  EXPECT_EQ(Row(2).mid(0, 3), (QStringList{"00000010", "10", "11"}));
  EXPECT_EQ(Grid().Cell(5, 17), "@ABCDEFGHIJKLMNO");
  QApplication::processEvents();
  EXPECT_TRUE(Tabs().isVisible());
  EXPECT_GT(Tabs().height(), 0);
  EXPECT_TRUE(form.grab().save(VELTRANE_BUILD_DIR "/object-viewer.png"));

  Item("Int641")->trigger();
  EXPECT_EQ(Grid().model()->columnCount(), 3);
  EXPECT_EQ(Grid().Cell(0, 2), "{F,E,D,C,B,A,9,8}");
  EXPECT_EQ(Grid().Cell(1, 1), "506097522914230528");  // 07 06 ... 00
  const QFontMetrics metrics(Grid().font());
  EXPECT_EQ(Grid().columnWidth(1), metrics.horizontalAdvance("WWWWWWWWWWWWWWWW") + 4);

  Item("Byte1")->trigger();
  EXPECT_EQ(Grid().model()->columnCount(), 18);
  EXPECT_EQ(Grid().Cell(0, 16), "F");
  EXPECT_EQ(Grid().Cell(5, 17), "@ABCDEFGHIJKLMNO") << "the text column is back";
  EXPECT_EQ(Grid().columnWidth(17), metrics.horizontalAdvance("WWWWWWWWWWWW") + 4);

  // Opening the Radix submenu checks the page's type.
  QMenu* radix = test::Find<QMenu>(form, "RadixMenu");
  Item("Float321")->trigger();
  Item("Byte1")->setChecked(true);
  emit radix->aboutToShow();
  EXPECT_TRUE(Item("Float321")->isChecked());
}

TEST_F(ObjViewerWindowTest, ArrowKeysAndWheelScrollAtTheGridsEdges) {
  const uint32_t object = PatternObject(1024);
  View(object);
  Select(14, 3);
  QTest::keyClick(&Grid(), Qt::Key_Down);
  EXPECT_EQ(Grid().currentIndex().row(), 15) << "inside the grid the selection moves";
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");

  sim.ClearWritten();
  QTest::keyClick(&Grid(), Qt::Key_Down);
  EXPECT_EQ(Grid().Cell(1, 0), "00000010");
  EXPECT_EQ(Grid().Cell(16, 0), "00000100");
  EXPECT_EQ(Grid().Cell(16, 1), "00");
  EXPECT_EQ(Grid().Cell(15, 1), "F0") << "the rows above moved up";
  EXPECT_THAT(sim.Written(), HasSubstr("RO " + Hex(object, 6) + " 00000100 16\r"));

  // The wheel scrolls wherever the selection is, which keeps its cell; at
  // the object's start it moves nothing.
  Select(7, 3);
  Wheel(-120);
  EXPECT_EQ(Grid().Cell(1, 0), "00000020");
  EXPECT_EQ(Grid().Cell(8, 3), "92") << "row 8 shows offset 90";
  EXPECT_EQ(Grid().currentIndex(), Grid().model()->index(7, 3));
  Wheel(120);
  Wheel(120);
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");
  sim.ClearWritten();
  Wheel(120);
  EXPECT_EQ(sim.Written(), "");
  EXPECT_EQ(Grid().currentIndex(), Grid().model()->index(7, 3));

  // The arrow keys scroll only at the edges.
  QTest::keyClick(&Grid(), Qt::Key_Up);
  EXPECT_EQ(Grid().currentIndex().row(), 6);
  Wheel(-120);
  Select(0, 1);
  QTest::keyClick(&Grid(), Qt::Key_Up);
  QTest::keyClick(&Grid(), Qt::Key_Up);
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");
  EXPECT_EQ(Grid().Cell(1, 1), "00");
  EXPECT_EQ(Grid().currentIndex().row(), 0);
}

// A scroll paints only what it changed: the row that came in, the rows whose
// red marks the read ended, and the selection where it was and where it is.
// What the window shows must still be what painting it afresh shows.
TEST_F(ObjViewerWindowTest, ScrolledPageShowsWhatAFreshPaintShows) {
  const uint32_t object = PatternObject(1024);
  View(object);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto shown = [this] {
    QApplication::processEvents();
    return form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  auto fresh = [this] { return form.grab().toImage().convertToFormat(QImage::Format_RGB32); };
  // Red bytes on two rows, and a selection of cells on rows far apart.
  const uint8_t changed[] = {0x99, 0x98};
  sim.Target().Core(1).Objects().Write(object, 0x37, changed, 1);
  sim.Target().Core(1).Objects().Write(object, 0xC2, changed + 1, 1);
  Item("RefItem")->trigger();
  Select(15, 2);
  Grid().selectionModel()->select(Grid().model()->index(6, 9), QItemSelectionModel::Select);
  ASSERT_EQ(shown(), fresh());

  const struct {
    const char* what;
    int row;  // selected before the key
    Qt::Key key;
  } steps[] = {
      {"down, marks ended", 15, Qt::Key_Down},
      {"down again", 15, Qt::Key_Down},
      {"up at the top", 0, Qt::Key_Up},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    Grid().setCurrentIndex(Grid().model()->index(step.row, 2));
    Grid().selectionModel()->select(Grid().model()->index(6, 9), QItemSelectionModel::Select);
    ASSERT_EQ(shown(), fresh());
    const QString firstOffset = Grid().Cell(1, 0);
    QTest::keyClick(&Grid(), step.key);
    ASSERT_NE(Grid().Cell(1, 0), firstOffset) << "the page scrolled";
    EXPECT_EQ(shown(), fresh());
  }
}

// A touchpad's small deltas add up to whole rows, each row costing one GL
// and one RO; a sideways turn moves nothing.
TEST_F(ObjViewerWindowTest, WheelMovesWholeRowsOnlyForVerticalTurns) {
  const uint32_t object = PatternObject(1024);
  View(object);
  Select(15, 1);
  sim.ClearWritten();
  Wheel(QPoint(-120, 0));
  Wheel(QPoint(120, 0));
  EXPECT_EQ(sim.Written(), "") << "a horizontal wheel";
  EXPECT_EQ(Grid().currentIndex().row(), 15);

  for (int i = 0; i < 5; ++i) Wheel(-40);  // one notch and two thirds
  EXPECT_EQ(Grid().Cell(1, 0), "00000010");
  EXPECT_EQ(sim.Written(), "GL " + Hex(object, 6) + "\rRO " + Hex(object, 6) + " 00000100 16\r");
  Wheel(60);  // the other way: the two thirds down are dropped
  Wheel(-40);
  EXPECT_EQ(Grid().Cell(1, 0), "00000010");
  Wheel(-80);
  EXPECT_EQ(Grid().Cell(1, 0), "00000020");
}

TEST_F(ObjViewerWindowTest, GoToRefreshAndClosePage) {
  const uint32_t object = PatternObject(0x2000);
  const uint32_t other = PatternObject(64);
  View(object);
  QString answer = "1234";
  form.SetInputBox([&answer](const QString& caption, const QString& prompt, const QString& text) {
    EXPECT_EQ(caption, "Go To");
    EXPECT_EQ(prompt, "Offset:");
    EXPECT_EQ(text, "");
    return std::optional<QString>(answer);
  });
  Item("GotoItem")->trigger();
  EXPECT_EQ(Grid().Cell(1, 0), "00001220");
  EXPECT_EQ(Grid().Cell(1, 1), "20");
  // The cell that holds the offset asked for is the one selected.
  EXPECT_EQ(Grid().currentIndex(), Grid().model()->index(1, 5));
  EXPECT_EQ(Grid().selectionModel()->selectedIndexes(), QModelIndexList{Grid().model()->index(1, 5)});
  Item("DWord1")->trigger();
  Item("GotoItem")->trigger();
  EXPECT_EQ(Grid().currentIndex(), Grid().model()->index(1, 2)) << "a DWord holds 1234";
  Item("Byte1")->trigger();
  // Text that is no offset, and an offset past the end: a message, no move.
  answer = "100 ";
  Item("GotoItem")->trigger();
  EXPECT_EQ(Grid().Cell(1, 0), "00000100");
  answer = "0x12g";
  Item("GotoItem")->trigger();
  answer = " 2000";
  Item("GotoItem")->trigger();
  EXPECT_EQ(
      messages,
      (QStringList{"\"0x12g\" is not a hexadecimal offset.",
                   "Offset 0x00002000 lies past the end of the object, which is 0x2000 (8192) bytes long."}));
  EXPECT_EQ(Grid().Cell(1, 0), "00000100");
  answer = "1234";
  Item("GotoItem")->trigger();

  const uint8_t changed = 0x5A;
  sim.Target().Core(1).Objects().Write(object, 0x1221, &changed, 1);
  Item("RefItem")->trigger();
  EXPECT_EQ(Grid().Cell(1, 2), "5A");

  View(other);
  ASSERT_EQ(Tabs().count(), 2);
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");
  Tabs().setCurrentIndex(0);
  EXPECT_EQ(Grid().Cell(1, 0), "00001220") << "each page keeps its window";
  Item("CloseItem")->trigger();
  ASSERT_EQ(Tabs().count(), 1);
  EXPECT_EQ(Tabs().tabText(0).toStdString(), Hex(other, 8));
  EXPECT_EQ(Grid().Cell(4, 16), "3F");
  Item("CloseItem")->trigger();
  EXPECT_FALSE(form.isVisible()) << "the last page closed";
}

// Each tab closes on its own button; closing another tab keeps the page
// that is shown.
TEST_F(ObjViewerWindowTest, ATabsCloseButtonClosesThatPage) {
  const uint32_t objects[3] = {PatternObject(64), PatternObject(128), PatternObject(256)};
  for (const uint32_t object : objects) View(object);
  ASSERT_EQ(Tabs().count(), 3);
  auto closeButton = [this](int index) {
    auto* button = qobject_cast<QAbstractButton*>(Tabs().tabButton(index, QTabBar::RightSide));
    EXPECT_NE(button, nullptr) << "tab " << index << " has a close button";
    return button;
  };
  const QString shown = Grid().Cell(4, 16);
  closeButton(0)->click();
  ASSERT_EQ(Tabs().count(), 2);
  EXPECT_EQ(Tabs().tabText(0).toStdString(), Hex(objects[1], 8));
  EXPECT_EQ(Tabs().currentIndex(), 1);
  EXPECT_EQ(Tabs().tabText(Tabs().currentIndex()).toStdString(), Hex(objects[2], 8)) << "still shown";
  EXPECT_EQ(Grid().Cell(4, 16), shown);
  closeButton(1)->click();
  EXPECT_EQ(Tabs().tabText(Tabs().currentIndex()).toStdString(), Hex(objects[1], 8));
  closeButton(0)->click();
  EXPECT_FALSE(form.isVisible()) << "the last page closed";
}

TEST_F(ObjViewerWindowTest, FailedReadBlanksTheValuesAndTheStatusLineSaysWhy) {
  const uint32_t object = PatternObject(512);
  View(object);
  EXPECT_EQ(Status(), "");
  sim.InjectFault(ReplyFault::Short(5));
  Item("RefItem")->trigger();
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");
  EXPECT_EQ(Grid().Cell(1, 1), "");
  EXPECT_EQ(Grid().Cell(1, 17), "");
  EXPECT_THAT(Status().toStdString(),
              StartsWith("Reading 0x100 (256) bytes at 0x00000000 failed: read failed: "));
  Item("RefItem")->trigger();
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(Grid().Cell(1, 1), "00");

  // A length that could not be read is said until a walk succeeds.
  const uint32_t other = PatternObject(64);
  sim.InjectFault(ReplyFault::Short(3));
  View(other);
  EXPECT_THAT(Status().toStdString(), StartsWith("Length uncertain: reading descriptor "));
  EXPECT_EQ(Grid().Cell(1, 1), "");
  Item("RefItem")->trigger();
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(Grid().Cell(1, 1), "00");
}

TEST_F(ObjViewerWindowTest, SeventeenthObjectIsRefusedWithAMessage) {
  const uint32_t object = PatternObject(64);
  for (uint32_t core = 1; core <= 4; ++core) {
    for (uint32_t n = 0; n < 4; ++n) View(core << 24 | (object + n));
  }
  ASSERT_EQ(Tabs().count(), 16);
  form.hide();
  form.ViewObject(0x30);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.front(), "The viewer shows at most 16 objects: close a page to view 00000030.");
  EXPECT_TRUE(form.isVisible()) << "brought forward";
  EXPECT_EQ(Tabs().count(), 16);
}

TEST_F(ObjViewerWindowTest, EnterWritesTheEditedValueOnlyWhileWritingIsAllowed) {
  const uint32_t object = PatternObject(256);
  View(object);
  Item("DWord1")->trigger();
  EXPECT_FALSE(Item("AllowWriteItem")->isChecked()) << "off on every start";

  // Writing off: typing opens no editor and sends nothing.
  Select(1, 2);
  sim.ClearWritten();
  QTest::keyClicks(&Grid(), "12");
  QTest::keyClick(&Grid(), Qt::Key_Return);
  EXPECT_EQ(OpenEditor(), nullptr) << "no editor";
  EXPECT_EQ(sim.Written(), "");

  // The window's box and the popup's item are one setting.
  auto* box = test::Find<QCheckBox>(form, "AllowWriteBox");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(box->isChecked());
  Item("AllowWriteItem")->trigger();
  EXPECT_TRUE(box->isChecked());
  box->click();
  EXPECT_FALSE(Item("AllowWriteItem")->isChecked());
  EXPECT_FALSE(OpenEditor()) << "writing off again from the box";
  box->click();
  EXPECT_TRUE(Item("AllowWriteItem")->isChecked());
  Select(1, 2);
  QLineEdit* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "CAFE0001");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the editor commits after the key
  EXPECT_EQ(TargetBytes(object, 0x14, 4), (std::vector<uint8_t>{0x01, 0x00, 0xFE, 0xCA}));
  EXPECT_EQ(Grid().Cell(2, 2), "CAFE0001");

  // Text that is no DWord: a message, nothing written; Esc abandons.
  sim.ClearWritten();
  Select(2, 1);
  editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "xyz");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.front(), "\"xyz\" is not a HEX DWord value: nothing was written.");
  EXPECT_EQ(sim.Written(), "");
  Select(3, 1);
  editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "1");
  QTest::keyClick(editor, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(sim.Written(), "");
  EXPECT_EQ(Grid().Cell(3, 1), "23222120");

  // The object was deleted and its selector given to a longer one.
  auto& objects = sim.Target().Core(1).Objects();
  ASSERT_TRUE(objects.Delete(object));
  ASSERT_EQ(objects.Create(512, sim::ObjectControl(0, true, true), 0, 0, object), object);
  messages.clear();
  Select(3, 1);
  editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "1");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(
      messages,
      QStringList{
          QString(
              "The object %1 is now 0x200 (512) bytes long, not 0x100 (256) bytes as when its page was read: "
              "it may be another object. Nothing was written.")
              .arg(QString::fromStdString(Hex(object, 8)))});
  EXPECT_EQ(TargetBytes(object, 0x30, 4), std::vector<uint8_t>(4, 0));
}

// Opening an editor and leaving it (Enter, another cell, the wheel) writes
// nothing, however the float is shown: the editor holds its exact value.
TEST_F(ObjViewerWindowTest, LookingAtValuesInAnEditorWritesNothing) {
  const uint32_t object = PatternObject(256);
  const uint64_t doubles[] = {0x3FD3333333333334, 0x8000000000000000, 0xFFF8000000000ABC,
                              0x7FF0000000000001, 0x7FEFFFFFFFFFFFFF, 0x0000000000000001};
  sim.Target().Core(1).Objects().Write(object, 0, reinterpret_cast<const uint8_t*>(doubles), sizeof doubles);
  View(object);
  Item("Float641")->trigger();
  Item("AllowWriteItem")->trigger();
  EXPECT_EQ(Grid().Cell(1, 1), "0.3") << "shown as before";
  EXPECT_EQ(Grid().model()->data(Grid().model()->index(0, 1), Qt::ToolTipRole).toString(),
            "0.30000000000000004 = 3FD3333333333334");
  sim.ClearWritten();

  struct Look {
    int row, column;
    const char* text;
    std::function<void(QLineEdit*)> leave;
  };
  const Look looks[] = {
      {0, 1, "0.30000000000000004", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Return); }},
      {0, 2, "-0", [this](QLineEdit*) { Grid().setCurrentIndex(Grid().model()->index(1, 1)); }},
      {1, 1, "-NAN(0x8000000000ABC)", [this](QLineEdit*) { Wheel(-120); }},
      {1, 2, "NAN(0x1)", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Return); }},
      {2, 1, "1.7976931348623157e+308", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Return); }},
      {2, 2, "5e-324", [this](QLineEdit*) { Item("RefItem")->trigger(); }},
  };
  for (const Look& look : looks) {
    Select(look.row, look.column);
    QLineEdit* editor = OpenEditor();
    ASSERT_NE(editor, nullptr) << look.text;
    EXPECT_EQ(editor->text(), look.text);
    look.leave(editor);
    QApplication::processEvents();
    EXPECT_FALSE(Editing()) << look.text;
  }
  EXPECT_THAT(sim.Written(), Not(HasSubstr("WO "))) << "nothing written";
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
  EXPECT_EQ(TargetBytes(object, 0, sizeof doubles),
            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(doubles),
                                 reinterpret_cast<const uint8_t*>(doubles) + sizeof doubles));
}

// What is typed at the grid's edge goes to the value it was typed over,
// before the page moves under the editor.
TEST_F(ObjViewerWindowTest, EditorIsCommittedBeforeThePageScrolls) {
  const uint32_t object = PatternObject(1024);
  View(object);
  Item("AllowWriteItem")->trigger();
  Select(15, 1);
  QLineEdit* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "AB");
  QTest::keyClick(editor, Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_FALSE(Editing());
  EXPECT_EQ(TargetBytes(object, 0xF0, 1), std::vector<uint8_t>{0xAB});
  EXPECT_EQ(TargetBytes(object, 0x100, 1), std::vector<uint8_t>{0x00}) << "not the row that scrolled in";
  EXPECT_EQ(Grid().Cell(1, 0), "00000010");
  EXPECT_EQ(Grid().Cell(15, 1), "AB");

  Select(0, 2);
  editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "CD");
  Wheel(120);
  QApplication::processEvents();
  EXPECT_FALSE(Editing());
  EXPECT_EQ(TargetBytes(object, 0x11, 1), std::vector<uint8_t>{0xCD});
  EXPECT_EQ(TargetBytes(object, 0x01, 1), std::vector<uint8_t>{0x01});
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");
  EXPECT_EQ(Grid().Cell(2, 2), "CD");
}

TEST_F(ObjViewerWindowTest, CtrlCAndThePopupsCopyCopyTheSelectedRowsAsShown) {
  const uint32_t object = PatternObject(256);
  View(object);
  Item("Word1")->trigger();
  Grid().setFocus();
  Grid().selectionModel()->select(Grid().model()->index(4, 2), QItemSelectionModel::Select);
  Grid().selectionModel()->select(Grid().model()->index(2, 5), QItemSelectionModel::Select);
  const QString rows =
      "00000020\t2120\t2322\t2524\t2726\t2928\t2B2A\t2D2C\t2F2E\n"
      "00000040\t4140\t4342\t4544\t4746\t4948\t4B4A\t4D4C\t4F4E\n";
  QTest::keyClick(&Grid(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), rows);

  QGuiApplication::clipboard()->clear();
  auto* popup = test::Find<QMenu>(form, "ObjPopup");
  QAction* copy = popup->actions().back();
  ASSERT_EQ(copy->objectName(), "CopyItem") << "the popup ends with Copy, as every grid's does";
  emit popup->aboutToShow();
  ASSERT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), rows);
}

// Find: the object is read in pieces of the block size the transfers use.
class ObjViewerFindTest : public ObjViewerWindowTest {
 protected:
  // An object of zero bytes with `marks` written at the offsets given.
  uint32_t MarkedObject(uint32_t bytes, const test::ObjectMarks& marks) {
    return test::MarkedObject(sim.Target().Core(1).Objects(), bytes, marks);
  }
  // The find keys act in the active window.
  void ViewActive(uint32_t key) {
    View(key);
    form.activateWindow();
    ASSERT_TRUE(test::WaitUntil([&] { return form.isActiveWindow(); }));
  }
  // A key of the window, once it is active again after the progress window.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ASSERT_TRUE(test::WaitUntil([&] { return form.isActiveWindow(); }));
    QTest::keyClick(&Grid(), key, modifiers);
  }
  // Ctrl+F answered with this pattern.
  void FindBytes(const char* pattern) {
    form.SetFindBox([pattern](const FindRequest&, ValueType) {
      return std::optional<FindRequest>(FindRequest{FindKind::kBytes, pattern});
    });
    Key(Qt::Key_F, Qt::ControlModifier);
  }
  // The selected cells as "row,column", grid rows counted from the header.
  QStringList Selected() {
    QStringList cells;
    QModelIndexList indexes = Grid().selectionModel()->selectedIndexes();
    std::sort(indexes.begin(), indexes.end());
    for (const QModelIndex& at : indexes) cells << QString("%1,%2").arg(at.row() + 1).arg(at.column());
    return cells;
  }
  int Reads() { return static_cast<int>(QString::fromStdString(sim.Written()).count("RO ")); }
};

TEST_F(ObjViewerFindTest, MatchAcrossABlockEdgeIsSelectedAndF3AndShiftF3MoveBetweenMatches) {
  link.SetBlockSize(64);
  const uint32_t object =
      MarkedObject(4096, {{0x43E, {0xDE, 0xAD, 0xBE, 0xEF}}, {0x801, {0xDE, 0xAD, 0x00, 0xEF}}});
  ViewActive(object);
  Select(0, 1);
  sim.ClearWritten();
  FindBytes("DE AD ?? EF");
  EXPECT_EQ(Status(), "Found at 0x0000043E");
  EXPECT_EQ(Grid().Cell(1, 0), "00000430") << "the match's row comes first";
  EXPECT_EQ(Selected(), (QStringList{"1,15", "1,16", "2,1", "2,2"}));
  const QString written = QString::fromStdString(sim.Written());
  EXPECT_TRUE(written.contains(QString("RO %1 00000400 64\r").arg(QString::fromStdString(Hex(object, 6)))));
  EXPECT_TRUE(written.contains(QString("RO %1 00000440 64\r").arg(QString::fromStdString(Hex(object, 6)))))
      << "the match spans the reads at 400 and 440";

  Key(Qt::Key_F3);
  EXPECT_EQ(Status(), "Found at 0x00000801");
  EXPECT_EQ(Grid().Cell(1, 0), "00000800");
  EXPECT_EQ(Selected(), (QStringList{"1,2", "1,3", "1,4", "1,5"}));
  Key(Qt::Key_F3);
  EXPECT_EQ(Status(), "Found at 0x0000043E, wrapped past the object's end");
  Key(Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(Status(), "Found at 0x00000801, wrapped past the object's start");
  Key(Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(Status(), "Found at 0x0000043E") << "no wrap on the way back";
}

// F3 and Shift+F3 on the one match an object holds go all round it and
// come back to it: the status says it is the only one.
TEST_F(ObjViewerFindTest, F3OnTheOnlyMatchSaysSo) {
  const uint32_t object = MarkedObject(1024, {{0x23, {0xC0, 0xFF, 0xEE}}});
  ViewActive(object);
  Select(5, 5);  // past the match: the first find wraps
  FindBytes("C0 FF EE");
  EXPECT_EQ(Status(), "Found at 0x00000023, wrapped past the object's end");
  for (const auto modifiers :
       {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
    Key(Qt::Key_F3, modifiers);
    EXPECT_EQ(Status(), "Found at 0x00000023, the only match in the object") << modifiers;
    EXPECT_EQ(Selected(), (QStringList{"3,4", "3,5", "3,6"}));
  }
  // Elsewhere on the page, F3 finds the same match but has not gone round it.
  Select(0, 1);
  Key(Qt::Key_F3);
  EXPECT_EQ(Status(), "Found at 0x00000023");
}

TEST_F(ObjViewerFindTest, CancelStopsAfterTheReadAndLeavesThePageWhereItWas) {
  link.SetBlockSize(16);
  const uint32_t object = MarkedObject(4096, {{0xF00, {0xAA}}});
  ViewActive(object);
  Select(3, 4);
  sim.ClearWritten();
  auto* progress = test::Find<TProgForm>(form, "TProgForm");
  ASSERT_NE(progress, nullptr);
  // Cancel is clicked as the window processes its events after the first read.
  bool shown = false;
  QTimer::singleShot(0, progress, [&] {
    shown = progress->isVisible();
    test::Find<QPushButton>(*progress, "CancelBtn")->click();
  });
  FindBytes("AA");
  EXPECT_TRUE(shown) << "the progress window is up while the search reads";
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(Status(), "Find cancelled after 0x10 (16) bytes searched");
  EXPECT_EQ(Reads(), 1);
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");
  EXPECT_EQ(Grid().currentIndex(), Grid().model()->index(3, 4));
}

// The search lets the windows run between its reads: the main timer, whose
// tick would read the console and refresh a page in between, is stopped for
// the search and runs again after it.
TEST_F(ObjViewerFindTest, TheMainTimerIsStoppedWhileTheSearchReads) {
  link.SetBlockSize(16);
  const uint32_t object = MarkedObject(1024, {{0x3F0, {0xAA}}});
  ViewActive(object);
  QTimer mainTimer;
  mainTimer.setInterval(0);  // a tick on every pass of the event loop
  int ticks = 0;
  QObject::connect(&mainTimer, &QTimer::timeout, [&] { ++ticks; });
  mainTimer.start();
  form.SetMainTimer(&mainTimer);
  sim.ClearWritten();
  FindBytes("AA");
  EXPECT_EQ(Status(), "Found at 0x000003F0");
  EXPECT_GT(Reads(), 2) << "a search of several reads, events run between them";
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(mainTimer.isActive());
  form.SetMainTimer(nullptr);
}

TEST_F(ObjViewerFindTest, NotFoundAndFailedReadsAreStatusLinesAndRefusedPatternsSayWhy) {
  const uint32_t object = MarkedObject(1024, {});
  ViewActive(object);
  FindBytes("AB CD");
  EXPECT_EQ(Status(), "Not found");
  EXPECT_TRUE(messages.isEmpty());

  sim.InjectFault(ReplyFault::Short(5), 2);
  Key(Qt::Key_F3);
  EXPECT_TRUE(
      Status().startsWith("Find stopped: reading 0x100 (256) bytes at 0x00000200 failed: read failed: "))
      << Status().toStdString();
  EXPECT_TRUE(messages.isEmpty());

  sim.ClearWritten();
  FindBytes("AB C");
  EXPECT_EQ(messages, QStringList{"\"C\" is half a byte: give each byte as two hex digits or ??"});
  EXPECT_EQ(Reads(), 0);
}

// The dialog itself: a value of the page's type, found by its bytes.
TEST_F(ObjViewerFindTest, FindDialogLooksForAValueOfThePagesType) {
  const uint32_t object = MarkedObject(1024, {{0x124, {0xFE, 0xFF, 0xFF, 0xFF}}});
  View(object);
  Item("Int321")->trigger();
  QString kindShown;
  QTimer::singleShot(0, &form, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* kind = test::Find<QComboBox>(*dialog, "FindKind");
    kind->setCurrentIndex(2);
    kindShown = kind->currentText();
    EXPECT_FALSE(test::Find<QCheckBox>(*dialog, "CaseBox")->isEnabled());
    test::Find<QLineEdit>(*dialog, "FindEdit")->setText("-2");
    test::Find<QPushButton>(*dialog, "OKBtn")->click();
  });
  Item("FindItem")->trigger();
  EXPECT_EQ(kindShown, "Value (Int 32)");
  EXPECT_EQ(Status(), "Found at 0x00000124");
  EXPECT_EQ(Grid().Cell(1, 0), "00000120");
  EXPECT_EQ(Selected(), QStringList{"1,2"});
}

// Bytes changed behind the viewer's back are red after a refresh, until the
// next read.
TEST_F(ObjViewerWindowTest, RefreshShowsTheBytesThatChangedInRed) {
  const uint32_t object = PatternObject(512);
  View(object);
  const uint8_t changed[] = {0x99};
  sim.Target().Core(1).Objects().Write(object, 0x37, changed, 1);
  Item("RefItem")->trigger();
  EXPECT_EQ(Grid().Cell(4, 8), "99");
  EXPECT_EQ(RedCells(), QStringList{"4,8"});
  Item("RefItem")->trigger();
  EXPECT_EQ(RedCells(), QStringList{});
}

// "Compare with snapshot": a changed range opens in the viewer with its bytes
// red against the snapshot's, also after refreshes had cleared the marks of
// the change, and F3 goes on to the next range.
TEST_F(ObjViewerFindTest, ComparedRangesOpenRedAgainstTheSnapshotAndF3GoesToTheNext) {
  for (int core = 1; core <= 4; ++core) {
    auto& target = sim.Target().Core(core);
    for (const auto& p : target.LiveProcesses()) target.StopProcess(p.imageSelector);
  }
  const uint32_t object = PatternObject(512);
  SnapshotOptions options;
  options.objects = {object};
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("compare-" + std::to_string(QCoreApplication::applicationPid()) + ".vsnap"))
                               .string();
  ASSERT_FALSE(WriteSnapshotFile(path, TakeSnapshot(sim, link.coreList(), options).content));
  View(object);
  const uint8_t first[] = {0x99};
  const uint8_t second[] = {0xEE, 0xEF};
  sim.Target().Core(1).Objects().Write(object, 0x37, first, 1);
  sim.Target().Core(1).Objects().Write(object, 0x151, second, 2);
  Item("RefItem")->trigger();
  Item("RefItem")->trigger();
  ASSERT_EQ(RedCells(), QStringList{}) << "the viewer has seen the change already";

  TCompareForm compare(channel);
  compare.SetViewRange([this](uint32_t key, std::span<const uint8_t> base, uint64_t offset, uint64_t length) {
    form.ViewObjectAt(key, base, offset, length);
  });
  auto& list = *test::Find<StringGrid>(compare, "CompareGrid");
  // Cancelled after its first page, the comparison lists nothing rather
  // than a part that would pass for the whole.
  QTimer::singleShot(0, [] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* progress = qobject_cast<QProgressDialog*>(window); progress && progress->isVisible())
        progress->cancel();
    }
  });
  EXPECT_EQ(compare.Compare(path, {}), "Compare with snapshot: cancelled, nothing compared is listed");
  EXPECT_EQ(list.model()->rowCount(), 0);
  ASSERT_EQ(compare.Compare(path, {}), "");
  std::filesystem::remove(path);
  const QString name = QString::fromStdString("Object " + Hex(object, 6));
  int row = -1;
  for (int r = 1; r < list.RowCount() && row < 0; ++r) {
    if (list.Cell(r, CompareModel::kWhat) == name) row = r;
  }
  ASSERT_GT(row, 0) << "the object's ranges are listed";
  EXPECT_EQ(list.Cell(row, CompareModel::kKey), "00000037-00000037");
  EXPECT_EQ(list.Cell(row + 1, CompareModel::kKey), "00000151-00000152");

  list.setCurrentIndex(list.model()->index(row - 1, 0));
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ(Grid().Cell(1, 0), "00000030") << "the page starts at the range's row";
  EXPECT_EQ(Grid().Cell(1, 8), "99");
  EXPECT_EQ(RedCells(), QStringList{"1,8"}) << "red against the snapshot's byte 37";
  EXPECT_EQ(Selected(), QStringList{"1,8"});

  QApplication::setActiveWindow(&compare);
  QTest::keyClick(&list, Qt::Key_F3);
  EXPECT_EQ(list.SelectedRow(), row + 1);
  EXPECT_EQ(Grid().Cell(1, 0), "00000150");
  EXPECT_EQ(RedCells(), (QStringList{"1,2", "1,3"}));
  EXPECT_EQ(form.viewer().pages().size(), 1u) << "the object's page is reused";
  QTest::keyClick(&list, Qt::Key_F3);
  EXPECT_THAT(test::Find<QLabel>(compare, "CompareStatus")->text().toStdString(),
              HasSubstr("no difference after this one"));
}

}  // namespace
}  // namespace veltrane
