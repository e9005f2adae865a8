/*
 * Shows a core's status text in a read-only box; Read fetches it anew and returns an empty string
 * on success, otherwise the reason it fell short.
 */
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
  // Whatever arrived is shown; a reply cut short says so.
  std::string cut;
  const auto text = ReadSystemStatus(context_.channel, Prefix(), &cut);
  statMemo_->setPlainText(TargetQString(text ? *text : cut));
  if (text) return {};
  // Without partial text there is no length to report, so the error stands alone.
  if (cut.empty()) return text.error().Describe();
  return "cut short after " + std::to_string(cut.size()) + " characters: " + text.error().Describe();
}

}  // namespace veltrane
