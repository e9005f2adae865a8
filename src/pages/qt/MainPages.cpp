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
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include "common/TabText.h"
#include "common/qt/CopyCommand.h"
#include "common/qt/ListClick.h"
#include "common/qt/StringGrid.h"
#include "common/qt/TargetText.h"
#include "pages/MainPageIndex.h"
#include "pages/qt/RecordGridModel.h"
#include "process/PsoViewer.h"

Q_DECLARE_METATYPE(veltrane::PTreeNode)

namespace veltrane {

namespace {

constexpr int kColumnTextMargin = 10;
constexpr int kPsoGridTextMargin = 4;
constexpr int kProcessTreeWidth = 233;
// Item data: a PSOBox line's selector; a tree node's record.
constexpr int kSelectorRole = Qt::UserRole;
constexpr int kNodeRole = Qt::UserRole;

// In menu order, indexed by DescriptorPopupItem.
constexpr PopupEntry kDescriptorPopup[] = {
    {"ViewObjPopup", "View object", false},           {"ViewasPSO1", "View as PSO", false},
    {"SaveObjPopup", "Save object to file...", true}, {"SaveFlashPopup", "Save object to flash", false},
    {"DelObjPopup", "Delete object", false},
};
static_assert(std::size(kDescriptorPopup) == static_cast<size_t>(DescriptorPopupItem::kCount));

// In menu order, indexed by ProcessPopupItem.
constexpr PopupEntry kProcessPopup[] = {
    {"ViewasPSO2", "View as PSO", false},
    {"Viewobject1", "View object", false},
    {"Saveobjecttofile", "Save object to file...", false},
    {"Runprocess1", "Run process", true},
    {"CSuspItem", "Create suspended", false},
    {"Stopprocess1", "Stop process", false},
    {"Killprocess1", "Kill process", false},
    {"Debugprocess1", "Debug process", false},
    {"RWPPopup", "Run with parameter", false},
    {"PassItem", "Pass parameter to process", false},
};
// In menu order, indexed by FlashPopupItem.
constexpr PopupEntry kFlashPopup[] = {
    {"Loadfiletomemory1", "Load file to memory", false},
    {"Deletefile1", "Delete file", false},
};
static_assert(std::size(kFlashPopup) == static_cast<size_t>(FlashPopupItem::kCount));

// A file's name as the catalogue gave it, kept with its item.
constexpr int kFileNameRole = Qt::UserRole;

constexpr size_t kProcessPopupItems = static_cast<size_t>(ProcessPopupItem::kCount);
static_assert(std::size(kProcessPopup) == kProcessPopupItems);

std::optional<PTreeNode> NodeOf(const QTreeWidgetItem* item) {
  if (item == nullptr || !item->data(0, kNodeRole).canConvert<PTreeNode>()) return std::nullopt;
  return item->data(0, kNodeRole).value<PTreeNode>();
}

QWidget* Wrap(QWidget* content) {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  return page;
}

void AddTreeNodes(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<TreeNode>& nodes,
                  uint32_t parentSelector) {
  for (const TreeNode& node : nodes) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(node.text));
    if (const auto record = TreeNodeRecord(node, parentSelector)) {
      item->setData(0, kNodeRole, QVariant::fromValue(*record));
    }
    AddTreeNodes(item, tree, node.children, static_cast<uint32_t>(node.selectedIndex));
  }
}

// What names a tree node across refreshes: its record's kind and selectors,
// or its caption when it has none.
QString NodeKey(const QTreeWidgetItem* item) {
  if (const auto node = NodeOf(item)) {
    return QString("%1/%2/%3").arg(static_cast<int>(node->kind)).arg(node->selector).arg(node->parentSelector);
  }
  return item->text(0);
}

// The keys from the top-level node down to `item`.
QStringList NodePath(const QTreeWidgetItem* item) {
  QStringList path;
  for (; item != nullptr; item = item->parent()) path.prepend(NodeKey(item));
  return path;
}

// The deepest node along `path` that the tree still holds: a node gone since
// leaves its parent selected. None when the process itself is gone.
QTreeWidgetItem* FindNodePath(QTreeWidget* tree, const QStringList& path) {
  QTreeWidgetItem* found = nullptr;
  for (const QString& key : path) {
    const int count = found ? found->childCount() : tree->topLevelItemCount();
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < count && next == nullptr; ++i) {
      QTreeWidgetItem* candidate = found ? found->child(i) : tree->topLevelItem(i);
      if (NodeKey(candidate) == key) next = candidate;
    }
    if (next == nullptr) break;
    found = next;
  }
  return found;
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

