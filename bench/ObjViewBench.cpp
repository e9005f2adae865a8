// Host cost of the object viewer's two frequent steps: one row scrolled in
// with the Down key (length check, 16-byte read, the grid repainted) and a
// page switched between value types (all 16 rows formatted and repainted).
// The window is shown and exposed on the offscreen platform and its events
// are processed after each step, so the grid really paints; painted_rows is
// the area the grid painted per step, in whole rows' worth.
//
// The unpaced simulator answers at once, so the time is the host's own work
// plus the simulator's: bridge_share names the simulator's part, host_us
// the tool's own time per step; the other counters give the exchanges and
// wire bytes one step costs.

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QWindow>

#include "BridgeShare.h"
#include "CountingBridge.h"
#include "Descriptor.h"
#include "SimBridge.h"
#include "common/qt/StringGrid.h"
#include "link/Channel.h"
#include "objview/qt/ViewObject.h"

namespace veltrane {
namespace {

constexpr uint32_t kObjectBytes = 1 << 20;

// Adds up the area a widget paints.
class PaintMeter final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
        paintedPixels += int64_t{rect.width()} * rect.height();
    }
    return QObject::eventFilter(watched, event);
  }
  int64_t paintedPixels = 0;
};

struct Rig {
  Rig() : counting(sim), channel(link), form(channel) {
    counting.Open(kSimSerial);
    link.UseOpenBridge(counting);
    link.SetCoreList({"Cores", "01"});
    object = *sim.Target().Core(1).Objects().Create(kObjectBytes, sim::ObjectControl(0, true, true), 0, 0);
    form.show();
    while (form.windowHandle() == nullptr || !form.windowHandle()->isExposed()) QApplication::processEvents();
    form.ViewObject(object);
    form.FormActivate();
    grid = form.findChild<StringGrid*>("ObjGrid");
    grid->setCurrentIndex(grid->model()->index(15, 1));
    QApplication::processEvents();
    grid->viewport()->installEventFilter(&meter);
  }

  void Report(benchmark::State& state) {
    const double steps = static_cast<double>(state.iterations());
    state.counters["exchanges"] = static_cast<double>(counting.writes) / steps;
    state.counters["wire_bytes"] = static_cast<double>(counting.written + counting.read) / steps;
    const double rowPixels = static_cast<double>(grid->viewport()->width()) * grid->rowHeight(0);
    state.counters["painted_rows"] = static_cast<double>(meter.paintedPixels) / rowPixels / steps;
  }

  SimBridge sim;
  CountingBridge counting;
  TargetLink link;
  Channel channel;
  TObjForm form;
  uint32_t object = 0;
  StringGrid* grid = nullptr;
  PaintMeter meter;
};

void BM_ScrolledRowHost(benchmark::State& state) {
  Rig rig;
  rig.form.SetInputBox(
      [](const QString&, const QString&, const QString&) { return std::optional<QString>("0"); });
  rig.counting.writes = rig.counting.written = rig.counting.read = 0;
  uint64_t rows = 0;
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    const uint32_t before = rig.form.viewer().Current()->firstOffset;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(rig.grid, &down);
    QApplication::processEvents();
    if (rig.form.viewer().Current()->firstOffset == before + 16) ++rows;
    if (before + 512 >= kObjectBytes) {
      state.PauseTiming();
      rig.form.findChild<QAction*>("GotoItem")->trigger();  // back to offset 0
      state.ResumeTiming();
    }
  }
  share.Report(state, static_cast<double>(state.iterations()));
  if (rows + 2 * kObjectBytes / 16 < static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("the page did not scroll");
  rig.Report(state);
  state.counters["object_length"] = static_cast<double>(rig.form.viewer().Current()->objectLength);
}
BENCHMARK(BM_ScrolledRowHost)->Unit(benchmark::kMicrosecond);

void BM_TypeSwitchHost(benchmark::State& state) {
  Rig rig;
  QAction* types[] = {rig.form.findChild<QAction*>("Float641"), rig.form.findChild<QAction*>("Byte1")};
  size_t next = 0;
  rig.counting.writes = rig.counting.written = rig.counting.read = 0;
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    types[next]->trigger();
    next ^= 1;
    QApplication::processEvents();
  }
  share.Report(state, static_cast<double>(state.iterations()));
  rig.Report(state);
}
BENCHMARK(BM_TypeSwitchHost)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veltrane
