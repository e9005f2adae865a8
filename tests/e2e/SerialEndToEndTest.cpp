// The application's link as it runs: the main window over the bridge chain,
// with veltrane-target opened through the real serial backend by its pty path.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "Replies.h"
#include "SimBridge.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "app/qt/Uart.h"
#include "e2e/TargetProcess.h"
#include "link/BridgeChain.h"
#include "link/qt/SerialBridge.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

constexpr uint32_t kWriteBufferSelector = 0x12;  // 512 bytes, read-write, on the first core

class SerialEndToEnd : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  void SetUp() override {
    ASSERT_FALSE(target.path().empty()) << "veltrane-target did not start";
    test::Find<QTimer>(*form, "MainTimer")->start();
    form->session().link().SetDeviceSerial(target.path());
  }

  QStringList Cores() const {
    const auto* box = test::Find<QListWidget>(*form, "CPUBox");
    QStringList cores;
    for (int i = 0; i < box->count(); ++i) cores << box->item(i)->text();
    return cores;
  }

  test::TargetProcess target;
};

TEST_F(SerialEndToEnd, OpensListsCoresMovesObjectsAndNoticesTheUnplug) {
  // The main timer opens the pty, wakes the monitor and fetches the core list.
  ASSERT_TRUE(test::WaitUntil([&] { return test::Find<QListWidget>(*form, "CPUBox")->count() == 5; }));
  EXPECT_EQ(chain.current(), &serial);
  EXPECT_EQ(Cores(), (QStringList{"Cores", "01", "02", "03", "04"}));
  EXPECT_TRUE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled());
  EXPECT_FALSE(test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText().isEmpty())
      << "the monitor's greeting";

  test::Find<QTimer>(*form, "MainTimer")->stop();
  const auto status = channel.GetStatus(Route::ToCore("02"));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("Core 02"), std::string::npos) << *status;

  // Each form writes, the other reads back.
  struct Transfer {
    bool writeBinary;
    uint8_t seed;
    uint32_t offset;
    uint16_t count;
  };
  for (const Transfer t : {Transfer{false, 1, 0, 300}, Transfer{true, 9, 100, 400}}) {
    const std::vector<uint8_t> data = test::Pattern(t.count, t.seed);
    link.SetBinaryMode(t.writeBinary);
    const LinkStatus written =
        channel.WriteObject(Route::Attached(), kWriteBufferSelector, t.offset, t.count, data.data());
    ASSERT_TRUE(written) << written.error().Describe();
    EXPECT_EQ(TransferErrorCode(written), 0);
    std::vector<uint8_t> back(t.count);
    link.SetBinaryMode(!t.writeBinary);
    ASSERT_TRUE(channel.ReadObject(Route::Attached(), kWriteBufferSelector, t.offset, t.count, back.data()));
    EXPECT_EQ(back, data) << "written " << (t.writeBinary ? "binary" : "text");
  }
  EXPECT_EQ(channel.GetObjectLength(Route::Attached(), kWriteBufferSelector), 512u);

  // Unplugged: the next tick finds the modem status call failing.
  test::Find<QTimer>(*form, "MainTimer")->start();
  target.Kill();
  ASSERT_TRUE(
      test::WaitUntil([&] { return !test::Find<ConsoleEdit>(*form, "MainEdit")->isEnabled(); }, 3000));
  EXPECT_FALSE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled());
  EXPECT_TRUE(Cores().isEmpty());
  EXPECT_FALSE(serial.isOpen());
  // Its number may go to another program's terminal: the tool says it is
  // gone and waits for the user's choice.
  EXPECT_TRUE(test::Find<ConsoleEdit>(*form, "MainEdit")
                  ->toPlainText()
                  .contains(QString::fromStdString(PseudoTerminalGoneLine(target.path()))));
  EXPECT_TRUE(form->session().waitingForChoice());
}

TEST_F(SerialEndToEnd, TypedPathThroughTheDialogOpensThePort) {
  form->session().link().SetDeviceSerial({});
  QTimer::singleShot(0, [&] {
    test::Find<TUartForm>(*form, "TUartForm")->USBBox()->setEditText(QString::fromStdString(target.path()));
    QTest::mouseClick(test::Find<TUartForm>(*form, "TUartForm")->OKBtn(), Qt::LeftButton);
    if (test::Find<TUartForm>(*form, "TUartForm")->isVisible())
      test::Find<TUartForm>(*form, "TUartForm")->reject();
  });
  test::Find<QAction>(*form, "USBItem")->trigger();
  ASSERT_TRUE(test::WaitUntil([&] { return test::Find<QTabWidget>(*form, "MainPage")->isEnabled(); }));
  EXPECT_EQ(chain.current(), &serial);
}

}  // namespace
}  // namespace veltrane
