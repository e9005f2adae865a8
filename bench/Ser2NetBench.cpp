// A 1 MiB object loaded from a file and saved back in binary form at a
// BlockSize (the second argument), once directly on veltrane-target's pseudo-terminal through
// the serial backend and once through a real ser2net on a loopback port
// through the network backend: the times and their ratio.
//
// Argument 0: the target answers as fast as it can, so the figures show what
// the network path adds. Argument 1: the target is paced like the wire
// (921600 baud) both ways, as a board would answer: a data phase then crosses
// the wire after the network has taken it, and its acknowledgement comes
// only when the wire has carried it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/Ser2NetProcess.h"
#include "e2e/TargetProcess.h"
#include "link/Channel.h"
#include "link/qt/SerialBridge.h"
#include "link/qt/TcpBridge.h"
#include "ops/ObjectFiles.h"

namespace veltrane {
namespace {

constexpr uint32_t kFileBytes = 1u << 20;

struct NoProgress final : TransferProgress {
  void SetRange(uint64_t, uint64_t) override {}
  bool Moved(uint64_t, uint64_t) override { return true; }
};

// Loads the file into a new object and saves it back; the seconds it took,
// or a failure's console line.
struct RoundTrip {
  double loadSeconds = 0;
  double seconds = 0;
  std::string failed;
};

RoundTrip LoadAndSave(Bridge& bridge, const std::string& device, const std::vector<uint8_t>& file,
                      uint16_t blockSize) {
  if (!bridge.Open(device)) return {0, 0, DescribeOpenFailure(bridge.LastOpenError(), device)};
  bridge.SetBaudRate(kBaudRate);
  bridge.SetDataCharacteristics(8, 0, 0);
  bridge.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
  TargetLink link;
  link.UseOpenBridge(bridge);
  link.SetBinaryMode(true);
  link.SetBlockSize(blockSize);
  Channel channel(link);
  NoProgress progress;
  std::vector<uint8_t> saved;
  saved.reserve(kFileBytes);
  const FileSink sink = [&saved](const uint8_t* data, size_t count) {
    saved.insert(saved.end(), data, data + count);
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  const LoadResult loaded = LoadObject(channel, Route::Attached(), file, ObjectProperties{}, progress);
  if (loaded.end != TransferEnd::kDone) return {0, 0, LoadLine(loaded)};
  const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const SaveResult result = SaveObject(channel, Route::Attached(), loaded.selector, sink, progress);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bridge.Close();
  if (result.end != TransferEnd::kDone) return {0, 0, SaveLine(result, "memory")};
  if (saved != file) return {0, 0, "saved bytes differ from the file"};
  return {loadSeconds, seconds, {}};
}

void BM_Ser2NetOverDirect1MiB(benchmark::State& state) {
  if (!test::Ser2NetProcess::Installed()) {
    state.SkipWithError("ser2net is not installed");
    return;
  }
  std::vector<uint8_t> file(kFileBytes);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  const QStringList targetOptions = state.range(0) ? QStringList{"--paced"} : QStringList{};
  const auto blockSize = static_cast<uint16_t>(state.range(1));
  for (auto _ : state) {
    RoundTrip direct;
    {
      test::TargetProcess target(targetOptions);
      SerialBridge serial;
      direct = LoadAndSave(serial, target.path(), file, blockSize);
    }
    RoundTrip network;
    {
      test::TargetProcess target(targetOptions);
      test::Ser2NetProcess ser2net(target.path());
      TcpBridge tcp;
      network = LoadAndSave(tcp, ser2net.device(), file, blockSize);
    }
    for (const RoundTrip* trip : {&direct, &network}) {
      if (!trip->failed.empty()) state.SkipWithError(trip->failed.c_str());
    }
    state.counters["direct_s"] = direct.seconds;
    state.counters["direct_load_s"] = direct.loadSeconds;
    state.counters["ser2net_s"] = network.seconds;
    state.counters["ser2net_load_s"] = network.loadSeconds;
    state.counters["ser2net_over_direct"] = direct.seconds > 0 ? network.seconds / direct.seconds : 0;
  }
  state.SetLabel(state.range(0) ? "paced target" : "unpaced target");
}
BENCHMARK(BM_Ser2NetOverDirect1MiB)
    ->ArgNames({"paced", "block"})
    ->Args({0, kMaxBlockSize})
    ->Args({1, kMaxBlockSize})
    ->Args({1, 4096})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrane
