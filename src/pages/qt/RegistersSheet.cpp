#include "pages/qt/RegistersSheet.h"

#include <QHeaderView>

#include "common/qt/LocalNumbers.h"
#include "common/qt/StringGrid.h"
#include "pages/qt/RecordGridModel.h"

namespace veltrane {

RegistersSheet::RegistersSheet(PageContext& context, QObject* parent) : PageSheet(context, parent) {
  regModel_ = new RecordGridModel<SystemRegisterLine>(2, {}, [](const SystemRegisterLine& line) {
    TextRow row = SystemRegisterRow(line);
    if (row.size() > 1) row[1] = LocalNumbers(row[1]);  // the value, in the user's locale
    return row;
  });
  regGrid_ = new StringGrid(regModel_, 0);
  regGrid_->setObjectName("RegGrid");
  regGrid_->SetUserResizableColumns(true);
  regGrid_->verticalHeader()->setDefaultSectionSize(regGrid_->fontMetrics().height() + 4);
  SetContent(regGrid_);
}

std::string RegistersSheet::Read() {
  const auto page = ReadSystemRegisters(context_.channel, Prefix());
  regModel_->Show(page);
  return PageShortfall(page);
}

// The viewport: it narrows when the vertical scroll bar comes, which the
// grid's own width does not say, and columns sized by the grid's width then
// needed a horizontal scroll bar.
QWidget* RegistersSheet::ResizeSource() const { return regGrid_->viewport(); }

void RegistersSheet::FitColumns() { regGrid_->SetDefaultColumnWidth(regGrid_->viewport()->width() / 2 - 3); }

}  // namespace veltrane
