#include "process/qt/PSOUnit.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "common/qt/CopyCommand.h"
#include "common/qt/LocalNumbers.h"
#include "common/qt/StringGrid.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

constexpr int kHeaderItemHeight = 16;
constexpr int kHeaderBoxColumns = 4;
constexpr int kHeaderBoxRows = 4;   // 16 items in four columns
constexpr int kRegGridMargin = 25;  // room the register grid keeps beside its columns
constexpr int kRegGridBoldRow = 1;  // the "SS0:SP0" captions
constexpr int kRegisterLabelColumn = 3;
constexpr int kRegisterLabelIndent = 2;
constexpr int kTableColumnMargin = 10;

// Writes a page's rows below the grid's fixed rows; the page's own heading
// rows equal the ones the window wrote when it was made.
void ShowRows(StringGrid& grid, const std::vector<TextRow>& rows) {
  StringGridModel& cells = grid.cells();
  const size_t fixed = static_cast<size_t>(cells.FixedRows());
  cells.SetRowCount(cells.FixedRows());
  if (rows.size() > fixed) cells.SetRows(cells.FixedRows(), {rows.begin() + fixed, rows.end()});
}

void ReplaceTabs(QTabBar& bar, const std::vector<std::string>& captions) {
  const QSignalBlocker blocker(&bar);
  while (bar.count() > 0) bar.removeTab(bar.count() - 1);
  for (const std::string& caption : captions) bar.addTab(QString::fromStdString(caption));
}

}  // namespace

TPSOForm::TPSOForm(Channel& channel, QWidget* parent) : QWidget(parent, Qt::Window), channel_(channel) {
  setObjectName("PSOForm");
  setWindowTitle("PSO View");
  messageBox_ = WindowBoxes(this).message;

  psoTab_ = new QTabBar;
  psoTab_->setObjectName("PSOTab");
  psoTab_->setDocumentMode(true);
  psoTab_->setDrawBase(false);
  psoTab_->setExpanding(false);
  psoTab_->setTabsClosable(true);
  connect(psoTab_, &QTabBar::currentChanged, this, [this] { PSOTabChange(); });
  connect(psoTab_, &QTabBar::tabCloseRequested, this, [this](int index) { CloseTab(index); });

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setObjectName("PSOSplitter");
  splitter->setChildrenCollapsible(false);
  QWidget* headerGroup = BuildHeaderGroup();
  splitter->addWidget(headerGroup);
  splitter->addWidget(BuildRegisterPane());
  splitter->addWidget(BuildPageControl());
  splitter->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(psoTab_);
  layout->addWidget(splitter, 1);

  // The window's only command; no control opens the menu, a right click
  // anywhere on the window does.
  refreshItem_ = new QAction("Refresh", this);
  refreshItem_->setObjectName("Refresh");
  connect(refreshItem_, &QAction::triggered, this, [this] { RefreshClick(); });
  addAction(refreshItem_);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  for (QAbstractItemView* view :
       std::initializer_list<QAbstractItemView*>{headerBox_, exportGrid_, importGrid_})
    AddWatchPopup(view);

  // Sizing follows the header list and the register grid, whatever resizes them.
  headerBox_->viewport()->installEventFilter(this);
  regGrid_->installEventFilter(this);
  // Wide enough for a whole 128-bit register and the longest flags text.
  resize(1360, 780);
  splitter->setSizes({headerGroup->minimumSizeHint().height(), 480, 220});
  ShowPage(EmptyPsoPage());
}

TPSOForm::~TPSOForm() = default;

QWidget* TPSOForm::BuildHeaderGroup() {
  headerBox_ = new QListWidget;
  headerBox_->setObjectName("HeaderBox");
  headerBox_->setFlow(QListView::TopToBottom);
  headerBox_->setWrapping(true);
  headerBox_->setResizeMode(QListView::Adjust);
  headerBox_->setUniformItemSizes(true);
  headerBox_->setSelectionMode(QAbstractItemView::NoSelection);
  headerBox_->setFocusPolicy(Qt::NoFocus);
  headerBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  headerBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // One pixel more than the rows: the list starts a new column as soon as an
  // item would reach its last pixel row.
  headerBox_->setMinimumHeight(kHeaderBoxRows * kHeaderItemHeight + 1 + 2 * headerBox_->frameWidth());
  // Items fill columns a quarter of the list wide (FormResize sets the width).
  headerDelegate_ = new CenteredCellDelegate(headerBox_);
  headerDelegate_->SetLabelStyle({100, kHeaderItemHeight});
  headerBox_->setItemDelegate(headerDelegate_);
  AddListCopy(headerBox_);

  auto* group = new QGroupBox("Header information");
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(headerBox_);
  return group;
}

