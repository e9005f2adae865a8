// Snapshots in the main window: saved from the simulated target with the
// progress window, cancelled, opened from the File menu, and read back.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "app/qt/ConsoleEdit.h"
#include "common/qt/StringGrid.h"
#include "debug/DescriptionFixture.h"
#include "debug/Disassembler.h"
#include "pages/MainPageIndex.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

class SnapshotWindowTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  SnapshotWindowTest() {
    form->SetSaveDialog([this](const QString&, const QString&) { return std::optional<QString>(path); });
    form->SetOpenFileBox([this](const QString&) { return path; });
  }

  // The descriptor table as the window shows it, every cell.
  QStringList DescriptorCells() {
    test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(kRegistersPage);
    test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(kDescriptorPage);
    QApplication::processEvents();
    const auto* grid = test::Find<StringGrid>(*form, "DTGrid");
    QStringList cells;
    for (int row = 0; row < grid->RowCount(); ++row) {
      for (int column = 0; column < grid->model()->columnCount(); ++column) cells << grid->Cell(row, column);
    }
    return cells;
  }
  QString Console() { return test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText(); }
  QByteArray FileBytes() {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  static void WriteFile(const QString& name, const std::string& text) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }

  const std::vector<uint8_t> kMov = {0x21, 0x10};
  QString path = dir.filePath("board.vsnap");
};

// The user saves with binary transfers and 1024-byte blocks, then goes back
// to text and 256: the snapshot still opens in the form it was taken with,
// and the user's settings are what the link uses again after it.
TEST_F(SnapshotWindowTest, SavedCancelledOpenedAndReadBackAsTheLiveTargetShowedIt) {
  ConnectToSim();
  for (int core = 1; core <= 4; ++core) {
    auto& target = sim.Target().Core(core);
    for (const auto& p : target.LiveProcesses()) target.StopProcess(p.imageSelector);
  }
  test::Find<QAction>(*form, "BinaryItem")->trigger();
  form->session().SetBlockSize(1024);
  // The description in use when it is saved is the one its code lists with.
  const QString isa = dir.filePath("mode0.isa");
  WriteFile(isa, test::kExampleDescription);
  form->settings().instructionSets = {QFile::encodeName(isa).toStdString()};
  const QStringList live = DescriptorCells();
  ASSERT_GT(live.size(), 40);

  // Cancel, clicked while the save runs, leaves the earlier file as it was.
  {
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("the earlier snapshot");
  }
  QTimer::singleShot(0, [this] {
    QTest::mouseClick(test::Find<QPushButton>(*test::Find<QWidget>(*form, "SnapshotProgForm"), "CancelBtn"),
                      Qt::LeftButton);
  });
  ASSERT_TRUE(test::ClickMenuItem(*form, "SaveSnapshotItem"));
  EXPECT_TRUE(Console().contains("Snapshot not saved: cancelled")) << Console().toStdString();
  EXPECT_EQ(FileBytes(), "the earlier snapshot");
  EXPECT_FALSE(QFile::exists(path + ".part"));

  ASSERT_TRUE(test::ClickMenuItem(*form, "SaveSnapshotItem"));
  EXPECT_TRUE(Console().contains("Snapshot saved: " + path + ", ")) << Console().toStdString();
  EXPECT_FALSE(test::Find<QWidget>(*form, "SnapshotProgForm")->isVisible());
  EXPECT_NE(FileBytes(), "the earlier snapshot");

  std::string renamed = test::kExampleDescription;
  renamed.replace(renamed.find("MOV RD,RS"), 3, "COPY");
  WriteFile(isa, renamed);
  // The target goes on after the save: the snapshot shows it as it was.
  ASSERT_TRUE(sim.Target().Core(1).CreateObject(600, 0, 0x0101));
  const QStringList after = DescriptorCells();
  ASSERT_NE(after.join('|').toStdString(), live.join('|').toStdString());

  test::Find<QAction>(*form, "BinaryItem")->trigger();
  form->session().SetBlockSize(256);
  ASSERT_TRUE(test::ClickMenuItem(*form, "OpenSnapshotItem"));
  form->session().Tick();
  form->session().Tick();
  ASSERT_TRUE(link.deviceOpen());
  EXPECT_TRUE(link.binaryMode()) << "asked as it was taken";
  EXPECT_EQ(link.blockSize(), 1024);
  EXPECT_FALSE(test::Find<QAction>(*form, "BinaryItem")->isChecked()) << "the user's setting stays";
  EXPECT_EQ(form->session().blockSize(), 256);
  const QString caption = test::Find<QLabel>(*form, "StatusPanel0")->text();
  EXPECT_TRUE(caption.startsWith("Snapshot " + path + ", taken ")) << caption.toStdString();
  EXPECT_TRUE(caption.endsWith(" on " + QString(kSimSerial))) << caption.toStdString();
  EXPECT_TRUE(form->windowTitle().contains(caption)) << form->windowTitle().toStdString();
  EXPECT_FALSE(test::ClickMenuItem(*form, "SaveSnapshotItem")) << "no snapshot of a snapshot";
  EXPECT_EQ(Disassemble(form->instructionSetCache(), kMov, 0)->text, "MOV  R0,2") << "the snapshot's text";
  EXPECT_TRUE(test::Find<QTabWidget>(*form, "MainPage")->isEnabled()) << "the pages read the snapshot";
  EXPECT_EQ(DescriptorCells().join('|').toStdString(), live.join('|').toStdString());

  form->session().ChooseDevice(std::string(kSimSerial));
  EXPECT_FALSE(link.binaryMode());
  EXPECT_EQ(link.blockSize(), 256);
  EXPECT_EQ(form->windowTitle(), "Veltrane");
  EXPECT_EQ(Disassemble(form->instructionSetCache(), kMov, 0)->text, "COPY  R0,2")
      << "the machine's own file";
}

}  // namespace
}  // namespace veltrane
