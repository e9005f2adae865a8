/*
 * Collects the choices for a new object: the constructor sets the defaults once, Ask runs the
 * dialog modally, and Answer turns the widgets' state into plain values when OK closed it. The
 * widgets keep their state between calls, so the defaults are what the first Ask shows.
 */
#include "ops/qt/ObjDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include "common/qt/DialogButtons.h"

namespace veltrane {

namespace {

constexpr int kDefaultDpl = 3;

// The box is made without a parent; the layout set on the dialog takes it over.
QCheckBox* CheckBox(const char* name, bool checked) {
  auto* box = new QCheckBox;
  box->setObjectName(name);
  box->setChecked(checked);
  return box;
}

}  // namespace

TObjDlg::TObjDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("TObjDlg");
  setWindowTitle("Object properties");
  // Only the listed levels can be chosen: the list is not editable.
  dplBox_ = new QComboBox;
  dplBox_->setObjectName("DPLBox");
  // The item order matters: Answer takes the index of the chosen item as the DPL, so item n must
  // be level n.
  dplBox_->addItems({"0", "1", "2", "3"});
  dplBox_->setCurrentIndex(kDefaultDpl);
  reBox_ = CheckBox("REBox", true);
  weBox_ = CheckBox("WEBox", true);
  neBox_ = CheckBox("NEBox", false);
  taskEdit_ = new QLineEdit("0");
  taskEdit_->setObjectName("TaskEdit");
  // A read-back doubles the load's time on the wire: the user asks for it.
  verifyBox_ = CheckBox("VerifyBox", false);
  verifyBox_->setText("Verify");

  auto* fields = new QFormLayout;
  fields->addRow("Object DPL :", dplBox_);
  fields->addRow("Readable :", reBox_);
  fields->addRow("Writable :", weBox_);
  fields->addRow("Network access :", neBox_);
  fields->addRow("TASK ID :", taskEdit_);
  fields->addRow(verifyBox_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(OkCancelButtons(*this));
}

std::optional<ObjectDialogAnswer> TObjDlg::Ask() {
  if (exec() != QDialog::Accepted) return std::nullopt;
  return Answer();
}

ObjectDialogAnswer TObjDlg::Answer() const {
  ObjectDialogAnswer answer;
  answer.properties.dpl = dplBox_->currentIndex();
  answer.properties.readable = reBox_->isChecked();
  answer.properties.writable = weBox_->isChecked();
  answer.properties.networkAccess = neBox_->isChecked();
  // Passed on unparsed; the task id inside properties is not touched here.
  answer.taskId = taskEdit_->text().toStdString();
  answer.verify = verifyBox_->isChecked();
  return answer;
}

}  // namespace veltrane
