#include "pages/qt/MainPages.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include "pages/MainPageIndex.h"
#include "link/HexText.h"
#include "pages/DescriptorTable.h"
#include "pages/ErrorLog.h"
#include "pages/InterruptTable.h"
#include "pages/SystemRegisters.h"
#include "process/PsoViewer.h"
#include "common/qt/StringGrid.h"

namespace veltrane {

namespace {

constexpr int kLowerLimitColumn = 7;
constexpr int kColumnTextMargin = 10;
constexpr int kPsoGridTextMargin = 4;
constexpr int kProcessTreeWidth = 233;
// Tree item data: the node's selected index and state index.
constexpr int kSelectedIndexRole = Qt::UserRole;
constexpr int kStateIndexRole = Qt::UserRole + 1;
constexpr int kImageIndexRole = Qt::UserRole + 2;

const std::vector<std::string> kDescriptorHeader = {
    "Selector", "Type",       "DPL",        "Attributes",   "Task ID",  "Owner",     "Base",
    "Lower limit", "Upper limit", "Lower link", "Upper link", "Pointer mask", "Watchdog", "Data width"};
const std::vector<std::string> kInterruptHeader = {"Interrupt", "Process selector", "Procedure index"};
const std::vector<std::string> kErrorHeader = {"Description", "Code", "Process", "Selector"};

QWidget* Wrap(QWidget* content) {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  return page;
}

void AddTreeNodes(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<TreeNode>& nodes) {
  for (const TreeNode& node : nodes) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(node.text));
    item->setData(0, kImageIndexRole, node.imageIndex);
    item->setData(0, kSelectedIndexRole, QVariant::fromValue<qlonglong>(node.selectedIndex));
    item->setData(0, kStateIndexRole, QVariant::fromValue<qlonglong>(node.stateIndex));
    AddTreeNodes(item, tree, node.children);
  }
}

void ShowRichText(QTextEdit* edit, const RichText& text) {
  edit->clear();
  QTextCursor cursor(edit->document());
  bool first = true;
  for (const TextParagraph& paragraph : text) {
    QTextBlockFormat block;
    block.setAlignment(paragraph.alignment == ParagraphAlignment::kCenter ? Qt::AlignHCenter : Qt::AlignLeft);
    QTextCharFormat chars;
    chars.setFontWeight(paragraph.bold ? QFont::Bold : QFont::Normal);
    chars.setFontPointSize(paragraph.pointSize);
    if (first) {
      cursor.setBlockFormat(block);
      cursor.setCharFormat(chars);
      first = false;
    } else {
      cursor.insertBlock(block, chars);
    }
    cursor.insertText(QString::fromStdString(paragraph.text), chars);
  }
}

}  // namespace

MainPages::MainPages(Channel& channel, const SystemSelectors& selectors, PagesHost& host, TargetWindows& windows,
                     QObject* parent)
    : QObject(parent), channel_(channel), selectors_(selectors), host_(host), windows_(windows), frame_(*this) {
  BuildPageControl();
  BuildRegisterPage();
  BuildStatusPage();
  BuildActivePsoPage();
  BuildDescriptorPage();
  BuildInterruptPage();
  BuildErrorPage();
  BuildProcessPage();
  BuildFilesPage();

  connect(mainPage_, &QTabWidget::currentChanged, this, [this] { MainPageChange(); });
  mainPage_->installEventFilter(this);
  FormResize();
}

MainPages::~MainPages() = default;

Route MainPages::Prefix() const { return channel_.link().route(); }

// --- Building the pages ---

void MainPages::BuildPageControl() {
  mainPage_ = new QTabWidget;
  mainPage_->setObjectName("MainPage");
}

void MainPages::SetPage(int index, QWidget* page) {
  page->setObjectName(kMainPages[index].name);
  mainPage_->insertTab(index, page, kMainPages[index].caption);
}

void MainPages::BuildRegisterPage() {
  regGrid_ = new StringGrid(2, 0);
  regGrid_->setObjectName("RegGrid");
  regGrid_->SetUserResizableColumns(true);
  regGrid_->verticalHeader()->setDefaultSectionSize(regGrid_->fontMetrics().height() + 4);
  SetPage(kRegistersPage, Wrap(regGrid_));
}

void MainPages::BuildStatusPage() {
  statMemo_ = new QPlainTextEdit;
  statMemo_->setObjectName("StatMemo");
  statMemo_->setReadOnly(true);
  SetPage(kStatusPage, Wrap(statMemo_));
}

