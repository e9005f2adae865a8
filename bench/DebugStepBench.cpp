// The debugger against the paced simulated target (921600 baud, 1 ms per
// exchange), in exchanges and seconds:
// * F7: from the key to the code view showing the row the process stopped
//   at and the registers read again. The process runs a chain of relative
//   branches, each to the next word, and a branch back to the start, so
//   every step lands one instruction on.
// * "Debug process" on the Processes page, on a process not created yet:
//   from the click to the session holding the new process at its entry.

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "BridgeShare.h"
#include "CountingBridge.h"
#include "ProcessLayout.h"
#include "SimBridge.h"
#include "TargetCore.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "common/qt/StringGrid.h"
#include "debug/qt/Debug.h"
#include "link/HexText.h"
#include "pages/MainPageIndex.h"
#include "pages/qt/MainPages.h"
#include "session/qt/DeviceBridges.h"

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

// The tool as the program composes it, on the Processes page, with the
// shipped descriptions.
struct MainRig {
  MainRig()
      : sim(Rig::Options()), counting(sim), devices(&counting, TcpBridge::kInBackground), channel(link) {
    link.SetBridge(&devices.bridge());
    form = std::make_unique<TMainForm>(channel, windows, dir.filePath("Veltrane.ini"),
                                       VELTRANE_SOURCE_DIR "/isa");
    form->findChild<QTimer*>("MainTimer")->stop();
    form->SetInputBox([](const QString&, const QString&, const QString&) { return std::nullopt; });
    form->show();
    form->session().link().SetDeviceSerial(kSimSerial);
    // The paced target answers the first contact in its own time.
    Wait([&] {
      form->session().Tick();
      return !form->session().link().coreList().empty();
    });
    form->findChild<QTabWidget*>("MainPage")->setCurrentIndex(kProcessesPage);
    QApplication::processEvents();
  }
  bool Select(const QString& name) {
    QTreeWidget* tree = form->findChild<MainPages*>()->PTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      if (tree->topLevelItem(i)->text(0).section(' ', 0, 0) == name) {
        tree->setCurrentItem(tree->topLevelItem(i));
        return true;
      }
    }
    return false;
  }
  void ClickDebugProcess() {
    auto* item = form->findChild<QAction*>("DebugProcItem");
    for (QAction* top : form->menuBar()->actions()) {
      if (top->menu() && top->menu()->actions().contains(item)) emit top->menu()->aboutToShow();
    }
    item->trigger();
  }
  bool Wait(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
      if (waited.elapsed() > 5000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  SimBridge sim;
  CountingBridge counting;
  QTemporaryDir dir;
  DeviceBridges devices;
  TargetLink link;
  Channel channel;
  ToolWindows windows{channel};
  std::unique_ptr<TMainForm> form;
};

void BM_DebugProcessOfANewProcess(benchmark::State& state) {
  MainRig rig;
  TDebugForm& debugger = rig.windows.Debugger();
  constexpr uint32_t kDemo = 0x30;  // the simulated target's "demo", not created at start
  uint64_t writes = 0;
  int64_t opened = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The page shows "demo" not created, and no session follows it.
    if (debugger.debugger().sessions().Count() > 0) debugger.CloseItemClick();
    rig.sim.Target().Core(1).KillProcess(kDemo);
    rig.form->activateWindow();
    rig.Wait([&] { return rig.form->isActiveWindow(); });
    rig.form->RefreshVisiblePage();
    if (!rig.Select("demo")) {
      state.SkipWithError("no demo on the Processes page");
      return;
    }
    const uint64_t before = rig.counting.writes;
    state.ResumeTiming();

    rig.ClickDebugProcess();
    const bool held = rig.Wait([&] {
      const auto& sessions = debugger.debugger().sessions();
      return sessions.Count() == 1 && sessions.At(0).inUse == 1 && !sessions.At(0).running;
    });
    state.PauseTiming();
    if (!held) {
      state.SkipWithError("the session did not hold the process");
      return;
    }
    writes += rig.counting.writes - before;
    ++opened;
    state.ResumeTiming();
  }
  state.counters["writes_per_open"] =
      benchmark::Counter(static_cast<double>(writes) / static_cast<double>(std::max<int64_t>(opened, 1)));
}
BENCHMARK(BM_DebugProcessOfANewProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
}  // namespace veltrane
