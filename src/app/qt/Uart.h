#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "session/Session.h"

class QComboBox;
class QPushButton;

namespace veltrane {

// The USB device dialog: lists the bridges by serial number, each with its
// port and description beside it, and lets the user pick one or type a port
// name or path. The combo box's text is always a serial number or a path.
class TUartForm final : public QDialog {
  Q_OBJECT

 public:
  using DeviceLister = std::function<std::vector<DeviceListing>()>;
  // Where each listed device keeps its description (shown beside the serial).
  static constexpr int kDescriptionRole = 0x0101;

  TUartForm(DeviceLister lister, QWidget* parent = nullptr);

  // The device to select when the dialog shows.
  void SetCurrentDevice(const std::string& serial) { current_ = serial; }
  // The combo box's text after OK.
  std::string ChosenDevice() const;

  QComboBox* USBBox() const { return usbBox_; }
  QPushButton* OKBtn() const { return okBtn_; }
  QPushButton* CancelBtn() const { return cancelBtn_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormActivate();
  void USBBoxChange(const QString& text);

  DeviceLister lister_;
  std::string current_;
  QComboBox* usbBox_ = nullptr;
  QPushButton* okBtn_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
};

}  // namespace veltrane