MainPages::MainPages(Channel& channel, const SystemSelectors& selectors, PagesHost& host,
                     TargetWindows& windows, QObject* parent)
    : QObject(parent),
      channel_(channel),
      selectors_(selectors),
      host_(host),
      windows_(windows),
      frame_(*this) {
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
  for (QWidget* sized : {dtGrid_->parentWidget(), intGrid_->parentWidget(), errorGrid_->parentWidget(),
                         static_cast<QWidget*>(regGrid_), fileBox_->viewport()}) {
    sized->installEventFilter(this);
    resized_.push_back(sized);
  }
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
  regModel_ = new RecordGridModel<SystemRegisterLine>(
      2, {}, [](const SystemRegisterLine& line) { return SystemRegisterRow(line); });
  regGrid_ = new StringGrid(regModel_, 0);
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
  OnListClick(psoBox_, [this](int) { PSOBoxClick(); });
  AddListCopy(psoBox_);
  SetPage(kActivePsoPage, page);
}

void MainPages::BuildDescriptorPage() {
  dtModel_ =
      new RecordGridModel<DescriptorRecord>(static_cast<int>(kDescriptorColumns), kDescriptorHeadings,
                                            [](const DescriptorRecord& r) { return DescriptorRow(r); });
  dtGrid_ = new StringGrid(dtModel_, 1);
  dtGrid_->setObjectName("DTGrid");
  dtGrid_->SetUserResizableColumns(true);
  dtPopup_ = std::make_unique<PopupMenu<DescriptorPopupItem>>(dtGrid_, "DTPopup", kDescriptorPopup);
  dtPopup_->On(DescriptorPopupItem::kViewObject, [this] {
    if (const auto selector = SelectedDescriptor()) ViewObject(*selector);
  });
  dtPopup_->On(DescriptorPopupItem::kViewAsPso, [this] {
    if (const auto selector = SelectedDescriptor()) ViewAsPso(*selector);
  });
  DTPopupPopup();
  dtGrid_->AddCopyItem(dtPopup_->menu());
  dtGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dtGrid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    DTPopupPopup();
    dtPopup_->menu()->popup(dtGrid_->viewport()->mapToGlobal(at));
  });
  SetPage(kDescriptorPage, Wrap(dtGrid_));
}

void MainPages::BuildInterruptPage() {
  intModel_ = new RecordGridModel<InterruptRecord>(3, kInterruptHeadings,
                                                   [](const InterruptRecord& r) { return InterruptRow(r); });
  intGrid_ = new StringGrid(intModel_, 1);
  intGrid_->setObjectName("IntGrid");
  intGrid_->SetUserResizableColumns(true);
  SetPage(kInterruptsPage, Wrap(intGrid_));
}

void MainPages::BuildErrorPage() {
  errorModel_ = new RecordGridModel<ErrorRecord>(4, kErrorHeadings, ErrorRow);
  errorGrid_ = new StringGrid(errorModel_, 1);
  errorGrid_->setObjectName("ErrorGrid");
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
  splitter->setObjectName("ProcSplitter");
  splitter->addWidget(pTree_);
  splitter->addWidget(pEdit_);
  splitter->setSizes({kProcessTreeWidth, 600});
  splitter->setStretchFactor(1, 1);
  procPopup_ = std::make_unique<PopupMenu<ProcessPopupItem>>(pTree_, "ProcPopup", kProcessPopup);
  procPopup_->On(ProcessPopupItem::kViewObject, [this] {
    if (const auto node = NodeOf(pTree_->currentItem())) ViewObject(node->selector);
  });
  procPopup_->On(ProcessPopupItem::kViewAsPso, [this] {
    if (const auto node = NodeOf(pTree_->currentItem())) ViewAsPso(node->selector);
  });
  OnCopyKey(pTree_, [this] { CopyText(PTreeSelectionText()); });
  AddCopyItem(
      procPopup_->menu(), [this] { CopyText(PTreeSelectionText()); },
      [this] { return pTree_->currentItem() != nullptr; });
  pTree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pTree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    ProcPopupPopup();
    procPopup_->menu()->popup(pTree_->viewport()->mapToGlobal(at));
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
  flashPopup_ = std::make_unique<PopupMenu<FlashPopupItem>>(fileBox_, "FlashPopup", kFlashPopup);
  AddListCopy(fileBox_, flashPopup_->menu());
  fileBox_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fileBox_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    FlashPopupPopup();
    flashPopup_->menu()->popup(fileBox_->viewport()->mapToGlobal(at));
  });
  SetPage(kFilesPage, Wrap(fileBox_));
}

// --- The refresh and its readers ---

void MainPages::RefreshItemClick() {
  if (mainPage_->currentIndex() == kExceptionsPage) errorModel_->Clear();
  MainPageChange();
}

