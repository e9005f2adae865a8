// Host cost of one sampling tick of the performance monitor window at its
// fastest rate (0.2 s), with 8 and with 64 cores, graphs drawn on Qt's
// offscreen platform.
//
// The unpaced simulator answers at once, so the time is the host's own work
// (one GP per core, the history, the XOR drawing, the grid's repaint request)
// plus the in-process simulator's. Every history is full first, so each tick
// scrolls every graph: the worst case, both polylines of 256 samples
// redrawn.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include "SimBridge.h"
#include "link/Channel.h"
#include "link/HexText.h"
#include "pmon/qt/PMon.h"

namespace veltrane {
namespace {

// The fastest rate's period: the target's clock moves this much per tick.
constexpr int kFastestPeriodMs = 200;

void BM_SamplingTick(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  SimBridgeOptions options;
  options.coreCount = cores;
  SimBridge sim(options);
  sim.Target().SetPacing(Pacing{false});
  sim.Open(kSimSerial);
  TargetLink link;
  link.UseOpenBridge(sim);
  std::vector<std::string> list = {kCoresLine};
  for (int id = 1; id <= cores; ++id) list.push_back(Hex(static_cast<uint64_t>(id), 2));
  link.SetCoreList(list);
  Channel channel(link);

  TPMonForm form(channel);
  form.resize(1400, 900);
  form.show();
  form.findChild<QTimer*>("PMonTimer")->stop();
  for (int i = 0; i < kHistorySamples; ++i) {
    sim.Manual()->AdvanceMs(kFastestPeriodMs);
    form.PMonTimerTimer();
  }
  int64_t ticks = 0;
  for (auto _ : state) {
    sim.Manual()->AdvanceMs(kFastestPeriodMs);
    form.PMonTimerTimer();
    ++ticks;
  }
  if (form.monitor().History(static_cast<size_t>(cores - 1)).count != kHistorySamples) {
    state.SkipWithError("the last core did not sample");
  }
  state.counters["cores"] = cores;
  state.counters["period_ms"] = kFastestPeriodMs;
}
BENCHMARK(BM_SamplingTick)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrane
