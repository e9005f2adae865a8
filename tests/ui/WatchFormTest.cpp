#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QFile>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>
#include <cstring>

#include "Cpu.h"
#include "Descriptor.h"
#include "SimBridge.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "common/TargetBytes.h"
#include "common/qt/StringGrid.h"
#include "link/HexText.h"
#include "objview/qt/ViewObject.h"
#include "pages/MainPageIndex.h"
#include "pages/qt/MainPages.h"
#include "process/PsoLayout.h"
#include "process/qt/PSOUnit.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"
#include "watch/qt/WatchForm.h"
#include "watch/qt/WatchGraph.h"

namespace veltrane {
namespace {

TWatchForm* WatchWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* form = qobject_cast<TWatchForm*>(window)) return form;
  }
  return nullptr;
}

// The tool over the simulated target, the watch list opened from "View".
class WatchWindowTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  WatchWindowTest() {
    form->show();
    ConnectToSim();
    watch = WatchWindow();
    DialogBoxes boxes;
    boxes.input = [this](const QString&, const QString&, const QString&) { return std::optional(answer); };
    boxes.error = [this](const QString& text) { errors << text; };
    watch->SetBoxes(boxes);
  }
  void Open() {
    ASSERT_TRUE(test::ClickMenuItem(*form, "WatchItem"));
    ASSERT_TRUE(watch->isVisible());
    grid = test::Find<StringGrid>(*watch, "WatchGrid");
    timer = test::Find<QTimer>(*watch, "WatchTimer");
  }
  void Add(const std::string& entry) {
    answer = QString::fromStdString(entry);
    test::Find<QPushButton>(*watch, "AddButton")->click();
  }
  void Tick() {
    sim.Manual()->AdvanceMs(timer->interval());
    watch->WatchTimerTimer();
  }
  // After an "Add to watch" of a field of core 02: one entry more, of that
  // place and type, or none when the cell names no field (`type` null).
  void ExpectAddedOnCore02(size_t before, uint32_t selector, uint32_t offset, const char* type) {
    const auto& entries = watch->sampler().entries();
    if (type == nullptr) {
      EXPECT_EQ(entries.size(), before);
      return;
    }
    ASSERT_EQ(entries.size(), before + 1);
    const WatchEntry& e = entries.back();
    EXPECT_EQ(e.core, "02");
    EXPECT_EQ(e.selector, selector);
    EXPECT_EQ(e.offset, offset);
    EXPECT_EQ(WatchTypeName(e.type), type);
  }
  sim::TargetCore& Core() { return sim.Target().Core(1); }
  QModelIndex Value(int row) { return grid->model()->index(row, WatchModel::kValue); }

  TWatchForm* watch = nullptr;
  StringGrid* grid = nullptr;
  QTimer* timer = nullptr;
  QString answer;
  QStringList errors;
};

TEST_F(WatchWindowTest, ARunningProcessesValueTurnsRedAsItChangesAndAStillOneStaysBlack) {
  Open();
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 500) << "the default period";
  uint32_t pso = 0;
  for (const auto& p : Core().Processes()) {
    if (const uint32_t s = Core().PsoOf(p.imageSelector); s != 0 && Core().IsActive(s)) {
      pso = s;
      break;
    }
  }
  ASSERT_NE(pso, 0u);
  const auto ipAt = static_cast<uint32_t>(sim::LoadContext(Core(), pso)->frameAt) + kIpOffset;
  Add(Hex(pso, 6) + ":" + Hex(ipAt, 8) + ":hex32=ip");
  Add("3:0:u32");
  Add("3:0:u24");
  EXPECT_EQ(errors.size(), 1) << "an unknown type is refused";
  ASSERT_EQ(grid->model()->rowCount(), 2);
  EXPECT_EQ(grid->Cell(1, WatchModel::kCore), "01") << "the selected core";

  Tick();
  Tick();
  EXPECT_EQ(grid->Cell(2, WatchModel::kValue).toStdString(), Dec(Core().Reg(0, 4)));
  EXPECT_EQ(grid->Cell(1, WatchModel::kValue).size(), 8) << "hex to the full width";
  EXPECT_EQ(Value(0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
  EXPECT_FALSE(Value(1).data(Qt::ForegroundRole).isValid()) << "an unchanged value is drawn as any other";
  EXPECT_EQ(grid->Cell(1, WatchModel::kChanges), "1");

  test::Find<QPushButton>(*watch, "PauseButton")->click();
  EXPECT_FALSE(timer->isActive());
  test::Find<QPushButton>(*watch, "PauseButton")->click();
  EXPECT_TRUE(timer->isActive());

  // The page refresh holds the timer for its run, as the performance monitor's.
  ASSERT_TRUE(windows.SamplingTimerRunning());
  windows.SetSamplingTimer(false);
  EXPECT_FALSE(timer->isActive());
  windows.SetSamplingTimer(true);
  EXPECT_TRUE(timer->isActive());
  test::Find<QPushButton>(*watch, "PauseButton")->click();
  EXPECT_FALSE(windows.SamplingTimerRunning()) << "a paused list is not restarted by a refresh";
}

TEST_F(WatchWindowTest, AValueIsWrittenOnlyWithAllowWritingAndReadBack) {
  const auto object = Core().Objects().Create(16, sim::ObjectControl(3, true, true), 0, 0);
  ASSERT_TRUE(object);
  Open();
  Add(Hex(*object, 6) + ":4:i16");
  Tick();
  EXPECT_FALSE(grid->model()->flags(Value(0)) & Qt::ItemIsEditable) << "no editing without Allow writing";

  test::Find<QCheckBox>(*watch, "AllowWritingBox")->setChecked(true);
  ASSERT_TRUE(grid->model()->flags(Value(0)) & Qt::ItemIsEditable);
  ASSERT_TRUE(grid->model()->setData(Value(0), "-2", Qt::EditRole));
  uint8_t bytes[8] = {};
  ASSERT_TRUE(Core().ReadObjectBytes(*object, 0, bytes, sizeof bytes));
  EXPECT_EQ(bytes[4], 0xFE);
  EXPECT_EQ(bytes[5], 0xFF);
  EXPECT_EQ(bytes[6], 0x00) << "exactly the entry's two bytes";
  EXPECT_EQ(grid->Cell(1, WatchModel::kValue), "-2") << "the value read back";
}

TEST_F(WatchWindowTest, TheListIsKeptInTheSettingsAndTheWindowGoesAndComesBackWithTheBridge) {
  Open();
  Add("02/3:8:hex16=flags");
  test::Find<QSpinBox>(*watch, "PeriodBox")->setValue(1500);
  EXPECT_EQ(timer->interval(), 1500);
  sim.Unplug();
  form->session().Tick();
  EXPECT_FALSE(watch->isVisible());
  QFile file(dir.filePath("Veltrane.ini"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = file.readAll();
  EXPECT_TRUE(text.contains("[Watch list]")) << text.toStdString();
  EXPECT_TRUE(text.contains("Period=1500"));
  EXPECT_TRUE(text.contains("Entry1=02/000003:0008:hex16=flags"));

  sim.Replug();
  form->session().Tick();
  form->session().Tick();
  ASSERT_TRUE(form->session().link().deviceOpen());
  EXPECT_TRUE(watch->isVisible()) << "the list comes back with the bridge";
}

TEST_F(WatchWindowTest, TheCsvLogAppendsOneLinePerTickWithNothingForWhatWasNotRead) {
  Open();
  Add("3:0:u32");
  Add("FFFFF0:0:u8");  // no such object
  const QString path = dir.filePath("watch.csv");
  DialogBoxes boxes;
  boxes.save = [path](const QString&, const QString&) { return std::optional(path); };
  watch->SetBoxes(boxes);
  test::Find<QPushButton>(*watch, "LogButton")->click();
  Tick();
  Tick();
  test::Find<QPushButton>(*watch, "LogButton")->click();
  Tick();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString(file.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << "a heading and two ticks; nothing after the log stopped";
  EXPECT_EQ(lines[0], "Time,000003:0000:u32,FFFFF0:0000:u8");
  for (int i = 1; i < 3; ++i) {
    const QStringList fields = lines[i].split(',');
    ASSERT_EQ(fields.size(), 3) << lines[i].toStdString();
    EXPECT_EQ(fields[0].size(), 23) << "local time to the millisecond: " << lines[i].toStdString();
    EXPECT_EQ(fields[1].toStdString(), Dec(Core().Reg(0, 4)));
    EXPECT_EQ(fields[2], "") << "not read";
  }
}

TEST_F(WatchWindowTest, TheGraphDrawsTheChosenEntrysSamplesAndTellsTheirExactValues) {
  Open();
  Add("3:0:u32=word");
  Add("3:4:u64");
  auto* graph = test::Find<WatchGraph>(*watch, "WatchGraph");
  grid->setCurrentIndex(grid->model()->index(0, 0));
  test::Find<QPushButton>(*watch, "GraphButton")->click();
  ASSERT_EQ(graph->LineCount(), 1u);
  for (int i = 0; i < 3; ++i) Tick();
  const auto points = graph->Points(0);
  ASSERT_EQ(points.size(), 3u) << "one point per tick";
  const WatchHistory& history = watch->sampler().State(0).history;
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x(), static_cast<double>(history.at(i).timeMs));
    EXPECT_EQ(points[i].y(), static_cast<double>(*history.at(i).value));
  }
  EXPECT_TRUE(
      graph->PointText(0, points[1]).startsWith("word = " + QString::number(Core().Reg(0, 4)) + " at "))
      << graph->PointText(0, points[1]).toStdString();

  watch->close();
  QFile file(dir.filePath("Veltrane.ini"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString(file.readAll()).contains("Graph=1")) << "the graph choice is kept";
}

// A graph of its own over a sampler whose clock the test sets, on a float
// of a fresh object the test writes between ticks.
class OwnGraph {
 public:
  static constexpr int64_t kStart = 1'700'000'000'123;  // ms since the epoch

  OwnGraph(Channel& channel, sim::TargetCore& core)
      : core_(core), sampler_(channel, [this] { return now_; }) {
    object_ = *core.Objects().Create(16, sim::ObjectControl(3, true, true), 0, 0);
    sampler_.Add(*ParseWatchEntry(Hex(object_, 6) + ":4:f32=v", "01").entry);
    graph_.resize(640, 400);
    graph_.show();
    graph_.Show(sampler_, {0});
    QApplication::processEvents();
  }
  // One tick `ms` after kStart, reading `value`.
  void Tick(int64_t ms, float value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    core_.Objects().Write(object_, 4, bytes, 4);
    now_ = kStart + ms;
    ASSERT_TRUE(sampler_.Tick().sampled);
    graph_.Append(sampler_);
  }
  WatchSampler& sampler() { return sampler_; }
  WatchGraph& graph() { return graph_; }
  std::pair<int64_t, int64_t> TimeRange() {
    auto* axis = qobject_cast<QDateTimeAxis*>(graph_.chart()->axes(Qt::Horizontal).front());
    return {axis->min().toMSecsSinceEpoch() - kStart, axis->max().toMSecsSinceEpoch() - kStart};
  }
  std::pair<double, double> ValueRange() {
    auto* axis = qobject_cast<QValueAxis*>(graph_.chart()->axes(Qt::Vertical).front());
    return {axis->min(), axis->max()};
  }
  void Wheel(int delta) {
    const QPointF at = graph_.viewport()->rect().center();
    QWheelEvent wheel(at, graph_.viewport()->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(graph_.viewport(), &wheel);
  }

 private:
  sim::TargetCore& core_;
  int64_t now_ = kStart;
  WatchSampler sampler_;
  WatchGraph graph_;
  uint32_t object_ = 0;
};

// A sample not read is a gap: the points on either side lie in pieces of
// their own, drawn alike under one legend entry, never joined; a run of
// samples not read is one gap, and a piece of one point a dot.
TEST_F(WatchWindowTest, ASampleNotReadBreaksTheGraphsLine) {
  OwnGraph own(channel, Core());
  WatchGraph& graph = own.graph();
  auto tickNotRead = [&](int64_t ms) {
    sim.Target().InjectFault(ReplyFault::Cut(), "RO", 1);
    own.Tick(ms, 0.0f);
    sim.Target().ClearFaults();
    sim.Clock().WaitUs(1'000'000);  // the cut reply's rest never comes; the line is quiet again
    ASSERT_FALSE(own.sampler().State(0).current) << "not read at " << ms;
  };
  own.Tick(0, 1.5f);
  own.Tick(500, 2.5f);
  tickNotRead(1000);
  own.Tick(1500, 4.5f);
  // A write's read-back is a sample of its own, between ticks.
  ASSERT_EQ(own.sampler().WriteValue(0, "5.5", true).result, WatchSampler::Write::kWritten);
  own.Tick(2000, 6.5f);
  tickNotRead(2500);
  tickNotRead(3000);
  own.Tick(3500, 7.5f);

  const double t = static_cast<double>(OwnGraph::kStart);
  using Points = std::vector<QPointF>;
  const auto pieces = graph.Pieces(0);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], (Points{{t, 1.5}, {t + 500, 2.5}}));
  EXPECT_EQ(pieces[1], (Points{{t + 1500, 4.5}, {t + 1500, 5.5}, {t + 2000, 6.5}}));
  EXPECT_EQ(pieces[2], (Points{{t + 3500, 7.5}}));

  const auto series = graph.chart()->series();
  ASSERT_EQ(series.size(), 3);
  auto line = [&](int i) { return qobject_cast<QLineSeries*>(series[i]); };
  EXPECT_EQ(line(1)->pen(), line(0)->pen());
  EXPECT_EQ(line(2)->pen(), line(0)->pen());
  EXPECT_FALSE(line(1)->pointsVisible());
  EXPECT_TRUE(line(2)->pointsVisible()) << "a lone point shows as a dot";
  QApplication::processEvents();
  int shown = 0;
  for (QLegendMarker* marker : graph.chart()->legend()->markers()) shown += marker->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 1) << "one legend entry for the line";
}

// The wheel zooms about the middle, the arrow keys pan, a zoomed graph
// stays where the user put it as ticks come, and a double click shows every
// sample again and follows the ticks once more. Hovering tells the nearest
// sample read, to the millisecond.
TEST_F(WatchWindowTest, TheGraphZoomsPansComesBackAndTellsAPointsExactValueAndTime) {
  OwnGraph own(channel, Core());
  WatchGraph& graph = own.graph();
  own.Tick(0, 0.1f);
  own.Tick(1000, -2.5f);
  own.Tick(2000, 3.0f);
  using Range = std::pair<int64_t, int64_t>;
  ASSERT_EQ(own.TimeRange(), (Range{0, 2000}));
  const auto [low, high] = own.ValueRange();
  EXPECT_LT(low, -2.5);
  EXPECT_GT(high, 3.0);

  own.Wheel(120);
  auto [first, last] = own.TimeRange();
  EXPECT_NEAR(static_cast<double>(last - first), 2000 / 1.25, 2) << "zoomed in by a quarter";
  EXPECT_NEAR(static_cast<double>(first + last) / 2, 1000, 2) << "about the middle";
  EXPECT_LT(own.ValueRange().second - own.ValueRange().first, high - low);

  QTest::keyClick(&graph, Qt::Key_Right);
  const auto [right, rightEnd] = own.TimeRange();
  EXPECT_GT(right, first) << "later";
  EXPECT_NEAR(static_cast<double>(rightEnd - right), static_cast<double>(last - first), 2) << "as wide";
  const double valueLow = own.ValueRange().first;
  QTest::keyClick(&graph, Qt::Key_Up);
  EXPECT_GT(own.ValueRange().first, valueLow);

  own.Tick(3000, 1.0f);
  EXPECT_EQ(own.TimeRange().first, right) << "a zoomed graph stays put";
  own.Wheel(-120);
  std::tie(first, last) = own.TimeRange();
  EXPECT_NEAR(static_cast<double>(last - first), (rightEnd - right) * 1.25, 2) << "zoomed out";

  // A double click as the window system sends it: a click, then the double
  // click's press and its release.
  const QPoint middle = graph.viewport()->rect().center();
  QTest::mouseClick(graph.viewport(), Qt::LeftButton, {}, middle);
  QTest::mouseDClick(graph.viewport(), Qt::LeftButton, {}, middle);
  QTest::mouseRelease(graph.viewport(), Qt::LeftButton, {}, middle);
  EXPECT_EQ(own.TimeRange(), (Range{0, 3000})) << "every sample again";
  EXPECT_EQ(own.ValueRange(), (std::pair{low, high}));
  own.Tick(4000, 1.0f);
  EXPECT_EQ(own.TimeRange(), (Range{0, 4000})) << "and the graph follows the ticks again";

  auto clock = [](int64_t ms) {
    const QTime at = QDateTime::fromMSecsSinceEpoch(OwnGraph::kStart + ms).time();
    return QString::asprintf("%02d:%02d:%02d.%03d", at.hour(), at.minute(), at.second(), at.msec());
  };
  const double t = static_cast<double>(OwnGraph::kStart);
  EXPECT_EQ(graph.PointText(0, {t + 400, 0}), "v = 0.1 at " + clock(0));
  EXPECT_EQ(graph.PointText(0, {t + 600, 0}), "v = -2.5 at " + clock(1000));
  EXPECT_EQ(graph.PointText(0, {t + 9000, 0}), "v = 1 at " + clock(4000));
}

// The object viewer's "Add to watch" takes the page's type and the cell's
// offset, and the core the page's CoreSelector names.
TEST_F(WatchWindowTest, TheObjectViewersCellPopupAddsTheCellsValue) {
  TObjForm* viewer = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* f = qobject_cast<TObjForm*>(window)) viewer = f;
  }
  ASSERT_NE(viewer, nullptr);
  windows.ViewObject(0x02000003);
  ASSERT_TRUE(viewer->isVisible());
  test::Find<QAction>(*viewer, "DWord1")->trigger();
  auto* objGrid = test::Find<StringGrid>(*viewer, "ObjGrid");
  objGrid->setCurrentIndex(objGrid->model()->index(1, 3));
  test::Find<QAction>(*viewer, "AddToWatchItem")->trigger();

  ASSERT_TRUE(watch->isVisible()) << "adding shows the list";
  ASSERT_EQ(watch->sampler().entries().size(), 1u);
  const WatchEntry& e = watch->sampler().entries()[0];
  EXPECT_EQ(e.core, "02");
  EXPECT_EQ(e.selector, 3u);
  EXPECT_EQ(e.offset, 0x18u) << "row 1 starts at 16, the third dword at 16 + 8";
  EXPECT_EQ(WatchTypeName(e.type), "hex32");
}

