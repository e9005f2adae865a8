// F7 in the debugger against the paced simulated target (921600 baud, 1 ms
// per exchange): from the key to the code view showing the row the process
// stopped at and the registers read again, in exchanges and seconds.
//
// The process runs a chain of relative branches, each to the next word, and
// a branch back to the start, so every step lands one instruction on.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include "BridgeShare.h"
#include "CountingBridge.h"
#include "ProcessLayout.h"
#include "SimBridge.h"
#include "TargetCore.h"
#include "common/qt/StringGrid.h"
#include "debug/qt/Debug.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

constexpr int kChain = 32;

DecodedInstruction WordDecoder(std::span<const uint8_t> bytes, int) {
  if (bytes.size() < 4) return {Hex(bytes[0], 2), 1, {}};
  return {"BR  " + Hex(LittleEndianWord(bytes.first(4)), 8), 4, {}};
}

std::vector<uint8_t> BranchChain() {
  std::vector<uint8_t> code;
  auto put = [&](uint32_t w) {
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(w >> (8 * i)));
  };
  for (int i = 0; i < kChain; ++i) put(0x000001CA);              // to the next word
  put((static_cast<uint32_t>(-kChain) & 0xFFFFFF) << 8 | 0xCA);  // back to the start
  return code;
}

struct Rig {
  Rig() : sim(Options()), counting(sim), channel(link) {
    counting.Open(kSimSerial);
    link.UseOpenBridge(counting);
    link.SetCoreList({"Cores", "01"});
    sim::ImageSpec wanted;
    wanted.name = "stepper";
    wanted.code = BranchChain();
    wanted.taskId = 0x77;
    wanted.instructionSet = 1;
    sim::TargetCore& core = sim.Target().Core(1);
    image = sim::CreateImage(core, wanted).value_or(0);
    sim::CreatePso(core, image, 0);
    form = std::make_unique<TDebugForm>(channel);
    form->SetDecoder(WordDecoder);
    form->DebugProcess(image);
    form->FormActivate();
    grid = form->findChild<StringGrid*>("CodeGrid");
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
  uint32_t image = 0;
  std::unique_ptr<TDebugForm> form;
  StringGrid* grid = nullptr;
};

void BM_StepToRefreshedView(benchmark::State& state) {
  Rig rig;
  const uint64_t writesBefore = rig.counting.writes;
  int64_t steps = 0, missed = 0;
  const BridgeShare share(rig.counting);
  for (auto _ : state) {
    const int before = rig.grid->SelectedDataRow();
    rig.form->StepItemClick();
    // The hit arrives with the reply of one of the step's own exchanges, or
    // of the next exchange any part of the tool makes.
    QElapsedTimer waited;
    waited.start();
    while (rig.grid->SelectedDataRow() == before && waited.elapsed() < 2000) {
      QApplication::processEvents();
      uint8_t any[4];
      rig.channel.ReadObject(Route::Attached(), rig.image, 0, 4, any);
    }
    if (rig.grid->SelectedDataRow() == before) ++missed;
    ++steps;
  }
  share.Report(state, static_cast<double>(steps));
  state.counters["exchanges_per_step"] = benchmark::Counter(
      static_cast<double>(rig.counting.writes - writesBefore) / static_cast<double>(steps));
  state.counters["missed_hits"] = static_cast<double>(missed);
}
BENCHMARK(BM_StepToRefreshedView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(64);

}  // namespace
}  // namespace veltrane
