#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/PageRows.h"
#include "common/TargetWindows.h"
#include "common/qt/PopupMenu.h"
#include "link/Channel.h"
#include "link/Settings.h"
#include "pages/ActivePso.h"
#include "pages/DescriptorTable.h"
#include "pages/ErrorLog.h"
#include "pages/InterruptTable.h"
#include "pages/PagesHost.h"
#include "pages/ProcessLists.h"
#include "pages/RefreshFrame.h"
#include "pages/SystemRegisters.h"
#include "process/ProcessView.h"

class QAction;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace veltrane {

class StringGrid;
template <typename Record>
class RecordGridModel;

// The items of DTGrid's popup (DTPopup) and of PTree's (ProcPopup).
enum class DescriptorPopupItem { kViewObject, kViewAsPso, kSaveObject, kSaveToFlash, kDeleteObject, kCount };
// The items of FileBox's popup (FlashPopup).
enum class FlashPopupItem { kLoadFile, kDeleteFile, kCount };
enum class ProcessPopupItem {
  kViewAsPso,
  kViewObject,
  kSaveObject,
  kRunProcess,
  kCreateSuspended,
  kStopProcess,
  kKillProcess,
  kDebugProcess,
  kRunWithParameter,
  kPassParameter,
  kCount
};

// The eight pages of the main window: the page control (MainPage) with their
// widgets, the page refresh that runs their readers inside the refresh frame,
// and the popups on them. The window that holds them places PageControl().
class MainPages final : public QObject, public RefreshHost {
  Q_OBJECT

 public:
  MainPages(Channel& channel, const SystemSelectors& selectors, PagesHost& host, TargetWindows& windows,
            QObject* parent);

  QTabWidget* PageControl() const { return mainPage_; }
  ~MainPages() override;

  // MainPageChange: refreshes the visible page.
  void MainPageChange() { frame_.MainPageChange(); }
  // "View" / "Refresh": on the Exceptions page only the rows read now stay.
  void RefreshItemClick();
  void FormResize();
  // The grid row of DTGrid's selection has a "Lower limit": an object row.
  bool DescriptorObjectRowSelected() const;
  // The record of DTGrid's selected row, if a row with one is selected.
  std::optional<DescriptorRecord> SelectedDescriptorRecord() const;
  // The selector of DTGrid's selected row, if a row is selected.
  std::optional<uint32_t> SelectedDescriptor() const;
  // PSOBox's selected PSO (the first when none is), nothing for an empty list.
  std::optional<uint32_t> SelectedPso() const;
  bool FileSelected() const;
  // The name of FileBox's selected file as the target spells it, if one is selected.
  std::optional<std::string> SelectedFileName() const;
  // "View as PSO" on a selector of the selected core.
  void ViewAsPso(uint32_t selector);
  // "View object" on a selector of the selected core.
  void ViewObject(uint32_t selector);

  StringGrid* RegGrid() const { return regGrid_; }
  QPlainTextEdit* StatMemo() const { return statMemo_; }
  QListWidget* PSOBox() const { return psoBox_; }
  StringGrid* PSOGrid() const { return psoGrid_; }
  StringGrid* DTGrid() const { return dtGrid_; }
  StringGrid* IntGrid() const { return intGrid_; }
  StringGrid* ErrorGrid() const { return errorGrid_; }
  QTreeWidget* PTree() const { return pTree_; }
  QTextEdit* PEdit() const { return pEdit_; }
  QListWidget* FileBox() const { return fileBox_; }
  QMenu* DTPopup() const { return dtPopup_->menu(); }
  QMenu* ProcPopup() const { return procPopup_->menu(); }
  // Where the operations on a selected object plug in their handlers.
  PopupMenu<DescriptorPopupItem>& DescriptorPopup() { return *dtPopup_; }
  PopupMenu<ProcessPopupItem>& ProcessPopup() { return *procPopup_; }
  PopupMenu<FlashPopupItem>& FlashPopup() { return *flashPopup_; }
  QMenu* FlashPopupMenu() const { return flashPopup_->menu(); }
  // Enables FlashPopup's items as its opening does.
  void FlashPopupPopup();
  void ProcPopupPopup();
  // The record of the top-level node above PTree's selection (the selected
  // node itself when it is top-level): the process the process commands name.
  std::optional<PTreeNode> SelectedProcessNode() const;
  // Copy on PTree: the selected node and its subtree, one node a line.
  QString PTreeSelectionText() const;
  // The record of PTree's selected node itself, if one is selected.
  std::optional<PTreeNode> SelectedTreeNode() const;
  // Whether a process item of ProcPopup is enabled for the selection now;
  // given by the window that connects the process commands.
  void SetProcessItemRule(std::function<bool(ProcessPopupItem)> rule) { processItemRule_ = std::move(rule); }
  // Enables the descriptor popup's items as its opening does.
  void DTPopupPopup();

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
  void BuildPageControl();
  void SetPage(int index, QWidget* page);
  void BuildRegisterPage();
  void BuildStatusPage();
  void BuildActivePsoPage();
  void BuildDescriptorPage();
  void BuildInterruptPage();
  void BuildErrorPage();
  void BuildProcessPage();
  void BuildFilesPage();

  // Each reader shows what it read and returns why the page is not whole
  // (empty when it is).
  std::string ReadRegisters();
  std::string ReadStatus();
  std::string ReadActivePso();
  std::string ReadDescriptors();
  std::string ReadInterrupts();
  std::string ReadErrors();
  std::string ReadProcesses();
  std::string ReadFiles();

  // False when a read of the PSO failed.
  bool PSOBoxClick();
  void PTreeChange(QTreeWidgetItem* item);
  void PEditKeyUp();
  Route Prefix() const;

  Channel& channel_;
  const SystemSelectors& selectors_;
  PagesHost& host_;
  TargetWindows& windows_;
  RefreshFrame frame_;
  ActivePsoPage activePso_;
  ProcessView processView_;
  bool refreshing_ = false;

  QTabWidget* mainPage_ = nullptr;
  std::vector<const QObject*> resized_;  // whose resize sizes the grids' columns
  RecordGridModel<SystemRegisterLine>* regModel_ = nullptr;
  RecordGridModel<DescriptorRecord>* dtModel_ = nullptr;
  RecordGridModel<InterruptRecord>* intModel_ = nullptr;
  RecordGridModel<ErrorRecord>* errorModel_ = nullptr;
  StringGrid* regGrid_ = nullptr;
  QPlainTextEdit* statMemo_ = nullptr;
  QListWidget* psoBox_ = nullptr;
  StringGrid* psoGrid_ = nullptr;
  StringGrid* dtGrid_ = nullptr;
  std::unique_ptr<PopupMenu<DescriptorPopupItem>> dtPopup_;
  StringGrid* intGrid_ = nullptr;
  StringGrid* errorGrid_ = nullptr;
  QTreeWidget* pTree_ = nullptr;
  std::unique_ptr<PopupMenu<ProcessPopupItem>> procPopup_;
  std::function<bool(ProcessPopupItem)> processItemRule_;
  QTextEdit* pEdit_ = nullptr;
  QListWidget* fileBox_ = nullptr;
  std::unique_ptr<PopupMenu<FlashPopupItem>> flashPopup_;
};

}  // namespace veltrane