void MainPages::BuildActivePsoPage() {
  psoBox_ = new QListWidget;
  psoBox_->setObjectName("PSOBox");
  psoBox_->setFixedWidth(90);
  psoGrid_ = new StringGrid(static_cast<int>(kPsoGridColumns), 0);
  psoGrid_->setObjectName("PSOGrid");
  psoGrid_->SetUserResizableColumns(false);
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(psoBox_);
  layout->addWidget(psoGrid_, 1);
  connect(psoBox_, &QListWidget::itemClicked, this, [this] { PSOBoxClick(); });
  SetPage(kActivePsoPage, page);
}

void MainPages::BuildDescriptorPage() {
  dtGrid_ = new StringGrid(static_cast<int>(kDescriptorColumns), 1);
  dtGrid_->setObjectName("DTGrid");
  dtGrid_->SetHeader(kDescriptorHeader);
  dtGrid_->SetUserResizableColumns(true);
  dtPopup_ = new QMenu(dtGrid_);
  dtPopup_->setObjectName("DTPopup");
  struct PopupItem {
    const char* name;
    const char* caption;
  };
  static constexpr PopupItem kItems[] = {
      {"ViewObjPopup", "View object"},        {"ViewasPSO1", "View as PSO"},
      {nullptr, nullptr},                     {"SaveObjPopup", "Save object to file..."},
      {"SaveFlashPopup", "Save object to flash"}, {"DelObjPopup", "Delete object"},
  };
  for (const auto& item : kItems) {
    if (item.name == nullptr) {
      dtPopup_->addSeparator();
      continue;
    }
    QAction* action = dtPopup_->addAction(item.caption);
    action->setObjectName(item.name);
    // The object operations arrive with their own modules; until then the
    // items are shown but do nothing.
  }
  dtPopup_->findChild<QAction*>("ViewasPSO1")->setEnabled(true);
  connect(dtPopup_->findChild<QAction*>("ViewasPSO1"), &QAction::triggered, this, [this] {
    if (const auto selector = SelectedDescriptor()) ViewAsPso(*selector);
  });
  dtGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dtGrid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    DTPopupPopup();
    dtPopup_->popup(dtGrid_->viewport()->mapToGlobal(at));
  });
  SetPage(kDescriptorPage, Wrap(dtGrid_));
}

void MainPages::BuildInterruptPage() {
  intGrid_ = new StringGrid(3, 1);
  intGrid_->setObjectName("IntGrid");
  intGrid_->SetHeader(kInterruptHeader);
  intGrid_->SetUserResizableColumns(true);
  SetPage(kInterruptsPage, Wrap(intGrid_));
}

void MainPages::BuildErrorPage() {
  errorGrid_ = new StringGrid(4, 1);
  errorGrid_->setObjectName("ErrorGrid");
  errorGrid_->SetHeader(kErrorHeader);
  errorGrid_->SetUserResizableColumns(true);
  SetPage(kExceptionsPage, Wrap(errorGrid_));
}

void MainPages::BuildProcessPage() {
  pTree_ = new QTreeWidget;
  pTree_->setObjectName("PTree");
  pTree_->setHeaderHidden(true);
  pEdit_ = new QTextEdit;
  pEdit_->setObjectName("PEdit");
  pEdit_->setReadOnly(true);
  pEdit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  pEdit_->installEventFilter(this);
  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(pTree_);
  splitter->addWidget(pEdit_);
  splitter->setSizes({kProcessTreeWidth, 600});
  splitter->setStretchFactor(1, 1);
  procPopup_ = new QMenu(pTree_);
  procPopup_->setObjectName("ProcPopup");
  static constexpr std::pair<const char*, const char*> kProcItems[] = {
      {"ViewasPSO2", "View as PSO"}, {"Viewobject1", "View object"}, {"Saveobjecttofile", "Save object to file..."}};
  for (const auto& [name, caption] : kProcItems) procPopup_->addAction(caption)->setObjectName(name);
  connect(procPopup_->findChild<QAction*>("ViewasPSO2"), &QAction::triggered, this, [this] {
    if (QTreeWidgetItem* item = pTree_->currentItem()) {
      ViewAsPso(static_cast<uint32_t>(item->data(0, kSelectedIndexRole).toLongLong()));
    }
  });
  pTree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pTree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    ProcPopupPopup();
    procPopup_->popup(pTree_->viewport()->mapToGlobal(at));
  });
  connect(pTree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!refreshing_) PTreeChange(item);
  });
  SetPage(kProcessesPage, Wrap(splitter));
}

