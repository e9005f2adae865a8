// Cost of the main window's two largest pages against a target with 4096
// descriptors and 64 processes.
//
// Host: the unpaced simulator answers at once, so the time is the host's own
// work (readers, and for the descriptor table the grid filled and its columns
// sized on Qt's offscreen platform) plus the simulator's. Wire: the same
// refresh against the paced simulator (921600 baud, 1 ms per exchange) on its
// simulated clock, against the time the same bytes need at 92160 bytes/s.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "BridgeShare.h"
#include "CountingBridge.h"
#include "SimBridge.h"
#include "common/qt/StringGrid.h"
#include "link/Channel.h"
#include "pages/DescriptorTable.h"
#include "pages/ProcessLists.h"
#include "pages/qt/RecordGridModel.h"

namespace veltrane {
namespace {

constexpr double kWireBytesPerSecond = 92160.0;

SimBridgeOptions BigTarget() {
  SimBridgeOptions options;
  options.coreCount = 1;
  options.content.processes = 64;
  options.content.descriptors = 4096;
  return options;
}

struct Rig {
  explicit Rig(bool paced) : sim(BigTarget()), counting(sim), channel(link) {
    sim.Target().SetPacing(Pacing{paced});
    counting.Open(kSimSerial);
    link.UseOpenBridge(counting);
  }

  void Reset() { counting.writes = counting.written = counting.read = 0; }

  void Report(benchmark::State& state, int64_t simulatedUs) {
    const double bytes = static_cast<double>(counting.written + counting.read);
    state.counters["exchanges"] = static_cast<double>(counting.writes);
    state.counters["wire_bytes"] = bytes;
    if (simulatedUs > 0) {
      state.counters["paced_s"] = static_cast<double>(simulatedUs) / 1e6;
      state.counters["wire_minimum_s"] = bytes / kWireBytesPerSecond;
    }
  }

  SimBridge sim;
  CountingBridge counting;
  TargetLink link;
  Channel channel;
};

void BM_DescriptorPageHost(benchmark::State& state) {
  Rig rig(false);
  auto* model = new RecordGridModel<DescriptorRecord>(
      static_cast<int>(kDescriptorColumns), std::vector<std::string>(kDescriptorColumns, "Selector"),
      [](const DescriptorRecord& r) { return DescriptorRow(r); });
  StringGrid grid(model, 1);
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    rig.Reset();
    const auto page = ReadDescriptorTable(rig.channel, Route::Attached());
    if (!page.read || !page.complete) state.SkipWithError("descriptor table read failed");
    model->Show(page);
    grid.SizeColumnsToText(10);
  }
  share.Report(state, static_cast<double>(state.iterations()));
  rig.Report(state, 0);
  state.counters["rows"] = grid.RowCount() - 1;
}
BENCHMARK(BM_DescriptorPageHost)->Unit(benchmark::kMillisecond);

void BM_DescriptorPageReaderOnly(benchmark::State& state) {
  Rig rig(false);
  const BridgeShare share(rig.counting);
  for (auto _ : state) benchmark::DoNotOptimize(ReadDescriptorTable(rig.channel, Route::Attached()));
  share.Report(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DescriptorPageReaderOnly)->Unit(benchmark::kMillisecond);

void BM_DescriptorPageWire(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(true);
    const int64_t start = rig.sim.Manual()->NowUs();
    if (!ReadDescriptorTable(rig.channel, Route::Attached()).complete) {
      state.SkipWithError("descriptor table read failed");
    }
    rig.Report(state, rig.sim.Manual()->NowUs() - start);
  }
}
BENCHMARK(BM_DescriptorPageWire)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProcessesPageHost(benchmark::State& state) {
  Rig rig(false);
  size_t processes = 0;
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    rig.Reset();
    processes = ReadProcessTree(rig.channel, Route::Attached(), SystemSelectors{}).nodes.size();
  }
  share.Report(state, static_cast<double>(state.iterations()));
  rig.Report(state, 0);
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessesPageHost)->Unit(benchmark::kMillisecond);

void BM_ProcessesPageWire(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(true);
    const int64_t start = rig.sim.Manual()->NowUs();
    ReadProcessTree(rig.channel, Route::Attached(), SystemSelectors{});
    rig.Report(state, rig.sim.Manual()->NowUs() - start);
  }
}
BENCHMARK(BM_ProcessesPageWire)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrane
