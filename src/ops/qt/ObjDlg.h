#pragma once

#include <QDialog>
#include <optional>

#include "ops/ObjectFiles.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace veltrane {

// "Object properties": the DPL, access and task id of an object about to be
// created. Created once; it shows what the user left in it last time.
class TObjDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit TObjDlg(QWidget* parent = nullptr);

  // Shows the dialog modally; the properties on OK, nothing on Cancel.
  std::optional<ObjectProperties> Ask();

 private:
  ObjectProperties Properties() const;

  QComboBox* dplBox_ = nullptr;
  QCheckBox* reBox_ = nullptr;
  QCheckBox* weBox_ = nullptr;
  QCheckBox* neBox_ = nullptr;
  QLineEdit* taskEdit_ = nullptr;
};

}  // namespace veltrane
