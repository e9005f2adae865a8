// Loading a file into a new object and saving it back, 1 MiB at BlockSize
// 32768, in binary and text form.
//
// Wire time: the paced simulator (921600 baud 8N1, 1 ms latency per exchange)
// on its simulated clock, against the time the payload alone needs at 92160
// bytes per second. Host time: the real time the whole operation took on the
// host (the simulator's work included, nothing waited for), per piece.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "BridgeShare.h"
#include "CountingBridge.h"
#include "SimBridge.h"
#include "link/Channel.h"
#include "ops/ObjectFiles.h"

namespace veltrane {
namespace {

constexpr uint32_t kFileBytes = 1u << 20;
constexpr double kWireBytesPerSecond = 92160.0;

struct CountingProgress final : TransferProgress {
  void SetRange(uint64_t, uint64_t) override {}
  // A save also reports each segment's start, which moved nothing.
  bool Moved(uint64_t, uint64_t moved) override {
    if (moved != lastMoved) ++pieces;
    lastMoved = moved;
    return true;
  }
  uint64_t pieces = 0;
  uint64_t lastMoved = 0;
};

struct Rig {
  explicit Rig(bool binary) : counting(sim), channel(link) {
    sim.Target().SetPacing(Pacing{true});
    counting.Open(kSimSerial);
    link.UseOpenBridge(counting);
    link.SetBinaryMode(binary);
    link.SetBlockSize(kMaxBlockSize);
    file.resize(kFileBytes);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  }
  int64_t NowUs() { return sim.Manual()->NowUs(); }
  void ResetCounts() { counting.written = counting.read = counting.writes = 0; }

  SimBridge sim;
  CountingBridge counting;
  TargetLink link;
  Channel channel;
  std::vector<uint8_t> file;
};

// Simulated wire time and host time of one operation.
template <typename Operation>
void Measure(benchmark::State& state, Rig& rig, Operation operation) {
  rig.ResetCounts();
  CountingProgress progress;
  const int64_t simulatedStart = rig.NowUs();
  const auto hostStart = std::chrono::steady_clock::now();
  const BridgeShare share(rig.counting);
  // The operation gives its console line when it did not succeed.
  if (const std::string failed = operation(progress); !failed.empty()) state.SkipWithError(failed.c_str());
  const double hostUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - hostStart).count();
  share.Report(state, static_cast<double>(progress.pieces));
  const double pacedS = static_cast<double>(rig.NowUs() - simulatedStart) / 1e6;
  const double minimumS = kFileBytes / kWireBytesPerSecond;
  state.counters["paced_s"] = pacedS;
  state.counters["minimum_s"] = minimumS;
  state.counters["paced_over_minimum"] = pacedS / minimumS;
  state.counters["wire_bytes_per_payload_byte"] =
      static_cast<double>(rig.counting.written + rig.counting.read) / kFileBytes;
  state.counters["pieces"] = static_cast<double>(progress.pieces);
  state.counters["host_us_per_piece"] = progress.pieces ? hostUs / static_cast<double>(progress.pieces) : 0;
  state.SetLabel(rig.link.binaryMode() ? "binary" : "text");
}

void BM_LoadObject1MiB(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(state.range(0) != 0);
    Measure(state, rig, [&](TransferProgress& progress) {
      const LoadResult result =
          LoadObject(rig.channel, Route::Attached(), rig.file, ObjectProperties{}, progress);
      return result.end == TransferEnd::kDone ? std::string() : LoadLine(result);
    });
  }
}
BENCHMARK(BM_LoadObject1MiB)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SaveObject1MiB(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(state.range(0) != 0);
    CountingProgress loading;
    const LoadResult loaded =
        LoadObject(rig.channel, Route::Attached(), rig.file, ObjectProperties{}, loading);
    if (loaded.end != TransferEnd::kDone) state.SkipWithError("load failed");
    std::vector<uint8_t> saved;
    saved.reserve(kFileBytes);
    const FileSink sink = [&saved](const uint8_t* data, size_t count) {
      saved.insert(saved.end(), data, data + count);
      return true;
    };
    Measure(state, rig, [&](TransferProgress& progress) {
      const SaveResult result = SaveObject(rig.channel, Route::Attached(), loaded.selector, sink, progress);
      return result.end == TransferEnd::kDone ? std::string() : SaveLine(result, "memory");
    });
    if (saved != rig.file) state.SkipWithError("saved bytes differ from the file");
  }
}
BENCHMARK(BM_SaveObject1MiB)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrane

BENCHMARK_MAIN();
