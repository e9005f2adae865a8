// The object viewer's find over 1 MiB that holds no match, so that every
// byte is read: host time per MiB beside the time that MiB's exchanges take
// on the wire at 921600 baud 8N1 (10 bits a byte).
//
// The unpaced simulator answers at once: bridge_share is the simulator's
// part of the real time, host_ms_per_mib the tool's own (reads, reply
// decoding, matching). host_over_wire is that host time over the wire time.
// BM_MatcherOnly is the matcher alone over bytes in memory.
//
// Arguments: block size, binary transfer (1) or text (0), pattern (0: hex
// bytes with a ?? that nearly match everywhere, 1: text ignoring case).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "BridgeShare.h"
#include "CountingBridge.h"
#include "Descriptor.h"
#include "SimBridge.h"
#include "link/Channel.h"
#include "objview/ObjectFind.h"

namespace veltrane {
namespace {

constexpr uint32_t kObjectBytes = 1u << 20;
constexpr double kWireBitsPerSecond = 921600.0;
constexpr double kBitsPerByte = 10.0;  // 8N1

std::vector<uint8_t> ObjectBytes() {
  // Bytes 0 to 3 only: the hex pattern's first bytes match often.
  std::mt19937 random(1);
  std::vector<uint8_t> bytes(kObjectBytes);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() & 3);
  return bytes;
}

FindPattern Pattern(int64_t kind) {
  // Neither occurs: 07 is no byte of the object, nor is any letter.
  return kind == 0 ? *ParseBytePattern("01 ?? 02 03 07").pattern
                   : *ParseTextPattern("\xD0\xBD\xD0\xB5\xD1\x82 such text", true).pattern;
}

void BM_FindWholeObject(benchmark::State& state) {
  SimBridge sim;
  CountingBridge counting(sim);
  TargetLink link;
  Channel channel(link);
  counting.Open(kSimSerial);
  link.UseOpenBridge(counting);
  link.SetCoreList({"Cores", "01"});
  link.SetBlockSize(static_cast<int>(state.range(0)));
  link.SetBinaryMode(state.range(1) != 0);
  auto& objects = sim.Target().Core(1).Objects();
  const uint32_t object = *objects.Create(kObjectBytes, sim::ObjectControl(0, true, true), 0, 0);
  const std::vector<uint8_t> bytes = ObjectBytes();
  objects.Write(object, 0, bytes.data(), bytes.size());
  const FindPattern pattern = Pattern(state.range(2));
  const FindScope scope{Route::Attached(),
                        object,
                        kObjectBytes,
                        0,
                        FindDirection::kForward,
                        static_cast<uint32_t>(state.range(0))};

  counting.written = counting.read = counting.writes = 0;
  uint64_t searched = 0;
  const BridgeShare share(counting);
  for (auto _ : state) {
    const FindResult result = FindInObject(channel, scope, pattern);
    if (result.end != FindEnd::kNotFound) state.SkipWithError(FindStatus(result, pattern.size()).c_str());
    searched += result.searched;
  }
  const double mib = static_cast<double>(searched) / kObjectBytes;
  share.Report(state, mib);
  state.counters["host_ms_per_mib"] = state.counters["host_us"] / 1000.0;
  const double wireS =
      static_cast<double>(counting.written + counting.read) * kBitsPerByte / kWireBitsPerSecond / mib;
  state.counters["wire_s_per_mib"] = wireS;
  state.counters["host_over_wire"] = state.counters["host_ms_per_mib"] / 1000.0 / wireS;
  state.counters["reads_per_mib"] = static_cast<double>(counting.writes) / mib;
}
BENCHMARK(BM_FindWholeObject)
    ->ArgNames({"block", "binary", "pattern"})
    ->Args({32768, 1, 0})
    ->Args({32768, 0, 0})
    ->Args({256, 1, 0})
    ->Args({256, 0, 0})
    ->Args({32768, 1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_MatcherOnly(benchmark::State& state) {
  const std::vector<uint8_t> bytes = ObjectBytes();
  const FindPattern pattern = Pattern(state.range(1));
  const auto piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    ForwardMatcher matcher(pattern, 0, kObjectBytes);
    for (size_t at = 0; at < bytes.size(); at += piece) {
      if (matcher.Feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at))))
        state.SkipWithError("matched");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kObjectBytes);
}
BENCHMARK(BM_MatcherOnly)
    ->ArgNames({"piece", "pattern"})
    ->Args({32768, 0})
    ->Args({256, 0})
    ->Args({32768, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrane

BENCHMARK_MAIN();
