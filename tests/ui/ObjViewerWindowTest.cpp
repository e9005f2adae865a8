#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "Descriptor.h"
#include "SimBridge.h"
#include "common/qt/StringGrid.h"
#include "link/HexText.h"
#include "objview/qt/ViewObject.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

using ::testing::HasSubstr;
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
  QStringList Row(int gridRow) {
    QStringList cells;
    for (int c = 0; c < Grid().model()->columnCount(); ++c) cells << Grid().Cell(gridRow, c);
    return cells;
  }
  // F2 on the selected cell: its editor, if one opened.
  QLineEdit* OpenEditor() {
    QTest::keyClick(&Grid(), Qt::Key_F2);
    for (QLineEdit* editor : Grid().viewport()->findChildren<QLineEdit*>()) {
      if (editor->isVisible()) return editor;
    }
    return nullptr;
  }
  void Select(int dataRow, int column) {
    Grid().setFocus();
    Grid().setCurrentIndex(Grid().model()->index(dataRow, column));
  }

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

  // The wheel: down at row 16 scrolls once more, up moves the selection to
  // row 1 and then scrolls back.
  auto wheel = [&](int delta) {
    QWheelEvent event(QPointF(10, 10), Grid().viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Grid().viewport(), &event);
  };
  wheel(-120);
  EXPECT_EQ(Grid().Cell(1, 0), "00000020");
  for (int i = 0; i < 15; ++i) wheel(120);
  EXPECT_EQ(Grid().currentIndex().row(), 0);
  EXPECT_EQ(Grid().Cell(1, 0), "00000020");
  wheel(120);
  EXPECT_EQ(Grid().Cell(1, 0), "00000010");
  QTest::keyClick(&Grid(), Qt::Key_Up);
  QTest::keyClick(&Grid(), Qt::Key_Up);
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");
  EXPECT_EQ(Grid().Cell(1, 1), "00");
  EXPECT_EQ(Grid().currentIndex().row(), 0);
}

TEST_F(ObjViewerWindowTest, GoToRefreshAndClosePage) {
  const uint32_t object = PatternObject(0x2000);
  const uint32_t other = PatternObject(64);
  View(object);
  form.SetInputBox([](const QString& caption, const QString& prompt, const QString& text) {
    EXPECT_EQ(caption, "Go To");
    EXPECT_EQ(prompt, "Offset:");
    EXPECT_EQ(text, "");
    return std::optional<QString>("1234");
  });
  Item("GotoItem")->trigger();
  EXPECT_EQ(Grid().Cell(1, 0), "00001220");
  EXPECT_EQ(Grid().Cell(1, 1), "20");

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

TEST_F(ObjViewerWindowTest, FailedReadBlanksTheValuesAndTheStatusLineSaysWhy) {
  const uint32_t object = PatternObject(512);
  View(object);
  EXPECT_EQ(Status(), "");
  sim.InjectFault(ReplyFault::Short(5));
  Item("RefItem")->trigger();
  EXPECT_EQ(Grid().Cell(1, 0), "00000000");
  EXPECT_EQ(Grid().Cell(1, 1), "");
  EXPECT_EQ(Grid().Cell(1, 17), "");
  EXPECT_THAT(Status().toStdString(), StartsWith("Reading 256 bytes at 00000000 failed: read failed: "));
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

  Item("AllowWriteItem")->trigger();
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
}

TEST_F(ObjViewerWindowTest, CtrlCCopiesTheSelectedRowsAsShown) {
  const uint32_t object = PatternObject(256);
  View(object);
  Item("Word1")->trigger();
  Grid().setFocus();
  Grid().selectionModel()->select(Grid().model()->index(4, 2), QItemSelectionModel::Select);
  Grid().selectionModel()->select(Grid().model()->index(2, 5), QItemSelectionModel::Select);
  QTest::keyClick(&Grid(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "00000020\t2120\t2322\t2524\t2726\t2928\t2B2A\t2D2C\t2F2E\n"
            "00000040\t4140\t4342\t4544\t4746\t4948\t4B4A\t4D4C\t4F4E\n");
}

}  // namespace
}  // namespace veltrane
