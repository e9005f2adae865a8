#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "ops/ObjectFiles.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace veltrane {

// What "Object properties" holds when OK closes it: the choices, and the
// task id as typed, for the caller to check.
struct ObjectDialogAnswer {
  ObjectProperties properties;  // its task id not yet set
  std::string taskId;
  bool verify = false;  // read the object back after the load and compare
};

// "Object properties": the DPL, access and task id of an object about to be
// created. Created once; it shows what the user left in it last time.
class TObjDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit TObjDlg(QWidget* parent = nullptr);

  // Shows the dialog modally; its answer on OK, nothing on Cancel.
  std::optional<ObjectDialogAnswer> Ask();

 private:
  ObjectDialogAnswer Answer() const;

  QComboBox* dplBox_ = nullptr;
  QCheckBox* reBox_ = nullptr;
  QCheckBox* weBox_ = nullptr;
  QCheckBox* neBox_ = nullptr;
  QLineEdit* taskEdit_ = nullptr;
  QCheckBox* verifyBox_ = nullptr;
};

}  // namespace veltrane
