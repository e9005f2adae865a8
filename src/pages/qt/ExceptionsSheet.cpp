#include "pages/qt/ExceptionsSheet.h"

#include <QFontMetrics>
#include <algorithm>

#include "common/qt/StringGrid.h"
#include "pages/qt/RecordGridModel.h"

namespace veltrane {

namespace {

constexpr int kErrorColumns = 4;
constexpr int kTextMargin = 12;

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
  ShareColumns();  // no column narrower than the texts just read
  if (!page.status && !page.newRecords.empty()) return "not cleared on the target: " + WhyNot(page.status);
  return WhyNot(page.status);
}

void ExceptionsSheet::FitColumns() {
  errorGrid_->SetDefaultColumnWidth((Sheet()->width() - 2) / kErrorColumns);
  ShareColumns();
}

// The page's width shared out: the short columns (code, process, selector)
// as wide as their widest texts, the rest to "Description", at least as wide
// as its own widest text. Equal shares clipped the long texts of the first
// column while the hex columns stood half empty.
void ExceptionsSheet::ShareColumns() {
  const QFontMetrics metrics(errorGrid_->font());
  int widest[kErrorColumns] = {};
  for (int r = 0; r < errorGrid_->RowCount(); ++r) {
    for (int c = 0; c < kErrorColumns; ++c)
      widest[c] = std::max(widest[c], metrics.horizontalAdvance(errorGrid_->Cell(r, c)));
  }
  int rest = Sheet()->width() - 2;
  for (int c = 1; c < kErrorColumns; ++c) {
    errorGrid_->setColumnWidth(c, widest[c] + kTextMargin);
    rest -= widest[c] + kTextMargin;
  }
  errorGrid_->setColumnWidth(0, std::max(widest[0] + kTextMargin, rest));
}

}  // namespace veltrane