void MainPages::BuildFilesPage() {
  fileBox_ = new QListWidget;
  fileBox_->setObjectName("FileBox");
  // Four columns, filled top to bottom as the catalogue reads.
  fileBox_->setFlow(QListView::TopToBottom);
  fileBox_->setWrapping(true);
  fileBox_->setResizeMode(QListView::Adjust);
  fileBox_->setUniformItemSizes(true);
  SetPage(kFilesPage, Wrap(fileBox_));
}

// --- The refresh and its readers ---

void MainPages::RefreshItemClick() {
  if (mainPage_->currentIndex() == kExceptionsPage) errorGrid_->cells().SetRowCount(1);
  MainPageChange();
}

void MainPages::RunReader(int page) {
  // Plain function pointers: GCC's bounds sanitizer misreads arrays of
  // pointers to member functions.
  using Reader = void (*)(MainPages&);
  static constexpr Reader kReaders[kMainPageCount] = {
      [](MainPages& p) { p.ReadRegisters(); },   [](MainPages& p) { p.ReadStatus(); },
      [](MainPages& p) { p.ReadActivePso(); },   [](MainPages& p) { p.ReadDescriptors(); },
      [](MainPages& p) { p.ReadInterrupts(); },  [](MainPages& p) { p.ReadErrors(); },
      [](MainPages& p) { p.ReadProcesses(); },   [](MainPages& p) { p.ReadFiles(); },
  };
  kReaders[page](*this);
}

void MainPages::ShowGridPage(StringGrid* grid, const GridPage& page) {
  if (!page.read) return;
  StringGridModel& cells = grid->cells();
  cells.SetRowCount(static_cast<int>(page.rowCount));
  cells.SetRows(static_cast<int>(page.firstRow), page.rows);
}

void MainPages::ReadRegisters() { ShowGridPage(regGrid_, ReadSystemRegisters(channel_, Prefix())); }

void MainPages::ReadStatus() {
  statMemo_->setPlainText(QString::fromLatin1(ReadSystemStatus(channel_, Prefix())));
}

void MainPages::ReadActivePso() {
  const ActivePsoList list = ReadActivePsoList(channel_, Prefix());
  psoBox_->clear();
  for (const std::string& line : list.lines) psoBox_->addItem(QString::fromStdString(line));
  if (psoBox_->count() > 0) psoBox_->setCurrentRow(list.selected);
  PSOBoxClick();
}

void MainPages::PSOBoxClick() {
  std::vector<std::string> items;
  for (int i = 0; i < psoBox_->count(); ++i) items.push_back(psoBox_->item(i)->text().toStdString());
  veltrane::PSOBoxClick(*this, activePso_, channel_, Prefix(), PsoBoxSelector(items, psoBox_->currentRow()));
  const auto& rows = activePso_.rows();
  psoGrid_->cells().SetRowCount(static_cast<int>(rows.size()));
  psoGrid_->cells().SetRows(0, rows);
  psoGrid_->SizeColumnsToText(kPsoGridTextMargin);
}

void MainPages::ReadDescriptors() {
  ShowGridPage(dtGrid_, ReadDescriptorTable(channel_, Prefix()));
  dtGrid_->SizeColumnsToText(kColumnTextMargin);
}

void MainPages::ReadInterrupts() { ShowGridPage(intGrid_, ReadInterruptTable(channel_, Prefix())); }

void MainPages::ReadErrors() { errorGrid_->cells().PrependRows(ReadErrorLog(channel_, Prefix()).newRows); }

void MainPages::ReadProcesses() {
  refreshing_ = true;
  pTree_->clear();
  pEdit_->clear();
  processView_.Clear();
  AddTreeNodes(nullptr, pTree_, ReadProcessTree(channel_, Prefix(), selectors_));
  refreshing_ = false;
  ProcessPendingEvents();
  FormResize();
}

void MainPages::ReadFiles() {
  fileBox_->clear();
  for (const std::string& line : ReadFileList(channel_, Prefix())) fileBox_->addItem(QString::fromLatin1(line));
}

void MainPages::PTreeChange(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  const auto kind = PTreeNodeKindOf(item->data(0, kImageIndexRole).toInt());
  if (!kind) return;
  PTreeNode node;
  node.kind = *kind;
  node.text = item->text(0).toStdString();
  node.selector = static_cast<uint32_t>(item->data(0, kSelectedIndexRole).toLongLong());
  if (QTreeWidgetItem* parent = item->parent()) {
    node.parentSelector = static_cast<uint32_t>(parent->data(0, kSelectedIndexRole).toLongLong());
  }
  const int lines = std::max(1, pEdit_->viewport()->height() / std::max(1, pEdit_->fontMetrics().height()));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const RichText text = processView_.PTreeChange(channel_, Prefix(), node, lines);
  QApplication::restoreOverrideCursor();
  ShowRichText(pEdit_, text);
}

