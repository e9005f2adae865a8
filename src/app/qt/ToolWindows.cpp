#include "app/qt/ToolWindows.h"

#include "common/qt/DialogBoxes.h"
#include "common/qt/WindowLayout.h"
#include "debug/qt/Debug.h"
#include "objview/qt/ViewObject.h"
#include "pmon/qt/PMon.h"
#include "process/qt/PSOUnit.h"
#include "snapshot/qt/CompareForm.h"
#include "watch/qt/WatchForm.h"

namespace veltrane {
namespace {

// A PSO field as the watch list reads it: a bit field of its word, hex to
// its width, or unsigned decimal.
WatchType WatchTypeOfPlace(const PsoPlace& place) {
  if (place.bits > 0) return {WatchKind::kBits, 4, 0, place.bits - 1};
  return {place.hex ? WatchKind::kHex : WatchKind::kUnsigned, place.width};
}

}  // namespace

ToolWindows::ToolWindows(Channel& channel)
    : channel_(channel),
      psoForm_(std::make_unique<TPSOForm>(channel)),
      objForm_(std::make_unique<TObjForm>(channel)),
      debugForm_(std::make_unique<TDebugForm>(channel)),
      pmonForm_(std::make_unique<TPMonForm>(channel)),
      watchForm_(std::make_unique<TWatchForm>(channel)),
      compareForm_(std::make_unique<TCompareForm>(channel)) {
  KeepLayout(psoForm_.get());
  KeepLayout(objForm_.get());
  KeepLayout(debugForm_.get());
  KeepLayout(pmonForm_.get());
  KeepLayout(watchForm_.get());
  KeepLayout(compareForm_.get());
  compareForm_->SetViewRange([this](uint32_t key, std::span<const uint8_t> base, uint64_t offset,
                                    uint64_t length) { objForm_->ViewObjectAt(key, base, offset, length); });
  objForm_->SetAddToWatch([this, &channel](uint32_t key, uint32_t offset, ValueType type) {
    watchForm_->AddToWatch(
        EntryAt(CoreOfKey(channel.link(), key), key & 0xFFFFFF, offset, WatchTypeOf(type)));
  });
  psoForm_->SetAddToWatch([this](uint32_t key, const PsoPlace& place) { WatchPsoField(key, place); });
}

ToolWindows::~ToolWindows() = default;

void ToolWindows::ViewAsPso(uint32_t key) { psoForm_->ViewAsPso(key); }

void ToolWindows::UseSettings(const SettingsFiles& files) {
  pmonForm_->UseSettings(files);
  debugForm_->UseSettings(files);
  watchForm_->UseSettings(files);
}

void ToolWindows::UseMainTimer(QTimer* timer) { objForm_->SetMainTimer(timer); }

void ToolWindows::UseDialogFolder(DialogFolder& folder) {
  TPMonForm* pmon = pmonForm_.get();
  pmon->SetSaveDialog([pmon, &folder](const QString& caption, const QString& filter) {
    return AskFileName(pmon, &folder, {FileQuestion::kSave, "PMonSaveDlg", caption, filter, {}});
  });
}

void ToolWindows::ShowPerformanceMonitor() { pmonForm_->PMonItemClick(); }

void ToolWindows::ShowWatchList() { watchForm_->WatchItemClick(); }

bool ToolWindows::SamplingTimerRunning() const {
  return pmonForm_->SamplingRunning() || watchForm_->SamplingRunning();
}

void ToolWindows::SetSamplingTimer(bool running) {
  if (!running) {
    pmonHeld_ = pmonForm_->SamplingRunning();
    watchHeld_ = watchForm_->SamplingRunning();
    pmonForm_->SetSampling(false);
    watchForm_->SetSampling(false);
    return;
  }
  if (pmonHeld_) pmonForm_->SetSampling(true);
  if (watchHeld_) watchForm_->SetSampling(true);
  pmonHeld_ = watchHeld_ = false;
}

void ToolWindows::UseInstructionSets(InstructionSetCache& cache) {
  debugForm_->SetDecoder(DescriptionDecoder(cache));
}

void ToolWindows::UseBreakpointPassLimit(int perSecond) { debugForm_->SetPassLimit(perSecond); }

void ToolWindows::UseConsoleLine(std::function<void(std::string_view)> line) {
  debugForm_->SetConsoleLine(std::move(line));
}

void ToolWindows::DebugProcess(uint32_t key, bool created, const std::string& image) {
  debugForm_->DebugProcess(key, created, image);
}

void ToolWindows::ShowDebugger() { debugForm_->ShowWindow(); }

void ToolWindows::ViewObject(uint32_t key) { objForm_->ViewObject(key); }

void ToolWindows::WatchPsoField(uint32_t key, const PsoPlace& place) {
  watchForm_->AddToWatch(
      EntryAt(CoreOfKey(channel_.link(), key), key & 0xFFFFFF, place.offset, WatchTypeOfPlace(place)));
}

std::string ToolWindows::CompareWithSnapshot(const std::string& path, const SystemSelectors& selectors) {
  return compareForm_->Compare(path, selectors);
}

void ToolWindows::CloseAll() {
  psoForm_->close();
  // The object viewer's pages go with the link only while it is shown; a
  // hidden viewer keeps them.
  if (objForm_->isVisible()) objForm_->CloseAll();
  // So do the debugger's sessions; those whose breakpoint codes could not
  // be put back stay in any case, to be closed once the bridge is back.
  if (debugForm_->isVisible()) debugForm_->CloseAll();
  pmonForm_->close();
  watchForm_->close();
  compareForm_->close();
}

void ToolWindows::CloseDebugSessions() { debugForm_->CloseAll(); }

std::string ToolWindows::EndDevice() {
  std::string note = debugForm_->EndSessions();
  objForm_->CloseAll();
  psoForm_->close();  // its tabs go with the window
  pmonForm_->close();
  watchForm_->close();
  compareForm_->close();  // its list compared the old device
  return note;
}

void ToolWindows::KeepLayout(QWidget* window) {
  kept_.push_back({window, false});
  // Closing a window lets Qt drop its native window, so whether it was ever
  // shown is noted here, not asked at close.
  FitEachShow(*window, [this, index = kept_.size() - 1] { kept_[index].shown = true; });
}

void ToolWindows::RestoreLayout(const IniFile& file) {
  for (Kept& kept : kept_) {
    if (kept.window == nullptr) continue;
    RestoreGeometry(file, *kept.window);
    RestoreSplitters(file, *kept.window);
  }
}

void ToolWindows::SaveLayout(IniFile& file) const {
  for (const Kept& kept : kept_) {
    if (kept.window == nullptr || !kept.shown) continue;
    SaveGeometry(file, *kept.window);
    SaveSplitters(file, *kept.window);
  }
}

}  // namespace veltrane
