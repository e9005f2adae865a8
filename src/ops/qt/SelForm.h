#pragma once

#include <QDialog>
#include <optional>

#include "link/Settings.h"

class QLabel;
class QPushButton;

namespace veltrane {

class SelectorGridModel;
class StringGrid;

// "Pre-defined selectors": the system objects' selectors in the grid
// SelGrid, edited in place. OK stores them only when every cell holds a
// hexadecimal number of at most 8 digits; otherwise the dialog stays open
// with the first refused cell marked and a message below the grid.
class TSelForm final : public QDialog {
  Q_OBJECT

 public:
  explicit TSelForm(QWidget* parent = nullptr);
  ~TSelForm() override;

  // Shows the dialog modally on `selectors`; on OK they hold the edited
  // values. True when they were stored.
  bool Edit(SystemSelectors& selectors);

  void accept() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormResize();

  SelectorGridModel* model_ = nullptr;
  StringGrid* grid_ = nullptr;
  QLabel* message_ = nullptr;
  SystemSelectors edited_;
};

}  // namespace veltrane
