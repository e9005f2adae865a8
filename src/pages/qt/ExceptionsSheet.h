#pragma once

#include "pages/ErrorLog.h"
#include "pages/qt/PageSheet.h"

namespace veltrane {

class StringGrid;
template <typename Record>
class RecordGridModel;

// "Exceptions": the selected core's error log, newest first (ErrorGrid).
// Each read takes the records logged since the last and clears them on the
// target, so the page keeps what earlier reads of each core showed and shows
// the selected core's.
class ExceptionsSheet final : public PageSheet {
 public:
  ExceptionsSheet(PageContext& context, QObject* parent);

  StringGrid* ErrorGrid() const { return errorGrid_; }
  // Forgets the selected core's rows: its next read shows only what it reads.
  void Clear();

  std::string Read() override;
  QWidget* ResizeSource() const override { return Sheet(); }
  void FitColumns() override;

 private:
  // The selected core as the history names it: the device and the route.
  std::string SelectedCore() const;

  ErrorLogHistory history_;
  void ShareColumns();

  RecordGridModel<ErrorRecord>* errorModel_ = nullptr;
  StringGrid* errorGrid_ = nullptr;
};

}  // namespace veltrane
