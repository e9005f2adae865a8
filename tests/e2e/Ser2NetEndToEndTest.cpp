// The tool reaching veltrane-target through a real ser2net, as it reaches a
// board on a rack server: the main window over the bridge chain, the device
// typed as tcp://HOST:PORT.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <thread>

#include "Replies.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "app/qt/Uart.h"
#include "common/qt/StringGrid.h"
#include "e2e/Ser2NetProcess.h"
#include "e2e/TargetProcess.h"
#include "pages/MainPageIndex.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

constexpr uint32_t kWriteBufferSelector = 0x12;  // 512 bytes, read-write, on the first core

class Ser2NetEndToEnd : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  void SetUp() override {
    if (!test::Ser2NetProcess::Installed())
      GTEST_SKIP() << "ser2net is not installed (scripts/setup installs it)";
    ASSERT_FALSE(target.path().empty()) << "veltrane-target did not start";
    ser2net = std::make_unique<test::Ser2NetProcess>(target.path());
    ASSERT_FALSE(ser2net->device().empty()) << "ser2net did not start: " << ser2net->output().toStdString();
  }

  int CoreCount() const { return test::Find<QListWidget>(*form, "CPUBox")->count(); }
  bool Connected() const { return test::Find<ConsoleEdit>(*form, "MainEdit")->isEnabled(); }
  bool Answering() const { return test::Find<QTabWidget>(*form, "MainPage")->isEnabled(); }
  QTimer* MainTimer() const { return test::Find<QTimer>(*form, "MainTimer"); }

  // Each form writes, the other reads back.
  void MoveObjectBothWays(uint8_t seed) {
    for (const bool writeBinary : {false, true}) {
      const std::vector<uint8_t> data = test::Pattern(400, static_cast<uint8_t>(seed + writeBinary));
      link.SetBinaryMode(writeBinary);
      const LinkStatus written =
          channel.WriteObject(Route::Attached(), kWriteBufferSelector, 100, 400, data.data());
      ASSERT_TRUE(written) << written.error().Describe();
      std::vector<uint8_t> back(400);
      link.SetBinaryMode(!writeBinary);
      ASSERT_TRUE(channel.ReadObject(Route::Attached(), kWriteBufferSelector, 100, 400, back.data()));
      EXPECT_EQ(back, data) << "written " << (writeBinary ? "binary" : "text");
    }
  }

  test::TargetProcess target{{"--paced"}};
  std::unique_ptr<test::Ser2NetProcess> ser2net;
};

TEST_F(Ser2NetEndToEnd, WorksThroughSer2NetReportsItsLossMidTransferAndRecoversWhenItReturns) {
  // Typed in the USB device dialog, as a user names a port on another machine.
  QTimer::singleShot(0, [&] {
    auto* dialog = test::Find<TUartForm>(*form, "TUartForm");
    dialog->USBBox()->setEditText(QString::fromStdString(ser2net->device()));
    QTest::mouseClick(dialog->OKBtn(), Qt::LeftButton);
    if (dialog->isVisible()) dialog->reject();
  });
  test::Find<QAction>(*form, "USBItem")->trigger();
  EXPECT_EQ(form->session().link().deviceSerial(), ser2net->device());
  ASSERT_TRUE(test::WaitUntil([&] { return CoreCount() == 5; }, 10000)) << "the core list through ser2net";
  EXPECT_EQ(chain.current(), &tcp);

  // A page refreshed through the network.
  MainTimer()->stop();
  test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(kDescriptorPage);
  form->RefreshVisiblePage();
  const auto* descriptors = test::Find<StringGrid>(*form, "DTGrid");
  EXPECT_GT(descriptors->RowCount(), 100) << "the simulated core's descriptor table";
  MoveObjectBothWays(3);

  // ser2net ends while a long reply is on its way: 32768 bytes as text take
  // over a second at the wire's pace.
  link.SetBinaryMode(false);
  std::thread pull([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ser2net->KillFromAnyThread();
  });
  std::vector<uint8_t> block(kMaxBlockSize);
  const auto started = std::chrono::steady_clock::now();
  const LinkResult<size_t> read =
      channel.ReadPhysical(Route::Attached(), 0x00100000, kMaxBlockSize, block.data());
  pull.join();
  ser2net->Stop();
  ASSERT_FALSE(read) << "a transfer cut short is a failure, never success; it took "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count()
                     << " ms";
  EXPECT_NE(read.error().Describe(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
      << "the closed connection ends the read at once";

  // The next tick finds the connection gone: the same reset as an unplug.
  MainTimer()->start();
  ASSERT_TRUE(test::WaitUntil([&] { return !Connected(); }, 3000));
  EXPECT_FALSE(Answering());
  EXPECT_EQ(CoreCount(), 0);
  EXPECT_FALSE(tcp.isOpen());

  // ser2net back: the timer reconnects and, as on every open, wakes the
  // target itself.
  ASSERT_TRUE(ser2net->Start());
  ASSERT_TRUE(test::WaitUntil([&] { return CoreCount() == 5; }, 10000));
  MainTimer()->stop();
  MoveObjectBothWays(7);
}

}  // namespace
}  // namespace veltrane