void MainPages::PEditKeyUp() {
  QTextCursor caret = pEdit_->textCursor();
  const int end = pEdit_->document()->characterCount() - 1;
  const size_t after = static_cast<size_t>(std::max(0, end - caret.position()));
  const auto line = processView_.PEditKeyUp(channel_, after);
  if (!line) return;
  QTextCursor cursor(pEdit_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat chars;
  chars.setFontWeight(line->bold ? QFont::Bold : QFont::Normal);
  chars.setFontPointSize(line->pointSize);
  cursor.insertBlock(QTextBlockFormat(), chars);
  cursor.insertText(QString::fromStdString(line->text), chars);
}

// --- Presentation ---

void MainPages::FormResize() {
  const int width = mainPage_->currentWidget() ? mainPage_->currentWidget()->width() : 0;
  dtGrid_->SetDefaultColumnWidth((width - 2) / static_cast<int>(kDescriptorColumns));
  intGrid_->SetDefaultColumnWidth((width - 2) / 3);
  errorGrid_->SetDefaultColumnWidth((width - 2) / 4);
  regGrid_->SetDefaultColumnWidth(regGrid_->width() / 2 - 3);
  fileBox_->setGridSize(QSize(std::max(1, (fileBox_->viewport()->width() - 2) / 4), fileBox_->fontMetrics().height() + 4));
}

bool MainPages::DescriptorObjectRowSelected() const {
  const int row = dtGrid_->SelectedRow();
  return row >= 1 && !dtGrid_->cells().Cell(row, kLowerLimitColumn).isEmpty();
}

std::optional<uint32_t> MainPages::SelectedDescriptor() const {
  const int row = dtGrid_->SelectedRow();
  if (row < 1) return std::nullopt;
  return static_cast<uint32_t>(ParseHex(dtGrid_->cells().Cell(row, 0).toStdString()));
}

bool MainPages::FileSelected() const { return fileBox_->currentRow() >= 0 && !fileBox_->selectedItems().isEmpty(); }

void MainPages::DTPopupPopup() {
  const bool enabled = PageControlEnabled() && VisiblePage() == kDescriptorPage && DescriptorObjectRowSelected();
  for (const char* name : {"SaveObjPopup", "ViewObjPopup", "DelObjPopup", "SaveFlashPopup"}) {
    dtPopup_->findChild<QAction*>(name)->setEnabled(enabled);
  }
}

void MainPages::ProcPopupPopup() {
  QTreeWidgetItem* item = pTree_->currentItem();
  const int image = item ? item->data(0, kImageIndexRole).toInt() : -1;
  procPopup_->findChild<QAction*>("ViewasPSO2")->setEnabled(image == kPsoNode);
  // The object viewer and the object file transfer arrive with their modules.
  procPopup_->findChild<QAction*>("Viewobject1")->setEnabled(false);
  procPopup_->findChild<QAction*>("Saveobjecttofile")->setEnabled(false);
}

void MainPages::ViewAsPso(uint32_t selector) {
  windows_.ViewAsPso(CoreSelectorFor(selector & 0xFFFFFF, channel_.link().coreList(), host_.SelectedCoreIndex()));
}

bool MainPages::eventFilter(QObject* watched, QEvent* event) {
  // Compared with the pointer kept at construction: the filter also sees the
  // events of the main window's teardown, when it is no longer a TMainForm.
  if (watched == mainPage_ && event->type() == QEvent::Resize) FormResize();
  if (watched == pEdit_ && event->type() == QEvent::KeyRelease) PEditKeyUp();
  return QObject::eventFilter(watched, event);
}

// --- RefreshHost ---

void MainPages::SetBusyCursor(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void MainPages::StopMainTimer() { host_.StopMainTimer(); }
void MainPages::StartMainTimer() { host_.StartMainTimer(); }
bool MainPages::SamplingTimerRunning() const { return host_.SamplingTimerRunning(); }
void MainPages::SetSamplingTimer(bool running) { host_.SetSamplingTimer(running); }
void MainPages::ProcessPendingEvents() { QCoreApplication::processEvents(); }
bool MainPages::PageControlEnabled() const { return mainPage_->isEnabled(); }
int MainPages::VisiblePage() const { return mainPage_->currentIndex(); }

}  // namespace veltrane
