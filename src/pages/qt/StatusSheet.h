#pragma once

#include "pages/qt/PageSheet.h"

class QPlainTextEdit;

namespace veltrane {

// "System status": the monitor's status text of the selected core (StatMemo).
class StatusSheet final : public PageSheet {
 public:
  StatusSheet(PageContext& context, QObject* parent);

  QPlainTextEdit* StatMemo() const { return statMemo_; }

  std::string Read() override;

 private:
  QPlainTextEdit* statMemo_ = nullptr;
};

}  // namespace veltrane
