#include "app/qt/Uart.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Session.h"

namespace veltrane {

TUartForm::TUartForm(DeviceLister lister, QWidget* parent) : QDialog(parent), lister_(std::move(lister)) {
  setObjectName("TUartForm");
  setWindowTitle("USB Device");
  setModal(true);

  auto* label = new QLabel("Available devices", this);
  usbBox_ = new QComboBox(this);
  usbBox_->setObjectName("USBBox");
  usbBox_->setEditable(true);
  usbBox_->setInsertPolicy(QComboBox::NoInsert);
  usbBox_->setMinimumWidth(240);
  okBtn_ = new QPushButton("OK", this);
  okBtn_->setObjectName("OKBtn");
  okBtn_->setDefault(true);
  cancelBtn_ = new QPushButton("Cancel", this);
  cancelBtn_->setObjectName("CancelBtn");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(okBtn_);
  buttons->addWidget(cancelBtn_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(usbBox_);
  layout->addLayout(buttons);

  connect(usbBox_, &QComboBox::editTextChanged, this, &TUartForm::USBBoxChange);
  connect(okBtn_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TUartForm::ChosenDevice() const { return usbBox_->currentText().toStdString(); }

void TUartForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

void TUartForm::FormActivate() {
  usbBox_->clear();
  usbBox_->setEditText(QString());
  const std::vector<std::string> serials = lister_ ? lister_() : std::vector<std::string>{};
  for (const std::string& serial : serials) usbBox_->addItem(QString::fromStdString(serial));
  const int match =
      usbBox_->findText(QString::fromStdString(current_), Qt::MatchExactly | Qt::MatchCaseSensitive);
  usbBox_->setCurrentIndex(match);
  if (match < 0) usbBox_->setEditText(QString());
  okBtn_->setEnabled(false);
  usbBox_->lineEdit()->setFocus();
}

// The driver takes at most 50 characters: a longer name cannot be chosen.
void TUartForm::USBBoxChange(const QString& text) {
  okBtn_->setEnabled(DeviceSerialAcceptable(text.toStdString()));
}

}  // namespace veltrane
