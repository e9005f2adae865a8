#include "ops/qt/BlockDlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace veltrane {

TBlockDlg::TBlockDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("TBlockDlg");
  setWindowTitle("Block parameters");
  addressEdit_ = new QLineEdit("0");
  addressEdit_->setObjectName("AddressEdit");
  lengthEdit_ = new QLineEdit("0");
  lengthEdit_->setObjectName("LengthEdit");

  auto* ok = new QPushButton("OK");
  ok->setObjectName("OKBtn");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("CancelBtn");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* fields = new QFormLayout;
  fields->addRow("Start address:", addressEdit_);
  fields->addRow("Block length :", lengthEdit_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(buttons);
}

std::optional<BlockParameters> TBlockDlg::Ask() {
  if (exec() != QDialog::Accepted) return std::nullopt;
  return BlockParameters{addressEdit_->text().toStdString(), lengthEdit_->text().toStdString()};
}

}  // namespace veltrane