void MainPages::RunReader(int page) {
  // Plain function pointers: GCC's bounds sanitizer misreads arrays of
  // pointers to member functions.
  using Reader = void (*)(MainPages&);
  static constexpr Reader kReaders[kMainPageCount] = {
      [](MainPages& p) { p.ReadRegisters(); },  [](MainPages& p) { p.ReadStatus(); },
      [](MainPages& p) { p.ReadActivePso(); },  [](MainPages& p) { p.ReadDescriptors(); },
      [](MainPages& p) { p.ReadInterrupts(); }, [](MainPages& p) { p.ReadErrors(); },
      [](MainPages& p) { p.ReadProcesses(); },  [](MainPages& p) { p.ReadFiles(); },
  };
  kReaders[page](*this);
}

void MainPages::ReadRegisters() { regModel_->Show(ReadSystemRegisters(channel_, Prefix())); }

void MainPages::ReadStatus() { statMemo_->setPlainText(TargetQString(ReadSystemStatus(channel_, Prefix()))); }

void MainPages::ReadActivePso() {
  const ActivePsoList list = ReadActivePsoList(channel_, Prefix());
  {
    // Filling the list is not a click; the one click below reads the PSO.
    const QSignalBlocker blocker(psoBox_);
    psoBox_->clear();
    for (const uint32_t selector : list.selectors) {
      auto* item = new QListWidgetItem(QString::fromStdString(PsoBoxText(selector)), psoBox_);
      item->setData(kSelectorRole, selector);
    }
    if (psoBox_->count() > 0) psoBox_->setCurrentRow(list.selected);
  }
  PSOBoxClick();
}

std::optional<uint32_t> MainPages::SelectedPso() const {
  std::vector<uint32_t> selectors;
  for (int i = 0; i < psoBox_->count(); ++i)
    selectors.push_back(psoBox_->item(i)->data(kSelectorRole).toUInt());
  return PsoBoxSelector(selectors, psoBox_->currentRow());
}

void MainPages::PSOBoxClick() {
  veltrane::PSOBoxClick(*this, activePso_, channel_, Prefix(), SelectedPso());
  const auto& rows = activePso_.rows();
  psoGrid_->cells().SetRowCount(static_cast<int>(rows.size()));
  psoGrid_->cells().SetRows(0, rows);
  psoGrid_->SizeColumnsToText(kPsoGridTextMargin);
}

void MainPages::ReadDescriptors() {
  dtModel_->Show(ReadDescriptorTable(channel_, Prefix()));
  dtGrid_->SizeColumnsToText(kColumnTextMargin);
}

void MainPages::ReadInterrupts() { intModel_->Show(ReadInterruptTable(channel_, Prefix())); }

void MainPages::ReadErrors() { errorModel_->Prepend(ReadErrorLog(channel_, Prefix()).newRecords); }

void MainPages::ReadProcesses() {
  // The node selected before is selected again, so that the process commands
  // and the view go on with it after the page shows the target's new state.
  const QStringList selected = NodePath(pTree_->currentItem());
  refreshing_ = true;
  pTree_->clear();
  pEdit_->clear();
  processView_.Clear();
  AddTreeNodes(nullptr, pTree_, ReadProcessTree(channel_, Prefix(), selectors_).value_or({}), 0);
  QTreeWidgetItem* again = FindNodePath(pTree_, selected);
  if (again != nullptr) pTree_->setCurrentItem(again);
  refreshing_ = false;
  if (again != nullptr) PTreeChange(again);
  ProcessPendingEvents();
  FormResize();
}

void MainPages::ReadFiles() {
  fileBox_->clear();
  for (const std::string& line : ReadFileList(channel_, Prefix())) {
    auto* item = new QListWidgetItem(TargetQString(line), fileBox_);
    item->setData(kFileNameRole, QByteArray::fromStdString(line));
  }
}

void MainPages::PTreeChange(QTreeWidgetItem* item) {
  const auto node = NodeOf(item);
  if (!node) return;
  const int lines = std::max(1, pEdit_->viewport()->height() / std::max(1, pEdit_->fontMetrics().height()));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const RichText text = processView_.PTreeChange(channel_, Prefix(), *node, lines);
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
  // Each grid's sheet as laid out now: the page control's own resize comes
  // before it lays its sheets out again.
  auto sheetWidth = [](const QWidget* grid) { return grid->parentWidget()->width(); };
  dtGrid_->SetDefaultColumnWidth((sheetWidth(dtGrid_) - 2) / static_cast<int>(kDescriptorColumns));
  intGrid_->SetDefaultColumnWidth((sheetWidth(intGrid_) - 2) / 3);
  errorGrid_->SetDefaultColumnWidth((sheetWidth(errorGrid_) - 2) / 4);
  regGrid_->SetDefaultColumnWidth(regGrid_->width() / 2 - 3);
  fileBox_->setGridSize(
      QSize(std::max(1, (fileBox_->viewport()->width() - 2) / 4), fileBox_->fontMetrics().height() + 4));
}

