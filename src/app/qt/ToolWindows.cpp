#include "app/qt/ToolWindows.h"

#include "pmon/qt/PMon.h"
#include "process/qt/PSOUnit.h"

namespace veltrane {

ToolWindows::ToolWindows(Channel& channel)
    : psoForm_(std::make_unique<TPSOForm>(channel)), pmonForm_(std::make_unique<TPMonForm>(channel)) {}

ToolWindows::~ToolWindows() = default;

void ToolWindows::ViewAsPso(uint32_t key) { psoForm_->ViewAsPso(key); }

void ToolWindows::UseSettings(const QString& path, const SystemSelectors& selectors) {
  pmonForm_->UseSettings(path, &selectors);
}

void ToolWindows::ShowPerformanceMonitor() { pmonForm_->PMonItemClick(); }

bool ToolWindows::SamplingTimerRunning() const { return pmonForm_->SamplingRunning(); }

void ToolWindows::SetSamplingTimer(bool running) { pmonForm_->SetSampling(running); }

void ToolWindows::CloseAll() {
  psoForm_->close();
  pmonForm_->close();
}

}  // namespace veltrane
