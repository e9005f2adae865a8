#include "app/qt/ToolWindows.h"

#include "objview/qt/ViewObject.h"
#include "process/qt/PSOUnit.h"

namespace veltrane {

ToolWindows::ToolWindows(Channel& channel)
    : psoForm_(std::make_unique<TPSOForm>(channel)), objForm_(std::make_unique<TObjForm>(channel)) {}

ToolWindows::~ToolWindows() = default;

void ToolWindows::ViewAsPso(uint32_t key) { psoForm_->ViewAsPso(key); }

void ToolWindows::ViewObject(uint32_t key) { objForm_->ViewObject(key); }

void ToolWindows::CloseAll() {
  psoForm_->close();
  // The object viewer's pages go with the link only while it is shown; a
  // hidden viewer keeps them.
  if (objForm_->isVisible()) objForm_->CloseAll();
}

}  // namespace veltrane
