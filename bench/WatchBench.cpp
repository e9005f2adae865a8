// Host cost of one watch list tick for 1, 100 and 1000 entries, and what the
// watch costs the wire.
//
// BM_WatchTickCanned feeds the sampler RO replies recorded from the simulated
// target and replayed from memory, so host_us is the tool's own work per
// tick: the plan's reads, the dumps decoded, every entry's values and
// history kept. Entries are u32 words side by side in up to 10 objects, so
// each object costs one read per BlockSize (256) bytes: exchanges counts them
// per tick.
//
// BM_WatchWirePaced samples 20 objects, one u32 each, every 500 ms over the
// simulator paced like the real wire (921600 baud and its per-exchange
// latency): wire_share is the part of each period the watch's exchanges
// keep the link busy, and planned_share what the window's status line shows
// for the same list (the bytes both ways over the line's rate).

#include <benchmark/benchmark.h>

#include <chrono>

#include "BridgeShare.h"
#include "CannedBridge.h"
#include "CountingBridge.h"
#include "Descriptor.h"
#include "SimBridge.h"
#include "link/HexText.h"
#include "watch/WatchSampler.h"

namespace veltrane {
namespace {

constexpr int kObjects = 10;
constexpr int kRecordedTicks = 16;

struct Rig {
  explicit Rig(bool paced) : sim(SimBridgeOptions{paced}), canned(sim), counting(canned), channel(link) {
    if (!paced) sim.Target().SetPacing(Pacing{false});
    counting.Open(kSimSerial);
    link.UseOpenBridge(counting);
    link.SetCoreList({kCoresLine, "01", "02", "03", "04"});
  }
  // `count` u32 entries over `objects` new objects, side by side in each.
  void Watch(int count, int objects) {
    std::vector<uint32_t> selectors;
    for (int i = 0; i < objects; ++i) {
      const auto s = sim.Target().Core(1).Objects().Create(4096, sim::ObjectControl(3, true, true), 0, 0);
      selectors.push_back(s.value_or(0));
    }
    std::vector<WatchEntry> entries;
    for (int i = 0; i < count; ++i) {
      const uint32_t selector = selectors[static_cast<size_t>(i % objects)];
      entries.push_back(
          EntryAt("01", selector, static_cast<uint32_t>(4 * (i / objects)), *ParseWatchType("u32")));
    }
    sampler.SetEntries(std::move(entries));
  }

  SimBridge sim;
  CannedBridge canned;
  CountingBridge counting;
  TargetLink link;
  Channel channel;
  int64_t nowMs = 0;
  WatchSampler sampler{channel, [this] { return nowMs; }};
};

void BM_WatchTickCanned(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Rig rig(false);
  rig.Watch(count, std::min(count, kObjects));
  for (int i = 0; i < kRecordedTicks; ++i) {
    rig.sim.Manual()->AdvanceMs(500);
    rig.sampler.Tick();
  }
  rig.canned.Replay();
  const uint64_t writesBefore = rig.counting.writes;
  uint64_t failed = 0;
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    rig.nowMs += 500;
    failed += static_cast<uint64_t>(rig.sampler.Tick().failedReads);
  }
  share.Report(state, static_cast<double>(state.iterations()));
  const double ticks = static_cast<double>(state.iterations());
  state.counters["exchanges"] = static_cast<double>(rig.counting.writes - writesBefore) / ticks;
  state.counters["failed_reads"] = static_cast<double>(failed);
  state.counters["unanswered"] = static_cast<double>(rig.canned.unanswered);
}
BENCHMARK(BM_WatchTickCanned)->Arg(1)->Arg(100)->Arg(1000);

void BM_WatchWirePaced(benchmark::State& state) {
  Rig rig(true);
  rig.link.SetBinaryMode(state.range(0) != 0);
  rig.Watch(20, 20);
  constexpr double kPeriodS = 0.5;
  double busyS = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rig.sampler.Tick();
    busyS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double ticks = static_cast<double>(state.iterations());
  state.counters["wire_share"] = busyS / ticks / kPeriodS;
  state.counters["planned_share"] =
      static_cast<double>(WireBytesPerTick(rig.sampler.plan(), rig.link)) / (92160.0 * kPeriodS);
  state.counters["failed_reads"] = static_cast<double>(rig.sampler.failedReads());
}
BENCHMARK(BM_WatchWirePaced)->ArgName("binary")->Arg(0)->Arg(1)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace veltrane

BENCHMARK_MAIN();
