#include "pages/qt/ExceptionsSheet.h"

#include "common/qt/StringGrid.h"
#include "pages/qt/RecordGridModel.h"

namespace veltrane {

namespace {

constexpr int kErrorColumns = 4;

}  // namespace

ExceptionsSheet::ExceptionsSheet(PageContext& context, QObject* parent) : PageSheet(context, parent) {
  errorModel_ = new RecordGridModel<ErrorRecord>(kErrorColumns, kErrorHeadings, ErrorRow);
  errorGrid_ = new StringGrid(errorModel_, 1);
  errorGrid_->setObjectName("ErrorGrid");
  errorGrid_->SetUserResizableColumns(true);
  SetContent(errorGrid_);
}

std::string ExceptionsSheet::SelectedCore() const {
  return context_.channel.link().deviceSerial() + "\n" + Prefix().prefix();
}

void ExceptionsSheet::Clear() {
  history_.Clear(SelectedCore());
  errorModel_->Clear();
}

std::string ExceptionsSheet::Read() {
  const std::string core = SelectedCore();
  const ErrorLogPage page = ReadErrorLog(context_.channel, Prefix());
  history_.Add(core, page.newRecords);
  errorModel_->ShowRecords(history_.Of(core));
  FitColumns();  // no column narrower than the texts just read
  if (!page.status && !page.newRecords.empty()) return "not cleared on the target: " + WhyNot(page.status);
  return WhyNot(page.status);
}

void ExceptionsSheet::FitColumns() {
  errorGrid_->SetDefaultColumnWidth((Sheet()->width() - 2) / kErrorColumns);
}

}  // namespace veltrane
