#pragma once

#include <memory>
#include <optional>

#include "common/qt/PopupMenu.h"
#include "pages/ActivePso.h"
#include "pages/qt/PageSheet.h"

class QListWidget;

namespace veltrane {

class StringGrid;

enum class PsoGridPopupItem { kAddToWatch, kCount };

// "Active PSO": the selected core's active PSOs (PSOBox) and the one
// selected among them, read in full into PSOGrid.
class ActivePsoSheet final : public PageSheet {
 public:
  ActivePsoSheet(PageContext& context, QObject* parent);
  ~ActivePsoSheet() override;

  QListWidget* PSOBox() const { return psoBox_; }
  StringGrid* PSOGrid() const { return psoGrid_; }
  // PSOBox's selected PSO (the first when none is), nothing for an empty list.
  std::optional<uint32_t> SelectedPso() const;

  std::string Read() override;
  // "Add to watch" on PSOGrid's current cell: the field it shows, when the
  // last read of the PSO read it.
  void AddToWatchClick();
  QMenu* PSOGridPopup() const { return psoPopup_->menu(); }

 private:
  // Why the PSO is not shown whole (a failed read, a table limit); empty
  // when it is.
  std::string PSOBoxClick();
  std::optional<ActivePsoPage::Field> CurrentField() const;

  ActivePsoPage activePso_;
  QListWidget* psoBox_ = nullptr;
  StringGrid* psoGrid_ = nullptr;
  std::unique_ptr<PopupMenu<PsoGridPopupItem>> psoPopup_;
};

}  // namespace veltrane
