#pragma once

#include <memory>
#include <optional>

#include "common/qt/PopupMenu.h"
#include "pages/DescriptorTable.h"
#include "pages/qt/PageSheet.h"

class QMenu;

namespace veltrane {

class StringGrid;
template <typename Record>
class RecordGridModel;

// The items of DTGrid's popup (DTPopup).
enum class DescriptorPopupItem { kViewObject, kViewAsPso, kSaveObject, kSaveToFlash, kDeleteObject, kCount };

// "Descriptor Table": the selected core's descriptor table, an entry a row
// (DTGrid), and the operations on the object of the selected row (DTPopup).
class DescriptorSheet final : public PageSheet {
 public:
  DescriptorSheet(PageContext& context, QObject* parent);
  ~DescriptorSheet() override;

  StringGrid* DTGrid() const { return dtGrid_; }
  QMenu* DTPopup() const { return dtPopup_->menu(); }
  // Where the operations on a selected object plug in their handlers.
  PopupMenu<DescriptorPopupItem>& Popup() { return *dtPopup_; }
  // Enables the popup's items as its opening does.
  void DTPopupPopup();

  // The grid row of DTGrid's selection has a "Lower limit": an object row.
  bool ObjectRowSelected() const;
  // The record of DTGrid's selected row, if a row with one is selected.
  std::optional<DescriptorRecord> SelectedRecord() const;
  // The selector of DTGrid's selected row, if a row is selected.
  std::optional<uint32_t> SelectedSelector() const;

  std::string Read() override;
  QWidget* ResizeSource() const override { return Sheet(); }
  void FitColumns() override;

 private:
  RecordGridModel<DescriptorRecord>* dtModel_ = nullptr;
  StringGrid* dtGrid_ = nullptr;
  std::unique_ptr<PopupMenu<DescriptorPopupItem>> dtPopup_;
};

}  // namespace veltrane
