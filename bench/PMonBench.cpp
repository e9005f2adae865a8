// Host cost of one sampling tick of the performance monitor window at its
// fastest rate (0.2 s), with 8 and with 64 cores, graphs drawn on Qt's
// offscreen platform; with the second argument 1, the window's repaint is
// done within the tick as well.
//
// BM_SamplingTickCanned feeds the window GP replies recorded from the
// simulated target and replayed from memory, so its time is the tool's own
// work per tick: one GP exchange per core, the replies parsed and scaled,
// the history kept, the XOR drawing (and the repaint). host_us is that time
// per core and tick. BM_SamplingTick runs the same over the live
// (unpaced) simulator; bridge_share names the simulator's part of it.
//
// Every history is full first, so each tick scrolls every graph: the worst
// case, the three polylines of 256 samples drawn twice.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include "BridgeShare.h"
#include "CannedBridge.h"
#include "CountingBridge.h"
#include "SimBridge.h"
#include "link/Channel.h"
#include "link/HexText.h"
#include "pmon/qt/PMon.h"

namespace veltrane {
namespace {

// The fastest rate's period: the target's clock moves this much per tick.
constexpr int kFastestPeriodMs = 200;
// Ticks recorded from the simulator before a canned run replays them, so
// the replayed counts vary as the target's do.
constexpr int kRecordedTicks = 64;

SimBridgeOptions Cores(int cores) {
  SimBridgeOptions options;
  options.coreCount = cores;
  return options;
}

struct Rig {
  Rig(int coreCount, bool replay, bool repaint)
      : sim(Cores(coreCount)), canned(sim), counting(canned), channel(link), form(channel), paint(repaint) {
    sim.Target().SetPacing(Pacing{false});
    counting.Open(kSimSerial);
    link.UseOpenBridge(counting);
    std::vector<std::string> list = {kCoresLine};
    for (int id = 1; id <= coreCount; ++id) list.push_back(Hex(static_cast<uint64_t>(id), 2));
    link.SetCoreList(list);
    form.resize(1400, 900);
    form.show();
    form.findChild<QTimer*>("PMonTimer")->stop();
    for (int i = 0; i < kHistorySamples; ++i) {
      if (replay && i == kRecordedTicks) {
        canned.Replay();
        live = false;
      }
      Tick();
    }
  }
  void Tick() {
    // A replayed target's clock stands still: it has nothing to run.
    if (live) sim.Manual()->AdvanceMs(kFastestPeriodMs);
    form.PMonTimerTimer();
    if (paint) QApplication::processEvents();
  }
  SimBridge sim;
  CannedBridge canned;
  CountingBridge counting;
  TargetLink link;
  Channel channel;
  TPMonForm form;
  bool paint = false;
  bool live = true;
};

void Run(benchmark::State& state, bool replay) {
  const int cores = static_cast<int>(state.range(0));
  Rig rig(cores, replay, state.range(1) != 0);
  const BridgeShare share(rig.counting);
  for (auto _ : state) rig.Tick();
  share.Report(state, static_cast<double>(state.iterations()) * cores);
  if (rig.form.monitor().History(static_cast<size_t>(cores - 1)).count != kHistorySamples ||
      rig.canned.unanswered != 0) {
    state.SkipWithError("the last core did not sample");
  }
  state.counters["cores"] = cores;
  state.counters["period_ms"] = kFastestPeriodMs;
}

void BM_SamplingTickCanned(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_SamplingTickCanned)->ArgsProduct({{8, 64}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_SamplingTick(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_SamplingTick)->ArgsProduct({{8, 64}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrane
