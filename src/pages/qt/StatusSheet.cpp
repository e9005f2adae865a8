#include "pages/qt/StatusSheet.h"

#include <QPlainTextEdit>

#include "common/qt/TargetText.h"
#include "pages/SystemRegisters.h"

namespace veltrane {

StatusSheet::StatusSheet(PageContext& context, QObject* parent) : PageSheet(context, parent) {
  statMemo_ = new QPlainTextEdit;
  statMemo_->setObjectName("StatMemo");
  statMemo_->setReadOnly(true);
  SetContent(statMemo_);
}

std::string StatusSheet::Read() {
  const auto text = ReadSystemStatus(context_.channel, Prefix());
  statMemo_->setPlainText(TargetQString(text.value_or({})));
  return text ? std::string() : text.error().Describe();
}

}  // namespace veltrane
