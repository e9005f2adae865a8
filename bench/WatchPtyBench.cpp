// What the watch list costs the wire on a real pseudo-terminal: 20 objects,
// one u32 each, sampled every 500 ms through SerialBridge against
// veltrane-target --paced (921600 baud 8N1 and its per-exchange latency).
//
// wire_share is the part of each period one tick keeps the link busy,
// measured on the real clock; planned_share is the figure the window's
// status line shows for the same list (the bytes both ways over the line's
// rate), which leaves out the per-exchange latency.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/TargetProcess.h"
#include "link/Channel.h"
#include "link/qt/SerialBridge.h"
#include "ops/ObjectFiles.h"
#include "watch/WatchSampler.h"

namespace veltrane {
namespace {

constexpr int kObjects = 20;
constexpr double kPeriodS = 0.5;
constexpr double kLineBytesPerS = 92160.0;  // 921600 baud, ten bits a byte

struct NoProgress final : TransferProgress {
  void SetRange(uint64_t, uint64_t) override {}
  bool Moved(uint64_t, uint64_t) override { return true; }
};

void BM_WatchWirePty(benchmark::State& state) {
  test::TargetProcess target({"--paced"});
  SerialBridge serial;
  if (target.path().empty() || !serial.Open(target.path())) {
    state.SkipWithError("veltrane-target did not start");
    return;
  }
  serial.SetBaudRate(kBaudRate);
  serial.SetDataCharacteristics(8, 0, 0);
  serial.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
  TargetLink link;
  link.UseOpenBridge(serial);
  link.SetBinaryMode(state.range(0) != 0);
  // The watch samples only once the cores are known; every entry is on the
  // attached one.
  link.SetCoreList({"Cores", "01"});
  Channel channel(link);

  // The watched objects: made on this bench's own target, one word each.
  NoProgress progress;
  std::vector<WatchEntry> entries;
  for (int i = 0; i < kObjects; ++i) {
    const std::vector<uint8_t> file(64, static_cast<uint8_t>(i));
    const LoadResult loaded = LoadObject(channel, Route::Attached(), file, ObjectProperties{}, progress);
    if (loaded.end != TransferEnd::kDone) {
      state.SkipWithError(LoadLine(loaded).c_str());
      return;
    }
    entries.push_back(EntryAt("", loaded.selector, 0, *ParseWatchType("u32")));
  }
  WatchSampler sampler(channel, [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  });
  sampler.SetEntries(std::move(entries));

  double busyS = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!sampler.Tick().sampled) {
      state.SkipWithError("the watch did not sample");
      return;
    }
    busyS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double ticks = static_cast<double>(state.iterations());
  state.counters["wire_share"] = busyS / ticks / kPeriodS;
  state.counters["planned_share"] =
      static_cast<double>(WireBytesPerTick(sampler.plan(), link)) / (kLineBytesPerS * kPeriodS);
  state.counters["failed_reads"] = static_cast<double>(sampler.failedReads());
  serial.Close();
}
BENCHMARK(BM_WatchWirePty)->ArgName("binary")->Arg(0)->Arg(1)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace veltrane
