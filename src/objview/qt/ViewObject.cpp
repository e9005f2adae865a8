/*
 * Runs the object viewer's window: a tab for each page, a grid over the current one, a popup of
 * commands and a status line. Pages and their bytes belong to viewer_, which reads, searches and
 * writes over channel_. Commands that read, move or search first end an open cell editor, then
 * call viewer_, then redraw: ShowCurrentPage when the layout may differ, ShowRows or ShowShifted
 * when it stays. A tab's index is also its page's index in viewer_, so tabs and pages must be
 * added and removed together.
 */
#include "objview/qt/ViewObject.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "common/qt/CopyCommand.h"
#include "common/qt/ProgressForm.h"
#include "common/qt/StringGrid.h"
#include "link/HexText.h"
#include "objview/qt/FindDlg.h"
#include "objview/qt/ObjPageModel.h"

namespace veltrane {
namespace {

constexpr int kCellMargin = 4;
// The two samples are never shown: measured in the grid's font, they set the widths of the offset
// and text columns, as ValueTypeInfo's sample does for the values.
constexpr const char* kOffsetSample = "WWWWWWW";
constexpr const char* kTextSample = "WWWWWWWWWWWW";
constexpr const char* kCaption = "View object";
// A wheel notch; high-resolution wheels and touchpads send parts of one.
constexpr int kWheelNotch = 120;

}  // namespace

TObjForm::TObjForm(Channel& channel, QWidget* parent) : QWidget(parent, Qt::Window), channel_(channel) {
  setObjectName("ObjForm");
  setWindowTitle(kCaption);
  const DialogBoxes boxes = WindowBoxes(this);
  inputBox_ = boxes.input;
  messageBox_ = boxes.message;
  findDlg_ = new TFindDlg(this);
  findBox_ = [this](const FindRequest& last, ValueType type) { return findDlg_->Ask(last, type); };
  progForm_ = new TProgForm(this);

  // One tab per object; a tab bar has one row, so it scrolls when full.
  objTab_ = new QTabBar;
  objTab_->setObjectName("ObjTab");
  objTab_->setDocumentMode(true);
  objTab_->setDrawBase(false);
  objTab_->setExpanding(false);
  objTab_->setUsesScrollButtons(true);
  objTab_->setTabsClosable(true);
  // The tab bar also emits this when code adds, removes or selects a tab, so the methods below
  // block its signals while they do so.
  connect(objTab_, &QTabBar::currentChanged, this, [this] { ObjTabChange(); });
  connect(objTab_, &QTabBar::tabCloseRequested, this, [this](int index) { ClosePage(index); });

  model_ = new ObjPageModel(viewer_, this);
  model_->SetEditHandler(
      [this](int row, int column, const QString& text) { return EditCell(row, column, text); });
  objGrid_ = new StringGrid(model_, 1);
  objGrid_->setObjectName("ObjGrid");
  objGrid_->SetUserResizableColumns(false);
  // Cells, not rows: a value is selected, copied and edited on its own.
  objGrid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  objGrid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  objGrid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
  objGrid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  objGrid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Key presses reach the grid itself but wheel turns reach its viewport, so the filter is
  // installed on both and eventFilter tells them apart.
  objGrid_->installEventFilter(this);
  objGrid_->viewport()->installEventFilter(this);

  status_ = new QLabel;
  status_->setObjectName("ObjStatus");
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Writing shows in the window, not only in the popup: the box and the
  // popup's item are one setting.
  allowWriteBox_ = new QCheckBox("Allow writing");
  allowWriteBox_->setObjectName("AllowWriteBox");
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(allowWriteBox_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  // The window takes its layout's size and cannot be resized, so the grid's fixed size below
  // decides how large it is.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(objTab_);
  layout->addWidget(objGrid_);
  layout->addLayout(statusRow);
  BuildPopup();

  // A fixed-size window: wide enough for the widest value type, 16 rows high.
  int widest = 0;
  for (const ValueTypeInfo& info : ValueTypes()) widest = std::max(widest, GridWidth(info.type));
  const int rowHeight = objGrid_->verticalHeader()->defaultSectionSize();
  objGrid_->setFixedSize(
      widest + 2 * objGrid_->frameWidth(),
      objGrid_->horizontalHeader()->sizeHint().height() + kPageRows * rowHeight + 2 * objGrid_->frameWidth());
  // Without a page the model has the columns of the single-byte view, so these widths fit the
  // empty grid.
  SizeGrid(ValueType::kHexByte);
}

TObjForm::~TObjForm() {
  // The window's own close, run by ~QWidget after viewer_ is gone, lays out
  // the grid again; without its model the grid asks nothing of the viewer.
  delete model_;
}

void TObjForm::BuildPopup() {
  objPopup_ = new QMenu(this);
  objPopup_->setObjectName("ObjPopup");
  auto add = [this](const char* name, const char* caption, void (TObjForm::*handler)()) {
    QAction* action = objPopup_->addAction(caption, this, handler);
    action->setObjectName(name);
  };
  add("RefItem", "Refresh", &TObjForm::RefItemClick);
  add("GotoItem", "Go to...", &TObjForm::GotoItemClick);
  // The find keys work anywhere in the window, not only from the menu.
  auto keyed = [this, &add](const char* name, const char* caption, void (TObjForm::*handler)(),
                            const QKeySequence& key) {
    add(name, caption, handler);
    // add returns nothing, but the action it has just appended is the last in the popup.
    QAction* action = objPopup_->actions().back();
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works through the widgets its action belongs to; in the popup alone it would not
    // cover the window, so the form gets the action too.
    addAction(action);
  };
  keyed("FindItem", "Find...", &TObjForm::FindItemClick, QKeySequence(Qt::CTRL | Qt::Key_F));
  keyed("FindNextItem", "Find next", &TObjForm::FindNextItemClick, QKeySequence(Qt::Key_F3));
  keyed("FindPrevItem", "Find previous", &TObjForm::FindPrevItemClick, QKeySequence(Qt::SHIFT | Qt::Key_F3));
  radixMenu_ = objPopup_->addMenu("Radix");
  radixMenu_->setObjectName("RadixMenu");
  radixMenu_->menuAction()->setObjectName("RadixItem");
  // The group is exclusive: checking one type unchecks the one before.
  auto* group = new QActionGroup(radixMenu_);
  for (const ValueTypeInfo& info : ValueTypes()) {
    QAction* item = radixMenu_->addAction(info.caption);
    item->setObjectName(info.name);
    item->setCheckable(true);
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, type = info.type] { ShowTyped(type); });
    radixItems_[static_cast<size_t>(info.type)] = item;
  }
  // Opening the submenu checks the current page's type.
  connect(radixMenu_, &QMenu::aboutToShow, this, [this] {
    // setChecked emits toggled but not triggered, so marking the type here does not run ShowTyped.
    if (const ObjectPage* page = viewer_.Current())
      radixItems_[static_cast<size_t>(page->type)]->setChecked(true);
  });
  add("AddToWatchItem", "Add to watch", &TObjForm::AddToWatchClick);
  objPopup_->addSeparator();
  add("CloseItem", "Close page", &TObjForm::CloseItemClick);
  objPopup_->addSeparator();
  // Never saved: every start browses without changing the target.
  allowWriteItem_ = objPopup_->addAction("Allow writing");
  allowWriteItem_->setObjectName("AllowWriteItem");
  allowWriteItem_->setCheckable(true);
  // The item and the box set each other. The exchange ends by itself, because setChecked emits
  // nothing when the state is already the one asked for, and the viewer is told here whichever of
  // the two was clicked.
  connect(allowWriteItem_, &QAction::toggled, this, [this](bool on) {
    viewer_.SetWritingAllowed(on);
    allowWriteBox_->setChecked(on);
  });
  connect(allowWriteBox_, &QCheckBox::toggled, allowWriteItem_, &QAction::setChecked);
  // Copy takes whole rows as Ctrl+C does, not the grid's cells.
  AddCopyItem(
      objPopup_, [this] { CopySelection(); },
      [this] {
        // True exactly when CopySelection would find a row to copy.
        return viewer_.Current() != nullptr &&
               (objGrid_->selectionModel()->hasSelection() || objGrid_->currentIndex().isValid());
      });

  objGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A scroll area reports this position in its viewport's coordinates, so the viewport, not the
  // grid, maps it to the screen.
  connect(objGrid_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { objPopup_->popup(objGrid_->viewport()->mapToGlobal(at)); });
}

void TObjForm::AddToWatchClick() {
  const ObjectPage* page = viewer_.Current();
  const QModelIndex at = objGrid_->currentIndex();
  if (page == nullptr || !at.isValid() || !addToWatch_) return;
  // Only a cell that shows a whole value inside the object names one.
  if (const auto offset = page->WritableOffset(at.row(), at.column()))
    addToWatch_(page->key, static_cast<uint32_t>(*offset), page->type);
}

void TObjForm::ViewObject(uint32_t key) {
  viewer_.SetPendingRequest(key);
  show();
  raise();
  activateWindow();
  // Handled now rather than on the activation that follows: a window that is
  // active already gets none, and a window manager may refuse to activate a
  // window shown again; the activation then finds no request.
  FormActivate();
}

// Shows the object's page against the bytes in base and selects the cells that cover length bytes
// from offset. The key goes straight to CompareWith, not through the pending request that
// ViewObject leaves. When the viewer takes no page, ShowActivation has dealt with it and nothing
// is selected.
void TObjForm::ViewObjectAt(uint32_t key, std::span<const uint8_t> base, uint64_t offset, uint64_t length) {
  show();
  raise();
  activateWindow();
  // Ends the editor before CompareWith can make another page current: a committed text goes to
  // EditCell, which writes to whichever page is current then.
  objGrid_->FinishEditing(true);
  if (!ShowActivation(viewer_.CompareWith(channel_, key, base, offset), key)) return;
  SelectCells(viewer_.Current()->CellsOf(offset, length));
}

