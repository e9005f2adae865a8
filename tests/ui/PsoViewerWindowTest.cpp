#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <string>
#include <vector>

#include "SimBridge.h"
#include "common/qt/StringGrid.h"
#include "link/HexText.h"
#include "process/PsoLayout.h"
#include "process/qt/PSOUnit.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr uint32_t kSystemPso = 0x08;        // on every core
constexpr uint32_t kMissingSelector = 0x7F;  // no object: its length command fails

std::vector<std::string> Texts(const QListWidget& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

std::vector<std::string> Captions(const QTabBar& bar) {
  std::vector<std::string> captions;
  for (int i = 0; i < bar.count(); ++i) captions.push_back(bar.tabText(i).toStdString());
  return captions;
}

std::vector<std::string> Row(const StringGrid& grid, int row) {
  std::vector<std::string> cells;
  for (int c = 0; c < grid.cells().ColumnCount(); ++c)
    cells.push_back(grid.cells().Cell(row, c).toStdString());
  return cells;
}

// The PSO viewer window over the simulated target, four cores.
class PsoViewerWindowTest : public ::testing::Test {
 protected:
  PsoViewerWindowTest() {
    EXPECT_TRUE(sim.Open(kSimSerial));
    link.UseOpenBridge(sim);
    link.SetCoreList({"Cores", "01", "02", "03", "04"});
    form.SetMessageBox(
        [this](const QString&, const QString& text) { messages.push_back(text.toStdString()); });
  }
  ~PsoViewerWindowTest() override { form.close(); }

  // "View as PSO": the request is handled once the window is active.
  void View(uint32_t key) {
    form.ViewAsPso(key);
    ASSERT_TRUE(test::WaitUntil([&] { return form.isActiveWindow(); }));
  }
  // The target's own copy of a PSO, as the window should show it.
  PsoViewerPage TargetPage(int core, uint32_t selector) {
    auto& objects = sim.Target().Core(core).Objects();
    std::vector<uint8_t> bytes(objects.Length(selector).value_or(0));
    objects.Read(selector, 0, bytes.data(), bytes.size());
    return DecodePsoPage(bytes);
  }
  void ExpectShows(const PsoViewerPage& page) {
    std::vector<std::string> header;
    for (const HeaderItem& item : page.headerItems) header.push_back(item.Text());
    EXPECT_THAT(Texts(*form.HeaderBox()), ElementsAreArray(header));
    EXPECT_THAT(Captions(*form.RegTab()), ElementsAreArray(page.frameTabs));
    ASSERT_EQ(form.RegGrid()->cells().RowCount(), static_cast<int>(page.regRows.size()));
    for (size_t r = 0; r < page.regRows.size(); ++r)
      EXPECT_EQ(Row(*form.RegGrid(), static_cast<int>(r)), page.regRows[r]) << "RegGrid row " << r;
    ASSERT_EQ(form.ExportGrid()->cells().RowCount(), static_cast<int>(page.exportRows.size()));
    for (size_t r = 0; r < page.exportRows.size(); ++r)
      EXPECT_EQ(Row(*form.ExportGrid(), static_cast<int>(r)), page.exportRows[r]) << "ExportGrid row " << r;
    ASSERT_EQ(form.ImportGrid()->cells().RowCount(), static_cast<int>(page.importRows.size()));
    for (size_t r = 0; r < page.importRows.size(); ++r)
      EXPECT_EQ(Row(*form.ImportGrid(), static_cast<int>(r)), page.importRows[r]) << "ImportGrid row " << r;
  }

  QApplication& app = test::TestApp();
  SimBridge sim;
  TargetLink link;
  Channel channel{link};
  TPSOForm form{channel};
  std::vector<std::string> messages;
};

TEST_F(PsoViewerWindowTest, ShowsTheSystemPsoReadFromTheTarget) {
  View(kSystemPso);

  EXPECT_EQ(form.windowTitle(), "PSO View");
  EXPECT_THAT(Captions(*form.PSOTab()), ElementsAre("00000008"));
  EXPECT_THAT(sim.Written(), StartsWith("GL 00000008\r"));
  ASSERT_EQ(form.HeaderBox()->count(), 16);
  EXPECT_EQ(form.HeaderBox()->item(15)->text(), "Context stack pointer: 00000000h");
  EXPECT_THAT(Captions(*form.RegTab()), ElementsAre("Frame 000000h"));
  EXPECT_EQ(form.RegGrid()->cells().RowCount(), 20);  // an X16 frame
  EXPECT_EQ(form.RegGrid()->cells().Cell(0, 2), "CSR: 00F00000h");
  EXPECT_EQ(form.RegGrid()->cells().Cell(1, 0), "SS0:SP0");
  EXPECT_EQ(form.RegGrid()->cells().Cell(4, 3), "R0 AFR0 AR0");
  ExpectShows(TargetPage(1, kSystemPso));
  EXPECT_EQ(Row(*form.SysGrid(), 0), kQueueGridHeadings);

  QStringList pages;
  for (int i = 0; i < form.PSOPage()->count(); ++i) pages << form.PSOPage()->tabText(i);
  EXPECT_EQ(pages,
            (QStringList{"Exported procedures", "Imported procedures", "System queue", "Regular queue"}));

  form.FormResize();
  QApplication::processEvents();
  EXPECT_TRUE(form.grab().save(VELTRANE_BUILD_DIR "/pso-viewer.png"));

  // HeaderBox: four columns a quarter of the list wide, filled top to bottom;
  // RegGrid: four equal columns. Both follow a resize.
  form.resize(1100, 700);
  QApplication::processEvents();
  const QListWidget& box = *form.HeaderBox();
  const int quarter = box.viewport()->width() / 4;
  EXPECT_EQ(box.visualItemRect(box.item(1)), QRect(0, 16, quarter, 16));
  EXPECT_EQ(box.visualItemRect(box.item(15)), QRect(3 * quarter, 48, quarter, 16));
  EXPECT_EQ(form.RegGrid()->columnWidth(3), (form.RegGrid()->width() - 25) / 4);
}

// A PSO on core 02: the caption carries the core; the length command and the
// block reads go behind its route.
TEST_F(PsoViewerWindowTest, PsoOnAnotherCoreIsReadThroughItsRoute) {
  View(0x02000008);

  EXPECT_THAT(Captions(*form.PSOTab()), ElementsAre("02000008"));
  EXPECT_THAT(sim.Written(), StartsWith("@02000CGL 00000008\r@02"));
  EXPECT_THAT(sim.Written(), HasSubstr("RO 000008 00000000 "));
  ExpectShows(TargetPage(2, kSystemPso));
}

// Asking again for a PSO already shown selects its tab and reads nothing;
// picking a tab shows it from the bytes it holds.
TEST_F(PsoViewerWindowTest, SecondRequestReusesItsTab) {
  View(kSystemPso);
  View(0x02000008);
  ASSERT_EQ(form.PSOTab()->currentIndex(), 1);
  sim.ClearWritten();

  View(kSystemPso);
  EXPECT_THAT(Captions(*form.PSOTab()), ElementsAre("00000008", "02000008"));
  EXPECT_EQ(form.PSOTab()->currentIndex(), 0);
  ExpectShows(TargetPage(1, kSystemPso));

  form.PSOTab()->setCurrentIndex(1);
  EXPECT_EQ(form.viewer().currentTab(), 1u);
  ExpectShows(TargetPage(2, kSystemPso));

  // Activated again, the window returns to the tab of the last request.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(test::WaitUntil([&] { return other.isActiveWindow(); }));
  form.activateWindow();
  ASSERT_TRUE(test::WaitUntil([&] { return form.isActiveWindow(); }));
  EXPECT_EQ(form.PSOTab()->currentIndex(), 0);
  ExpectShows(TargetPage(1, kSystemPso));
  EXPECT_EQ(sim.Written(), "");
}

TEST_F(PsoViewerWindowTest, ARequestIsHandledAtOnceWhetherOrNotTheWindowGetsActivated) {
  View(kSystemPso);
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(test::WaitUntil([&] { return other.isActiveWindow(); }));
  // No events run between the request and the check: no activation can
  // have come, as none comes when a window manager refuses one.
  form.ViewAsPso(0x02000008);
  EXPECT_THAT(Captions(*form.PSOTab()), ElementsAre("00000008", "02000008"));
  EXPECT_EQ(form.PSOTab()->currentIndex(), 1);
  ExpectShows(TargetPage(2, kSystemPso));
}

TEST_F(PsoViewerWindowTest, SeventeenthPsoIsNotOpened) {
  std::vector<std::string> captions;
  for (uint32_t core = 1; core <= 4; ++core) {
    for (uint32_t selector = 0x08; selector < 0x0C; ++selector) {
      const uint32_t key = core == 1 ? selector : core << 24 | selector;
      View(key);
      captions.push_back(Hex(key, 8));
    }
  }
  ASSERT_EQ(form.PSOTab()->count(), 16);
  sim.ClearWritten();

  EXPECT_TRUE(messages.empty());

  View(0x24);
  EXPECT_THAT(Captions(*form.PSOTab()), ElementsAreArray(captions));
  EXPECT_EQ(form.PSOTab()->currentIndex(), 15);
  EXPECT_EQ(sim.Written(), "");
  EXPECT_THAT(messages, ElementsAre("The viewer shows at most 16 PSOs: close a tab to view 00000024."));
  form.activateWindow();
  QApplication::processEvents();
  EXPECT_EQ(messages.size(), 1u) << "told once, not again on each activation";

  // Closing a tab on its button makes room: the later tabs move down.
  auto* close = qobject_cast<QAbstractButton*>(form.PSOTab()->tabButton(3, QTabBar::RightSide));
  ASSERT_NE(close, nullptr) << "each tab has a close button";
  close->click();
  captions.erase(captions.begin() + 3);
  EXPECT_THAT(Captions(*form.PSOTab()), ElementsAreArray(captions));
  EXPECT_EQ(form.viewer().tabs().size(), 15u);
  EXPECT_EQ(Captions(*form.PSOTab())[static_cast<size_t>(form.PSOTab()->currentIndex())], captions.back())
      << "the tab shown stays shown";
  ExpectShows(TargetPage(4, 0x0B));
  View(0x24);
  EXPECT_EQ(form.PSOTab()->count(), 16);
  EXPECT_EQ(form.PSOTab()->tabText(15).toStdString(), "00000024");
}

// A selector with no object: the tab is added but holds no bytes, and shows
// the empty page instead of the PSO shown before it.
TEST_F(PsoViewerWindowTest, TabWithoutBytesShowsTheEmptyPage) {
  ASSERT_FALSE(sim.Target().Core(1).Objects().Length(kMissingSelector));
  View(kSystemPso);
  View(kMissingSelector);

  EXPECT_THAT(Captions(*form.PSOTab()), ElementsAre("00000008", "0000007F"));
  EXPECT_EQ(form.PSOTab()->currentIndex(), 1);
  EXPECT_FALSE(form.viewer().tabs()[1].bytes);
  EXPECT_EQ(form.HeaderBox()->count(), 0);
  EXPECT_EQ(form.RegTab()->count(), 0);
  ExpectShows(EmptyPsoPage());
  EXPECT_EQ(Row(*form.ExportGrid(), 1), TextRow(3));
}

// "Refresh" re-reads the current tab: a change on the target shows up.
TEST_F(PsoViewerWindowTest, RefreshShowsTheTargetsChange) {
  View(kSystemPso);
  ASSERT_TRUE(form.actions().contains(form.RefreshItem()));
  EXPECT_EQ(form.RefreshItem()->text(), "Refresh");
  const uint8_t objects[4] = {0x39, 0x30, 0, 0};  // 12345
  ASSERT_EQ(sim.Target().Core(1).Objects().Write(kSystemPso, 8, objects, sizeof objects),
            sim::AccessStatus::kOk);
  EXPECT_NE(form.HeaderBox()->item(2)->text(), "Available objects: 12345");

  form.RefreshItem()->trigger();
  EXPECT_EQ(form.HeaderBox()->item(2)->text(), "Available objects: 12345");
  ExpectShows(TargetPage(1, kSystemPso));
}

// Closing drops every tab; the request stays, so showing the window again
// opens its PSO anew.
TEST_F(PsoViewerWindowTest, CloseDropsTheTabsButKeepsTheRequest) {
  View(kSystemPso);
  View(0x02000008);
  form.close();
  EXPECT_EQ(form.PSOTab()->count(), 0);
  EXPECT_TRUE(form.viewer().tabs().empty());
  ExpectShows(EmptyPsoPage());

  form.show();
  form.activateWindow();
  ASSERT_TRUE(test::WaitUntil([&] { return form.isActiveWindow(); }));
  EXPECT_THAT(Captions(*form.PSOTab()), ElementsAre("02000008"));
  ExpectShows(TargetPage(2, kSystemPso));
}

}  // namespace
}  // namespace veltrane
