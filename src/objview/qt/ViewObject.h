#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "common/qt/DialogBoxes.h"
#include "link/Channel.h"
#include "objview/ObjectViewer.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QTabBar;

namespace veltrane {

class ObjPageModel;
class StringGrid;
class TFindDlg;
class TProgForm;

// The object viewer window ("View object"): one object per tab, up to 16,
// each shown as 256 bytes in a chosen value type. The pages, their reads and
// writes live in ObjectViewer; this window moves them into ObjGrid.
class TObjForm final : public QWidget {
  Q_OBJECT

 public:
  using InputBox = DialogBoxes::InputBox;
  using MessageBox = DialogBoxes::MessageBox;
  // The find dialog: the last request and the page's type; none on Cancel.
  using FindBox = std::function<std::optional<FindRequest>(const FindRequest&, ValueType)>;

  explicit TObjForm(Channel& channel, QWidget* parent = nullptr);
  ~TObjForm() override;

  // "View object" from the main window: sets the pending request, brings the
  // window up and handles the request.
  void ViewObject(uint32_t key);

  // "Compare with snapshot": the object `key` at `range`, its bytes red
  // where they differ from `base`, the snapshot's bytes; the range selected.
  void ViewObjectAt(uint32_t key, std::span<const uint8_t> base, uint64_t offset, uint64_t length);

  void FormActivate();
  void ObjTabChange();
  void RefItemClick();
  void GotoItemClick();
  void CloseItemClick();
  // A tab's close button: that page goes, the later ones move down; the
  // window closes with its last page.
  void ClosePage(int index);
  // Every page goes, then the window.
  void CloseAll();
  // Radix: shows the current page in `type`.
  void ShowTyped(ValueType type);
  // Ctrl+C: the rows of the selection, as shown, to the clipboard.
  void CopySelection();
  // Ctrl+F asks for a pattern and finds it from the selected cell; F3 finds
  // the next match, Shift+F3 the one before (both ask first when nothing
  // was asked yet).
  void FindItemClick();
  void FindNextItemClick();
  void FindPrevItemClick();

  void SetInputBox(InputBox box) { inputBox_ = std::move(box); }
  void SetMessageBox(MessageBox box) { messageBox_ = std::move(box); }
  void SetFindBox(FindBox box) { findBox_ = std::move(box); }
  // "Add to watch": the page's object, the cell's offset and the page's type.
  using AddToWatch = std::function<void(uint32_t key, uint32_t offset, ValueType type)>;
  void SetAddToWatch(AddToWatch add) { addToWatch_ = std::move(add); }
  void AddToWatchClick();
  // A search lets the windows run between its reads; the main window's
  // timer is stopped meanwhile, as for the main window's own transfers.
  void SetMainTimer(QTimer* timer) { mainTimer_ = timer; }

  const ObjectViewer& viewer() const { return viewer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildPopup();
  // Puts an activation's page on the tabs; false when none is shown.
  bool ShowActivation(ObjectViewer::Activation activation, uint32_t key);
  void ShowCurrentPage();
  void ShowRows();
  std::vector<int> MarkedRowsAfterShift(int by) const;
  void ShowShifted(int by, const std::vector<int>& marked);
  void SizeGrid(ValueType type);
  int GridWidth(ValueType type) const;
  // Up and Down at the grid's first and last rows scroll the page; elsewhere
  // they move the selection. True when the key was used.
  bool StepRow(int by);
  // One row back (by < 0) or on, as far as the object goes.
  void ScrollPage(int by);
  // A wheel turn (vertical angle delta): one row step per whole notch, parts
  // of a notch added up.
  void Wheel(int delta);
  bool EditCell(int row, int column, const QString& text);
  void RunFind(FindDirection direction);
  void SelectCells(const std::vector<std::pair<int, int>>& cells);

  Channel& channel_;
  ObjectViewer viewer_;
  ObjPageModel* model_ = nullptr;
  QTabBar* objTab_ = nullptr;
  StringGrid* objGrid_ = nullptr;
  QLabel* status_ = nullptr;
  QMenu* objPopup_ = nullptr;
  QMenu* radixMenu_ = nullptr;
  std::array<QAction*, kValueTypeCount> radixItems_{};
  QAction* allowWriteItem_ = nullptr;
  QCheckBox* allowWriteBox_ = nullptr;
  AddToWatch addToWatch_;
  bool centred_ = false;
  int wheelDelta_ = 0;  // the part of a notch not yet turned into a row step
  InputBox inputBox_;
  MessageBox messageBox_;
  FindBox findBox_;
  TFindDlg* findDlg_ = nullptr;
  TProgForm* progForm_ = nullptr;
  QPointer<QTimer> mainTimer_;
  FindRequest findRequest_;
  std::optional<FindPattern> findPattern_;
};

}  // namespace veltrane
