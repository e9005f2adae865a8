#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "common/TargetWindows.h"
#include "link/Channel.h"
#include "link/Settings.h"
#include "pages/MainPageIndex.h"
#include "pages/PagesHost.h"
#include "pages/RefreshFrame.h"
#include "pages/qt/ActivePsoSheet.h"
#include "pages/qt/DescriptorSheet.h"
#include "pages/qt/ExceptionsSheet.h"
#include "pages/qt/FilesSheet.h"
#include "pages/qt/InterruptsSheet.h"
#include "pages/qt/PageSheet.h"
#include "pages/qt/ProcessesSheet.h"
#include "pages/qt/RegistersSheet.h"
#include "pages/qt/StatusSheet.h"

class QTabWidget;
class QWidget;

namespace veltrane {

// The eight pages of the main window: the page control (MainPage) that holds
// their sheets, one unit each (RegistersSheet ... FilesSheet), and the page
// refresh that runs their readers inside the refresh frame. The window that
// holds them places PageControl().
class MainPages final : public QObject, public RefreshHost {
  Q_OBJECT

 public:
  MainPages(Channel& channel, const SystemSelectors& selectors, PagesHost& host, TargetWindows& windows,
            QObject* parent);
  ~MainPages() override;

  QTabWidget* PageControl() const { return mainPage_; }

  // MainPageChange: refreshes the visible page.
  void MainPageChange() { frame_.MainPageChange(); }
  // "View" / "Refresh": on the Exceptions page only the rows read now stay.
  void RefreshItemClick();
  void FormResize();
  // Ctrl+1 to Ctrl+8 show a page, Ctrl+Tab and Ctrl+Shift+Tab the next or
  // the previous one, from anywhere in `window`, the console included.
  void AddPageShortcuts(QWidget* window);

  RegistersSheet& Registers() const { return *registers_; }
  StatusSheet& Status() const { return *status_; }
  ActivePsoSheet& ActivePso() const { return *activePso_; }
  DescriptorSheet& Descriptors() const { return *descriptors_; }
  InterruptsSheet& Interrupts() const { return *interrupts_; }
  ExceptionsSheet& Exceptions() const { return *exceptions_; }
  ProcessesSheet& Processes() const { return *processes_; }
  FilesSheet& Files() const { return *files_; }

  // The pages' widgets and selections, as the main window and its
  // operations reach them.
  StringGrid* RegGrid() const { return registers_->RegGrid(); }
  QPlainTextEdit* StatMemo() const { return status_->StatMemo(); }
  QListWidget* PSOBox() const { return activePso_->PSOBox(); }
  StringGrid* PSOGrid() const { return activePso_->PSOGrid(); }
  std::optional<uint32_t> SelectedPso() const { return activePso_->SelectedPso(); }
  StringGrid* DTGrid() const { return descriptors_->DTGrid(); }
  QMenu* DTPopup() const { return descriptors_->DTPopup(); }
  PopupMenu<DescriptorPopupItem>& DescriptorPopup() { return descriptors_->Popup(); }
  void DTPopupPopup() { descriptors_->DTPopupPopup(); }
  bool DescriptorObjectRowSelected() const { return descriptors_->ObjectRowSelected(); }
  std::optional<DescriptorRecord> SelectedDescriptorRecord() const { return descriptors_->SelectedRecord(); }
  std::optional<uint32_t> SelectedDescriptor() const { return descriptors_->SelectedSelector(); }
  StringGrid* IntGrid() const { return interrupts_->IntGrid(); }
  StringGrid* ErrorGrid() const { return exceptions_->ErrorGrid(); }
  QTreeWidget* PTree() const { return processes_->PTree(); }
  QTextEdit* PEdit() const { return processes_->PEdit(); }
  QMenu* ProcPopup() const { return processes_->ProcPopup(); }
  PopupMenu<ProcessPopupItem>& ProcessPopup() { return processes_->Popup(); }
  void ProcPopupPopup() { processes_->ProcPopupPopup(); }
  void SetProcessItemRule(std::function<bool(ProcessPopupItem)> rule) {
    processes_->SetProcessItemRule(std::move(rule));
  }
  std::optional<PTreeNode> SelectedProcessNode() const { return processes_->SelectedProcessNode(); }
  std::optional<PTreeNode> SelectedTreeNode() const { return processes_->SelectedTreeNode(); }
  QString PTreeSelectionText() const { return processes_->PTreeSelectionText(); }
  QListWidget* FileBox() const { return files_->FileBox(); }
  QMenu* FlashPopupMenu() const { return files_->FlashPopupMenu(); }
  PopupMenu<FlashPopupItem>& FlashPopup() { return files_->Popup(); }
  void FlashPopupPopup() { files_->FlashPopupPopup(); }
  bool FileSelected() const { return files_->FileSelected(); }
  std::optional<std::string> SelectedFileName() const { return files_->SelectedFileName(); }

  // "View as PSO" and "View object" on a selector of the selected core.
  void ViewAsPso(uint32_t selector) { context_.ViewAsPso(selector); }
  void ViewObject(uint32_t selector) { context_.ViewObject(selector); }

  // RefreshHost
  void SetBusyCursor(bool busy) override;
  void StopMainTimer() override;
  void StartMainTimer() override;
  bool SamplingTimerRunning() const override;
  void SetSamplingTimer(bool running) override;
  void ProcessPendingEvents() override;
  bool PageControlEnabled() const override;
  int VisiblePage() const override;
  void RunReader(int page) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  template <typename SheetType>
  SheetType* Add(int index);

  PagesHost& host_;
  PageContext context_;
  RefreshFrame frame_;

  QTabWidget* mainPage_ = nullptr;
  // By page index; owned as this object's children.
  std::array<PageSheet*, kMainPageCount> sheets_{};
  RegistersSheet* registers_ = nullptr;
  StatusSheet* status_ = nullptr;
  ActivePsoSheet* activePso_ = nullptr;
  DescriptorSheet* descriptors_ = nullptr;
  InterruptsSheet* interrupts_ = nullptr;
  ExceptionsSheet* exceptions_ = nullptr;
  ProcessesSheet* processes_ = nullptr;
  FilesSheet* files_ = nullptr;
  std::vector<const QObject*> resized_;  // whose resize sizes the grids' columns
};

}  // namespace veltrane
