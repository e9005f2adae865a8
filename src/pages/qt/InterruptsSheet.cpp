/*
 * Shows the interrupt table in a grid of three equal columns. Read fills the model, fits the
 * columns again and returns what was short.
 */
#include "pages/qt/InterruptsSheet.h"

#include "common/qt/StringGrid.h"
#include "pages/qt/RecordGridModel.h"

namespace veltrane {

namespace {

constexpr int kInterruptColumns = 3;

}  // namespace

InterruptsSheet::InterruptsSheet(PageContext& context, QObject* parent) : PageSheet(context, parent) {
  intModel_ = new RecordGridModel<InterruptRecord>(kInterruptColumns, kInterruptHeadings,
                                                   [](const InterruptRecord& r) { return InterruptRow(r); });
  intGrid_ = new StringGrid(intModel_, 1);
  intGrid_->setObjectName("IntGrid");
  intGrid_->SetUserResizableColumns(true);
  SetContent(intGrid_);
}

std::string InterruptsSheet::Read() {
  const auto page = ReadInterruptTable(context_.channel, Prefix());
  intModel_->Show(page);
  FitColumns();  // no column narrower than the texts just read
  return PageShortfall(page);
}

void InterruptsSheet::FitColumns() {
  // A sheet 302 wide gives (302 - 2) / 3 = 100 per column; any remainder of the division stays
  // unused at the right.
  intGrid_->SetDefaultColumnWidth((Sheet()->width() - 2) / kInterruptColumns);
}

}  // namespace veltrane
