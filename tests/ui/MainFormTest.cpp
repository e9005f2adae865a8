/*
 * Drives the main window over a scripted device and checks what its widgets show and what the
 * device is sent. The fixture stacks a bridge, a link, a channel and the tool windows, and each
 * test builds the window on top as a local, so it is destroyed first. MakeForm stops the main
 * timer, so the session moves when a test calls Tick, and a reply must be scripted before the step
 * that asks for it. Menu items are enabled when their menu is about to show, so tests send that
 * signal before checking them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "Replies.h"
#include "ScriptBridge.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "app/qt/Uart.h"
#include "common/Mnemonics.h"
#include "common/Version.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {

// Read and write paths in a failure's message, not bytes.
static void PrintTo(const SettingsFiles& files, std::ostream* out) {
  *out << "read " << files.read << ", write " << files.write;
}
namespace {

using test::TestApp;

// A caption as it shows: without the '&' before its keyboard letter.
QString Shown(const QAction* action) {
  // WithoutMnemonic works on std::string, hence the trip there and back. "&Refresh interval : 10s"
  // comes out as "Refresh interval : 10s", so a test of captions does not depend on which letter
  // carries the mark.
  return QString::fromStdString(WithoutMnemonic(action->text().toStdString()));
}

// A separator becomes "-", so one list comparison pins the order of the items and their grouping
// at once.
QStringList Captions(const QMenu* menu) {
  QStringList captions;
  for (const QAction* action : menu->actions()) captions << (action->isSeparator() ? "-" : Shown(action));
  return captions;
}

// The caption is compared exactly, without its keyboard mark. The result is null when no entry of
// the menu bar matches, so callers must pass a caption the bar really has.
QMenu* TopMenu(const TMainForm& form, const QString& caption) {
  for (QAction* action : form.menuBar()->actions()) {
    if (Shown(action) == caption) return action->menu();
  }
  return nullptr;
}

// Opens a menu as far as its enabling goes.
void Open(QMenu* menu) { emit menu->aboutToShow(); }

// Row 0 is the heading "Cores", so the list has one entry more than there are cores and the first
// core is row 1.
QStringList CoreEntries(const QListWidget* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->item(i)->text();
  return entries;
}

// The members are built in the order they are declared and destroyed in reverse. The base classes
// come before them all, so what the tool windows need at construction has to come from WithApp;
// the constructor's body runs too late for that.
class MainFormTest : public ::testing::Test, protected test::WithApp {
 protected:
  MainFormTest() {
    TestApp();
    // Done in the body, when both objects exist. The bridge is declared before the link, so it is
    // still there while the link is being destroyed.
    link.SetBridge(&bridge);
  }

  // The main timer is stopped so the test ticks the session itself.
  std::unique_ptr<TMainForm> MakeForm() {
    // The path lies in the temporary directory, so a test neither reads nor overwrites the
    // settings of whoever runs it.
    auto form = std::make_unique<TMainForm>(channel, windows, settingsPath());
    // A running timer would tick as soon as a test lets the event loop run, and the session could
    // then move between two scripted steps.
    test::Find<QTimer>(*form, "MainTimer")->stop();
    return form;
  }

  // Nothing creates this file up front: a window built before any other was closed starts from the
  // defaults. The file goes when the temporary directory is removed.
  QString settingsPath() const { return dir.filePath("Veltrane.ini"); }

  // Opens SCRIPT1, the target answers the first CR and lists cores 01 and 03.
  void Connect(TMainForm& form) {
    // Set before the first tick, because the tick opens the device whose serial the link holds.
    form.session().link().SetDeviceSerial("SCRIPT1");
    bridge.OnWrite("\r", "\r\n> ");
    // The count 9 is the reply's length after the header: four bytes for "01" with its CR LF, four
    // for "03", and one end byte. A longer core list needs a larger count.
    bridge.OnWrite("CL \r", test::CountHeader("CL \r", 9) + "01\r\n03\r\n" + test::EndByte(false));
    // One tick is enough to open the device, as the test of the cancelled device dialog shows; the
    // prompt and the core list are in after the second.
    form.session().Tick();
    form.session().Tick();
    // ASSERT_EQ needs a function that returns void, and on failure it returns from this helper
    // alone: the calling test still runs on.
    ASSERT_EQ(CoreEntries(test::Find<QListWidget>(form, "CPUBox")), (QStringList{"Cores", "01", "03"}));
  }

  QTemporaryDir dir;
  // These two serials are the devices the bridge offers, in the order the USB device dialog must
  // list them.
  ScriptBridge bridge{{"SCRIPT1", "SCRIPT2"}};
  TargetLink link;
  // Built from the link above and handed to the tool windows below, so these three declarations
  // cannot change places.
  Channel channel{link};
  ToolWindows windows{channel};
};

// Looks at a window that was never connected: the pages and the console exist but are disabled,
// and the first page is the current one.
TEST_F(MainFormTest, FrameHasTheComponentsAndPagesInOrder) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "Veltrane");
  EXPECT_EQ(test::Find<QListWidget>(*form, "CPUBox")->width(), 81);
  EXPECT_EQ(test::Find<QLabel>(*form, "StatusPanel0")->width(), 100);
  EXPECT_EQ(test::Find<QLabel>(*form, "StatusPanel1")->width(), 50);
  // Read-only, yet it takes keys once connected: a key goes to the target, and the text changes by
  // what the target echoes.
  EXPECT_TRUE(test::Find<ConsoleEdit>(*form, "MainEdit")->isReadOnly());
  EXPECT_FALSE(test::Find<ConsoleEdit>(*form, "MainEdit")->isEnabled());
  EXPECT_FALSE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled());
  EXPECT_EQ(test::Find<QTabWidget>(*form, "MainPage")->currentIndex(), 0);
  QStringList pages;
  for (int i = 0; i < test::Find<QTabWidget>(*form, "MainPage")->count(); ++i)
    pages << test::Find<QTabWidget>(*form, "MainPage")->tabText(i);
  EXPECT_EQ(pages, (QStringList{"System registers", "System status", "Active PSO", "Descriptor Table",
                                "Interrupts", "Exceptions", "Processes", "Files"}));
  EXPECT_EQ(test::Find<QTimer>(*form, "MainTimer")->interval(), 300);
  // Ties the constant to the real tab position. Pages are selected by these constants, so moving a
  // tab without its constant would open the wrong page.
  EXPECT_EQ(test::Find<QWidget>(*form, "DTSheet"),
            test::Find<QTabWidget>(*form, "MainPage")->widget(kDescriptorPage));
}

TEST_F(MainFormTest, MainMenuHasEveryItemInOrder) {
  auto form = MakeForm();
  QStringList menus;
  for (QAction* action : form->menuBar()->actions()) menus << Shown(action);
  EXPECT_EQ(menus, (QStringList{"File", "View", "Objects and Processes", "Flash", "Settings", "Help"}));
  EXPECT_EQ(Captions(TopMenu(*form, "File")),
            (QStringList{"Load object from file...", "Save block to file...", "Save object to file...", "-",
                         "Open snapshot...", "Save snapshot...", "Compare with snapshot...", "-", "Exit"}));
  EXPECT_EQ(Captions(TopMenu(*form, "View")),
            (QStringList{"Refresh", "-", "Current performance", "Performance monitor", "Watch list",
                         "Debugger", "-", "Send command..."}));
  EXPECT_EQ(Captions(TopMenu(*form, "Objects and Processes")),
            (QStringList{"View object...", "Save object to flash", "Delete object...", "-", "Run process",
                         "Create suspended", "Stop process", "Kill process", "Debug process",
                         "Run with parameter", "Pass parameter to process"}));
  EXPECT_EQ(Captions(TopMenu(*form, "Flash")), (QStringList{"Erase entire flash", "-", "Load file to memory",
                                                            "Delete file", "-", "Autorun..."}));
  // Two captions carry their current values. The temporary directory holds no settings file yet,
  // so they show the defaults of 1 second and 256 bytes.
  EXPECT_EQ(Captions(TopMenu(*form, "Settings")),
            (QStringList{"Pre-defined selectors...", "USB Device...", "Use binary raw data transfer",
                         "Refresh interval : 1s", "Autorefresh", "Block size : 256 bytes", "Instruction sets",
                         "-", "Log console to file..."}));
  EXPECT_EQ(Captions(TopMenu(*form, "Help")), (QStringList{"About Veltrane..."}));
  EXPECT_TRUE(test::Find<QAction>(*form, "BinaryItem")->isCheckable());
  EXPECT_FALSE(test::Find<QAction>(*form, "BinaryItem")->isChecked());
  EXPECT_TRUE(test::Find<QAction>(*form, "AutoItem")->isCheckable());
  EXPECT_FALSE(test::Find<QAction>(*form, "AutoItem")->isChecked());
}

// The file chosen is compared with the target; one that is no snapshot is
// an error that names it, and a cancelled dialog does nothing.
TEST_F(MainFormTest, CompareWithSnapshotAsksForTheFileAndSaysWhyItDoesNotOpen) {
  auto form = MakeForm();
  Connect(*form);
  QStringList errors;
  form->SetErrorBox([&errors](const QString& text) { errors << text; });
  const QString notASnapshot = dir.filePath("notes.txt");
  // Creates an empty file: the temporary QFile closes it at the end of the statement, before the
  // window tries to read it.
  QFile(notASnapshot).open(QIODevice::WriteOnly);
  QString chosen;
  // The box captures chosen by reference, so assigning it later changes the next answer. It is
  // still unset at the first trigger, which plays the cancelled dialog.
  form->SetOpenFileBox([&chosen](const QString& caption) {
    EXPECT_EQ(caption, "Compare with snapshot");
    return chosen;
  });
  // Enables the item for the connected state. QAction ignores trigger() on a disabled action, so
  // without this the checks for silence would prove nothing.
  Open(TopMenu(*form, "File"));
  QAction* item = test::Find<QAction>(*form, "CompareSnapshotItem");
  ASSERT_TRUE(item->isEnabled()) << "the pages are up";
  item->trigger();
  EXPECT_TRUE(errors.isEmpty()) << "a cancelled dialog compares nothing";
  chosen = notASnapshot;
  item->trigger();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.front().contains(notASnapshot)) << errors.front().toStdString();
  // The compare window is looked for among the top level widgets. Finding none passes too; what
  // must not happen is that one is visible.
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == "CompareForm") {
      EXPECT_FALSE(window->isVisible()) << "no list without a snapshot";
    }
  }
}

// Letters have to be unique within the menu bar and within each menu, but two menus may use the
// same one: the items set starts anew for each menu.
TEST_F(MainFormTest, MenusHaveKeyboardLettersAndTabFollowsTheLayout) {
  auto form = MakeForm();
  QSet<QChar> letters;
  for (QAction* action : form->menuBar()->actions()) {
    const qsizetype mark = action->text().indexOf('&');
    ASSERT_GE(mark, 0) << action->text().toStdString();
    // Compared in lower case, because "&S" and "&s" answer to the same key.
    EXPECT_FALSE(letters.contains(action->text().at(mark + 1).toLower())) << action->text().toStdString();
    letters.insert(action->text().at(mark + 1).toLower());
    // Letters are given out when a menu opens, so the items are read after the signal.
    Open(action->menu());
    QSet<QChar> items;
    for (const QAction* item : action->menu()->actions()) {
      if (item->isSeparator()) continue;
      const qsizetype at = item->text().indexOf('&');
      ASSERT_GE(at, 0) << item->text().toStdString();
      EXPECT_FALSE(items.contains(item->text().at(at + 1).toLower())) << item->text().toStdString();
      items.insert(item->text().at(at + 1).toLower());
    }
  }
  form->SetInputBox(
      [](const QString&, const QString&, const QString&) -> std::optional<QString> { return "10"; });
  // Choosing 10 seconds rebuilds the caption with the new value. The menu is then opened once
  // more, and the check is on the raw text with its '&'.
  test::Find<QAction>(*form, "RefIntItem")->trigger();
  Open(TopMenu(*form, "Settings"));
  EXPECT_EQ(test::Find<QAction>(*form, "RefIntItem")->text(), "&Refresh interval : 10s")
      << "a rebuilt caption gets its letter back when its menu opens";

  // Core list, pages, console: the order Tab visits them.
  QWidget* from = test::Find<QWidget>(*form, "CPUBox");
  QWidget* pages = test::Find<QWidget>(*form, "MainPage");
  QWidget* console = test::Find<QWidget>(*form, "MainEdit");
  // Both positions start at -1, so a widget the walk never meets fails one of the checks below
  // instead of passing by accident.
  int pagesAt = -1, consoleAt = -1;
  QWidget* w = from;
  // The focus chain is a ring: the walk stops when it is back at the core list, and 200 steps
  // bound it in case it never gets there.
  for (int i = 1; i < 200 && (pagesAt < 0 || consoleAt < 0); ++i) {
    w = w->nextInFocusChain();
    if (w == from) break;
    // Tab may land on a widget inside a page and not on the tab widget itself, so the first
    // descendant counts as reaching the pages.
    if (pagesAt < 0 && (w == pages || pages->isAncestorOf(w))) pagesAt = i;
    if (w == console) consoleAt = i;
  }
  EXPECT_GT(pagesAt, 0);
  EXPECT_GT(consoleAt, pagesAt);
}

TEST_F(MainFormTest, MenuEnablingIsComputedWhenAMenuOpens) {
  auto form = MakeForm();
  QMenu* file = TopMenu(*form, "File");
  QMenu* settings = TopMenu(*form, "Settings");
  // Gives the item a handler before the pages are up. With one in place, the disabled state
  // checked next can be put down to the disabled pages.
  form->OnMenu(MenuId::kLoadFile, [] {});
  Open(file);
  Open(settings);
  EXPECT_FALSE(test::Find<QAction>(*form, "LoadfileItem")->isEnabled()) << "pages disabled";
  EXPECT_FALSE(test::Find<QAction>(*form, "SaveBlockItem")->isEnabled());
  EXPECT_TRUE(test::Find<QAction>(*form, "ExitItem")->isEnabled());
  // These settings need no target, so they have to work before a device is connected.
  for (const char* name : {"USBItem", "BinaryItem", "RefIntItem", "AutoItem", "BlockItem", "ISetsItem"}) {
    EXPECT_TRUE(test::Find<QAction>(*form, name)->isEnabled()) << name;
  }

  Connect(*form);
  Open(file);
  EXPECT_TRUE(test::Find<QAction>(*form, "LoadfileItem")->isEnabled());
  EXPECT_TRUE(test::Find<QAction>(*form, "SaveBlockItem")->isEnabled());
}

// The console does not insert typed characters itself. Each key is written to the target, and the
// text grows and shrinks by the replies scripted here.
TEST_F(MainFormTest, ConsoleKeysGoToTheTargetAndItsEchoIsShown) {
  auto form = MakeForm();
  Connect(*form);
  // Drops what connecting wrote, so the list compared below starts with the first key.
  bridge.ClearRecord();
  for (const char* key : {"G", "S", " ", "0"}) bridge.OnWrite(key, key);
  bridge.OnWrite("\r", "\r\n> ");
  // The target answers a backspace with back, blank, back, as a terminal does to rub out one
  // character. The console has to apply that to its text.
  bridge.OnWrite("\x08", "\x08 \x08");

  test::Find<ConsoleEdit>(*form, "MainEdit")->setFocus();
  // Connecting left "\n> ". The four echoes make it "\n> GS 0", the backspace takes the 0 away,
  // and the answer to Return adds a line break and a new prompt.
  QTest::keyClicks(test::Find<ConsoleEdit>(*form, "MainEdit"), "GS 0");
  QTest::keyClick(test::Find<ConsoleEdit>(*form, "MainEdit"), Qt::Key_Backspace);
  QTest::keyClick(test::Find<ConsoleEdit>(*form, "MainEdit"), Qt::Key_Return);
  EXPECT_EQ(bridge.writes(), (std::vector<std::string>{"G", "S", " ", "0", "\x08", "\r"}));
  // Each CR LF of the target is one line break.
  EXPECT_EQ(test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText(), "\n> GS \n> ");
  // The cursor must end up behind the last character, where the next echo is due.
  EXPECT_EQ(test::Find<ConsoleEdit>(*form, "MainEdit")->textCursor().position(),
            test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText().size());
}

TEST_F(MainFormTest, ConsoleIsATerminalInTheTargetsCodePage) {
  auto form = MakeForm();
  Connect(*form);
  auto* console = test::Find<ConsoleEdit>(*form, "MainEdit");
  const QFontMetricsF metrics(console->font());
  // The narrowest and the widest letters having the same advance shows a fixed pitch font,
  // whatever family the system supplied.
  EXPECT_DOUBLE_EQ(metrics.horizontalAdvance("iiii"), metrics.horizontalAdvance("WWWW"))
      << "the monitor's columns must line up in " << QFontInfo(console->font()).family().toStdString();
  bridge.ClearRecord();
  console->setFocus();
  QTest::keyClick(console, Qt::Key_Escape);
  QTest::keyClick(console, Qt::Key_Tab);
  QTest::keyClick(console, Qt::Key_C, Qt::ControlModifier);  // nothing selected: the monitor's abort
  QTest::keyClick(console, Qt::Key_Z, Qt::ControlModifier);
  // Builds the event by hand with a text but no known key, so the console has nothing but the text
  // to go by. That is how letters outside Latin-1 reach it.
  auto type = [console](const char* utf8) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(utf8));
    QApplication::sendEvent(console, &press);
  };
  type("\u0439");  // Cyrillic short i: 0xE9
  // Its Unicode number is also 0xE9, the byte that stands for the Cyrillic letter. Cutting the
  // character down to a byte would send the wrong letter; a proper conversion finds no byte.
  type("\u00E9");  // no byte in the code page: not sent
  QTest::keyClick(console, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);  // always a copy
  // Ctrl with a letter sends the letter's low five bits: C is 0x43 and gives 0x03, Z is 0x5A and
  // gives 0x1A. The last Ctrl+Shift+C adds no byte.
  EXPECT_EQ(bridge.writes(), (std::vector<std::string>{"\x1B", "\t", "\x03", "\x1A", "\xE9"}));

  // The monitor's end byte is its prompt sign, and a name byte is a letter.
  bridge.Arrive("netio\xE9 \x9B");
  // The bytes arrive unasked and reach the console when a tick reads them. 0xE9 has to come back
  // as the letter that was typed as 0xE9 above.
  form->session().Tick();
  EXPECT_TRUE(console->toPlainText().endsWith(QString::fromUtf8("netio\u0439 \u203A")))
      << console->toPlainText().toStdString();
}

TEST_F(MainFormTest, UnplugOnTheProcessesPageResetsTheWindow) {
  auto form = MakeForm();
  Connect(*form);
  test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(kProcessesPage);
  QListWidget* box = test::Find<QListWidget>(*form, "CPUBox");
  // Row 2 is core 03, after the heading and core 01. The click goes to the viewport, since that is
  // the widget an item view takes its mouse events on.
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(2)).center());
  ASSERT_EQ(form->session().link().route().prefix(), "@03");
  EXPECT_EQ(test::Find<QLabel>(*form, "StatusPanel0")->text(), "SCRIPT1");

  // A single tick has to notice the loss and undo everything the connection set up: core list,
  // route, page, enabling and the serial in the status bar.
  bridge.Unplug();
  form->session().Tick();
  EXPECT_EQ(box->count(), 0);
  EXPECT_EQ(form->session().link().route().prefix(), "");
  EXPECT_EQ(test::Find<QTabWidget>(*form, "MainPage")->currentIndex(), kRegistersPage);
  EXPECT_FALSE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled());
  EXPECT_FALSE(test::Find<ConsoleEdit>(*form, "MainEdit")->isEnabled());
  EXPECT_EQ(test::Find<QLabel>(*form, "StatusPanel0")->text(), "");
}

TEST_F(MainFormTest, TheCoreThePagesReadIsHighlightedFromTheFirstList) {
  auto form = MakeForm();
  Connect(*form);
  QListWidget* box = test::Find<QListWidget>(*form, "CPUBox");
  // No one has clicked yet. Row 1 is the core the link talks to without a prefix, which is the one
  // the pages read after connecting.
  EXPECT_EQ(box->currentRow(), 1) << "the attached core, which the pages show";
  ASSERT_NE(box->currentItem(), nullptr);
  EXPECT_TRUE(box->currentItem()->isSelected());
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(2)).center());
  ASSERT_EQ(form->session().link().route().prefix(), "@03");
  // Fills the core list anew. The highlight must be put back from the route, "@03", because the
  // old rows are gone.
  QTest::mouseDClick(form->statusBar(), Qt::LeftButton);
  EXPECT_EQ(box->currentRow(), 2) << "a new list keeps the routed core highlighted";
}

TEST_F(MainFormTest, StatusBarDoubleClickListsTwoCoresWithoutAsking) {
  auto form = MakeForm();
  Connect(*form);
  bridge.ClearRecord();
  // The list changes from 01 and 03 to 02 and 03, although no such list was scripted: the window
  // fills it in by itself.
  QTest::mouseDClick(form->statusBar(), Qt::LeftButton);
  EXPECT_EQ(CoreEntries(test::Find<QListWidget>(*form, "CPUBox")), (QStringList{"Cores", "02", "03"}));
  // Only the performance monitor it shows talks: its parameters, to the
  // first listed core as the attached one and through it to 03.
  ASSERT_FALSE(bridge.writes().empty());
  for (const std::string& request : bridge.writes()) {
    // rfind with position 0 matches at the start of the text or not at all, so both conditions
    // test a prefix.
    EXPECT_TRUE(request.rfind("WO 000003 00000070 12\r", 0) == 0 || request.rfind("@03", 0) == 0) << request;
    // "CL" is the command Connect scripts for the core list. Its absence shows that the target was
    // not asked.
    EXPECT_EQ(request.find("CL"), std::string::npos) << request;
  }
}

TEST_F(MainFormTest, EditPopupCopyNeedsASelectionAndClearAllEmpties) {
  auto form = MakeForm();
  Connect(*form);
  QMenu* popup = test::Find<QMenu>(*form, "EditPopup");
  QAction* copy = popup->actions().at(0);
  // Pins the order before the actions are used by position: 0 is Copy and 2 is Clear all.
  ASSERT_EQ(Captions(popup), (QStringList{"Copy", "Paste", "Clear all"}));
  Open(popup);
  EXPECT_FALSE(copy->isEnabled());
  test::Find<ConsoleEdit>(*form, "MainEdit")->selectAll();
  // The state is worked out when the popup opens, so selecting text shows no effect on Copy until
  // the signal is sent again.
  Open(popup);
  EXPECT_TRUE(copy->isEnabled());
  popup->actions().at(2)->trigger();
  EXPECT_EQ(test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText(), "");
}

TEST_F(MainFormTest, EditPopupCopiesTheSelectionAndPastesTheClipboardAsTypedKeys) {
  auto form = MakeForm();
  QMenu* popup = test::Find<QMenu>(*form, "EditPopup");
  auto* console = test::Find<ConsoleEdit>(*form, "MainEdit");
  QClipboard* clipboard = QGuiApplication::clipboard();
  // With text on the clipboard, the missing device is the one reason left for Paste to be
  // disabled.
  clipboard->setText("ignored");
  Open(popup);
  EXPECT_FALSE(test::Find<QAction>(*popup, "Paste1")->isEnabled()) << "no device: nothing to type to";
  Connect(*form);
  bridge.Arrive("GS 0\r\nok\xE9\r\n");
  form->session().Tick();

  console->selectAll();
  // Emptied first, so the text found afterwards can only come from Copy.
  clipboard->clear();
  Open(popup);
  test::Find<QAction>(*popup, "Copy1")->trigger();
  EXPECT_EQ(clipboard->text(), console->toPlainText());
  EXPECT_TRUE(clipboard->text().contains(QString::fromUtf8("ok\u0439"))) << clipboard->text().toStdString();

  clipboard->clear();
  Open(popup);
  EXPECT_FALSE(test::Find<QAction>(*popup, "Paste1")->isEnabled()) << "an empty clipboard";
  // A line end of any system is one Enter; a character without a byte in the
  // code page and other control characters are left out, as when typed.
  clipboard->setText(QString::fromUtf8("GS 0\r\n\u0439\u00E9\tx\x07\ny\rz"));
  bridge.ClearRecord();
  Open(popup);
  ASSERT_TRUE(test::Find<QAction>(*popup, "Paste1")->isEnabled());
  test::Find<QAction>(*popup, "Paste1")->trigger();
  // CR LF gives one "\r" and the lone LF and CR one each. The Cyrillic letter becomes 0xE9, the
  // tab stays, and the accented e and 0x07 drop out, which leaves twelve writes.
  EXPECT_EQ(bridge.writes(),
            (std::vector<std::string>{"G", "S", " ", "0", "\r", "\xE9", "\t", "x", "\r", "y", "\r", "z"}))
      << "one key a write, through the key press path";
  bridge.ClearRecord();
  clipboard->setText("AB");
  QTest::keyClick(console, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(bridge.writes(), (std::vector<std::string>{"A", "B"})) << "Ctrl+Shift+V pastes";
}

TEST_F(MainFormTest, InputBoxesSetIntervalAndBlockSizeWithTheirCaptions) {
  auto form = MakeForm();
  QStringList asked;
  QString answer;
  // Stands in for the modal input dialog: it records caption, prompt and initial text, and returns
  // whatever answer holds at that moment.
  form->SetInputBox(
      [&](const QString& caption, const QString& prompt, const QString& text) -> std::optional<QString> {
        asked << caption << prompt << text;
        return answer;
      });
  answer = "10";
  test::Find<QAction>(*form, "RefIntItem")->trigger();
  EXPECT_EQ(asked, (QStringList{"Refresh interval", "New value in sec.", ""}));
  EXPECT_EQ(Shown(test::Find<QAction>(*form, "RefIntItem")), "Refresh interval : 10s");
  // An interval out of range is refused and the former 10 seconds stay.
  answer = "61";
  test::Find<QAction>(*form, "RefIntItem")->trigger();
  EXPECT_EQ(Shown(test::Find<QAction>(*form, "RefIntItem")), "Refresh interval : 10s");

  asked.clear();
  // A block size that is too large is cut down to 32768 and not refused, unlike the interval
  // above. The dialog opens with the current 256 filled in.
  answer = "100000";
  test::Find<QAction>(*form, "BlockItem")->trigger();
  EXPECT_EQ(asked, (QStringList{"Transmission block size", "Size in bytes :", "256"}));
  EXPECT_EQ(Shown(test::Find<QAction>(*form, "BlockItem")), "Block size : 32768 bytes");
  EXPECT_EQ(form->session().link().blockSize(), 32768);

  // An empty optional means Cancel, which is different from an answer with no text in it.
  form->SetInputBox([](const QString&, const QString&, const QString&) { return std::optional<QString>(); });
  test::Find<QAction>(*form, "BlockItem")->trigger();
  EXPECT_EQ(form->session().link().blockSize(), 32768) << "Cancel changes nothing";
}

TEST_F(MainFormTest, BinaryAndAutorefreshItemsToggleTheirChecks) {
  auto form = MakeForm();
  test::Find<QAction>(*form, "BinaryItem")->trigger();
  EXPECT_TRUE(test::Find<QAction>(*form, "BinaryItem")->isChecked());
  // The check mark and the link's mode have to change together, so both are read after the item is
  // triggered.
  EXPECT_TRUE(form->session().link().binaryMode());
  test::Find<QAction>(*form, "BinaryItem")->trigger();
  EXPECT_FALSE(form->session().link().binaryMode());
  test::Find<QAction>(*form, "AutoItem")->trigger();
  EXPECT_TRUE(test::Find<QAction>(*form, "AutoItem")->isChecked());
  EXPECT_TRUE(form->session().autorefresh());
}

TEST_F(MainFormTest, UsbDeviceDialogListsChoosesAndRefusesOverlongNames) {
  auto form = MakeForm();
  Connect(*form);
  // MakeForm stopped the timer. It has to run here, or the test could not tell that the dialog
  // stops it.
  test::Find<QTimer>(*form, "MainTimer")->start();
  QStringList listed;
  QString shownText;
  // Each flag starts as the opposite of what is expected, so the checks after the dialog fail if
  // the queued call never ran.
  bool okAtStart = true, okForOverlong = true, okForEmpty = true, okForChoice = false;
  bool timerStopped = false, consoleDisabled = false;
  // Queued before the item is triggered, because the trigger does not return until the dialog
  // closes. The call then runs in the dialog's own event loop.
  QTimer::singleShot(0, [&] {
    TUartForm* dialog = test::Find<TUartForm>(*form, "TUartForm");
    timerStopped = !test::Find<QTimer>(*form, "MainTimer")->isActive();
    consoleDisabled = !test::Find<ConsoleEdit>(*form, "MainEdit")->isEnabled() &&
                      !test::Find<QTabWidget>(*form, "MainPage")->isEnabled();
    for (int i = 0; i < dialog->USBBox()->count(); ++i) listed << dialog->USBBox()->itemText(i);
    shownText = dialog->USBBox()->currentText();
    okAtStart = dialog->OKBtn()->isEnabled();
    // The three texts tried on the OK button are one of 51 characters, an empty one, and a device
    // name that is not in the list. The last alone is accepted.
    dialog->USBBox()->setEditText(QString(51, 'S'));
    okForOverlong = dialog->OKBtn()->isEnabled();
    dialog->USBBox()->setEditText("");
    okForEmpty = dialog->OKBtn()->isEnabled();
    QTest::keyClicks(dialog->USBBox()->lineEdit(), "/dev/pts/9");
    okForChoice = dialog->OKBtn()->isEnabled();
    QTest::mouseClick(dialog->OKBtn(), Qt::LeftButton);
    if (dialog->isVisible()) dialog->reject();  // never leave the test hanging in the dialog
  });
  test::Find<QAction>(*form, "USBItem")->trigger();

  EXPECT_TRUE(timerStopped);
  EXPECT_TRUE(consoleDisabled);
  EXPECT_EQ(listed, (QStringList{"SCRIPT1", "SCRIPT2"}));
  EXPECT_EQ(shownText, "SCRIPT1") << "the current device is selected";
  EXPECT_FALSE(okAtStart);
  EXPECT_FALSE(okForOverlong);
  EXPECT_FALSE(okForEmpty);
  EXPECT_TRUE(okForChoice);
  // The choice takes effect at once: the new serial is in the link, the old device was closed
  // exactly once, and the timer runs again.
  EXPECT_EQ(form->session().link().deviceSerial(), "/dev/pts/9");
  EXPECT_EQ(bridge.closeCount(), 1);
  EXPECT_TRUE(test::Find<QTimer>(*form, "MainTimer")->isActive());
  EXPECT_TRUE(CoreEntries(test::Find<QListWidget>(*form, "CPUBox")).isEmpty())
      << "another device: the old one's cores go with it";
}

TEST_F(MainFormTest, UsbDeviceDialogCancelKeepsTheDevice) {
  auto form = MakeForm();
  Connect(*form);
  QTimer::singleShot(0, [&] {
    test::Find<TUartForm>(*form, "TUartForm")->USBBox()->setEditText("SCRIPT2");
    QTest::mouseClick(test::Find<TUartForm>(*form, "TUartForm")->CancelBtn(), Qt::LeftButton);
  });
  test::Find<QAction>(*form, "USBItem")->trigger();
  EXPECT_EQ(form->session().link().deviceSerial(), "SCRIPT1");
  // The device is closed for the dialog and Cancel does not reopen it. That is left to the next
  // tick, which uses the serial that was kept.
  EXPECT_FALSE(form->session().link().deviceOpen()) << "closed all the same";
  // Keeps the main timer from ticking first, so it is the call below that reopens the device.
  test::Find<QTimer>(*form, "MainTimer")->stop();
  form->session().Tick();
  EXPECT_TRUE(form->session().link().deviceOpen());
}

TEST_F(MainFormTest, SettingsAreWrittenAtCloseAndReadAtTheNextStart) {
  {
    auto form = MakeForm();
    form->SetInputBox([](const QString& caption, const QString&, const QString&) -> std::optional<QString> {
      // One box answers both dialogs: 10 for the interval and 1024 for the block size, told apart
      // by the caption.
      return caption == "Refresh interval" ? "10" : "1024";
    });
    form->session().ChooseDevice("SCRIPT2");
    test::Find<QAction>(*form, "BinaryItem")->trigger();
    test::Find<QAction>(*form, "RefIntItem")->trigger();
    test::Find<QAction>(*form, "BlockItem")->trigger();
    form->settings().instructionSets = {"x16.isa", "x32.isa"};
    form->move(40, 30);
    form->resize(700, 500);
    // Opens the chosen device, so that closing the window has something to close.
    form->session().Tick();
    ASSERT_TRUE(bridge.isOpen());
    form->close();
    EXPECT_FALSE(bridge.isOpen()) << "the device is closed before the settings are written";
  }
  IniFile file(settingsPath().toStdString());
  file.Load();
  // The fallback handed to each getter differs from the expected value, so a missing key fails the
  // check instead of passing as a default.
  EXPECT_EQ(file.GetText("USB section", "Device", ""), "SCRIPT2");
  EXPECT_TRUE(file.GetBool("Transfer", "RAW Data", false));
  EXPECT_EQ(file.GetInt("Settings", "Refresh interval", 0), 10);
  EXPECT_EQ(file.GetInt("Settings", "Block size", 0), 1024);
  // The keys count from zero: SET0 holds the first set and SET1 the second.
  EXPECT_EQ(file.GetText("Instruction sets", "SET1", ""), "x32.isa");
  // Keys up to SET31 are written although two sets are in use. The unused ones must not come back
  // as entries, which the comparison with exactly two names confirms below.
  EXPECT_TRUE(file.Has("Instruction sets", "SET31"));
  EXPECT_EQ(file.GetInt("Position", "Width", 0), 700);

  auto again = MakeForm();
  EXPECT_EQ(again->session().link().deviceSerial(), "SCRIPT2");
  EXPECT_TRUE(test::Find<QAction>(*again, "BinaryItem")->isChecked());
  EXPECT_TRUE(again->session().link().binaryMode());
  EXPECT_EQ(Shown(test::Find<QAction>(*again, "RefIntItem")), "Refresh interval : 10s");
  EXPECT_EQ(Shown(test::Find<QAction>(*again, "BlockItem")), "Block size : 1024 bytes");
  EXPECT_EQ(again->session().link().blockSize(), 1024);
  EXPECT_EQ(again->settings().instructionSets, (std::vector<std::string>{"x16.isa", "x32.isa"}));
  EXPECT_EQ(again->pos(), QPoint(40, 30));
  EXPECT_EQ(again->size(), QSize(700, 500));
}

TEST_F(MainFormTest, AboutTellsTheVersionTheQtAndWhereTheFilesAre) {
  auto form = MakeForm();
  QStringList shown;
  form->SetMessageBox([&](const QString& caption, const QString& text) { shown << caption << text; });
  ASSERT_TRUE(test::ClickMenuItem(*form, "AboutItem"));
  // One call of the box adds the caption and the text. Checking the size first keeps the indexing
  // below within the list.
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0], "About Veltrane");
  for (const QString& fact :
       {QString::fromStdString(VersionLine("Veltrane")), QString("Qt ") + qVersion(),
        "Settings file: " + QDir::toNativeSeparators(settingsPath()), QString("Console log: ")})
    EXPECT_TRUE(shown[1].contains(fact)) << shown[1].toStdString() << "\nlacks " << fact.toStdString();
}

// A settings file that cannot be read is told in the console, the window
// starts with the defaults, and closing it never writes them over the file.
// Root reads a file of any mode, so there the write-only half is skipped.
TEST_F(MainFormTest, ASettingsFileThatCannotBeReadIsToldAndNeverWrittenOver) {
  // The 512 in this file differs from the default 256, so the block size the window starts with
  // tells whether the file was read.
  const std::string kept = "[Settings]\nBlock size=512\n";
  const struct {
    const char* what;
    bool folder;
  } cases[] = {{"a folder", true}, {"a file only its owner may write", false}};
  for (const auto& c : cases) {
    if (!c.folder && ::geteuid() == 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": root reads every file\n";
      continue;
    }
    const std::filesystem::path path = settingsPath().toStdString();
    // Clears what the pass before left at this path, since a folder and a file cannot share the
    // name.
    std::filesystem::remove_all(path);
    if (c.folder) {
      std::filesystem::create_directory(path);
    } else {
      // The temporary stream is flushed and closed at the end of the statement, before the read
      // permission is taken away.
      std::ofstream(path) << kept;
      std::filesystem::permissions(path, std::filesystem::perms::owner_write);
    }
    {
      auto form = MakeForm();
      const QString console = test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText();
      // The expected reason is made with strerror from the error each case must give, so the check
      // holds for whatever wording the system has.
      const QString reason = QString::fromLocal8Bit(std::strerror(c.folder ? EISDIR : EACCES));
      EXPECT_TRUE(console.contains("Settings file " + settingsPath() + " could not be read: " + reason +
                                   "; the settings will not be saved"))
          << c.what << ": " << console.toStdString();
      EXPECT_EQ(form->session().blockSize(), 256) << c.what;
      // Changes a setting, so the window has something to write when it closes. The checks below
      // then show that it wrote nothing.
      form->session().SetBlockSize(1024);
      form->close();
    }
    if (c.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(path));
      // An empty folder also shows that no file was left inside it by an attempt to save.
      EXPECT_TRUE(std::filesystem::is_empty(path));
    } else {
      // The test needs the read permission back to look at the content.
      std::filesystem::permissions(path,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept) << c.what;
    }
  }
}

// Without a file of its own, the window takes the one the settings rule
// finds, as veltrane-cli does: here the user's, which wins over any other.
TEST_F(MainFormTest, WithoutAPathTheWindowReadsAndNamesTheUsersSettingsFile) {
  // The variable is put back however the test ends.
  struct ConfigHome {
    // Both members are read from the environment before the body overwrites the variable. qgetenv
    // gives the same empty result for an unset and an empty variable, so had keeps the two apart.
    explicit ConfigHome(const QString& path)
        : had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), before(qgetenv("XDG_CONFIG_HOME")) {
      qputenv("XDG_CONFIG_HOME", path.toLocal8Bit());
    }
    // Runs on every way out of the test, a failed ASSERT included, so later tests in the process
    // find the environment as it was.
    ~ConfigHome() { had ? qputenv("XDG_CONFIG_HOME", before) : qunsetenv("XDG_CONFIG_HOME"); }
    bool had;
    QByteArray before;
  } configHome(dir.path());
  const std::filesystem::path user =
      std::filesystem::path(dir.path().toStdString()) / "veltrane" / "Veltrane.ini";
  std::filesystem::create_directories(user.parent_path());
  std::ofstream(user) << "[USB section]\nDevice=FT-USER\n";
  {
    // Built without a path, unlike in MakeForm, so the window has to find the settings file
    // through the environment set above.
    auto form = std::make_unique<TMainForm>(channel, windows);
    test::Find<QTimer>(*form, "MainTimer")->stop();
    // Reading and writing must name the same file here; the last check relies on it when it looks
    // for the changed serial there.
    EXPECT_EQ(form->settingsFiles(), (SettingsFiles{user.string(), user.string()}));
    EXPECT_EQ(form->session().link().deviceSerial(), "FT-USER");
    QString about;
    form->SetMessageBox([&](const QString&, const QString& text) { about = text; });
    ASSERT_TRUE(test::ClickMenuItem(*form, "AboutItem"));
    EXPECT_TRUE(about.contains("Settings file: " + QString::fromStdString(user.string()) + "\n"))
        << about.toStdString();
    // A serial other than the one read, so finding it in the file afterwards proves a write.
    form->session().link().SetDeviceSerial("FT-CHOSEN");
    form->close();
  }
  IniFile file(user.string());
  ASSERT_TRUE(file.Load().ok());
  EXPECT_EQ(file.GetText("USB section", "Device", ""), "FT-CHOSEN") << "written back where it was read";
}

TEST_F(MainFormTest, TheMainTimerDrivesTheSession) {
  // The one window here whose timer is left running: no Tick is called, so connecting has to come
  // from the event loop during WaitUntil.
  auto form = std::make_unique<TMainForm>(channel, windows, settingsPath());
  form->session().link().SetDeviceSerial("SCRIPT1");
  // Only the first CR gets a scripted answer. The pages therefore come up on the prompt alone,
  // with no core list received.
  bridge.OnWrite("\r", "\r\n> ");
  ASSERT_TRUE(test::WaitUntil([&] { return test::Find<QTabWidget>(*form, "MainPage")->isEnabled(); }));
  EXPECT_EQ(test::Find<QLabel>(*form, "StatusPanel0")->text(), "SCRIPT1");
  EXPECT_EQ(test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText(), "\n> ");
}

}  // namespace
}  // namespace veltrane
