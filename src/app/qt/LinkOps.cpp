// TMainForm's handlers of the link items: the USB device, binary transfer,
// the refresh interval and autorefresh, the transmission block size.

#include <QAction>
#include <QTimer>

#include "app/qt/Main.h"
#include "app/qt/Uart.h"
#include "link/ObjectTransfer.h"

namespace veltrane {

void TMainForm::ConnectLinkOperations() {
  OnMenu(MenuId::kUsbDevice, [this] { USBItemClick(); });
  OnMenu(MenuId::kBinaryTransfer, [this] { BinaryItemClick(); });
  OnMenu(MenuId::kRefreshInterval, [this] { RefIntItemClick(); });
  OnMenu(MenuId::kAutorefresh, [this] { AutoItemClick(); });
  OnMenu(MenuId::kBlockSize, [this] { BlockItemClick(); });
}

void TMainForm::USBItemClick() {
  mainTimer_->stop();
  session_->PrepareDeviceChoice();
  uartForm_->SetCurrentDevice(session_->link().deviceSerial());
  std::optional<std::string> chosen;
  {
    // The device stays open for what a choice of another one puts back in
    // it; meanwhile nothing samples or polls it.
    const LinkBusy busy(channel_.link());
    if (uartForm_->exec() == QDialog::Accepted) chosen = uartForm_->ChosenDevice();
  }
  session_->ChooseDevice(std::move(chosen));
  mainTimer_->start();
}

void TMainForm::BinaryItemClick() { Action(MenuId::kBinaryTransfer)->setChecked(session_->ToggleBinary()); }

void TMainForm::AutoItemClick() { Action(MenuId::kAutorefresh)->setChecked(session_->ToggleAutorefresh()); }

void TMainForm::RefIntItemClick() {
  const auto answer = boxes_.input("Refresh interval", "New value in sec.", QString());
  if (!answer) return;
  session_->RefreshIntervalAnswer(answer->toStdString());
  UpdateCaptions();
}

void TMainForm::BlockItemClick() {
  const auto answer =
      boxes_.input("Transmission block size", "Size in bytes :", QString::number(session_->blockSize()));
  if (!answer) return;
  session_->BlockSizeAnswer(answer->toStdString());
  UpdateCaptions();
}

void TMainForm::UpdateCaptions() {
  Action(MenuId::kRefreshInterval)
      ->setText(QString::fromStdString(RefreshIntervalCaption(session_->refreshInterval())));
  Action(MenuId::kBlockSize)->setText(QString::fromStdString(BlockItemCaption(session_->blockSize())));
}

}  // namespace veltrane
