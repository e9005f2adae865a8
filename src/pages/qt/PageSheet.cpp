/*
 * Opens viewers on selectors of the selected core and gives sheets their common frame and status
 * text.
 */
#include "pages/qt/PageSheet.h"

#include <QHBoxLayout>
#include <QWidget>

#include "common/TargetWindows.h"
#include "process/PsoViewer.h"

namespace veltrane {

// The mask keeps the low 24 bits, so 0x12345678 becomes 0x345678 before the core list and selected
// index are applied.
void PageContext::ViewAsPso(uint32_t selector) const {
  windows.ViewAsPso(
      CoreSelectorFor(selector & 0xFFFFFF, channel.link().coreList(), host.SelectedCoreIndex()));
}

void PageContext::ViewObject(uint32_t selector) const {
  windows.ViewObject(
      CoreSelectorFor(selector & 0xFFFFFF, channel.link().coreList(), host.SelectedCoreIndex()));
}

std::string WhyNot(const LinkStatus& status) { return status ? std::string() : status.error().Describe(); }

// The layout makes the new sheet the parent of `content`.
void PageSheet::SetContent(QWidget* content) {
  auto* sheet = new QWidget;
  auto* layout = new QHBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  SetSheet(sheet);
}

}  // namespace veltrane
