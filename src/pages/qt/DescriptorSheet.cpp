/*
 * Shows descriptor records in a grid and offers a popup on the selected one. Read fetches the
 * table over the channel, hands it to the model and returns the text that says what was short. The
 * popup's view handlers look up the selection when they run, not when the menu opens, and pass its
 * selector to the page context. A right click recomputes which items are enabled before the menu
 * appears.
 */
#include "pages/qt/DescriptorSheet.h"

#include <QMenu>

#include "common/qt/StringGrid.h"
#include "pages/MainPageIndex.h"
#include "pages/qt/RecordGridModel.h"

namespace veltrane {

namespace {

constexpr int kColumnTextMargin = 10;

// In menu order, indexed by DescriptorPopupItem.
constexpr PopupEntry kDescriptorPopup[] = {
    {"ViewObjPopup", "View object", false},           {"ViewasPSO1", "View as PSO", false},
    {"SaveObjPopup", "Save object to file...", true}, {"SaveFlashPopup", "Save object to flash", false},
    {"DelObjPopup", "Delete object", false},
};
// Checks the number of entries alone; their order against the enum has to be kept by hand.
static_assert(std::size(kDescriptorPopup) == static_cast<size_t>(DescriptorPopupItem::kCount));

}  // namespace

DescriptorSheet::DescriptorSheet(PageContext& context, QObject* parent) : PageSheet(context, parent) {
  dtModel_ =
      new RecordGridModel<DescriptorRecord>(static_cast<int>(kDescriptorColumns), kDescriptorHeadings,
                                            [](const DescriptorRecord& r) { return DescriptorRow(r); });
  dtGrid_ = new StringGrid(dtModel_, 1);
  dtGrid_->setObjectName("DTGrid");
  dtGrid_->SetUserResizableColumns(true);
  dtPopup_ = std::make_unique<PopupMenu<DescriptorPopupItem>>(dtGrid_, "DTPopup", kDescriptorPopup);
  dtPopup_->On(DescriptorPopupItem::kViewObject, [this] {
    if (const auto selector = SelectedSelector()) context_.ViewObject(*selector);
  });
  dtPopup_->On(DescriptorPopupItem::kViewAsPso, [this] {
    if (const auto selector = SelectedSelector()) context_.ViewAsPso(*selector);
  });
  // Asks the refresh host about its page control, so that control must exist before this sheet is
  // built.
  DTPopupPopup();
  dtGrid_->AddCopyItem(dtPopup_->menu());
  dtGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dtGrid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    DTPopupPopup();
    dtPopup_->menu()->popup(dtGrid_->viewport()->mapToGlobal(at));
  });
  SetContent(dtGrid_);
}

DescriptorSheet::~DescriptorSheet() = default;

std::string DescriptorSheet::Read() {
  const auto page = ReadDescriptorTable(context_.channel, Prefix());
  dtModel_->Show(page);
  // Comes after Show, since the widths are taken from the rows just placed in the model.
  dtGrid_->SizeColumnsToText(kColumnTextMargin);
  return PageShortfall(page);
}

void DescriptorSheet::FitColumns() {
  // The sheet as laid out now: the page control's own resize comes before it
  // lays its sheets out again.
  dtGrid_->SetDefaultColumnWidth((Sheet()->width() - 2) / static_cast<int>(kDescriptorColumns));
}

bool DescriptorSheet::ObjectRowSelected() const {
  const DescriptorRecord* shown = dtModel_->RecordAt(dtGrid_->SelectedDataRow());
  return shown != nullptr && IsObjectRow(*shown);
}

// Hands out a copy, so the caller's record does not depend on the model's rows, which the next
// Read replaces.
std::optional<DescriptorRecord> DescriptorSheet::SelectedRecord() const {
  const DescriptorRecord* record = dtModel_->RecordAt(dtGrid_->SelectedDataRow());
  if (record == nullptr) return std::nullopt;
  return *record;
}

std::optional<uint32_t> DescriptorSheet::SelectedSelector() const {
  const auto record = SelectedRecord();
  if (!record) return std::nullopt;
  return record->number;
}

void DescriptorSheet::DTPopupPopup() {
  // The selection is looked at only when the page control is enabled and this page is the visible
  // one.
  const bool objectRow = context_.refresh.PageControlEnabled() &&
                         context_.refresh.VisiblePage() == kDescriptorPage && ObjectRowSelected();
  for (const auto item : {DescriptorPopupItem::kSaveObject, DescriptorPopupItem::kViewObject,
                          DescriptorPopupItem::kDeleteObject, DescriptorPopupItem::kSaveToFlash}) {
    dtPopup_->Enable(item, objectRow);
  }
  // Stays enabled without a selection; its handler then finds no selector and does nothing.
  dtPopup_->Enable(DescriptorPopupItem::kViewAsPso, true);
}

}  // namespace veltrane
