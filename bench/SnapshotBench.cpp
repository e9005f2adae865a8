// A snapshot of the simulated target's four cores, every PSO and process
// image: its time against the wire time of the bytes it moved, the file's
// size, and the time to open it and read every page of every core from it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "CountingBridge.h"
#include "SimBridge.h"
#include "link/Channel.h"
#include "pages/DescriptorTable.h"
#include "pages/InterruptTable.h"
#include "pages/ProcessLists.h"
#include "pages/SystemRegisters.h"
#include "snapshot/SnapshotBridge.h"
#include "snapshot/SnapshotSaver.h"

namespace veltrane {
namespace {

const std::vector<std::string> kCores = {"Cores", "01", "02", "03", "04"};
const std::string kPath = (std::filesystem::temp_directory_path() / "veltrane-bench.vsnap").string();

// Ten bits a byte at the line's rate.
double WireSeconds(uint64_t bytes) { return static_cast<double>(bytes) * 10.0 / kBaudRate; }

// Beside the total: the wire time of the bytes, the target's own latency
// (one per reply), the time the tool spent on the host outside the bridge,
// and what is left inside the bridge beyond wire and latency: the reads that
// waited for a quiet line (short_reads counts them) and the paced target's
// own sleeps, each of which wakes up to about 0.1 ms late.
void SaveAgainstThePacedTarget(benchmark::State& state) {
  SimBridgeOptions options;
  options.paced = true;
  SimBridge sim(options);
  sim.Open(kSimSerial);
  sim.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
  uint64_t bytes = 0, exchanges = 0, replies = 0, shortReads = 0;
  double totalS = 0, insideS = 0;
  for (auto _ : state) {
    CountingBridge counted(sim);
    SnapshotOptions snapshot;
    snapshot.device = kSimSerial;
    const uint64_t repliesBefore = sim.Target().RepliesSent();
    const auto start = std::chrono::steady_clock::now();
    const SnapshotTaken taken = TakeSnapshot(counted, kCores, snapshot);
    if (WriteSnapshotFile(kPath, taken.content)) state.SkipWithError("snapshot not written");
    totalS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    insideS = static_cast<double>(counted.innerNs) / 1e9;
    bytes = counted.written + counted.read;
    exchanges = counted.writes;
    shortReads = counted.shortReads;
    replies = sim.Target().RepliesSent() - repliesBefore;
  }
  // The paced target answers each request a millisecond after it arrived,
  // as a real monitor takes its time: no reader can save that.
  const double wireS = WireSeconds(bytes);
  const double latencyS =
      static_cast<double>(replies) * static_cast<double>(sim.Target().GetPacing().latencyUs) / 1e6;
  state.counters["total_s"] = totalS;
  state.counters["wire_s"] = wireS;
  state.counters["latency_s"] = latencyS;
  state.counters["host_s"] = totalS - insideS;
  state.counters["waits_s"] = insideS - wireS - latencyS;
  state.counters["over_pct"] = 100.0 * (totalS / (wireS + latencyS) - 1.0);
  state.counters["exchanges"] = static_cast<double>(exchanges);
  state.counters["short_reads"] = static_cast<double>(shortReads);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(kPath));
}
BENCHMARK(SaveAgainstThePacedTarget)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Opening the file and reading every page of every core from it.
void OpenAndReadEveryPage(benchmark::State& state) {
  for (auto _ : state) {
    SnapshotBridge snapshot;
    if (!snapshot.Open(kSnapshotDevicePrefix + kPath)) state.SkipWithError("run the save first");
    TargetLink link;
    link.UseOpenBridge(snapshot);
    link.SetCoreList(kCores);
    Channel channel(link);
    for (size_t core = 1; core < kCores.size(); ++core) {
      const Route route = core == 1 ? Route::Attached() : Route::ToCore(kCores[core]);
      benchmark::DoNotOptimize(ReadSystemRegisters(channel, route));
      benchmark::DoNotOptimize(ReadSystemStatus(channel, route));
      benchmark::DoNotOptimize(ReadDescriptorTable(channel, route));
      benchmark::DoNotOptimize(ReadInterruptTable(channel, route));
      benchmark::DoNotOptimize(ReadProcessTree(channel, route, SystemSelectors{}));
    }
  }
}
BENCHMARK(OpenAndReadEveryPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrane

BENCHMARK_MAIN();