// Serves the request that ViewObject left, or just repaints when the viewer reports nothing to do.
// A key of 0 means no request; an open editor then stays open, so leaving the window and coming
// back does not end an edit.
void TObjForm::FormActivate() {
  // Read before viewer_.FormActivate handles the request, because the message about a full viewer
  // still needs the key.
  const uint32_t key = viewer_.pendingRequest();
  if (key != 0) objGrid_->FinishEditing(true);
  ShowActivation(viewer_.FormActivate(channel_), key);
}

// Brings the window in line with what the viewer did with a request. True means that a page was
// added or selected and is now on show, which ViewObjectAt relies on before it selects cells.
bool TObjForm::ShowActivation(ObjectViewer::Activation activation, uint32_t key) {
  switch (activation) {
    case ObjectViewer::Activation::kNothing:
      objGrid_->viewport()->update();
      return false;
    case ObjectViewer::Activation::kFull:
      messageBox_(kCaption, QString("The viewer shows at most %1 objects: close a page to view %2.")
                                .arg(kObjViewerPages)
                                .arg(QString::fromStdString(Hex(key, 8))));
      return false;
    case ObjectViewer::Activation::kAdded: {
      // The first tab added becomes current by itself, and the signal would run ObjTabChange
      // before the new page is shown below.
      const QSignalBlocker blocker(objTab_);
      // The new page is the last in the viewer's list and addTab appends, so both get the same
      // index.
      objTab_->addTab(QString::fromStdString(viewer_.pages().back().Caption()));
      break;
    }
    case ObjectViewer::Activation::kSelected:
      break;
  }
  ShowCurrentPage();
  return true;
}

void TObjForm::ObjTabChange() {
  // The grid still shows the page that was current: an open editor ends on it.
  objGrid_->FinishEditing(true);
  // The index is -1 when the bar has no tabs.
  if (objTab_->currentIndex() >= 0) viewer_.SelectPage(static_cast<size_t>(objTab_->currentIndex()));
  ShowCurrentPage();
}

