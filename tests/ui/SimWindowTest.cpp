#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "SimBridge.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "app/qt/Uart.h"
#include "link/BridgeChain.h"
#include "link/qt/SerialBridge.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

// The main window over the simulated target behind the same bridge chain the
// application uses.
class SimWindowTest : public ::testing::Test {
 protected:
  SimWindowTest() {
    test::TestApp();
    link.SetBridge(&chain);
    form = std::make_unique<TMainForm>(channel, dir.filePath("Veltrane.ini"));
    form->MainTimer()->stop();
  }

  void Connect() {
    form->session().link().SetDeviceSerial(kSimSerial);
    form->session().Tick();
    form->session().Tick();
  }

  QTemporaryDir dir;
  SimBridge sim;
  SerialBridge serial;
  BridgeChain chain{{&sim, &serial}};
  TargetLink link;
  Channel channel{link};
  std::unique_ptr<TMainForm> form;
};

TEST_F(SimWindowTest, TypedCommandShowsItsEchoAndTheAnswer) {
  Connect();
  ASSERT_TRUE(form->MainPage()->isEnabled());
  QStringList cores;
  for (int i = 0; i < form->CPUBox()->count(); ++i) cores << form->CPUBox()->item(i)->text();
  EXPECT_EQ(cores, (QStringList{"Cores", "01", "02", "03", "04"}));

  form->MainEdit()->setFocus();
  QTest::keyClicks(form->MainEdit(), "GS 0");
  QTest::keyClick(form->MainEdit(), Qt::Key_Return);
  form->session().Tick();
  const QString text = form->MainEdit()->toPlainText();
  const qsizetype echo = text.indexOf("GS 0\n");
  ASSERT_GE(echo, 0) << text.toStdString();
  EXPECT_TRUE(text.mid(echo).contains("Core 01 of 4")) << text.toStdString();

  form->resize(900, 600);
  form->show();
  QApplication::processEvents();
  EXPECT_TRUE(form->grab().save(VELTRANE_BUILD_DIR "/veltrane-main.png"));
}

TEST_F(SimWindowTest, UsbDeviceDialogListsTheSimulatedTargetFirst) {
  Connect();
  QStringList listed;
  QTimer::singleShot(0, [&] {
    QComboBox* box = form->UartForm()->USBBox();
    for (int i = 0; i < box->count(); ++i) listed << box->itemText(i);
    QTest::mouseClick(form->UartForm()->CancelBtn(), Qt::LeftButton);
  });
  form->MenuItem("USBItem")->trigger();
  ASSERT_FALSE(listed.isEmpty());
  EXPECT_EQ(listed.front(), kSimSerial);
  EXPECT_EQ(listed.count(kSimSerial), 1);
}

TEST_F(SimWindowTest, ReconnectsAfterTheDialogWithoutAnotherCr) {
  Connect();
  QTimer::singleShot(0, [&] {
    // Picking the entry again enables OK, which the dialog disables on showing.
    form->UartForm()->USBBox()->setEditText(kSimSerial);
    QTest::mouseClick(form->UartForm()->OKBtn(), Qt::LeftButton);
    if (form->UartForm()->isVisible()) form->UartForm()->reject();
  });
  form->MenuItem("USBItem")->trigger();
  form->MainTimer()->stop();
  EXPECT_FALSE(sim.IsOpen());
  sim.ClearWritten();
  form->session().Tick();
  EXPECT_TRUE(sim.IsOpen());
  EXPECT_EQ(sim.Written(), "") << "only the first contact of a run sends CR";
  EXPECT_FALSE(form->MainPage()->isEnabled());
}

}  // namespace
}  // namespace veltrane
