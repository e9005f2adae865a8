#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "Replies.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "app/qt/Uart.h"
#include "link/ScriptBridge.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

using test::TestApp;

QStringList Captions(const QMenu* menu) {
  QStringList captions;
  for (const QAction* action : menu->actions()) captions << (action->isSeparator() ? "-" : action->text());
  return captions;
}

QMenu* TopMenu(const TMainForm& form, const QString& caption) {
  for (QAction* action : form.menuBar()->actions()) {
    if (action->text() == caption) return action->menu();
  }
  return nullptr;
}

// Opens a menu as far as its enabling goes.
void Open(QMenu* menu) { emit menu->aboutToShow(); }

QStringList CoreEntries(const QListWidget* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->item(i)->text();
  return entries;
}

class MainFormTest : public ::testing::Test {
 protected:
  MainFormTest() {
    TestApp();
    link.SetBridge(&bridge);
  }

  // The main timer is stopped so the test ticks the session itself.
  std::unique_ptr<TMainForm> MakeForm() {
    auto form = std::make_unique<TMainForm>(channel, settingsPath());
    form->MainTimer()->stop();
    return form;
  }

  QString settingsPath() const { return dir.filePath("Veltrane.ini"); }

  // Opens SCRIPT1, the target answers the first CR and lists cores 01 and 03.
  void Connect(TMainForm& form) {
    form.session().link().SetDeviceSerial("SCRIPT1");
    bridge.OnWrite("\r", "\r\n> ");
    bridge.OnWrite("CL \r", test::CountHeader("CL \r", 9) + "01\r\n03\r\n" + test::EndByte(false));
    form.session().Tick();
    form.session().Tick();
    ASSERT_EQ(CoreEntries(form.CPUBox()), (QStringList{"Cores", "01", "03"}));
  }

  QTemporaryDir dir;
  ScriptBridge bridge{{"SCRIPT1", "SCRIPT2"}};
  TargetLink link;
  Channel channel{link};
};

TEST_F(MainFormTest, FrameHasTheComponentsAndPagesInOrder) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "Veltrane");
  EXPECT_EQ(form->CPUBox()->width(), 81);
  EXPECT_EQ(form->StatusPanel(0)->width(), 100);
  EXPECT_EQ(form->StatusPanel(1)->width(), 50);
  EXPECT_TRUE(form->MainEdit()->isReadOnly());
  EXPECT_FALSE(form->MainEdit()->isEnabled());
  EXPECT_FALSE(form->MainPage()->isEnabled());
  EXPECT_EQ(form->MainPage()->currentIndex(), 0);
  QStringList pages;
  for (int i = 0; i < form->MainPage()->count(); ++i) pages << form->MainPage()->tabText(i);
  EXPECT_EQ(pages, (QStringList{"System registers", "System status", "Active PSO", "Descriptor Table",
                                "Interrupts", "Exceptions", "Processes", "Files"}));
  EXPECT_EQ(form->MainTimer()->interval(), 300);

  // A later module fills a page in place.
  auto* filled = new QLabel("filled");
  form->SetPage(kDescriptorPage, filled);
  EXPECT_EQ(form->MainPage()->widget(kDescriptorPage), filled);
  EXPECT_EQ(filled->objectName(), "DTSheet");
  EXPECT_EQ(form->MainPage()->tabText(kDescriptorPage), "Descriptor Table");
}

TEST_F(MainFormTest, MainMenuHasEveryItemInOrder) {
  auto form = MakeForm();
  QStringList menus;
  for (QAction* action : form->menuBar()->actions()) menus << action->text();
  EXPECT_EQ(menus, (QStringList{"File", "View", "Objects and Processes", "Flash", "Settings"}));
  EXPECT_EQ(Captions(TopMenu(*form, "File")),
            (QStringList{"Load object from file...", "Save block to file...", "Save object to file...", "-",
                         "Exit"}));
  EXPECT_EQ(Captions(TopMenu(*form, "View")), (QStringList{"Refresh", "-", "Current performance",
                                                           "Performance monitor", "-", "Send command..."}));
  EXPECT_EQ(Captions(TopMenu(*form, "Objects and Processes")),
            (QStringList{"View object...", "Save object to flash", "Delete object...", "-", "Run process",
                         "Create suspended", "Stop process", "Kill process", "Debug process",
                         "Run with parameter", "Pass parameter to process"}));
  EXPECT_EQ(Captions(TopMenu(*form, "Flash")), (QStringList{"Erase entire flash", "-", "Load file to memory",
                                                            "Delete file", "-", "Autorun..."}));
  EXPECT_EQ(
      Captions(TopMenu(*form, "Settings")),
      (QStringList{"Pre-defined selectors...", "USB Device...", "Use binary raw data transfer",
                   "Refresh interval : 1s", "Autorefresh", "Block size : 256 bytes", "Instruction sets"}));
  EXPECT_TRUE(form->MenuItem("BinaryItem")->isCheckable());
  EXPECT_FALSE(form->MenuItem("BinaryItem")->isChecked());
  EXPECT_TRUE(form->MenuItem("AutoItem")->isCheckable());
  EXPECT_FALSE(form->MenuItem("AutoItem")->isChecked());
}