QWidget* TPSOForm::BuildRegisterPane() {
  regTab_ = new QTabBar;
  regTab_->setObjectName("RegTab");
  regTab_->setDocumentMode(true);
  regTab_->setDrawBase(false);
  regTab_->setExpanding(false);

  regGrid_ = new StringGrid(static_cast<int>(kRegGridColumns), 0);
  regGrid_->setObjectName("RegGrid");
  regGrid_->SetUserResizableColumns(false);
  regGrid_->setSelectionMode(QAbstractItemView::NoSelection);
  regGrid_->SetDrawHook([this](QPainter* painter, const QStyleOptionViewItem& option, int row, int column) {
    return RegGridDrawCell(painter, option, row, column);
  });

  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(regTab_);
  layout->addWidget(regGrid_, 1);
  return pane;
}

QWidget* TPSOForm::BuildPageControl() {
  psoPage_ = new QTabWidget;
  psoPage_->setObjectName("PSOPage");
  psoPage_->setDocumentMode(true);
  exportGrid_ = AddTableGrid("ExportGrid", "Exported procedures", kExportGridHeadings);
  importGrid_ = AddTableGrid("ImportGrid", "Imported procedures", kImportGridHeadings);
  sysGrid_ = AddTableGrid("SysGrid", "System queue", kQueueGridHeadings);
  commGrid_ = AddTableGrid("CommGrid", "Regular queue", kQueueGridHeadings);
  return psoPage_;
}

// FormCreate's part: one heading row, user-sizable columns.
StringGrid* TPSOForm::AddTableGrid(const char* name, const char* caption,
                                   const std::vector<std::string>& headings) {
  auto* grid = new StringGrid(static_cast<int>(headings.size()), 1);
  grid->setObjectName(name);
  grid->SetHeader(headings);
  grid->SetUserResizableColumns(true);
  psoPage_->addTab(grid, caption);
  return grid;
}

void TPSOForm::AddWatchPopup(QAbstractItemView* view) {
  auto* addItem = new QAction("Add to watch", view);
  addItem->setObjectName("AddToWatchItem");
  connect(addItem, &QAction::triggered, this, [this, view] { AddToWatchClick(view); });
  auto* popup = new QMenu(view);
  popup->addAction(addItem);
  popup->addSeparator();
  popup->addAction(refreshItem_);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, &QWidget::customContextMenuRequested, this, [this, view, popup, addItem](const QPoint& at) {
    // The click names the field, whatever was current before.
    view->setCurrentIndex(view->indexAt(at));
    addItem->setEnabled(addToWatch_ && CurrentPlace(view).has_value());
    popup->popup(view->viewport()->mapToGlobal(at));
  });
}

std::optional<PsoPlace> TPSOForm::CurrentPlace(const QAbstractItemView* view) const {
  const QModelIndex at = view->currentIndex();
  if (!at.isValid()) return std::nullopt;
  const auto row = static_cast<size_t>(at.row());
  if (view == headerBox_) return row < page_.headerItems.size() ? page_.headerItems[row].place : std::nullopt;
  const bool isExport = view == exportGrid_;
  const auto table = isExport ? PsoViewerPage::Table::kExport : PsoViewerPage::Table::kImport;
  // The view's rows start below the page's heading row.
  const auto heading = static_cast<size_t>((isExport ? exportGrid_ : importGrid_)->cells().FixedRows());
  return page_.TablePlace(table, row + heading, static_cast<size_t>(at.column()));
}

void TPSOForm::AddToWatchClick(const QAbstractItemView* view) {
  const auto tab = viewer_.currentTab();
  const auto place = CurrentPlace(view);
  if (!tab || !place || !addToWatch_) return;
  addToWatch_(viewer_.tabs()[*tab].key, *place);
}

void TPSOForm::ViewAsPso(uint32_t key) {
  viewer_.SetPendingRequest(key);
  show();
  raise();
  activateWindow();
  // Handled now rather than on the activation that follows: a window that is
  // active already gets none, and a window manager may refuse to activate a
  // window shown again. The activation that may still come selects the same tab.
  Activate(true);
}

void TPSOForm::FormActivate() { Activate(false); }

