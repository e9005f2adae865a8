#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "CountingBridge.h"

namespace veltrane {

// The real time of a benchmark's loop split between the bridge and the
// tool. Start it just before the loop and report just after: bridge_share
// is the part spent inside the inner bridge (the simulated target, or a
// canned peer), host_us the rest per `per` (steps, pieces, core ticks).
class BridgeShare {
 public:
  explicit BridgeShare(const CountingBridge& bridge)
      : bridge_(bridge), innerStart_(bridge.innerNs), start_(std::chrono::steady_clock::now()) {}

  void Report(benchmark::State& state, double per) const {
    const double totalNs = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
    const double innerNs = static_cast<double>(bridge_.innerNs - innerStart_);
    state.counters["bridge_share"] = totalNs > 0 ? innerNs / totalNs : 0;
    state.counters["host_us"] = per > 0 ? (totalNs - innerNs) / per / 1000.0 : 0;
  }

 private:
  const CountingBridge& bridge_;
  int64_t innerStart_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace veltrane