// The PSO viewer's "Add to watch" names the field under the click: a header
// item by its place in the header, a table cell by its entry's place and the
// column's field; an item of two fields names none.
TEST_F(WatchWindowTest, ThePsoViewersPopupAddsTheFieldsPlace) {
  auto& core = sim.Target().Core(2);
  std::vector<uint8_t> bytes;
  uint32_t pso = 0;
  for (const auto& p : core.Processes()) {
    const uint32_t s = core.PsoOf(p.imageSelector);
    if (s == 0) continue;
    bytes.assign(core.Objects().Length(s).value_or(0), 0);
    core.Objects().Read(s, 0, bytes.data(), bytes.size());
    const auto h = ReadPsoHeader(bytes);
    if (h && !ReadExportTable(bytes, *h).empty() && !ReadImportTable(bytes, *h).empty()) {
      pso = s;
      break;
    }
  }
  ASSERT_NE(pso, 0u) << "a PSO that exports and imports";
  const PsoHeader header = *ReadPsoHeader(bytes);
  windows.ViewAsPso(0x02000000 | pso);
  TPSOForm* viewer = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* f = qobject_cast<TPSOForm*>(window)) viewer = f;
  }
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return viewer->viewer().currentTab().has_value(); }));
  const uint32_t exports = header.exportTableOffset;
  const uint32_t imports = header.importTableOffset;
  const size_t exportEntries = ReadExportTable(bytes, header).size();

  struct Case {
    QAbstractItemView* view;
    int row;
    int column;
    uint32_t offset;
    const char* type;  // none: the cell names no field
  };
  const Case cases[] = {
      {viewer->HeaderBox(), 0, 0, 0, "u16"},      // activity timer
      {viewer->HeaderBox(), 15, 0, 60, "hex32"},  // context stack pointer
      {viewer->HeaderBox(), 9, 0, 0, nullptr},    // the system queue's two pointers
      // The grids' rows start below their heading: row 0 is the first entry.
      {viewer->ExportGrid(), 0, 0, exports + 4, "bits32:0-23"},
      {viewer->ExportGrid(), static_cast<int>(exportEntries) - 1, 1,
       exports + static_cast<uint32_t>(kTableEntrySize * (exportEntries - 1)), "hex32"},
      {viewer->ExportGrid(), 0, 2, exports + 7, "hex8"},
      {viewer->ImportGrid(), 0, 0, imports, "hex32"},
      {viewer->ImportGrid(), 0, 1, imports + 4, "u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view->objectName().toStdString() + " row " + std::to_string(c.row) + " column " +
                 std::to_string(c.column));
    const size_t before = watch->sampler().entries().size();
    c.view->setCurrentIndex(c.view->model()->index(c.row, c.column));
    test::Find<QAction>(*c.view, "AddToWatchItem")->trigger();
    ExpectAddedOnCore02(before, pso, c.offset, c.type);
  }
  ASSERT_TRUE(watch->isVisible()) << "adding shows the list";
  // The entry's bytes hold what the cell shows: the first export's selector.
  const WatchEntry& selector = watch->sampler().entries()[2];
  EXPECT_EQ(DecodeWatchValue(selector.type, std::span(bytes).subspan(selector.offset, 4)),
            ReadExportEntry(bytes, exports)->entrySelector);
}

// The Active PSO page's "Add to watch" names the field of the cell under
// the click in the PSO its rows were read from: header rows by the header's
// field table, table rows by their entry and column. Rows an earlier read
// left standing after a failed one name none.
TEST_F(WatchWindowTest, TheActivePsoPagesPopupAddsTheFieldsReadNowAndNothingFromStaleRows) {
  auto* cores = test::Find<QListWidget>(*form, "CPUBox");
  cores->setCurrentRow(2);
  emit cores->itemClicked(cores->item(2));
  test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(kActivePsoPage);
  QApplication::processEvents();
  auto* pages = form->findChild<MainPages*>();
  QListWidget* psoBox = pages->PSOBox();
  StringGrid* psoGrid = pages->PSOGrid();
  auto& core = sim.Target().Core(2);
  std::vector<uint8_t> bytes;
  int psoRow = -1;
  for (int row = 0; row < psoBox->count() && psoRow < 0; ++row) {
    const uint32_t s = psoBox->item(row)->data(Qt::UserRole).toUInt() & 0xFFFFFF;
    bytes.assign(core.Objects().Length(s).value_or(0), 0);
    core.Objects().Read(s, 0, bytes.data(), bytes.size());
    const auto h = ReadPsoHeader(bytes);
    if (h && !ReadExportTable(bytes, *h).empty() && !ReadImportTable(bytes, *h).empty()) psoRow = row;
  }
  ASSERT_GE(psoRow, 0) << "an active PSO that exports and imports";
  ASSERT_GT(psoBox->count(), 1);
  psoBox->setCurrentRow(psoRow);
  const uint32_t pso = psoBox->item(psoRow)->data(Qt::UserRole).toUInt() & 0xFFFFFF;
  const PsoHeader header = *ReadPsoHeader(bytes);
  auto rowOf = [&](const QString& label) {
    for (int r = 0; r < psoGrid->RowCount(); ++r) {
      if (psoGrid->Cell(r, 0) == label) return r;
    }
    return -1;
  };
  const int exportRow = rowOf("Exported procedures") + 1;
  const int importRow = rowOf("Imported procedures") + 1;
  ASSERT_GT(exportRow, 0);
  ASSERT_GT(importRow, exportRow);
  const uint32_t lastExport = header.exportTableOffset + (header.exportCount - 1) * kTableEntrySize;
  ASSERT_EQ(psoGrid->Cell(exportRow + static_cast<int>(header.exportCount) - 1, 0).toStdString(),
            Hex(*LoadLe(bytes, lastExport, 4), 8) + "h");

  QAction* add = test::Find<QAction>(*psoGrid, "AddToWatchItem");
  // Opens the grid's popup on a cell as a right click does: whether the item is enabled.
  auto popupOn = [&](int row, int column) {
    const QRect cell = psoGrid->visualRect(psoGrid->model()->index(row, column));
    emit psoGrid->customContextMenuRequested(cell.center());
    auto* popup = test::Find<QMenu>(*psoGrid, "PSOGridPopup");
    const bool enabled = add->isEnabled();
    popup->close();
    return enabled;
  };
  struct Case {
    int row;
    int column;
    uint32_t offset;
    const char* type;  // none: the cell names no field
  };
  const Case cases[] = {
      {0, 1, 0, "u16"},      // the process timer
      {0, 0, 0, "u16"},      // its label names it too
      {1, 1, 4, "u32"},      // allowable memory, in the header's own units
      {17, 1, 60, "hex32"},  // the context stack pointer
      {18, 1, 0, nullptr},   // the top frame moves as the process runs
      {static_cast<int>(kPsoGridRegisterRow) - 1, 0, 0, nullptr},  // the registers' heading
      {exportRow - 1, 0, 0, nullptr},                              // a table's heading
      {exportRow, 0, header.exportTableOffset, "hex32"},
      {exportRow, 1, header.exportTableOffset + 4, "bits32:0-23"},
      {exportRow + static_cast<int>(header.exportCount) - 1, 2, lastExport + 7, "hex8"},
      {importRow, 0, header.importTableOffset, "hex32"},
      {importRow, 1, header.importTableOffset + 4, "u32"},
      {importRow, 2, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.column));
    const size_t before = watch->sampler().entries().size();
    EXPECT_EQ(popupOn(c.row, c.column), c.type != nullptr);
    add->trigger();
    ExpectAddedOnCore02(before, pso, c.offset, c.type);
  }
  ASSERT_TRUE(watch->isVisible()) << "adding shows the list";

  // Another PSO whose header read fails: the rows still show the first one's.
  const int otherRow = psoRow == 0 ? 1 : 0;
  const uint32_t other = psoBox->item(otherRow)->data(Qt::UserRole).toUInt() & 0xFFFFFF;
  auto headerTexts = [&] {
    QStringList texts;
    for (int r = 0; r < static_cast<int>(kPsoGridHeaderRows); ++r) texts << psoGrid->Cell(r, 1);
    return texts;
  };
  const QStringList shown = headerTexts();
  const size_t before = watch->sampler().entries().size();
  sim.Target().InjectFault(ReplyFault::Cut(), "RO", 1);
  psoBox->setCurrentRow(otherRow);
  sim.Target().ClearFaults();
  sim.Clock().WaitUs(1'000'000);
  ASSERT_EQ(headerTexts(), shown) << "the failed read left the earlier PSO's rows";
  for (const int row : {0, exportRow}) {
    EXPECT_FALSE(popupOn(row, 1)) << "row " << row;
    add->trigger();
  }
  EXPECT_EQ(watch->sampler().entries().size(), before) << "nothing from stale rows";

  // Clicked again and read, the rows are that PSO's, and so are the entries.
  QTest::mouseClick(psoBox->viewport(), Qt::LeftButton, {},
                    psoBox->visualItemRect(psoBox->item(otherRow)).center());
  ASSERT_NE(headerTexts(), shown);
  EXPECT_TRUE(popupOn(0, 1));
  add->trigger();
  ASSERT_EQ(watch->sampler().entries().size(), before + 1);
  EXPECT_EQ(watch->sampler().entries().back().selector, other);
}

}  // namespace
}  // namespace veltrane
