#pragma once

#include <optional>

#include "pages/ActivePso.h"
#include "pages/qt/PageSheet.h"

class QListWidget;

namespace veltrane {

class StringGrid;

// "Active PSO": the selected core's active PSOs (PSOBox) and the one
// selected among them, read in full into PSOGrid.
class ActivePsoSheet final : public PageSheet {
 public:
  ActivePsoSheet(PageContext& context, QObject* parent);

  QListWidget* PSOBox() const { return psoBox_; }
  StringGrid* PSOGrid() const { return psoGrid_; }
  // PSOBox's selected PSO (the first when none is), nothing for an empty list.
  std::optional<uint32_t> SelectedPso() const;

  std::string Read() override;

 private:
  // Why the PSO is not shown whole (a failed read, a table limit); empty
  // when it is.
  std::string PSOBoxClick();

  ActivePsoPage activePso_;
  QListWidget* psoBox_ = nullptr;
  StringGrid* psoGrid_ = nullptr;
};

}  // namespace veltrane
