/*
 * Exercises the performance monitor window: its grid of settings and results, the graphs, the
 * sampling timer, the saved files and the stored choices. Most tests open it over a simulated
 * target, move the target's clock and call the timer's handler by hand, so the number of samples
 * is under their control. Edits are followed from a grid cell to the target's register, and
 * samples from the history to the picture. Other tests wrap the bridge or use a bare graph, to
 * check that a page refresh holds sampling and that XORed traces erase and repaint exactly.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>

#include "SimBridge.h"
#include "TargetLayout.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "common/qt/StringGrid.h"
#include "pmon/qt/PMon.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

// Goes through the application's top-level windows, hidden ones included, because the monitor
// exists before it is first shown. The result is null when there is none.
TPMonForm* MonitorWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* form = qobject_cast<TPMonForm*>(window)) return form;
  }
  return nullptr;
}

// The colour a pen leaves when it is XORed, channel by channel, onto what lies under it. Over the
// background (96, 96, 96) the pen (64, 63, 191) of the minimum trace gives (32, 95, 223), and a
// second XOR gives (96, 96, 96) back.
QRgb Xor(Rgb pen, Rgb under) { return qRgb(pen.r ^ under.r, pen.g ^ under.g, pen.b ^ under.b); }

// The tool over the simulated target with its four cores, the monitor shown
// from the main menu.
class PMonWindowTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  PMonWindowTest() {
    form->show();
    ConnectToSim();
    pmon = MonitorWindow();
    pmon->SetSaveDialog([this](const QString&, const QString&) { return saveAs; });
    pmon->SetErrorBox([this](const QString& text) { errors << text; });
  }
  // Must run before Cell, Select, Type or Tick, which use the grid and the timer looked up here.
  // It is separate from the constructor because gtest's fatal assertions need a function that
  // returns void.
  void Open() {
    ASSERT_TRUE(test::ClickMenuItem(*form, "PMonItem"));
    ASSERT_TRUE(pmon->isVisible());
    grid = test::Find<StringGrid>(*pmon, "PMonGrid");
    timer = test::Find<QTimer>(*pmon, "PMonTimer");
  }
  // One sampling tick, the target's clock moved on by the sampling period.
  void Tick() {
    // The clock moves first, so the handler finds the counters a full period further on.
    sim.Manual()->AdvanceMs(timer->interval());
    pmon->PMonTimerTimer();
  }
  QString Cell(int row) const { return grid->Cell(row, 1); }
  void Select(int row) { grid->setCurrentIndex(grid->model()->index(row, 1)); }
  // Writes through the model, as an editor does when it hands over its text, so the form sees a
  // commit without an editor widget.
  void Type(int row, const QString& text) {
    Select(row);
    grid->model()->setData(grid->model()->index(row, 1), text, Qt::EditRole);
  }
  // Takes the core's number, 2 for "02", whereas History() counts the cores from 0.
  uint32_t Register(int core, uint32_t offset) {
    return static_cast<uint32_t>(sim.Target().Core(core).Reg(offset, 4));
  }

  TPMonForm* pmon = nullptr;
  StringGrid* grid = nullptr;
  QTimer* timer = nullptr;
  QString saveAs;
  QStringList errors;
};

TEST_F(PMonWindowTest, OpensFromTheMenuWithAGraphPerCoreSamplesAndPausesOnADoubleClick) {
  ASSERT_NE(pmon, nullptr);
  EXPECT_FALSE(pmon->isVisible()) << "created hidden with the other windows";
  Open();
  EXPECT_EQ(pmon->windowTitle(), "Performance monitor");
  // Two rows belong to the window and nine to each core, so the block of core k, counted from 0,
  // starts at row 2 + 9 * k: "02" stands in row 11. In the first block row 3 is the accumulation
  // time, and rows 8 to 10 are maximum, average and minimum.
  EXPECT_EQ(grid->RowCount(), 2 + 9 * 4);
  EXPECT_EQ(Cell(1), "0.4s");
  EXPECT_EQ(Cell(2 + 9), "02");
  EXPECT_EQ(grid->Cell(3, 0), QString::fromUtf8("Accumulation time, \xC2\xB5s"));
  EXPECT_EQ(Cell(3), "100");
  EXPECT_EQ(Cell(8), "0");
  // The register counts in units of 10 ns, so 100 microseconds are written as 10000.
  EXPECT_EQ(Register(3, sim::sysreg::kPmControl), 10000u) << "parameters written on show";
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 400);

  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(pmon->monitor().History(3).count, 3);
  EXPECT_NE(Cell(2 + 9 * 3 + 7), "0") << "the average of core 04";
  for (int i = 0; i < 60; ++i) Tick();
  EXPECT_TRUE(pmon->grab().save(VELTRANE_BUILD_DIR "/performance-monitor.png"));

  auto* graph = test::Find<PMonGraph>(*pmon, "Graph0");
  QTest::mouseDClick(graph, Qt::LeftButton);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(pmon->windowTitle(), "Performance monitor /stopped/");
  QTest::mouseDClick(graph, Qt::LeftButton);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(pmon->windowTitle(), "Performance monitor");
}

TEST_F(PMonWindowTest, GridEditsReachTheTargetAsSoonAsTheyAreCommitted) {
  Open();
  // The ticks below are the test's own: a real tick during processEvents on
  // a slow machine would add a sample after the reset.
  timer->stop();
  for (int i = 0; i < 2; ++i) Tick();
  const int core2 = 9;  // rows of core 02 start at 2 + 9
  // Typed into the cell's editor and committed with Enter: the target
  // counts with the new time before the next sample is scaled by it.
  const QModelIndex accumulation = grid->model()->index(3 + core2, 1);
  grid->setCurrentIndex(accumulation);
  grid->edit(accumulation);
  // The view creates the editor as a child of its viewport, so it can be found there by type.
  auto* editor = grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("250");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the view commits a Return through its queue
  EXPECT_EQ(Register(2, sim::sysreg::kPmControl), 25000u) << "written on Enter, not on the next cell";
  EXPECT_EQ(Cell(3 + core2), "250");
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(pmon->monitor().History(k).count, 0) << "every graph starts afresh";

  // 1310.72 microseconds would be 131072 units, which is 2 to the power of 17, and is refused like
  // the texts that are no number. With the selector "xyz" that makes three errors. The 0.004
  // further down comes to 0.4 units and rounds to 0.
  for (const char* bad : {"abc", "1310.72"}) Type(3 + core2, bad);
  Type(6 + core2, "xyz");
  EXPECT_EQ(errors.size(), 3) << errors.join(" | ").toStdString();
  EXPECT_EQ(Register(2, sim::sysreg::kPmControl), 25000u) << "refused texts change nothing";
  Type(3 + core2, "0.004");
  EXPECT_EQ(Cell(3 + core2), "250") << "a time that rounds to 0 is ignored";

  // Selectors are typed in hexadecimal, so 23 is written as 0x23, and the cell shows it padded to
  // six digits.
  Type(6 + core2, "23");
  Type(7 + core2, "21");
  EXPECT_EQ(Register(2, sim::sysreg::kPmProcessSelector), 0x23u);
  EXPECT_EQ(Register(2, sim::sysreg::kPmCodeSelector), 0x21u);
  EXPECT_EQ(Cell(6 + core2), "000023");

  emit grid->doubleClicked(grid->model()->index(4 + core2, 1));
  EXPECT_EQ(Cell(4 + core2), "Yes");
  Select(5 + core2);
  auto* comb = test::Find<QComboBox>(*pmon, "Comb");
  ASSERT_TRUE(comb->isVisible());
  EXPECT_EQ(comb->count(), 6);
  EXPECT_EQ(comb->currentText(), "Ever");
  // The argument is the index of the chosen entry. Together with the "Yes" above it turns the top
  // hexadecimal digit into 0xB, while the accumulation time of 25000 stays in the low bits.
  pmon->CombExit(3);
  EXPECT_EQ(Register(2, sim::sysreg::kPmControl), 0xB0000000u | 25000u);
  EXPECT_EQ(Cell(5 + core2), "Interrupt");

  Select(1);
  ASSERT_TRUE(comb->isVisible());
  EXPECT_EQ(comb->count(), 10);
  pmon->CombExit(4);
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_EQ(Cell(1), "1.0s") << "the chosen text until the next layout";
  pmon->FormResize();
  EXPECT_EQ(Cell(1), "1s");

  emit grid->doubleClicked(grid->model()->index(0, 1));
  EXPECT_EQ(Cell(0), "Yes");
  EXPECT_TRUE(pmon->windowFlags() & Qt::WindowStaysOnTopHint);

  // Closing keeps the choices in the settings file for the next start.
  pmon->close();
  IniFile ini(dir.filePath("Veltrane.ini").toStdString());
  ini.Load();
  // Entries count from 0, so entry 1 is core 02. Its time is stored in register units, 25000 and
  // not 250.
  const PMonSettings saved = ReadPMonSettings(ini);
  EXPECT_EQ(saved.entries[1].accumulation, 25000);
  EXPECT_EQ(saved.entries[1].stateMask, 3u);
  EXPECT_EQ(saved.refresh, 4);
  EXPECT_TRUE(saved.stayOnTop);
}

TEST_F(PMonWindowTest, SavesEachGraphAsABitmapNamedByCoreNumberAndTheDataAsOneCsv) {
  form->session().link().SetCoreList({"Cores", "01", "0A"});
  Open();
  for (int i = 0; i < 8; ++i) Tick();
  saveAs = dir.filePath("g.bmp");
  test::Find<QAction>(*pmon, "Savetofile1")->trigger();
  EXPECT_TRUE(QFile::exists(dir.filePath("g.bmp1")));
  EXPECT_TRUE(QFile::exists(dir.filePath("g.bmp10"))) << "core 0A is core number 10";

  QImage saved;
  ASSERT_TRUE(saved.load(dir.filePath("g.bmp1"), "BMP"));
  ASSERT_EQ(saved.size(), QSize(1280, 420));
  EXPECT_EQ(saved.pixel(640, 0), qRgb(255, 255, 255));
  EXPECT_EQ(saved.pixel(640, 418), qRgb(255, 255, 255));
  // One unit of performance is 100 pixels high: row 310 is the line of 1 and 210 that of 2, so 110
  // is the line of 3. Row 60 lies between two lines and shows the plain background.
  EXPECT_EQ(saved.pixel(640, 110), qRgb(128, 128, 128));
  EXPECT_EQ(saved.pixel(640, 60), qRgb(96, 96, 96));
  // Core 01 ran at less than one instruction per 10 ns: its traces lie below
  // the band line of 1, in the colours the pens give on the background.
  int counted[3] = {};
  for (int y = 311; y < 410; ++y) {
    for (int x = 0; x < 1280; ++x) {
      // A match adds 1. Where traces cross, the XOR of two pens gives another colour that is not
      // counted, so the checks below ask for a minimum and not for an exact number.
      for (int t = 0; t < 3; ++t) counted[t] += saved.pixel(x, y) == Xor(kTracePens[t], kGraphBackground);
    }
  }
  EXPECT_GT(counted[0], 10) << "maximum (223, 31, 63)";
  EXPECT_GT(counted[1], 10) << "average (31, 223, 63)";
  EXPECT_GT(counted[2], 10) << "minimum (32, 95, 223)";
  // The picture is converted first because QImages of different formats do not compare equal.
  EXPECT_EQ(saved, test::Find<PMonGraph>(*pmon, "Graph0")->picture().convertToFormat(saved.format()));

  saveAs = dir.filePath("h.csv");
  test::Find<QAction>(*pmon, "Savedata1")->trigger();
  EXPECT_FALSE(QFile::exists(dir.filePath("h.csv1"))) << "one file, named as chosen";
  QFile csv(dir.filePath("h.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromLatin1(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
  // The simulated target has no core 0A: its samples all failed.
  ASSERT_EQ(lines.size(), 1 + 8) << "a line per sample and core";
  EXPECT_EQ(lines.front(), "Core,Sample,Seconds,Max. performance,Average performance,Min. performance");
  const QStringList last = lines.back().split(',');
  ASSERT_EQ(last.size(), 6);
  // Samples are numbered from 0, so the last of the eight is 7.
  EXPECT_EQ(last.mid(0, 2), (QStringList{"01", "7"}));
  EXPECT_EQ(last.mid(3), (QStringList{Cell(8), Cell(9), Cell(10)})) << "the values the grid shows";
}

TEST_F(PMonWindowTest, NothingTypedBeforeAClosingWaitsForTheNextOpening) {
  Open();
  const int core4 = 9 * 3;
  Type(6 + core4, "77");
  EXPECT_EQ(Register(4, sim::sysreg::kPmProcessSelector), 0x77u);
  pmon->close();
  QApplication::processEvents();

  Open();
  // Cleared after the opening, which writes the parameters itself. An edit held over from the
  // earlier opening would come out when the selection moves.
  sim.ClearWritten();
  Select(2);
  EXPECT_EQ(sim.Written(), "") << "no edit of the last opening is written now";
  pmon->close();

  // Fewer cores than before: nothing refers to the cores that are gone.
  form->session().link().SetCoreList({"Cores", "01"});
  sim.ClearWritten();
  Open();
  Select(2);
  Select(4);
  EXPECT_EQ(grid->RowCount(), 2 + 9);
  const std::string written = sim.Written();
  // Equal results of find and rfind mean that there is no second match, so moving through the
  // cells has not written the parameters again.
  EXPECT_EQ(written.find(" 000003 00000070 12"), written.rfind(" 000003 00000070 12"))
      << "only the opening's one write: " << written;
  EXPECT_EQ(written.find("@"), std::string::npos) << written;
}

TEST_F(PMonWindowTest, ACommaIsADecimalSeparatorOnlyWhereTheLocaleSaysSo) {
  Open();
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The default locale changes while the window is open, so it has to be consulted when a text is
  // committed. 12.5 microseconds are 1250 units; under the C locale "1,000" must be read neither
  // as 1 nor as 1000.
  Type(3, "12,5");
  EXPECT_EQ(Register(1, sim::sysreg::kPmControl), 1250u);
  QLocale::setDefault(QLocale::c());
  Type(3, "1,000");
  QLocale::setDefault(before);
  EXPECT_EQ(Register(1, sim::sysreg::kPmControl), 1250u) << "\"1,000\" is no time here";
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("\"1,000\" is not a valid number")) << errors[0].toStdString();
}

TEST_F(PMonWindowTest, TheLabelColumnHoldsEveryLabel) {
  Open();
  const QFontMetrics metrics(grid->font());
  // Rows 0 to 10 are the window's two rows and the whole block of the first core.
  for (int row = 0; row < 11; ++row) {
    EXPECT_GT(grid->columnWidth(0), metrics.horizontalAdvance(grid->Cell(row, 0)))
        << grid->Cell(row, 0).toStdString();
  }
}

TEST_F(PMonWindowTest, BothColumnsShowWholeAtTheWindowsFirstSize) {
  Open();
  QApplication::processEvents();
  EXPECT_GE(grid->viewport()->width(), grid->columnWidth(0) + grid->columnWidth(1))
      << "the splitter leaves the grid " << grid->width() << " pixels";
}

// A mistyped "System registers" selector in the settings file must not
// send the monitor's parameters into another object on every core.
TEST(PMonSelectorTest, ParametersGoToSelector3WhateverTheSettingsNameAsSystemRegisters) {
  test::TestApp();
  QTemporaryDir dir;
  {
    IniFile ini(dir.filePath("Veltrane.ini").toStdString());
    // The file has to be in place before the form is made with the same path. A request that
    // followed this setting would carry 000033 where 000003 is expected.
    ini.SetInt("Selectors", "System registers", 0x33);
    ASSERT_TRUE(ini.Save());
  }
  SimBridge sim;
  TargetLink link;
  link.SetBridge(&sim);
  Channel channel(link);
  ToolWindows windows(channel);
  TMainForm form(channel, windows, dir.filePath("Veltrane.ini"));
  test::Find<QTimer>(form, "MainTimer")->stop();
  form.show();
  form.session().link().SetDeviceSerial(kSimSerial);
  form.session().Tick();
  form.session().Tick();
  // Drops the traffic of connecting, so the record holds what showing the monitor writes.
  sim.ClearWritten();
  windows.ShowPerformanceMonitor();
  ASSERT_TRUE(MonitorWindow()->isVisible());
  EXPECT_NE(sim.Written().find(" 000003 00000070 12"), std::string::npos) << sim.Written();
  EXPECT_EQ(sim.Written().find(" 000033 "), std::string::npos) << sim.Written();
  MonitorWindow()->close();
}

TEST(PMonGraphTest, TracesAreXoredIntoThePictureAndDrawingTwiceRemovesThem) {
  test::TestApp();
  PMonGraph graph;
  // A copy and not a reference, since it must keep the untouched picture while the graph is drawn
  // on.
  const QImage fresh = graph.picture();
  // A level segment on the band line of performance 2 and one across the
  // background: the pen XORs with what lies under it.
  graph.XorSegments(PMHistory::kMaximum, {{0, 210}, {50, 210}});
  graph.XorSegments(PMHistory::kMinimum, {{100, 60}, {150, 60}});
  const QImage& drawn = graph.picture();
  EXPECT_EQ(drawn.pixel(20, 210), Xor(kTracePens[0], kGraphBandLine));
  // The trace covers row 210 and one neighbour. Which neighbour is left open, but both or neither
  // would give the wrong width.
  const bool above = drawn.pixel(20, 209) == Xor(kTracePens[0], kGraphBackground);
  const bool below = drawn.pixel(20, 211) == Xor(kTracePens[0], kGraphBackground);
  EXPECT_NE(above, below) << "two pixels wide";
  EXPECT_EQ(drawn.pixel(120, 60), qRgb(32, 95, 223));
  EXPECT_EQ(drawn.pixel(120, 62), qRgb(96, 96, 96));
  // Erasing is drawing the same segments again; the order does not matter, because XOR gives the
  // same result in any order.
  graph.XorSegments(PMHistory::kMinimum, {{100, 60}, {150, 60}});
  graph.XorSegments(PMHistory::kMaximum, {{0, 210}, {50, 210}});
  EXPECT_EQ(graph.picture(), fresh);
}

TEST_F(PMonWindowTest, AfterScrollingTheGraphIsExactlyTheLast256SamplesOnAFreshPicture) {
  form->session().link().SetCoreList({"Cores", "01"});
  Open();
  // Forty samples more than the history holds push the oldest ones out, so the graph has scrolled.
  // The expected picture draws the remaining samples once, scaled by 10000, the default 100
  // microseconds in register units.
  for (int i = 0; i < kHistorySamples + 40; ++i) Tick();
  const PMHistory& h = pmon->monitor().History(0);
  ASSERT_EQ(h.count, kHistorySamples);
  PMonGraph expected;
  for (const auto trace : {PMHistory::kMaximum, PMHistory::kAverage, PMHistory::kMinimum}) {
    std::vector<GraphPoint> points;
    for (int i = 0; i < h.count; ++i) points.push_back({SampleX(i), *GraphY(h.Sample(trace, i), 10000)});
    expected.XorSegments(trace, points);
  }
  EXPECT_TRUE(test::Find<PMonGraph>(*pmon, "Graph0")->picture() == expected.picture())
      << "scrolling left no stray pixels of erased segments";
}

// A bridge that tells the test of every request written through it.
class SpyBridge final : public Bridge {
 public:
  explicit SpyBridge(Bridge& inner) : inner_(inner) {}
  std::function<void()> onWrite;
  int DeviceCount() override { return inner_.DeviceCount(); }
  bool DeviceSerialAt(int index, std::string& serial) override {
    return inner_.DeviceSerialAt(index, serial);
  }
  bool Open(const std::string& serial) override { return inner_.Open(serial); }
  void SetBaudRate(uint32_t baud) override { inner_.SetBaudRate(baud); }
  void SetDataCharacteristics(int dataBits, int stopBits, int parity) override {
    inner_.SetDataCharacteristics(dataBits, stopBits, parity);
  }
  void SetTimeouts(int readMs, int writeMs) override { inner_.SetTimeouts(readMs, writeMs); }
  size_t Write(const uint8_t* data, size_t count) override {
    // The hook runs before the bytes are passed on, so it sees the tool's state at the moment of
    // the request.
    if (onWrite) onWrite();
    return inner_.Write(data, count);
  }
  size_t Read(uint8_t* data, size_t count) override { return inner_.Read(data, count); }
  bool QueueStatus(uint32_t& waiting) override { return inner_.QueueStatus(waiting); }
  bool ModemStatus() override { return inner_.ModemStatus(); }
  void Close() override { inner_.Close(); }
  using Bridge::Write;

 private:
  // Held by reference, so the wrapped bridge has to outlive this one.
  Bridge& inner_;
};

TEST(PMonRefreshTest, ThePageRefreshHoldsSamplingForItsWholeRunAndRestoresWhatItFound) {
  test::TestApp();
  QTemporaryDir dir;
  SimBridge sim;
  SpyBridge spy(sim);
  TargetLink link;
  link.SetBridge(&spy);
  Channel channel(link);
  ToolWindows windows(channel);
  TMainForm form(channel, windows, dir.filePath("Veltrane.ini"));
  test::Find<QTimer>(form, "MainTimer")->stop();
  form.show();
  form.session().link().SetDeviceSerial(kSimSerial);
  form.session().Tick();
  form.session().Tick();
  windows.ShowPerformanceMonitor();
  TPMonForm* pmon = MonitorWindow();
  ASSERT_TRUE(pmon && pmon->isVisible());
  auto* timer = test::Find<QTimer>(*pmon, "PMonTimer");
  ASSERT_TRUE(timer->isActive());

  int requests = 0;
  int sampling = 0;
  // Counts the requests made while the sampling timer is active. Checking that requests is above 0
  // keeps a refresh that wrote nothing from passing.
  spy.onWrite = [&] {
    ++requests;
    sampling += timer->isActive();
  };
  form.RefreshVisiblePage();
  EXPECT_GT(requests, 0);
  EXPECT_EQ(sampling, 0) << "the timer runs during the refresh";
  EXPECT_TRUE(timer->isActive()) << "and is back after it";

  QTest::mouseDClick(test::Find<PMonGraph>(*pmon, "Graph0"), Qt::LeftButton);
  form.RefreshVisiblePage();
  EXPECT_FALSE(timer->isActive()) << "a paused monitor stays paused";
  // The hook refers to requests and sampling, which are destroyed before the form and the bridge,
  // so it is removed while they still exist.
  spy.onWrite = nullptr;
}

TEST_F(PMonWindowTest, TheStatusBarDoubleClickShowsTheMonitorAndLosingTheBridgeClosesIt) {
  QTest::mouseDClick(form->statusBar(), Qt::LeftButton);
  ASSERT_TRUE(pmon->isVisible());
  grid = test::Find<StringGrid>(*pmon, "PMonGrid");
  // Opened from the status bar, the window has blocks for two cores, 02 first, whereas the menu
  // item gives four.
  EXPECT_EQ(grid->RowCount(), 2 + 9 * 2) << "cores 02 and 03";
  EXPECT_EQ(grid->Cell(2, 1), "02");
  form->session().link().SetCoreList({"Cores"});
  pmon->close();
  // Closing and showing the window again makes it take up the empty core list. A resize and a tick
  // must then cope with having no graph.
  windows.ShowPerformanceMonitor();
  EXPECT_EQ(grid->RowCount(), 2) << "no cores: the window's own rows and no graph";
  EXPECT_EQ(pmon->findChildren<PMonGraph*>().size(), 0);
  pmon->FormResize();
  pmon->PMonTimerTimer();

  sim.Unplug();
  // The loss of the bridge is noticed at the session's next tick, which takes the monitor down.
  form->session().Tick();
  EXPECT_FALSE(pmon->isVisible());
}

// Records the region of each paint a widget receives.
struct PaintRegions final : QObject {
  QRegion painted;
  // Unites the regions of several paints. Returning false passes the event on, so the widget still
  // paints itself.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
};

// A graph repaints only where its traces moved: every pixel that a full
// repaint would change must lie in the region it asks to repaint, at any
// stretch of the picture (shrunk, grown, tiny) and for traces at the edges.
TEST(PMonGraphTest, RepaintsEveryPixelThatATraceChanged) {
  test::TestApp();
  // The picture is 1280 by 420, so these sizes shrink it, enlarge it, make it tiny and leave it
  // unscaled.
  const QSize sizes[] = {{700, 111}, {1500, 500}, {64, 14}, {1280, 420}};
  const std::vector<GraphPoint> traces[] = {
      {{0, 0}, {5, 419}, {10, 0}},                   // steep, from edge to edge
      {{0, 200}, {640, 203}, {1279, 199}},           // flat and wide
      {{1270, 410}, {1275, 418}, {1279, 419}},       // the bottom right corner
      {{300, 50}, {305, 52}, {310, 48}, {315, 51}},  // short steps
  };
  int changed = 0;  // a tiny graph may show none of a trace's pixels
  for (const QSize& size : sizes) {
    for (size_t trace = 0; trace < std::size(traces); ++trace) {
      SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " trace " << trace);
      PMonGraph graph;
      graph.resize(size);
      graph.show();
      // The first full paint has to be over before the filter goes in, and the filter comes out
      // before the second grab. A grab paints the whole widget, so its region would cover any
      // pixel the graph had missed.
      QApplication::processEvents();
      const QImage before = graph.grab().toImage();
      PaintRegions regions;
      graph.installEventFilter(&regions);
      graph.XorSegments(PMHistory::kMaximum, traces[trace]);
      QApplication::processEvents();
      graph.removeEventFilter(&regions);
      const QImage after = graph.grab().toImage();
      int outside = 0;
      for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
          if (before.pixel(x, y) == after.pixel(x, y)) continue;
          ++changed;
          // Such a pixel would keep its old colour on the screen, since no repaint was asked for
          // there.
          if (!regions.painted.contains(QPoint(x, y))) ++outside;
        }
      }
      EXPECT_EQ(outside, 0);
    }
  }
  // Without this the test would also pass if no trace were drawn at all.
  EXPECT_GT(changed, 1000);
}

}  // namespace
}  // namespace veltrane
