// One pass of a log point against the paced simulated target (921600 baud
// 8N1, 1 ms latency per exchange, as veltrane-target --paced): from one
// line to the next, in exchanges, wire bytes and seconds, compared with the
// wire time of those exchanges (their bytes at 92160 bytes per second, and
// that plus the 1 ms latency of each).
//
// The process runs a loop that never ends, an add and the loop instruction,
// with the log point at the add; every pass is found by the breakpoint log
// poll the window's timer makes while a process runs.

#include <benchmark/benchmark.h>

#include <chrono>

#include "BridgeShare.h"
#include "CountingBridge.h"
#include "Isa.h"
#include "ProcessLayout.h"
#include "SimBridge.h"
#include "TargetCore.h"
#include "debug/Debugger.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

constexpr double kWireBytesPerSecond = 92160.0;
constexpr double kLatencySeconds = 0.001;

DecodedInstruction WordDecoder(std::span<const uint8_t> bytes, int) {
  if (bytes.size() < 4) return {Hex(bytes[0], 2), 1, {}};
  return {Hex(LittleEndianWord(bytes.first(4)), 8), 4, {}};
}

std::vector<uint8_t> Loop() {
  namespace x32 = sim::isa::x32;
  std::vector<uint8_t> code;
  for (uint32_t w : {x32::Imm(sim::isa::ImmOp::kAddi, 3, 1), x32::Loop(5, -1), x32::Branch(0)}) {
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return code;
}

struct Rig {
  Rig() : sim(Options()), counting(sim), channel(link), debugger(channel, WordDecoder) {
    counting.Open(kSimSerial);
    link.UseOpenBridge(counting);
    link.SetCoreList({"Cores", "01"});
    link.SetBreakpointReceiver([this](const BreakpointEntry& e) { debugger.MatchBreakpoint(e); });
    // The benchmark passes as fast as the link allows: no limit.
    debugger.SetPassLimit(1 << 30);
    debugger.SetLogSink([this](const Debugger::LogLine&) { ++lines; });
    sim::ImageSpec wanted;
    wanted.name = "logged";
    wanted.code = Loop();
    wanted.taskId = 0x78;
    wanted.instructionSet = 1;
    sim::TargetCore& core = sim.Target().Core(1);
    image = sim::CreateImage(core, wanted).value_or(0);
    const uint32_t pso = sim::CreatePso(core, image, 0).value_or(0);
    const uint32_t ip = sim::ImageCodeOffset(core, image).value_or(0);
    auto context = sim::LoadContext(core, pso);
    if (!context) throw std::runtime_error("no context");
    context->gprLow[5] = 1u << 30;
    sim::StoreContext(core, pso, *context);
    const int index = debugger.Activate(image).index;
    // The entry hold, at the add, is the log point.
    debugger.SetLogText(index, debugger.sessions().At(index).InUseSlotAt(ip), "R3={R3} R5={R5}");
    debugger.Continue(index);
  }
  static SimBridgeOptions Options() {
    SimBridgeOptions options;
    options.paced = true;
    options.coreCount = 1;
    return options;
  }

  SimBridge sim;
  CountingBridge counting;
  TargetLink link;
  Channel channel;
  Debugger debugger;
  uint32_t image = 0;
  int64_t lines = 0;
};

void BM_LogPointPass(benchmark::State& state) {
  Rig rig;
  // The first line, so that every pass measured is a whole one.
  while (rig.lines == 0) rig.channel.PollBreakpointLog();
  const uint64_t writesBefore = rig.counting.writes;
  const uint64_t bytesBefore = rig.counting.written + rig.counting.read;
  const int64_t linesBefore = rig.lines;
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    const int64_t want = rig.lines + 1;
    while (rig.lines < want) rig.channel.PollBreakpointLog();
  }
  const double passes = static_cast<double>(rig.lines - linesBefore);
  const double exchanges = static_cast<double>(rig.counting.writes - writesBefore) / passes;
  const double bytes = static_cast<double>(rig.counting.written + rig.counting.read - bytesBefore) / passes;
  share.Report(state, passes);
  state.counters["exchanges_per_pass"] = exchanges;
  state.counters["wire_bytes_per_pass"] = bytes;
  state.counters["wire_ms_per_pass"] = bytes / kWireBytesPerSecond * 1000;
  state.counters["wire_and_latency_ms_per_pass"] =
      (bytes / kWireBytesPerSecond + exchanges * kLatencySeconds) * 1000;
}
BENCHMARK(BM_LogPointPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace
}  // namespace veltrane

BENCHMARK_MAIN();
