#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <string>

#include "RecordingBridge.h"
#include "SimBridge.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "process/qt/PSOUnit.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

constexpr int kPageCount = 8;
constexpr int kPsoRow = 8;  // DTGrid's data row of selector 000008, a PSO on every core

template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

void ClickItem(QListWidget* list, int row) {
  const QRect rect = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  QApplication::processEvents();
}

// Every byte that crossed the wire in a run of the tool: first contact, every
// page (and each kind of process tree node) on cores 01 and 02, and the PSO
// viewer on a PSO of each. The golden transcript pins the wire while the code
// behind the windows changes shape.
TEST(WireTranscriptTest, ARunOfTheToolSendsAndReadsTheRecordedBytes) {
  test::TestApp();
  QTemporaryDir dir;
  SimBridge sim;
  test::RecordingBridge wire(sim);
  TargetLink link;
  link.SetBridge(&wire);
  Channel channel(link);

  ToolWindows windows(channel);
  TMainForm form(channel, windows, dir.filePath("Veltrane.ini"));
  TPSOForm* psoForm = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == "PSOForm" && window->isHidden()) psoForm = qobject_cast<TPSOForm*>(window);
  }
  ASSERT_NE(psoForm, nullptr);
  form.findChild<QTimer*>("MainTimer")->stop();
  form.resize(1100, 700);
  form.show();
  // The process view reads as many dump lines as its viewport holds: the
  // viewport holds 32 lines of whatever font this machine gives it.
  auto* processEdit = Child<QTextEdit>(form, "PEdit");
  ASSERT_NE(processEdit, nullptr);
  processEdit->setFixedHeight(32 * processEdit->fontMetrics().height() + 2 * processEdit->frameWidth());
  form.session().link().SetDeviceSerial(kSimSerial);
  for (int tick = 0; tick < 3; ++tick) form.session().Tick();

  auto* cores = Child<QListWidget>(form, "CPUBox");
  auto* pages = Child<QTabWidget>(form, "MainPage");
  auto* tree = Child<QTreeWidget>(form, "PTree");
  auto* descriptors = Child<QTableView>(form, "DTGrid");
  ASSERT_TRUE(cores && pages && tree && descriptors);
  ASSERT_EQ(cores->count(), 5);

  for (int core : {1, 2}) {
    ClickItem(cores, core);
    for (int page = 0; page < kPageCount; ++page) {
      pages->setCurrentIndex(page);
      QApplication::processEvents();
    }
    pages->setCurrentIndex(6);
    QTreeWidgetItem* process = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !process; ++i) {
      if (tree->topLevelItem(i)->childCount() > 3) process = tree->topLevelItem(i);
    }
    ASSERT_NE(process, nullptr);
    tree->setCurrentItem(process);
    for (int child = 0; child < 4; ++child) tree->setCurrentItem(process->child(child));
    QApplication::processEvents();

    pages->setCurrentIndex(3);
    QApplication::processEvents();
    descriptors->selectRow(kPsoRow);
    auto* popup = Child<QMenu>(form, "DTPopup");
    ASSERT_NE(popup, nullptr);
    popup->findChild<QAction*>("ViewasPSO1")->trigger();
    ASSERT_TRUE(test::WaitUntil([&] { return psoForm->isActiveWindow(); }));
    ASSERT_TRUE(test::WaitUntil([&] { return Child<QTabBar>(*psoForm, "PSOTab")->count() == core; }));
    form.activateWindow();
    ASSERT_TRUE(test::WaitUntil([&] { return form.isActiveWindow(); }));
  }
  psoForm->close();
  form.close();

  const QString actualPath = VELTRANE_BUILD_DIR "/wire-transcript.txt";
  QFile actual(actualPath);
  ASSERT_TRUE(actual.open(QIODevice::WriteOnly));
  actual.write(QByteArray::fromStdString(wire.Transcript() + "\n"));
  actual.close();

  QFile golden(VELTRANE_SOURCE_DIR "/tests/data/wire-transcript.txt");
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly))
      << "no golden transcript; the run's is in " << actualPath.toStdString();
  EXPECT_TRUE(golden.readAll().toStdString() == wire.Transcript() + "\n")
      << "the wire differs from tests/data/wire-transcript.txt; compare it with " << actualPath.toStdString();
}

}  // namespace
}  // namespace veltrane