// Redraws everything from the viewer's state: tab, layout, column widths and status. With no page
// the grid is left empty, in the single-byte layout.
void TObjForm::ShowCurrentPage() {
  const ObjectPage* page = viewer_.Current();
  if (const auto current = viewer_.currentPage()) {
    // The viewer has already chosen the page; the signal would lead through ObjTabChange back into
    // this method.
    const QSignalBlocker blocker(objTab_);
    objTab_->setCurrentIndex(static_cast<int>(*current));
  }
  model_->PageChanged();
  // A new column count resets the widths.
  SizeGrid(page != nullptr ? page->type : ValueType::kHexByte);
  status_->setText(page != nullptr ? QString::fromStdString(page->Status()) : QString());
}

// Redraws after a change of bytes or offsets within the same value type. Unlike ShowCurrentPage it
// does not reset the model, so the selection and the column widths survive.
void TObjForm::ShowRows() {
  model_->RowsChanged();
  const ObjectPage* page = viewer_.Current();
  status_->setText(page != nullptr ? QString::fromStdString(page->Status()) : QString());
}

void TObjForm::RefItemClick() {
  objGrid_->FinishEditing(true);
  if (viewer_.Refresh(channel_)) ShowRows();
}

void TObjForm::GotoItemClick() {
  const ObjectPage* page = viewer_.Current();
  if (page == nullptr) return;
  objGrid_->FinishEditing(true);
  const auto answer = inputBox_("Go To", "Offset:", QString());
  if (!answer) return;
  const std::string typed = answer->toStdString();
  switch (viewer_.GoTo(channel_, typed)) {
    case ObjectViewer::Jump::kMoved:
      ShowRows();
      // The page starts at the offset rounded down: the cell asked for is marked.
      if (const auto offset = ParseTypedHex(typed)) SelectCells(page->CellsOf(*offset, 1));
      break;
    case ObjectViewer::Jump::kNotHex:
      messageBox_(kCaption, QString("\"%1\" is not a hexadecimal offset.").arg(*answer));
      break;
    case ObjectViewer::Jump::kPastEnd:
      messageBox_(kCaption, QString("Offset %1 lies past the end of the object, which is %2 long.")
                                .arg(QString::fromStdString(OffsetText(ParseTypedHex(typed).value_or(0))),
                                     QString::fromStdString(BytesText(page->objectLength))));
      break;
    case ObjectViewer::Jump::kNoPage:
      break;
  }
}

void TObjForm::CloseItemClick() {
  if (const auto current = viewer_.currentPage()) ClosePage(static_cast<int>(*current));
}

void TObjForm::ClosePage(int index) {
  if (index < 0 || static_cast<size_t>(index) >= viewer_.pages().size()) return;
  // Has to come before the page goes, since what the editor holds is written to the current page.
  objGrid_->FinishEditing(true);
  viewer_.ClosePage(static_cast<size_t>(index));
  {
    // Removing the current tab makes another one current. Which page follows is the viewer's
    // choice, and ShowCurrentPage moves the tab bar to it; the signal would impose the tab bar's
    // choice instead.
    const QSignalBlocker blocker(objTab_);
    objTab_->removeTab(index);
  }
  // The window closes with its last page, after the grid and the status line have been emptied.
  if (viewer_.pages().empty()) {
    ShowCurrentPage();
    close();
    return;
  }
  ShowCurrentPage();
}

void TObjForm::CloseAll() {
  // The link is gone: what an open editor holds cannot be written.
  objGrid_->FinishEditing(false);
  viewer_.CloseAll();
  {
    // Blocked for the whole loop: otherwise ObjTabChange would run between removals and select
    // pages that the viewer has already dropped.
    const QSignalBlocker blocker(objTab_);
    while (objTab_->count() > 0) objTab_->removeTab(objTab_->count() - 1);
  }
  ShowCurrentPage();
  close();
}

void TObjForm::ShowTyped(ValueType type) {
  objGrid_->FinishEditing(true);
  // Another type means other columns, so the full redraw is needed and not ShowRows.
  if (viewer_.ShowTyped(type)) ShowCurrentPage();
}

