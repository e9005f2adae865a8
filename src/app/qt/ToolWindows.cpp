#include "app/qt/ToolWindows.h"

#include "process/qt/PSOUnit.h"

namespace veltrane {

ToolWindows::ToolWindows(Channel& channel) : psoForm_(std::make_unique<TPSOForm>(channel)) {}

ToolWindows::~ToolWindows() = default;

void ToolWindows::ViewAsPso(uint32_t key) { psoForm_->ViewAsPso(key); }

void ToolWindows::CloseAll() { psoForm_->close(); }

}  // namespace veltrane
