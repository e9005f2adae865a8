#pragma once

#include "pages/ErrorLog.h"
#include "pages/qt/PageSheet.h"

namespace veltrane {

class StringGrid;
template <typename Record>
class RecordGridModel;

// "Exceptions": the selected core's error log, newest first (ErrorGrid).
// Each read takes the records logged since the last and clears them on the
// target, so the grid keeps what earlier reads showed.
class ExceptionsSheet final : public PageSheet {
 public:
  ExceptionsSheet(PageContext& context, QObject* parent);

  StringGrid* ErrorGrid() const { return errorGrid_; }
  // Forgets the rows shown: the next read shows only what it reads.
  void Clear();

  std::string Read() override;
  QWidget* ResizeSource() const override { return Sheet(); }
  void FitColumns() override;

 private:
  void ShareColumns();

  RecordGridModel<ErrorRecord>* errorModel_ = nullptr;
  StringGrid* errorGrid_ = nullptr;
};

}  // namespace veltrane
