#pragma once

#include "pages/SystemRegisters.h"
#include "pages/qt/PageSheet.h"

namespace veltrane {

class StringGrid;
template <typename Record>
class RecordGridModel;

// "System registers": the selected core's system register block, a label
// and a value a line (RegGrid).
class RegistersSheet final : public PageSheet {
 public:
  RegistersSheet(PageContext& context, QObject* parent);

  StringGrid* RegGrid() const { return regGrid_; }

  std::string Read() override;
  QWidget* ResizeSource() const override;
  void FitColumns() override;

 private:
  RecordGridModel<SystemRegisterLine>* regModel_ = nullptr;
  StringGrid* regGrid_ = nullptr;
};

}  // namespace veltrane
