#pragma once

#include "pages/InterruptTable.h"
#include "pages/qt/PageSheet.h"

namespace veltrane {

class StringGrid;
template <typename Record>
class RecordGridModel;

// "Interrupts": the selected core's interrupt table, an entry a row (IntGrid).
class InterruptsSheet final : public PageSheet {
 public:
  InterruptsSheet(PageContext& context, QObject* parent);

  StringGrid* IntGrid() const { return intGrid_; }

  std::string Read() override;
  QWidget* ResizeSource() const override { return Sheet(); }
  void FitColumns() override;

 private:
  RecordGridModel<InterruptRecord>* intModel_ = nullptr;
  StringGrid* intGrid_ = nullptr;
};

}  // namespace veltrane
