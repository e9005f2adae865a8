// Host cost and wire efficiency of object reads through the command channel.
//
// Host overhead: the simulated target answers at once (no pacing), so the time
// measured is the host's own work per exchange: building the request, routing,
// reading and decoding the reply, plus the simulator's work to produce it.
// Wire efficiency: the same reads against the paced simulator (921600 baud 8N1,
// 1 ms latency per exchange) on its simulated clock, compared with the time the
// payload alone needs at 92160 bytes per second.

#include <benchmark/benchmark.h>

#include <vector>

#include "BridgeShare.h"
#include "CountingBridge.h"
#include "SimBridge.h"
#include "link/Channel.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"

namespace veltrane {
namespace {

constexpr uint32_t kObjectBytes = 1u << 20;
constexpr double kWireBytesPerSecond = 92160.0;

struct Rig {
  explicit Rig(bool binary, bool paced) : counting(sim), channel(link) {
    sim.Target().SetPacing(Pacing{paced});
    counting.Open(kSimSerial);
    link.UseOpenBridge(counting);
    link.SetBinaryMode(binary);
    link.SetBlockSize(kMaxBlockSize);
    channel.SetPause([this](int ms) { sim.Manual()->AdvanceMs(ms); });
  }

  uint32_t CreateBigObject() {
    const auto selector = channel.CreateObject(Route::Attached(), kObjectBytes, 0x07, 0);
    if (!selector) throw std::runtime_error("CO failed");
    return *selector;
  }

  SimBridge sim;
  CountingBridge counting;
  TargetLink link;
  Channel channel;
};

void SetWireCounters(benchmark::State& state, Rig& rig, uint64_t payload, int64_t simulatedUs) {
  const double wire = static_cast<double>(rig.counting.written + rig.counting.read);
  state.counters["wire_bytes_per_payload_byte"] = wire / static_cast<double>(payload);
  const double minimum = static_cast<double>(payload) / kWireBytesPerSecond;
  state.counters["paced_s"] = static_cast<double>(simulatedUs) / 1e6;
  state.counters["minimum_s"] = minimum;
  state.counters["paced_over_minimum"] = static_cast<double>(simulatedUs) / 1e6 / minimum;
}

void BM_ReadObject256(benchmark::State& state) {
  Rig rig(state.range(0) != 0, false);
  const uint32_t selector = rig.CreateBigObject();
  uint8_t out[256];
  uint32_t offset = 0;
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    if (!rig.channel.ReadObject(Route::Attached(), selector, offset, 256, out)) {
      state.SkipWithError("RO failed");
    }
    offset = (offset + 256) % kObjectBytes;
    benchmark::DoNotOptimize(out);
  }
  share.Report(state, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 256);
  state.SetLabel(state.range(0) ? "binary" : "text");
}
BENCHMARK(BM_ReadObject256)->Arg(0)->Arg(1);

void BM_ReadWholeObject1MiB(benchmark::State& state) {
  Rig rig(state.range(0) != 0, false);
  const uint32_t selector = rig.CreateBigObject();
  std::vector<uint8_t> out;
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    if (ReadWholeObject(rig.channel, Route::Attached(), selector, out) != kObjectBytes) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  share.Report(state, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * (kObjectBytes / kMaxBlockSize + 1));
  state.SetBytesProcessed(state.iterations() * kObjectBytes);
  state.SetLabel(state.range(0) ? "binary" : "text");
}
BENCHMARK(BM_ReadWholeObject1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One pass on the paced simulator's clock: the figures are simulated time.
void BM_WireReadObject256(benchmark::State& state) {
  constexpr int kReads = 64;
  for (auto _ : state) {
    Rig rig(state.range(0) != 0, true);
    const uint32_t selector = rig.CreateBigObject();
    rig.counting.written = rig.counting.read = 0;
    const int64_t start = rig.sim.Manual()->NowUs();
    uint8_t out[256];
    for (int i = 0; i < kReads; ++i) {
      if (!rig.channel.ReadObject(Route::Attached(), selector, i * 256, 256, out)) {
        state.SkipWithError("RO failed");
      }
    }
    SetWireCounters(state, rig, kReads * 256, rig.sim.Manual()->NowUs() - start);
  }
  state.SetLabel(state.range(0) ? "binary" : "text");
}
BENCHMARK(BM_WireReadObject256)->Arg(0)->Arg(1)->Iterations(1);

void BM_WireReadWholeObject1MiB(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(state.range(0) != 0, true);
    const uint32_t selector = rig.CreateBigObject();
    rig.counting.written = rig.counting.read = 0;
    const int64_t start = rig.sim.Manual()->NowUs();
    std::vector<uint8_t> out;
    if (ReadWholeObject(rig.channel, Route::Attached(), selector, out) != kObjectBytes) {
      state.SkipWithError("read failed");
    }
    SetWireCounters(state, rig, kObjectBytes, rig.sim.Manual()->NowUs() - start);
  }
  state.SetLabel(state.range(0) ? "binary" : "text");
}
BENCHMARK(BM_WireReadWholeObject1MiB)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same requests to every core in turn on a clean line, as the
// performance monitor and the breakpoint poll send theirs: a read of the
// system registers and a GP per core. Per round: requests written, bridge
// reads, wire bytes, and (paced) simulated time; host_us is the tool's own
// time per exchange. A clean line must cost no wait for a late reply: that
// wait belongs to a read that came up short.
void BM_SameRequestsEveryCore(benchmark::State& state) {
  const bool paced = state.range(0) != 0;
  Rig rig(false, paced);
  const int cores = rig.sim.Target().CoreCount();
  std::vector<Route> routes = {Route::Attached()};
  for (int core = 2; core <= cores; ++core) routes.push_back(Route::ToCore(Hex(core, 2)));
  const uint64_t writes = rig.counting.writes, bytes = rig.counting.written + rig.counting.read;
  const uint64_t reads = rig.sim.ReadCount();
  const int64_t start = rig.sim.Manual()->NowUs();
  uint8_t out[16];
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    for (const Route& route : routes) {
      if (!rig.channel.ReadObject(route, 0x03, 0, sizeof out, out)) state.SkipWithError("RO failed");
      if (!rig.channel.GetPerformance(route)) state.SkipWithError("GP failed");
    }
    benchmark::DoNotOptimize(out);
  }
  const auto rounds = static_cast<double>(state.iterations());
  share.Report(state, rounds * 2 * cores);
  state.counters["requests_per_round"] = static_cast<double>(rig.counting.writes - writes) / rounds;
  state.counters["reads_per_round"] = static_cast<double>(rig.sim.ReadCount() - reads) / rounds;
  state.counters["bytes_per_round"] =
      static_cast<double>(rig.counting.written + rig.counting.read - bytes) / rounds;
  state.counters["simulated_us_per_round"] = static_cast<double>(rig.sim.Manual()->NowUs() - start) / rounds;
  state.SetItemsProcessed(state.iterations() * 2 * cores);
  state.SetLabel(paced ? "paced" : "at once");
}
BENCHMARK(BM_SameRequestsEveryCore)->Arg(0)->Arg(1);

}  // namespace
}  // namespace veltrane

BENCHMARK_MAIN();
