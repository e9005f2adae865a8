#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/qt/PopupMenu.h"
#include "pages/qt/PageSheet.h"

class QListWidget;
class QMenu;

namespace veltrane {

// The items of FileBox's popup (FlashPopup).
enum class FlashPopupItem { kLoadFile, kDeleteFile, kCount };

// "Files": the catalogue of the target's flash file store (FileBox), and the
// operations on the selected file (FlashPopup).
class FilesSheet final : public PageSheet {
 public:
  FilesSheet(PageContext& context, QObject* parent);
  ~FilesSheet() override;

  QListWidget* FileBox() const { return fileBox_; }
  QMenu* FlashPopupMenu() const { return flashPopup_->menu(); }
  PopupMenu<FlashPopupItem>& Popup() { return *flashPopup_; }
  // Enables the popup's items as its opening does.
  void FlashPopupPopup();
  bool FileSelected() const;
  // The name of FileBox's selected file as the target spells it, if one is selected.
  std::optional<std::string> SelectedFileName() const;

  std::string Read() override;
  QWidget* ResizeSource() const override;
  void FitColumns() override;

 private:
  QListWidget* fileBox_ = nullptr;
  std::unique_ptr<PopupMenu<FlashPopupItem>> flashPopup_;
};

}  // namespace veltrane
