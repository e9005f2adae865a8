#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/qt/PopupMenu.h"
#include "pages/ProcessLists.h"
#include "pages/qt/PageSheet.h"
#include "process/ProcessView.h"

class QMenu;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace veltrane {

// The items of PTree's popup (ProcPopup).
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

// "Processes": the selected core's processes as a tree of their PSOs,
// objects and tables (PTree), the selected node described beside it (PEdit),
// and the process commands on the selection (ProcPopup).
class ProcessesSheet final : public PageSheet {
 public:
  ProcessesSheet(PageContext& context, QObject* parent);
  ~ProcessesSheet() override;

  QTreeWidget* PTree() const { return pTree_; }
  QTextEdit* PEdit() const { return pEdit_; }
  QMenu* ProcPopup() const { return procPopup_->menu(); }
  PopupMenu<ProcessPopupItem>& Popup() { return *procPopup_; }
  // Enables the popup's items as its opening does.
  void ProcPopupPopup();
  // Whether a process item of ProcPopup is enabled for the selection now;
  // given by the window that connects the process commands.
  void SetProcessItemRule(std::function<bool(ProcessPopupItem)> rule) { processItemRule_ = std::move(rule); }

  // The record of the top-level node above PTree's selection (the selected
  // node itself when it is top-level): the process the process commands name.
  std::optional<PTreeNode> SelectedProcessNode() const;
  // The record of PTree's selected node itself, if one is selected.
  std::optional<PTreeNode> SelectedTreeNode() const;
  // Copy on PTree: the selected node and its subtree, one node a line.
  QString PTreeSelectionText() const;

  std::string Read() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // `again`: the node was selected before the tree was rebuilt.
  void PTreeChange(QTreeWidgetItem* item, bool again = false);
  void PEditKeyUp();

  ProcessView processView_;
  bool refreshing_ = false;
  QTreeWidget* pTree_ = nullptr;
  QTextEdit* pEdit_ = nullptr;
  std::unique_ptr<PopupMenu<ProcessPopupItem>> procPopup_;
  std::function<bool(ProcessPopupItem)> processItemRule_;
};

}  // namespace veltrane