void TObjForm::CopySelection() {
  const ObjectPage* page = viewer_.Current();
  if (page == nullptr) return;
  std::vector<int> rows;
  // A row comes up once for each of its selected cells, in the order of the selection; CopyRows
  // receives the list as it is.
  for (const QModelIndex& index : objGrid_->selectionModel()->selectedIndexes()) rows.push_back(index.row());
  // With nothing selected, the row of the current cell is copied.
  if (rows.empty() && objGrid_->currentIndex().isValid()) rows.push_back(objGrid_->currentIndex().row());
  if (rows.empty()) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(CopyRows(*page, rows)));
}

void TObjForm::FindItemClick() {
  const ObjectPage* page = viewer_.Current();
  if (page == nullptr) return;
  objGrid_->FinishEditing(true);
  const auto request = findBox_(findRequest_, page->type);
  if (!request) return;
  // Kept before the text is parsed, so a refused pattern is there to be corrected when the dialog
  // opens again. findPattern_ keeps the last accepted pattern, which the find keys go on using.
  findRequest_ = *request;
  PatternParse parsed = ParsePattern(*request);
  if (!parsed) {
    messageBox_(kCaption, QString::fromStdString(parsed.refusal));
    return;
  }
  // Find next and Find previous reuse this parsed pattern; they do not parse the text again when
  // the page's type has changed since.
  findPattern_ = std::move(parsed.pattern);
  RunFind(FindDirection::kForward);
}

void TObjForm::FindNextItemClick() {
  if (!findPattern_) return FindItemClick();
  RunFind(FindDirection::kForward);
}

void TObjForm::FindPrevItemClick() {
  // With no pattern yet the dialog opens, and the search it starts runs forward even from here.
  if (!findPattern_) return FindItemClick();
  RunFind(FindDirection::kBackward);
}

// Searches from the current cell, if there is one, in the given direction. The main timer and the
// progress window are put back before the result is looked at, so a search that returns nothing
// leaves neither of them changed.
void TObjForm::RunFind(FindDirection direction) {
  if (viewer_.Current() == nullptr || !findPattern_) return;
  objGrid_->FinishEditing(true);
  std::optional<std::pair<int, int>> cell;
  if (const QModelIndex at = objGrid_->currentIndex(); at.isValid()) cell = std::pair(at.row(), at.column());
  // Remembered so that a timer that was already stopped is not started by a search.
  const bool timerWasRunning = mainTimer_ && mainTimer_->isActive();
  if (timerWasRunning) mainTimer_->stop();
  // The transfers' progress window, up once a search takes more than one
  // read: its bar moves and its Cancel is looked at after every read.
  progForm_->Begin();
  // Set by the first progress report, which also gives the bar its range. After the search it
  // tells whether there was any report, and so whether this window has to be made active again.
  // The observer refers to this local, so it must not be used after this method returns.
  bool ranged = false;
  FindObserver observer;
  observer.progress = [this, &ranged](uint64_t searched, uint64_t total) {
    if (!ranged) progForm_->SetRange(0, total);
    ranged = true;
    progForm_->Moved(searched, searched);
  };
  observer.cancelled = [this] { return progForm_->cancelled(); };
  const auto result = viewer_.Find(channel_, *findPattern_, direction, cell, observer);
  progForm_->Finish();
  if (timerWasRunning && mainTimer_) mainTimer_->start();
  // The keys go on to this window, F3 among them.
  if (ranged) activateWindow();
  if (!result) return;

  const ObjectPage* page = viewer_.Current();
  if (result->end == FindEnd::kFound) {
    // Redrawn before selecting, because the match may lie outside the rows shown until now.
    ShowRows();
    SelectCells(page->CellsOf(result->offset, findPattern_->size()));
  }
  // Replaces the status that ShowRows has just set: the search's outcome comes first, then the
  // page's own status after a semicolon if it has one.
  QString status = QString::fromStdString(FindStatus(*result, findPattern_->size()));
  if (!page->Status().empty()) status += "; " + QString::fromStdString(page->Status());
  status_->setText(status);
}

