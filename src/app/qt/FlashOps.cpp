// TMainForm's handlers of the flash items: the monitor's file store (RF, WF,
// DF, EA) and the autorun editor.

#include "app/qt/Main.h"
#include "common/Cp1251.h"
#include "common/qt/TargetText.h"
#include "ops/qt/AutoForm.h"
#include "pages/qt/MainPages.h"

namespace veltrane {

void TMainForm::ConnectFlashOperations() {
  autoForm_ = new TAutoForm(channel_, settings_.selectors, this);

  OnMenu(MenuId::kLoadFlashFile, [this] { ReadFileItemClick(); });
  OnMenu(MenuId::kSaveToFlash, [this] { SaveToFlashItemClick(); });
  OnMenu(MenuId::kDeleteFlashFile, [this] { DelFileItemClick(); });
  OnMenu(MenuId::kEraseFlash, [this] { EraseFlashClick(); });
  OnMenu(MenuId::kAutorun, [this] { AutorunItemClick(); });
  pages_->DescriptorPopup().On(DescriptorPopupItem::kSaveToFlash, [this] { SaveToFlashItemClick(); });
  pages_->FlashPopup().On(FlashPopupItem::kLoadFile, [this] { ReadFileItemClick(); });
  pages_->FlashPopup().On(FlashPopupItem::kDeleteFile, [this] { DelFileItemClick(); });
}

void TMainForm::ReadFileItemClick() {
  const auto name = pages_->SelectedFileName();
  if (!name) return;
  LinkBusy busy(channel_.link());
  // The line may carry more than the name: say which name went out.
  ConsoleLine("Load file to memory: " + Cp1251ToUtf8(*name));
  // The monitor's report follows the echo and reaches the console on a later tick.
  channel_.LoadFile(channel_.link().route(), *name);
}

// LinkIdle is false only around the exchanges: while a box asks the user,
// the console goes on showing what the monitor prints.
void TMainForm::SaveToFlashItemClick() {
  const auto selector = pages_->SelectedDescriptor();
  if (!selector) return;
  const auto answer = boxes_.input("Save object to the flash", "Filename :", QString());
  if (!answer) return;
  LinkBusy busy(channel_.link());
  channel_.SaveToFlash(channel_.link().route(), *selector, TargetTextBytes(*answer));
}

void TMainForm::DelFileItemClick() {
  const auto name = pages_->SelectedFileName();
  if (!name) return;
  if (!boxes_.confirm("Confirm", "Do You want to delete file: " + TargetQString(*name))) return;
  LinkBusy busy(channel_.link());
  ConsoleLine("Delete file: " + Cp1251ToUtf8(*name));
  channel_.DeleteFile(channel_.link().route(), *name);
  RefreshVisiblePage();
}

void TMainForm::EraseFlashClick() {
  const auto answer = boxes_.secret("Entire flash erase", "Security code :");
  if (!answer) return;
  LinkBusy busy(channel_.link());
  std::string code = TargetTextBytes(*answer);
  channel_.EraseFlash(channel_.link().route(), code);
  // The monitor's answer, its echo of the code among it, goes to the console
  // now, masked, rather than into the reply the page refresh reads next.
  session_->ConsoleReceive(code);
  // The code is the user's secret: no copy of it outlives the request.
  std::fill(code.begin(), code.end(), '\0');
  RefreshVisiblePage();
}

void TMainForm::AutorunItemClick() { autoForm_->Edit(); }

}  // namespace veltrane
