#include <gtest/gtest.h>

#include <QAction>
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
#include "app/qt/ToolWindows.h"
#include "app/qt/Uart.h"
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
  QTimer::singleShot(0, [&] {
    QComboBox* box = test::Find<TUartForm>(*form, "TUartForm")->USBBox();
    for (int i = 0; i < box->count(); ++i) {
      listed << box->itemText(i);
      described << box->itemData(i, TUartForm::kDescriptionRole).toString();
    }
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

TEST_F(SimWindowTest, ReconnectsAfterTheDialogWithoutAnotherCr) {
  Connect();
  QTimer::singleShot(0, [&] {
    // Picking the entry again enables OK, which the dialog disables on showing.
    test::Find<TUartForm>(*form, "TUartForm")->USBBox()->setEditText(kSimSerial);
    QTest::mouseClick(test::Find<TUartForm>(*form, "TUartForm")->OKBtn(), Qt::LeftButton);
    if (test::Find<TUartForm>(*form, "TUartForm")->isVisible())
      test::Find<TUartForm>(*form, "TUartForm")->reject();
  });
  test::Find<QAction>(*form, "USBItem")->trigger();
  test::Find<QTimer>(*form, "MainTimer")->stop();
  EXPECT_FALSE(sim.IsOpen());
  sim.ClearWritten();
  form->session().Tick();
  EXPECT_TRUE(sim.IsOpen());
  EXPECT_EQ(sim.Written(), "") << "only the first contact of a run sends CR";
  EXPECT_FALSE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled());
}

}  // namespace
}  // namespace veltrane