// Selects the cells together and makes the first one current. RunFind and StepRow start from the
// current cell, so the next search or arrow key continues from here.
void TObjForm::SelectCells(const std::vector<std::pair<int, int>>& cells) {
  if (cells.empty()) return;
  QItemSelection selection;
  for (const auto& [row, column] : cells) {
    const QModelIndex at = model_->index(row, column);
    selection.select(at, at);
  }
  QItemSelectionModel* model = objGrid_->selectionModel();
  // NoUpdate moves the current cell without touching the selection; the single ClearAndSelect
  // below then replaces the old selection with all the cells. Selecting them one by one that way
  // would leave just the last.
  model->setCurrentIndex(model_->index(cells.front().first, cells.front().second),
                         QItemSelectionModel::NoUpdate);
  model->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Receives what the user entered, through the model's setData. Three refusals get a message here;
// the other results fall to the default without one. The rows and status are redrawn whatever the
// result, and true is returned for kWritten alone.
bool TObjForm::EditCell(int row, int column, const QString& text) {
  const ObjectPage* page = viewer_.Current();
  if (page == nullptr) return false;
  const ObjectViewer::WriteResult written = viewer_.WriteValue(channel_, row, column, text.toStdString());
  switch (written.result) {
    case ObjectViewer::Write::kNotParsed:
      messageBox_(kCaption, QString("\"%1\" is not a %2 value: nothing was written.")
                                .arg(text, QString::fromLatin1(InfoOf(page->type).caption)));
      break;
    case ObjectViewer::Write::kLengthChanged:
      messageBox_(kCaption, QString("The object %1 is now %2 long, not %3 as when its page was read: "
                                    "it may be another object. Nothing was written.")
                                .arg(QString::fromStdString(page->Caption()),
                                     QString::fromStdString(BytesText(written.lengthNow)),
                                     QString::fromStdString(BytesText(page->objectLength))));
      break;
    case ObjectViewer::Write::kLengthUnknown:
      messageBox_(kCaption, QString("The length of the object %1 could not be read: nothing was written.")
                                .arg(QString::fromStdString(page->Caption())));
      break;
    default:
      break;
  }
  ShowRows();
  return written.result == ObjectViewer::Write::kWritten;
}

// Decides whether an arrow key scrolls the page or moves the current cell. On row 15, Down scrolls
// and the current cell stays on row 15 while the bytes move beneath it; on row 7 the result is
// false and the grid moves the cell itself. Up on row 0 scrolls unless the page already starts at
// offset 0.
bool TObjForm::StepRow(int by) {
  const ObjectPage* page = viewer_.Current();
  const QModelIndex at = objGrid_->currentIndex();
  if (page == nullptr || !at.isValid()) return false;
  const bool atEdge = by < 0 ? at.row() == 0 && page->firstOffset != 0 : at.row() == kPageRows - 1;
  if (!atEdge) return false;
  ScrollPage(by);
  return true;
}

void TObjForm::ScrollPage(int by) {
  const ObjectPage* page = viewer_.Current();
  if (page == nullptr) return;
  objGrid_->FinishEditing(true);
  // Collected before the scroll, since its read clears the marks.
  const std::vector<int> marked = MarkedRowsAfterShift(by);
  if (by < 0 ? viewer_.ScrollUp(channel_) : viewer_.ScrollDown(channel_)) {
    ShowShifted(by, marked);
  } else if (!page->failure.empty()) {
    // A scroll that moved nothing is redrawn only when it left a failure to show.
    ShowRows();
  }
}

// A scroll's read ends every changed-byte mark on the page: the rows that
// showed one are painted again where the scroll takes them.
std::vector<int> TObjForm::MarkedRowsAfterShift(int by) const {
  std::vector<int> rows;
  const ObjectPage* page = viewer_.Current();
  for (int row = 0; page != nullptr && row < kPageRows; ++row) {
    // Scrolling down (by is 1) takes row 5 to row 4, scrolling up takes it to row 6. A marked row
    // that leaves the page comes out as -1 or 16 and is passed on like that.
    if (page->RowChanged(row)) rows.push_back(row - by);
  }
  return rows;
}

// Scrolling moves every row: the grid moves their pixels and paints only
// the row that came in and what else changed, not the whole page.
void TObjForm::ShowShifted(int by, const std::vector<int>& marked) {
  objGrid_->ShiftRows(by, marked, [this] { model_->RowsChanged(); });
  const ObjectPage* page = viewer_.Current();
  // Set here and not through ShowRows, whose change signal for all the rows would undo the saving
  // in painting.
  status_->setText(page != nullptr ? QString::fromStdString(page->Status()) : QString());
}

// Adds up parts of a notch and scrolls one row for each whole one. Three turns of 50 make 150: one
// row back, with 30 kept for the next turn. A single turn of -240 scrolls two rows forward and
// keeps nothing.
void TObjForm::Wheel(int delta) {
  // A horizontal wheel moves nothing; a turn the other way starts afresh.
  if (delta == 0) return;
  if ((delta > 0) != (wheelDelta_ > 0)) wheelDelta_ = 0;
  wheelDelta_ += delta;
  while (std::abs(wheelDelta_) >= kWheelNotch) {
    const int by = wheelDelta_ > 0 ? -1 : 1;  // turned up: one row back
    wheelDelta_ += by * kWheelNotch;
    // The wheel scrolls the page wherever the selection is; the selection
    // keeps its cell.
    ScrollPage(by);
  }
}

// Gives every column the value width first, then overrides the offset column and, where there is
// one, the text column. The model must already have the type's columns, so ShowCurrentPage resets
// it before calling this.
void TObjForm::SizeGrid(ValueType type) {
  const QFontMetrics metrics(objGrid_->font());
  const int valueWidth = metrics.horizontalAdvance(InfoOf(type).sample) + kCellMargin;
  for (int c = 0; c < ColumnCount(type); ++c) objGrid_->setColumnWidth(c, valueWidth);
  objGrid_->setColumnWidth(kOffsetColumn, metrics.horizontalAdvance(kOffsetSample) + kCellMargin);
  if (const auto text = TextColumn(type))
    objGrid_->setColumnWidth(*text, metrics.horizontalAdvance(kTextSample) + kCellMargin);
}

// Adds up the widths that SizeGrid sets, so the two must change together. The single-byte view
// comes to 18 columns: the offsets, 16 values and the text. The constructor sizes the grid by the
// largest sum.
int TObjForm::GridWidth(ValueType type) const {
  const QFontMetrics metrics(objGrid_->font());
  int width = metrics.horizontalAdvance(kOffsetSample) + kCellMargin;
  width += ValuesPerRow(type) * (metrics.horizontalAdvance(InfoOf(type).sample) + kCellMargin);
  if (TextColumn(type)) width += metrics.horizontalAdvance(kTextSample) + kCellMargin;
  return width;
}

// Returning true keeps an event from the grid, false lets the grid handle it as usual.
bool TObjForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == objGrid_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {
      CopySelection();
      return true;
    }
    // Plain arrows only: with Shift or Ctrl held the key stays with the grid, which uses it for
    // the selection.
    if (key->key() == Qt::Key_Up && key->modifiers() == Qt::NoModifier) return StepRow(-1);
    if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier) return StepRow(1);
  }
  if (watched == objGrid_->viewport() && event->type() == QEvent::Wheel) {
    Wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TObjForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // This event comes both when the window becomes active and when it stops being so; only the
  // first may serve a request.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TObjForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first show centres the window, unless it opens where a run before
  // left it.
  if (centred_) return;
  // Set even when the window is not moved below, so later shows leave it where the user put it.
  centred_ = true;
  if (testAttribute(Qt::WA_Moved)) return;
  // The difference of the two centres is the window's top left corner: an 800 by 400 window on a
  // free area of 1920 by 1040 starting at 0, 0 goes to 560, 320.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

}  // namespace veltrane
