/*
 * Lets the user pick a listed device or type one. Each time the dialog is shown, FormActivate asks
 * the lister afresh and selects the device set by SetCurrentDevice, which therefore has to be
 * called before showing. From then on every change of the combo box's text decides whether OK is
 * enabled, and after OK the caller reads the choice from ChosenDevice.
 */
#include "app/qt/Uart.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// The drop-down list shows "serial    port, description"; the combo box's
// own text stays the serial, which is what a choice stores.
class DeviceItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString description = index.data(TUartForm::kDescriptionRole).toString();
    // Only the painted text is extended; the item's own text stays the bare serial, which findText
    // compares.
    if (!description.isEmpty()) option->text += "    " + description;
  }
};

}  // namespace

TUartForm::TUartForm(DeviceLister lister, QWidget* parent) : QDialog(parent), lister_(std::move(lister)) {
  setObjectName("TUartForm");
  setWindowTitle("USB Device");
  setModal(true);

  auto* label = new QLabel("Available devices", this);
  usbBox_ = new QComboBox(this);
  usbBox_->setObjectName("USBBox");
  usbBox_->setEditable(true);
  // Typed text is a choice but does not become an item of the list.
  usbBox_->setInsertPolicy(QComboBox::NoInsert);
  usbBox_->setMinimumWidth(240);
  // A view does not own its delegate, so the combo box is made its parent.
  usbBox_->setItemDelegate(new DeviceItemDelegate(usbBox_));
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
  // Without a lister the list is empty and a name can still be typed.
  const std::vector<DeviceListing> devices = lister_ ? lister_() : std::vector<DeviceListing>{};
  for (const DeviceListing& device : devices) {
    usbBox_->addItem(QString::fromStdString(device.serial));
    usbBox_->setItemData(usbBox_->count() - 1, QString::fromStdString(device.description), kDescriptionRole);
  }
  const int match =
      usbBox_->findText(QString::fromStdString(current_), Qt::MatchExactly | Qt::MatchCaseSensitive);
  // Qt makes the first item added to an empty combo box current. Setting the index even when it is
  // -1 undoes that, so a device that is not listed does not leave the first serial selected.
  usbBox_->setCurrentIndex(match);
  if (match < 0) usbBox_->setEditText(QString());
  // This comes after the filling because those calls change the text and so run USBBoxChange,
  // which may have enabled OK. Even a matched device needs a later change of text before OK can be
  // pressed.
  okBtn_->setEnabled(false);
  usbBox_->lineEdit()->setFocus();
}

// The driver takes at most 50 characters: a longer name cannot be chosen.
void TUartForm::USBBoxChange(const QString& text) {
  // Runs for typed and picked text alike, so both meet the same test.
  okBtn_->setEnabled(DeviceSerialAcceptable(text.toStdString()));
}

}  // namespace veltrane
