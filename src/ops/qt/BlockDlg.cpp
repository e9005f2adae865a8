/*
 * Asks for a block's address and length in two text fields and hands both back as typed, with no
 * check of their form, so the caller must parse them.
 */
#include "ops/qt/BlockDlg.h"

#include <QFormLayout>
#include <QLineEdit>

#include "common/qt/DialogButtons.h"

namespace veltrane {

TBlockDlg::TBlockDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("TBlockDlg");
  setWindowTitle("Block parameters");
  addressEdit_ = new QLineEdit("0");
  addressEdit_->setObjectName("AddressEdit");
  lengthEdit_ = new QLineEdit("0");
  lengthEdit_->setObjectName("LengthEdit");

  auto* fields = new QFormLayout;
  fields->addRow("Start address:", addressEdit_);
  fields->addRow("Block length :", lengthEdit_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(OkCancelButtons(*this));
}

std::optional<BlockParameters> TBlockDlg::Ask() {
  // Cancel leaves the typed texts in the fields too, so the next Ask shows them.
  if (exec() != QDialog::Accepted) return std::nullopt;
  return BlockParameters{addressEdit_->text().toStdString(), lengthEdit_->text().toStdString()};
}

}  // namespace veltrane
