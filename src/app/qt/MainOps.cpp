// TMainForm's handlers of the operations on target objects: process
// commands, viewing an object, pre-defined selectors, console commands,
// current performance.

#include <QFile>
#include <QString>
#include <functional>

#include "app/ProcessMenu.h"
#include "app/qt/Main.h"
#include "app/qt/ObjectFileOps.h"
#include "app/qt/SnapshotOps.h"
#include "app/qt/ToolWindows.h"
#include "common/qt/LocalNumbers.h"
#include "common/qt/TargetText.h"
#include "debug/Debugger.h"
#include "debug/Disassembler.h"
#include "debug/qt/Debug.h"
#include "debug/qt/ISet.h"
#include "link/HexText.h"
#include "ops/HexInput.h"
#include "ops/qt/SelForm.h"
#include "pages/qt/MainPages.h"
#include "pmon/CurrentPerformance.h"

namespace veltrane {

namespace {

// The main menu's process items and their twins in ProcPopup.
struct ProcessItem {
  MenuId menu;
  ProcessPopupItem popup;
  ProcessCommand command;
};

constexpr ProcessItem kProcessItems[] = {
    {MenuId::kRunProcess, ProcessPopupItem::kRunProcess, ProcessCommand::kRun},
    {MenuId::kCreateSuspended, ProcessPopupItem::kCreateSuspended, ProcessCommand::kCreateSuspended},
    {MenuId::kStopProcess, ProcessPopupItem::kStopProcess, ProcessCommand::kStop},
    {MenuId::kKillProcess, ProcessPopupItem::kKillProcess, ProcessCommand::kKill},
    {MenuId::kDebugProcess, ProcessPopupItem::kDebugProcess, ProcessCommand::kDebug},
    {MenuId::kRunWithParameter, ProcessPopupItem::kRunWithParameter, ProcessCommand::kRunWithParameter},
    {MenuId::kPassParameter, ProcessPopupItem::kPassParameter, ProcessCommand::kPassParameter},
};

}  // namespace

void TMainForm::ConnectOperations() {
  for (const ProcessItem& item : kProcessItems) {
    std::function<void()> handler = [this, command = item.command] { ProcessItemClick(command); };
    if (item.command == ProcessCommand::kDebug) handler = [this] { DebugProcItemClick(); };
    OnMenu(item.menu, handler);
    pages_->ProcessPopup().On(item.popup, handler);
  }
  pages_->SetProcessItemRule([this](ProcessPopupItem popup) {
    for (const ProcessItem& item : kProcessItems) {
      if (item.popup == popup) return ProcessItemEnabled(item.command, SelectedProcessNow());
    }
    return false;
  });
  OnMenu(MenuId::kViewObject, [this] {
    if (const auto selector = pages_->SelectedDescriptor()) pages_->ViewObject(*selector);
  });
  objectFiles_ = std::make_unique<ObjectFileOps>(*this, *pages_, channel_);
  snapshots_ = std::make_unique<SnapshotOps>(*this, *pages_, channel_, boxes_);
  OnMenu(MenuId::kPredefinedSelectors, [this] { PredItemClick(); });
  OnMenu(MenuId::kSendCommand, [this] { Sendcommand1Click(); });
  OnMenu(MenuId::kCurrentPerformance, [this] { Currentperformance1Click(); });
  OnMenu(MenuId::kInstructionSets, [this] { ISetsItemClick(); });
  OnMenu(MenuId::kCompareSnapshot, [this] { CompareSnapshotItemClick(); });
}

void TMainForm::CompareSnapshotItemClick() {
  const QString file = boxes_.openFile("Compare with snapshot");
  if (file.isEmpty()) return;
  const std::string error =
      windows_.CompareWithSnapshot(QFile::encodeName(file).toStdString(), settings_.selectors);
  if (!error.empty()) boxes_.error(QString::fromStdString(error));
}

std::optional<SelectedProcess> TMainForm::SelectedProcessNow() const {
  const auto node = pages_->SelectedProcessNode();
  if (!node) return std::nullopt;
  return SelectedProcess{node->selector, node->psoSelector, node->text};
}

std::optional<uint32_t> TMainForm::AskParameter(bool* cancelled) {
  const auto answer = boxes_.input("Run process with parameter", "Enter 32-bit parameter in HEX:", QString());
  if (cancelled != nullptr) *cancelled = !answer;
  if (!answer) return std::nullopt;
  const auto parameter = ParseHex32(answer->toStdString());
  if (!parameter) {
    boxes_.message("Run process with parameter",
                   QString::fromStdString(RefusedHexText(answer->toStdString(), 32, "nothing was sent.")));
  }
  return parameter;
}

int TMainForm::DebugSessionOf(const SelectedProcess& process) const {
  if (process.psoSelector == 0) return -1;
  return windows_.Debugger().debugger().SessionOf(DebugKey(channel_.link().route(), process.selector),
                                                  process.psoSelector);
}

bool TMainForm::ProcessItemEnabled(ProcessCommand command,
                                   const std::optional<SelectedProcess>& process) const {
  if (command == ProcessCommand::kDebug && process && DebugSessionOf(*process) >= 0) return true;
  return ProcessCommandEnabled(command, process);
}

void TMainForm::ProcessItemClick(ProcessCommand command) {
  const auto process = SelectedProcessNow();
  if (!ProcessCommandEnabled(command, process)) return;
  uint32_t parameter = 0;
  if (AsksForParameter(command)) {
    const auto answer = AskParameter();
    if (!answer) return;
    parameter = *answer;
  }
  TargetLink& link = channel_.link();
  const LinkBusy busy(link);
  const Route route = link.route();
  if (command == ProcessCommand::kPassParameter) {
    PassParameter(channel_, route, settings_.selectors, process->selector, parameter);
  } else {
    RunProcessCommand(channel_, route, command, *process, parameter);
  }
  // Whatever the outcome, the page shows the target's real state.
  RefreshVisiblePage();
}

void TMainForm::DebugProcItemClick() {
  const auto process = SelectedProcessNow();
  if (!ProcessItemEnabled(ProcessCommand::kDebug, process)) return;
  // Followed already (its window closed, say): its session is shown.
  if (DebugSessionOf(*process) >= 0) {
    windows_.DebugProcess(DebugKey(channel_.link().route(), process->selector), false, ProcessName(*process));
    return;
  }
  // A cancelled dialog runs the process without a parameter.
  bool cancelled = false;
  const auto answer = AskParameter(&cancelled);
  if (!answer && !cancelled) return;
  const uint32_t parameter = answer.value_or(0);
  const bool suspended = StateOf(*process) == ProcessState::kSuspended;
  const auto key = [&] {
    const LinkBusy busy(channel_.link());
    return PrepareDebugProcess(channel_, channel_.link().route(), process->selector, process->psoSelector,
                               suspended, parameter);
  }();
  if (!key) return;
  // The created process shows on the page when the user comes back to this
  // window: refreshing the page first would keep the debugger waiting for a
  // whole page of exchanges it has no use for.
  const bool created = process->psoSelector == 0;
  if (created) refreshOnActivation_ = true;
  windows_.DebugProcess(*key, created, ProcessName(*process));
}

void TMainForm::PredItemClick() { selForm_->Edit(settings_.selectors); }

void TMainForm::Sendcommand1Click() {
  const auto answer = boxes_.input("Send command", "Command:", QString());
  if (!answer) return;
  // The echo and the answer reach the console through the main timer.
  channel_.ConsoleCommand(TargetTextBytes(*answer));
}

void TMainForm::Currentperformance1Click() {
  const auto snapshot = ReadPerformance(channel_, channel_.link().route(), settings_.selectors);
  if (!snapshot) return;
  // The text's CR LF line breaks are a line break each in a Qt label.
  const QString text = LocalNumbersText(PerformanceText(*snapshot)).replace("\r\n", "\n");
  boxes_.message("Performance", text);
}

// After the list, whether it was kept or not, a file chosen in the open
// dialog is listed with instruction set 0 into disassm.tst.
void TMainForm::ISetsItemClick() {
  isetDlg_->Edit(settings_.instructionSets);
  // Said in the caption: a listing is written where the user may not expect one.
  const QString file = boxes_.openFile("Disassemble a file into disassm.tst (instruction set 0)");
  if (file.isEmpty()) return;
  const auto listing = WriteDisassemblyListing(instructionSetCache_, QFile::encodeName(file).toStdString());
  if (!listing) boxes_.error(QString::fromStdString(listing.error().text));
}

}  // namespace veltrane
