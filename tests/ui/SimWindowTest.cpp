/*
 * Runs the main window against simulated targets: typed console commands, the USB device dialog,
 * and the debugger and viewer windows. Accepting a device leaves the link closed until the
 * session's next Tick, which opens it and wakes its monitor; when the device is a new one, a
 * further Tick fills the core list. The tests therefore call Tick by hand and check both the
 * widgets and what the bridges were sent. The dialog blocks its caller, so its answer is queued on
 * a timer before it is opened.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "SimBridge.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "app/qt/Uart.h"
#include "debug/DebugTarget.h"
#include "debug/qt/Debug.h"
#include "link/BridgeChain.h"
#include "link/qt/SerialBridge.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

// The main window over the simulated target behind the same bridge chain the
// application uses.
class SimWindowTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  void Connect() {
    ConnectToSim();
  }
};

TEST_F(SimWindowTest, TypedCommandShowsItsEchoAndTheAnswer) {
  Connect();
  ASSERT_TRUE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled());
  const auto* box = test::Find<QListWidget>(*form, "CPUBox");
  QStringList cores;
  for (int i = 0; i < box->count(); ++i) cores << box->item(i)->text();
  EXPECT_EQ(cores, (QStringList{"Cores", "01", "02", "03", "04"}));

  test::Find<ConsoleEdit>(*form, "MainEdit")->setFocus();
  QTest::keyClicks(test::Find<ConsoleEdit>(*form, "MainEdit"), "GS 0");
  QTest::keyClick(test::Find<ConsoleEdit>(*form, "MainEdit"), Qt::Key_Return);
  form->session().Tick();
  const QString text = test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText();
  const qsizetype echo = text.indexOf("GS 0\n");
  // indexOf gives -1 when the echo is missing, and mid(-1) would then search the whole text. The
  // answer has to follow the echo, since a matching line from before the command proves nothing.
  ASSERT_GE(echo, 0) << text.toStdString();
  EXPECT_TRUE(text.mid(echo).contains("Core 01 of 4")) << text.toStdString();

  form->resize(900, 600);
  form->show();
  QApplication::processEvents();
  EXPECT_TRUE(form->grab().save(VELTRANE_BUILD_DIR "/veltrane-main.png"));
}

TEST_F(SimWindowTest, UsbDeviceDialogListsTheSimulatedTargetFirst) {
  Connect();
  QStringList listed, described;
  QString chosenText;
  // trigger() returns only once the dialog is closed, so this callback is queued first and runs in
  // the dialog's event loop. Its click on Cancel is what lets the test go on.
  QTimer::singleShot(0, [&] {
    QComboBox* box = test::Find<TUartForm>(*form, "TUartForm")->USBBox();
    for (int i = 0; i < box->count(); ++i) {
      listed << box->itemText(i);
      described << box->itemData(i, TUartForm::kDescriptionRole).toString();
    }
    // The description has an item role of its own, so picking an entry must put the bare serial in
    // the edit field.
    box->setCurrentIndex(0);
    chosenText = box->currentText();
    QTest::mouseClick(test::Find<TUartForm>(*form, "TUartForm")->CancelBtn(), Qt::LeftButton);
  });
  test::Find<QAction>(*form, "USBItem")->trigger();
  ASSERT_FALSE(listed.isEmpty());
  EXPECT_EQ(listed.front(), kSimSerial);
  EXPECT_EQ(listed.count(kSimSerial), 1);
  EXPECT_EQ(described.front(), "simulated target") << "shown beside the serial in the list";
  EXPECT_EQ(chosenText, kSimSerial) << "a choice is still the serial number";
}

TEST_F(SimWindowTest, TheDialogsReopeningWakesTheTargetAndThePagesComeBack) {
  Connect();
  QTimer::singleShot(0, [&] {
    // Picking the entry again enables OK, which the dialog disables on showing.
    test::Find<TUartForm>(*form, "TUartForm")->USBBox()->setEditText(kSimSerial);
    QTest::mouseClick(test::Find<TUartForm>(*form, "TUartForm")->OKBtn(), Qt::LeftButton);
    // If OK did not close the dialog, trigger() would never return; rejecting it lets the checks
    // below fail instead of the test hanging.
    if (test::Find<TUartForm>(*form, "TUartForm")->isVisible())
      test::Find<TUartForm>(*form, "TUartForm")->reject();
  });
  test::Find<QAction>(*form, "USBItem")->trigger();
  // The session should move on only by the Tick below, so that the closed state before it can be
  // checked.
  test::Find<QTimer>(*form, "MainTimer")->stop();
  EXPECT_FALSE(sim.IsOpen());
  EXPECT_FALSE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled());
  sim.ClearWritten();
  form->session().Tick();
  EXPECT_TRUE(sim.IsOpen());
  EXPECT_EQ(sim.Written().substr(0, 1), "\r") << "the reopening wakes the monitor";
  EXPECT_TRUE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled()) << "without a key typed";
}

// Two simulated targets behind one bridge chain, as two bridges plugged in.
struct TwoTargetsTest : ::testing::Test, test::WithApp {
  TwoTargetsTest() {
    link.SetBridge(&chain);
    // The ini path lies in this test's temporary directory, which keeps its settings apart from a
    // user's own and from other tests'.
    form = std::make_unique<TMainForm>(channel, windows, dir.filePath("Veltrane.ini"));
    test::Find<QTimer>(*form, "MainTimer")->stop();
    windows.Debugger().SetDecoder(test::WordDecoder);
  }
  static SimBridgeOptions Named(const char* serial) {
    SimBridgeOptions options;
    options.serial = serial;
    return options;
  }
  // The USB device dialog answered with `device`, or cancelled when null.
  void ChooseDevice(const char* device) {
    // The captured references stay valid because trigger() below runs the dialog, and this
    // callback with it, before ChooseDevice returns.
    QTimer::singleShot(0, [&] {
      TUartForm* dialog = test::Find<TUartForm>(*form, "TUartForm");
      if (device == nullptr) {
        QTest::mouseClick(dialog->CancelBtn(), Qt::LeftButton);
        return;
      }
      dialog->USBBox()->setEditText(device);
      QTest::mouseClick(dialog->OKBtn(), Qt::LeftButton);
      if (dialog->isVisible()) dialog->reject();
    });
    test::Find<QAction>(*form, "USBItem")->trigger();
  }
  // Searches the application's top-level windows by object name. A window of the right name but
  // another type gives null with no failure added.
  template <typename T>
  static T* Window(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == name) return qobject_cast<T*>(w);
    }
    ADD_FAILURE() << "no window " << name;
    return nullptr;
  }
  // Reads the simulated core 1 directly, so it works with the bridge closed and adds nothing to
  // Written(). The bytes CC 00 00 00 give 0xCC.
  uint32_t CodeAt(uint32_t selector, uint32_t offset) {
    uint8_t code[4] = {};
    EXPECT_EQ(first.Target().Core(1).Objects().Read(selector, offset, code, 4), sim::AccessStatus::kOk);
    return LittleEndianWord(code);
  }

  // Later members are built on earlier ones, and destruction runs in reverse: the form goes first,
  // and the bridges outlive the chain, the link and the windows.
  QTemporaryDir dir;
  SimBridge first{Named("SIM-A")};
  SimBridge second{Named("SIM-B")};
  BridgeChain chain{{&first, &second}};
  TargetLink link;
  Channel channel{link};
  ToolWindows windows{channel};
  std::unique_ptr<TMainForm> form;
};

// "demo" debugged on the first target and shown in both viewers; Cancel and
// the same device again keep all that, another device ends it on the old
// target before anything reaches the new one.
TEST_F(TwoTargetsTest, ChoosingAnotherDeviceEndsTheOldDevicesSessionsWhileItIsStillOpen) {
  form->session().link().SetDeviceSerial("SIM-A");
  // The first tick opens the device and the second fills the core list, as for SIM-B further down.
  form->session().Tick();
  form->session().Tick();
  const auto key = PrepareDebugProcess(channel, Route::Attached(), 0x30, 0, false, 0);
  ASSERT_TRUE(key.has_value());
  TDebugForm& debugger = windows.Debugger();
  debugger.DebugProcess(*key);
  ASSERT_TRUE(test::WaitUntil([&] { return debugger.debugger().sessions().Count() == 1; }));
  // A copy, because the switch removes the session while its selector, instruction pointer and
  // saved code are still needed for the checks.
  const DebugSession held = debugger.debugger().sessions().At(0);
  ASSERT_EQ(CodeAt(held.CodeSelector(), held.InstructionPointer()), 0xCCu) << "held by the entry breakpoint";
  windows.ViewObject(0x30);
  windows.ViewAsPso(*held.psoSelector);
  auto* objTabs = Window<QWidget>("ObjForm")->findChild<QTabBar*>("ObjTab");
  auto* psoTabs = Window<QWidget>("PSOForm")->findChild<QTabBar*>("PSOTab");
  ASSERT_EQ(objTabs->count(), 1);
  ASSERT_EQ(psoTabs->count(), 1);
  auto* cores = test::Find<QListWidget>(*form, "CPUBox");

  for (const char* same : {static_cast<const char*>(nullptr), "SIM-A"}) {
    SCOPED_TRACE(same == nullptr ? "Cancel" : "the same device");
    ChooseDevice(same);
    EXPECT_EQ(debugger.debugger().sessions().Count(), 1);
    EXPECT_EQ(objTabs->count(), 1);
    EXPECT_EQ(psoTabs->count(), 1);
    EXPECT_EQ(cores->count(), 5);
    EXPECT_EQ(CodeAt(held.CodeSelector(), held.InstructionPointer()), 0xCCu);
    // The first target has to be open again before SIM-B is chosen, as the old session is ended by
    // commands sent over its own bridge.
    form->session().Tick();
    ASSERT_TRUE(first.IsOpen()) << "the next tick opens it again";
  }

  // Emptied so that the command looked for below can only come from the switch.
  first.ClearWritten();
  ChooseDevice("SIM-B");
  EXPECT_EQ(CodeAt(held.CodeSelector(), held.InstructionPointer()), held.breakpoints[0].savedCode)
      << "the old target's code is put back";
  EXPECT_NE(first.Written().find("SP 000030"), std::string::npos) << first.Written();
  EXPECT_FALSE(first.IsOpen());
  EXPECT_EQ(debugger.debugger().sessions().Count(), 0);
  EXPECT_EQ(test::Find<QTabBar>(debugger, "DebugTab")->count(), 0);
  EXPECT_EQ(objTabs->count(), 0);
  EXPECT_EQ(psoTabs->count(), 0);
  EXPECT_EQ(cores->count(), 0) << "the old device's cores are gone";
  EXPECT_EQ(form->session().link().route(), Route::Attached());

  form->session().Tick();
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Written().substr(0, 1), "\r") << "the new device's monitor is woken";
  EXPECT_TRUE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled()) << "its pages come back unasked";
  EXPECT_EQ(test::Find<QLabel>(*form, "StatusPanel0")->text(), "SIM-B");
  form->session().Tick();
  EXPECT_EQ(cores->count(), 5) << "the new device's cores";
  EXPECT_EQ(test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText().count("Press a key"), 0);
  second.ClearWritten();
  // The switch has removed the session, so neither action has anything left to act on.
  debugger.RunItemClick();
  debugger.CloseItemClick();
  EXPECT_EQ(second.Written(), "") << "nothing of the old session reaches the new device";
}

}  // namespace
}  // namespace veltrane