TEST_F(MainFormTest, MenuEnablingIsComputedWhenAMenuOpens) {
  auto form = MakeForm();
  QMenu* file = TopMenu(*form, "File");
  QMenu* settings = TopMenu(*form, "Settings");
  form->SetMenuHandler("LoadfileItem", [] {});
  form->SetMenuHandler("SaveObjectItem", [] {});
  Open(file);
  Open(settings);
  EXPECT_FALSE(form->MenuItem("LoadfileItem")->isEnabled()) << "pages disabled";
  EXPECT_FALSE(form->MenuItem("SaveBlockItem")->isEnabled());
  EXPECT_TRUE(form->MenuItem("ExitItem")->isEnabled());
  for (const char* name : {"USBItem", "BinaryItem", "RefIntItem", "AutoItem", "BlockItem"}) {
    EXPECT_TRUE(form->MenuItem(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(form->MenuItem("PredItem")->isEnabled()) << "nothing connected to it yet";

  Connect(*form);
  Open(file);
  EXPECT_TRUE(form->MenuItem("LoadfileItem")->isEnabled());
  EXPECT_FALSE(form->MenuItem("SaveBlockItem")->isEnabled()) << "enabled by its rule, but not connected";
  EXPECT_FALSE(form->MenuItem("SaveObjectItem")->isEnabled()) << "not on the descriptor page";

  bool objectRow = false;
  form->SetDescriptorRowQuery([&objectRow] { return objectRow; });
  form->MainPage()->setCurrentIndex(kDescriptorPage);
  Open(file);
  EXPECT_FALSE(form->MenuItem("SaveObjectItem")->isEnabled()) << "row without a lower limit";
  objectRow = true;
  Open(file);
  EXPECT_TRUE(form->MenuItem("SaveObjectItem")->isEnabled());
}

TEST_F(MainFormTest, ConsoleKeysGoToTheTargetAndItsEchoIsShown) {
  auto form = MakeForm();
  Connect(*form);
  bridge.ClearRecord();
  for (const char* key : {"G", "S", " ", "0"}) bridge.OnWrite(key, key);
  bridge.OnWrite("\r", "\r\n> ");
  bridge.OnWrite("\x08", "\x08 \x08");

  form->MainEdit()->setFocus();
  QTest::keyClicks(form->MainEdit(), "GS 0");
  QTest::keyClick(form->MainEdit(), Qt::Key_Backspace);
  QTest::keyClick(form->MainEdit(), Qt::Key_Return);
  EXPECT_EQ(bridge.writes(), (std::vector<std::string>{"G", "S", " ", "0", "\x08", "\r"}));
  // Each CR LF of the target is one line break.
  EXPECT_EQ(form->MainEdit()->toPlainText(), "\n> GS \n> ");
  EXPECT_EQ(form->MainEdit()->textCursor().position(), form->MainEdit()->toPlainText().size());
}

TEST_F(MainFormTest, UnplugOnTheProcessesPageResetsTheWindow) {
  auto form = MakeForm();
  Connect(*form);
  form->MainPage()->setCurrentIndex(kProcessesPage);
  QListWidget* box = form->CPUBox();
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(2)).center());
  ASSERT_EQ(form->session().link().route().prefix(), "@03");
  EXPECT_EQ(form->StatusPanel(0)->text(), "SCRIPT1");

  bridge.Unplug();
  form->session().Tick();
  EXPECT_EQ(box->count(), 0);
  EXPECT_EQ(form->session().link().route().prefix(), "");
  EXPECT_EQ(form->MainPage()->currentIndex(), kRegistersPage);
  EXPECT_FALSE(form->MainPage()->isEnabled());
  EXPECT_FALSE(form->MainEdit()->isEnabled());
  EXPECT_EQ(form->StatusPanel(0)->text(), "");
}

TEST_F(MainFormTest, StatusBarDoubleClickListsTwoCoresWithoutAsking) {
  auto form = MakeForm();
  Connect(*form);
  bridge.ClearRecord();
  int monitorShown = 0;
  form->SetShowPerformanceMonitor([&monitorShown] { ++monitorShown; });
  QTest::mouseDClick(form->MainStatus(), Qt::LeftButton);
  EXPECT_EQ(CoreEntries(form->CPUBox()), (QStringList{"Cores", "02", "03"}));
  EXPECT_TRUE(bridge.writes().empty());
  EXPECT_EQ(monitorShown, 1);
}

TEST_F(MainFormTest, EditPopupCopyNeedsASelectionAndClearAllEmpties) {
  auto form = MakeForm();
  Connect(*form);
  QMenu* popup = form->EditPopup();
  QAction* copy = popup->actions().at(0);
  ASSERT_EQ(Captions(popup), (QStringList{"Copy", "Paste", "Clear all"}));
  Open(popup);
  EXPECT_FALSE(copy->isEnabled());
  form->MainEdit()->selectAll();
  Open(popup);
  EXPECT_TRUE(copy->isEnabled());
  popup->actions().at(2)->trigger();
  EXPECT_EQ(form->MainEdit()->toPlainText(), "");
}

TEST_F(MainFormTest, InputBoxesSetIntervalAndBlockSizeWithTheirCaptions) {
  auto form = MakeForm();
  QStringList asked;
  QString answer;
  form->SetInputBox(
      [&](const QString& caption, const QString& prompt, const QString& text) -> std::optional<QString> {
        asked << caption << prompt << text;
        return answer;
      });
  answer = "10";
  form->MenuItem("RefIntItem")->trigger();
  EXPECT_EQ(asked, (QStringList{"Refresh interval", "New value in sec.", ""}));
  EXPECT_EQ(form->MenuItem("RefIntItem")->text(), "Refresh interval : 10s");
  answer = "61";
  form->MenuItem("RefIntItem")->trigger();
  EXPECT_EQ(form->MenuItem("RefIntItem")->text(), "Refresh interval : 10s");

  asked.clear();
  answer = "100000";
  form->MenuItem("BlockItem")->trigger();
  EXPECT_EQ(asked, (QStringList{"Transmission block size", "Size in bytes :", "256"}));
  EXPECT_EQ(form->MenuItem("BlockItem")->text(), "Block size : 32768 bytes");
  EXPECT_EQ(form->session().link().blockSize(), 32768);

  form->SetInputBox([](const QString&, const QString&, const QString&) { return std::optional<QString>(); });
  form->MenuItem("BlockItem")->trigger();
  EXPECT_EQ(form->session().link().blockSize(), 32768) << "Cancel changes nothing";
}

TEST_F(MainFormTest, BinaryAndAutorefreshItemsToggleTheirChecks) {
  auto form = MakeForm();
  form->MenuItem("BinaryItem")->trigger();
  EXPECT_TRUE(form->MenuItem("BinaryItem")->isChecked());
  EXPECT_TRUE(form->session().link().binaryMode());
  form->MenuItem("BinaryItem")->trigger();
  EXPECT_FALSE(form->session().link().binaryMode());
  form->MenuItem("AutoItem")->trigger();
  EXPECT_TRUE(form->MenuItem("AutoItem")->isChecked());
  EXPECT_TRUE(form->session().autorefresh());
}

TEST_F(MainFormTest, UsbDeviceDialogListsChoosesAndRefusesOverlongNames) {
  auto form = MakeForm();
  Connect(*form);
  form->MainTimer()->start();
  QStringList listed;
  QString shownText;
  bool okAtStart = true, okForOverlong = true, okForEmpty = true, okForChoice = false;
  bool timerStopped = false, consoleDisabled = false;
  QTimer::singleShot(0, [&] {
    TUartForm* dialog = form->UartForm();
    timerStopped = !form->MainTimer()->isActive();
    consoleDisabled = !form->MainEdit()->isEnabled() && !form->MainPage()->isEnabled();
    for (int i = 0; i < dialog->USBBox()->count(); ++i) listed << dialog->USBBox()->itemText(i);
    shownText = dialog->USBBox()->currentText();
    okAtStart = dialog->OKBtn()->isEnabled();
    dialog->USBBox()->setEditText(QString(51, 'S'));
    okForOverlong = dialog->OKBtn()->isEnabled();
    dialog->USBBox()->setEditText("");
    okForEmpty = dialog->OKBtn()->isEnabled();
    QTest::keyClicks(dialog->USBBox()->lineEdit(), "/dev/pts/9");
    okForChoice = dialog->OKBtn()->isEnabled();
    QTest::mouseClick(dialog->OKBtn(), Qt::LeftButton);
    if (dialog->isVisible()) dialog->reject();  // never leave the test hanging in the dialog
  });
  form->MenuItem("USBItem")->trigger();

  EXPECT_TRUE(timerStopped);
  EXPECT_TRUE(consoleDisabled);
  EXPECT_EQ(listed, (QStringList{"SCRIPT1", "SCRIPT2"}));
  EXPECT_EQ(shownText, "SCRIPT1") << "the current device is selected";
  EXPECT_FALSE(okAtStart);
  EXPECT_FALSE(okForOverlong);
  EXPECT_FALSE(okForEmpty);
  EXPECT_TRUE(okForChoice);
  EXPECT_EQ(form->session().link().deviceSerial(), "/dev/pts/9");
  EXPECT_EQ(bridge.closeCount(), 1);
  EXPECT_TRUE(form->MainTimer()->isActive());
  EXPECT_EQ(CoreEntries(form->CPUBox()), (QStringList{"Cores", "01", "03"})) << "the core list stays";
}

TEST_F(MainFormTest, UsbDeviceDialogCancelKeepsTheDevice) {
  auto form = MakeForm();
  Connect(*form);
  QTimer::singleShot(0, [&] {
    form->UartForm()->USBBox()->setEditText("SCRIPT2");
    QTest::mouseClick(form->UartForm()->CancelBtn(), Qt::LeftButton);
  });
  form->MenuItem("USBItem")->trigger();
  EXPECT_EQ(form->session().link().deviceSerial(), "SCRIPT1");
  EXPECT_FALSE(form->session().link().deviceOpen()) << "closed all the same";
  form->MainTimer()->stop();
  form->session().Tick();
  EXPECT_TRUE(form->session().link().deviceOpen());
}

TEST_F(MainFormTest, SettingsAreWrittenAtCloseAndReadAtTheNextStart) {
  {
    auto form = MakeForm();
    form->SetInputBox([](const QString& caption, const QString&, const QString&) -> std::optional<QString> {
      return caption == "Refresh interval" ? "10" : "1024";
    });
    form->session().ChooseDevice("SCRIPT2");
    form->MenuItem("BinaryItem")->trigger();
    form->MenuItem("RefIntItem")->trigger();
    form->MenuItem("BlockItem")->trigger();
    form->settings().instructionSets = {"x16.isa", "x32.isa"};
    form->move(40, 30);
    form->resize(700, 500);
    form->session().Tick();
    ASSERT_TRUE(bridge.isOpen());
    form->close();
    EXPECT_FALSE(bridge.isOpen()) << "the device is closed before the settings are written";
  }
  IniFile file(settingsPath().toStdString());
  file.Load();
  EXPECT_EQ(file.GetText("USB section", "Device", ""), "SCRIPT2");
  EXPECT_TRUE(file.GetBool("Transfer", "RAW Data", false));
  EXPECT_EQ(file.GetInt("Settings", "Refresh interval", 0), 10);
  EXPECT_EQ(file.GetInt("Settings", "Block size", 0), 1024);
  EXPECT_EQ(file.GetText("Instruction sets", "SET1", ""), "x32.isa");
  EXPECT_TRUE(file.Has("Instruction sets", "SET31"));
  EXPECT_EQ(file.GetInt("Position", "Width", 0), 700);

  auto again = MakeForm();
  EXPECT_EQ(again->session().link().deviceSerial(), "SCRIPT2");
  EXPECT_TRUE(again->MenuItem("BinaryItem")->isChecked());
  EXPECT_TRUE(again->session().link().binaryMode());
  EXPECT_EQ(again->MenuItem("RefIntItem")->text(), "Refresh interval : 10s");
  EXPECT_EQ(again->MenuItem("BlockItem")->text(), "Block size : 1024 bytes");
  EXPECT_EQ(again->session().link().blockSize(), 1024);
  EXPECT_EQ(again->settings().instructionSets, (std::vector<std::string>{"x16.isa", "x32.isa"}));
  EXPECT_EQ(again->pos(), QPoint(40, 30));
  EXPECT_EQ(again->size(), QSize(700, 500));
}

TEST_F(MainFormTest, TheMainTimerDrivesTheSession) {
  auto form = std::make_unique<TMainForm>(channel, settingsPath());
  form->session().link().SetDeviceSerial("SCRIPT1");
  bridge.OnWrite("\r", "\r\n> ");
  ASSERT_TRUE(test::WaitUntil([&] { return form->MainPage()->isEnabled(); }));
  EXPECT_EQ(form->StatusPanel(0)->text(), "SCRIPT1");
  EXPECT_EQ(form->MainEdit()->toPlainText(), "\n> ");
}

}  // namespace
}  // namespace veltrane