bool MainPages::DescriptorObjectRowSelected() const {
  // The record that shows the row's "Lower limit" cell: under a null
  // descriptor's short row it is the one shown there before.
  const DescriptorRecord* shown = dtModel_->RecordAt(dtGrid_->SelectedDataRow(), kDescriptorLowerLimitColumn);
  return shown != nullptr && IsObjectRow(*shown);
}

std::optional<DescriptorRecord> MainPages::SelectedDescriptorRecord() const {
  const DescriptorRecord* record = dtModel_->RecordAt(dtGrid_->SelectedDataRow());
  if (record == nullptr) return std::nullopt;
  return *record;
}

std::optional<uint32_t> MainPages::SelectedDescriptor() const {
  const auto record = SelectedDescriptorRecord();
  if (!record) return std::nullopt;
  return record->number;
}

bool MainPages::FileSelected() const {
  return fileBox_->currentRow() >= 0 && !fileBox_->selectedItems().isEmpty();
}

std::optional<std::string> MainPages::SelectedFileName() const {
  if (!FileSelected()) return std::nullopt;
  return fileBox_->currentItem()->data(kFileNameRole).toByteArray().toStdString();
}

void MainPages::FlashPopupPopup() {
  const bool selected = FileSelected();
  flashPopup_->Enable(FlashPopupItem::kLoadFile, selected);
  flashPopup_->Enable(FlashPopupItem::kDeleteFile, selected);
}

void MainPages::DTPopupPopup() {
  const bool objectRow =
      PageControlEnabled() && VisiblePage() == kDescriptorPage && DescriptorObjectRowSelected();
  for (const auto item : {DescriptorPopupItem::kSaveObject, DescriptorPopupItem::kViewObject,
                          DescriptorPopupItem::kDeleteObject, DescriptorPopupItem::kSaveToFlash}) {
    dtPopup_->Enable(item, objectRow);
  }
  dtPopup_->Enable(DescriptorPopupItem::kViewAsPso, true);
}

void MainPages::ProcPopupPopup() {
  const auto node = NodeOf(pTree_->currentItem());
  procPopup_->Enable(ProcessPopupItem::kViewAsPso, node && node->kind == PTreeNodeKind::kPso);
  // A process, PSO or object node names an object; the table nodes do not.
  const bool objectNode =
      node && static_cast<int>(node->kind) < static_cast<int>(PTreeNodeKind::kExportTable);
  procPopup_->Enable(ProcessPopupItem::kViewObject, objectNode);
  procPopup_->Enable(ProcessPopupItem::kSaveObject, objectNode);
  for (size_t i = static_cast<size_t>(ProcessPopupItem::kRunProcess); i < kProcessPopupItems; ++i) {
    const auto item = static_cast<ProcessPopupItem>(i);
    procPopup_->Enable(item, processItemRule_ && processItemRule_(item));
  }
}

// The selected node and the nodes below it, indented by level.
QString MainPages::PTreeSelectionText() const {
  std::vector<OutlineLine> lines;
  std::function<void(const QTreeWidgetItem*, int)> add = [&](const QTreeWidgetItem* item, int depth) {
    lines.push_back({depth, item->text(0).toStdString()});
    for (int i = 0; i < item->childCount(); ++i) add(item->child(i), depth + 1);
  };
  if (const QTreeWidgetItem* item = pTree_->currentItem()) add(item, 0);
  return QString::fromStdString(TabIndented(lines));
}

std::optional<PTreeNode> MainPages::SelectedProcessNode() const {
  const QTreeWidgetItem* item = pTree_->currentItem();
  while (item != nullptr && item->parent() != nullptr) item = item->parent();
  return NodeOf(item);
}

std::optional<PTreeNode> MainPages::SelectedTreeNode() const { return NodeOf(pTree_->currentItem()); }

void MainPages::ViewAsPso(uint32_t selector) {
  windows_.ViewAsPso(
      CoreSelectorFor(selector & 0xFFFFFF, channel_.link().coreList(), host_.SelectedCoreIndex()));
}

void MainPages::ViewObject(uint32_t selector) {
  windows_.ViewObject(
      CoreSelectorFor(selector & 0xFFFFFF, channel_.link().coreList(), host_.SelectedCoreIndex()));
}

bool MainPages::eventFilter(QObject* watched, QEvent* event) {
  // Compared with the pointers kept at construction: the filter also sees the
  // events of the main window's teardown, when it is no longer a TMainForm.
  if (event->type() == QEvent::Resize &&
      std::find(resized_.begin(), resized_.end(), watched) != resized_.end()) {
    FormResize();
  }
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
