#include "app/qt/ToolWindows.h"

#include "debug/qt/Debug.h"
#include "process/qt/PSOUnit.h"

namespace veltrane {

ToolWindows::ToolWindows(Channel& channel)
    : psoForm_(std::make_unique<TPSOForm>(channel)), debugForm_(std::make_unique<TDebugForm>(channel)) {}

ToolWindows::~ToolWindows() = default;

void ToolWindows::ViewAsPso(uint32_t key) { psoForm_->ViewAsPso(key); }

void ToolWindows::UseInstructionSets(InstructionSetCache& cache) {
  debugForm_->SetDecoder(DescriptionDecoder(cache));
}

void ToolWindows::DebugProcess(uint32_t key) { debugForm_->DebugProcess(key); }

void ToolWindows::CloseAll() {
  psoForm_->close();
  debugForm_->CloseAll();
}

}  // namespace veltrane
