#include "app/qt/ToolWindows.h"

#include "common/qt/WindowLayout.h"
#include "process/qt/PSOUnit.h"

namespace veltrane {

ToolWindows::ToolWindows(Channel& channel) : psoForm_(std::make_unique<TPSOForm>(channel)) {
  KeepLayout(psoForm_.get());
}

ToolWindows::~ToolWindows() = default;

void ToolWindows::ViewAsPso(uint32_t key) { psoForm_->ViewAsPso(key); }

void ToolWindows::CloseAll() { psoForm_->close(); }

void ToolWindows::KeepLayout(QWidget* window) { kept_.push_back({window, false}); }

void ToolWindows::RestoreLayout(const IniFile& file) {
  for (Kept& kept : kept_) {
    if (kept.window == nullptr) continue;
    kept.restored = RestoreGeometry(file, *kept.window);
    RestoreSplitters(file, *kept.window);
  }
}

void ToolWindows::SaveLayout(IniFile& file) const {
  for (const Kept& kept : kept_) {
    if (kept.window == nullptr) continue;
    if (!kept.restored && !kept.window->testAttribute(Qt::WA_WState_Created)) continue;
    SaveGeometry(file, *kept.window);
    SaveSplitters(file, *kept.window);
  }
}

}  // namespace veltrane