// Only the request itself says that it was refused: the request stays
// pending, and every later activation of a full window meets it again.
void TPSOForm::Activate(bool tellRefusal) {
  switch (viewer_.FormActivate(channel_)) {
    case PsoViewer::Activation::kNothing:
      return;
    case PsoViewer::Activation::kFull:
      if (!tellRefusal) return;
      messageBox_(windowTitle(), QString("The viewer shows at most %1 PSOs: close a tab to view %2.")
                                     .arg(kPsoViewerTabs)
                                     .arg(QString::fromStdString(Hex(viewer_.pendingRequest(), 8))));
      return;
    case PsoViewer::Activation::kAdded: {
      const QSignalBlocker blocker(psoTab_);
      psoTab_->addTab(QString::fromStdString(viewer_.tabs().back().Caption()));
      break;
    }
    case PsoViewer::Activation::kSelected:
      break;
  }
  // A new tab whose read failed shows the empty page.
  ShowCurrentTab();
}

void TPSOForm::RefreshClick() {
  // A failed length or block read leaves the page as it is shown.
  if (viewer_.RefreshClick(channel_) == PsoViewer::Refresh::kRead) ShowCurrentTab();
}

void TPSOForm::PSOTabChange() {
  if (psoTab_->currentIndex() >= 0) viewer_.SelectTab(static_cast<size_t>(psoTab_->currentIndex()));
  ShowPage(viewer_.PSOTabChange());
}

void TPSOForm::ShowCurrentTab() {
  if (const auto current = viewer_.currentTab()) {
    const QSignalBlocker blocker(psoTab_);
    psoTab_->setCurrentIndex(static_cast<int>(*current));
  }
  PSOTabChange();
}

void TPSOForm::CloseTab(int index) {
  if (index < 0 || index >= psoTab_->count()) return;
  viewer_.CloseTab(static_cast<size_t>(index));
  {
    const QSignalBlocker blocker(psoTab_);
    psoTab_->removeTab(index);
  }
  ShowCurrentTab();
}

void TPSOForm::FormClose() {
  viewer_.FormClose();
  ReplaceTabs(*psoTab_, {});
  ShowPage(EmptyPsoPage());
}

void TPSOForm::ShowPage(const PsoViewerPage& page) {
  page_ = page;
  headerBox_->clear();
  for (const HeaderItem& item : page.headerItems) headerBox_->addItem(LocalNumbersText(item.Text()));
  ReplaceTabs(*regTab_, page.frameTabs);
  // RegGrid shows the last frame listed.
  regTab_->setCurrentIndex(regTab_->count() - 1);
  ShowRows(*regGrid_, page.regRows);
  ShowRows(*exportGrid_, page.exportRows);
  ShowRows(*importGrid_, page.importRows);
  ShowRows(*sysGrid_, page.sysQueueRows);
  ShowRows(*commGrid_, page.regQueueRows);
  FormResize();
}

void TPSOForm::FormResize() {
  headerDelegate_->SetLabelStyle(
      {std::max(1, headerBox_->viewport()->width() / kHeaderBoxColumns), kHeaderItemHeight});
  headerBox_->doItemsLayout();
  regGrid_->SetDefaultColumnWidth((regGrid_->width() - kRegGridMargin) / static_cast<int>(kRegGridColumns));
  regGrid_->verticalHeader()->setDefaultSectionSize(regGrid_->fontMetrics().size(0, "|").height() + 2);
  for (StringGrid* grid : {exportGrid_, importGrid_, sysGrid_, commGrid_})
    grid->SizeColumnsToText(kTableColumnMargin);
}

bool TPSOForm::RegGridDrawCell(QPainter* painter, const QStyleOptionViewItem& option, int row,
                               int column) const {
  const QString text = regGrid_->cells().Cell(row, column);
  QFont font = option.font;
  font.setBold(row == kRegGridBoldRow);
  const QFontMetrics metrics(font);
  const QRect cell = option.rect;
  // Register labels read down the column, so they line up on the left.
  const bool label = column == kRegisterLabelColumn && row >= static_cast<int>(kRegGridHeadRows);
  const int left = label ? kRegisterLabelIndent : (cell.width() - metrics.horizontalAdvance(text)) / 2;
  const int baseline = (cell.height() - metrics.height()) / 2 + metrics.ascent();

  painter->save();
  painter->setClipRect(cell);
  painter->fillRect(cell, option.palette.button());
  painter->setFont(font);
  painter->setPen(option.palette.buttonText().color());
  painter->drawText(QPoint(cell.left() + left, cell.top() + baseline), text);
  painter->restore();
  return true;
}

void TPSOForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TPSOForm::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

bool TPSOForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == regGrid_ || watched == headerBox_->viewport()))
    FormResize();
  return QWidget::eventFilter(watched, event);
}

}  // namespace veltrane
