#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "common/qt/DialogBoxes.h"
#include "link/Channel.h"
#include "process/PsoViewer.h"

class QAbstractItemView;
class QAction;
class QListWidget;
class QPainter;
class QStyleOptionViewItem;
class QTabBar;
class QTabWidget;

namespace veltrane {

class CenteredCellDelegate;
class StringGrid;

// The PSO viewer window ("PSO View"): one whole PSO per tab, up to 16. The
// tabs, their bytes and all decoding live in PsoViewer; this window only
// moves its pages into widgets.
class TPSOForm final : public QWidget {
  Q_OBJECT

 public:
  using MessageBox = DialogBoxes::MessageBox;

  explicit TPSOForm(Channel& channel, QWidget* parent = nullptr);
  ~TPSOForm() override;

  void SetMessageBox(MessageBox box) { messageBox_ = std::move(box); }
  // "Add to watch" on a header item or a table cell: the current tab's
  // CoreSelector, the field's offset in the PSO and how it reads.
  using AddToWatch = std::function<void(uint32_t key, const PsoPlace& place)>;
  void SetAddToWatch(AddToWatch add) { addToWatch_ = std::move(add); }

  // "View as PSO" from the main window: sets the pending request, brings
  // the window up and handles the request at once.
  void ViewAsPso(uint32_t key);

  // Selects the tab of the pending request, or adds and reads one.
  void FormActivate();
  // Re-reads the current tab's PSO ("Refresh" on the window's context menu).
  void RefreshClick();
  // Shows the current tab from the bytes it holds.
  void PSOTabChange();
  // A tab's close button: that tab and its bytes go, the later tabs move down.
  void CloseTab(int index);
  // Every tab and its bytes go; the pending request stays.
  void FormClose();
  void FormResize();

  const PsoViewer& viewer() const { return viewer_; }
  QTabBar* PSOTab() const { return psoTab_; }
  QListWidget* HeaderBox() const { return headerBox_; }
  QTabBar* RegTab() const { return regTab_; }
  StringGrid* RegGrid() const { return regGrid_; }
  QTabWidget* PSOPage() const { return psoPage_; }
  StringGrid* ExportGrid() const { return exportGrid_; }
  StringGrid* ImportGrid() const { return importGrid_; }
  StringGrid* SysGrid() const { return sysGrid_; }
  StringGrid* CommGrid() const { return commGrid_; }
  QAction* RefreshItem() const { return refreshItem_; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Activate(bool tellRefusal);
  QWidget* BuildHeaderGroup();
  QWidget* BuildRegisterPane();
  QWidget* BuildPageControl();
  StringGrid* AddTableGrid(const char* name, const char* caption, const std::vector<std::string>& headings);
  // The popup of a header list or table: "Add to watch" for the field under
  // the click, then "Refresh".
  void AddWatchPopup(QAbstractItemView* view);
  std::optional<PsoPlace> CurrentPlace(const QAbstractItemView* view) const;
  void AddToWatchClick(const QAbstractItemView* view);
  void ShowPage(const PsoViewerPage& page);
  void ShowCurrentTab();
  bool RegGridDrawCell(QPainter* painter, const QStyleOptionViewItem& option, int row, int column) const;

  Channel& channel_;
  PsoViewer viewer_;
  MessageBox messageBox_;
  AddToWatch addToWatch_;
  PsoViewerPage page_;  // the page shown, for the places its cells show

  QTabBar* psoTab_ = nullptr;
  QListWidget* headerBox_ = nullptr;
  CenteredCellDelegate* headerDelegate_ = nullptr;
  QTabBar* regTab_ = nullptr;
  StringGrid* regGrid_ = nullptr;
  QTabWidget* psoPage_ = nullptr;
  StringGrid* exportGrid_ = nullptr;
  StringGrid* importGrid_ = nullptr;
  StringGrid* sysGrid_ = nullptr;
  StringGrid* commGrid_ = nullptr;
  QAction* refreshItem_ = nullptr;
};

}  // namespace veltrane
