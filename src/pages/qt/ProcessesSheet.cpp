/*
 * Shows the target's processes as a tree beside a text view of the selected node. Read rebuilds
 * the tree from the target and carries selection, open nodes and scroll positions across by key
 * paths, because the old items are deleted. Selecting a node asks the process view for its text,
 * and releasing a key in the text may fetch one more line. The popup's handlers and the selection
 * getters work from the record stored in each tree item.
 */
#include "pages/qt/ProcessesSheet.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "common/TabText.h"
#include "common/qt/CopyCommand.h"
#include "common/qt/LocalNumbers.h"

// Lets a QVariant hold the record; it has to stand outside the namespace and before the first use
// of the type in a variant.
Q_DECLARE_METATYPE(veltrane::PTreeNode)

namespace veltrane {

namespace {

constexpr int kProcessTreeWidth = 233;
constexpr int kProcessEditWidth = 600;
// Item data: a tree node's record.
constexpr int kNodeRole = Qt::UserRole;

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
constexpr size_t kProcessPopupItems = static_cast<size_t>(ProcessPopupItem::kCount);
static_assert(std::size(kProcessPopup) == kProcessPopupItems);

// Gives nothing for a null item and for an item that was stored without a record, so callers need
// only one test.
std::optional<PTreeNode> NodeOf(const QTreeWidgetItem* item) {
  if (item == nullptr || !item->data(0, kNodeRole).canConvert<PTreeNode>()) return std::nullopt;
  return item->data(0, kNodeRole).value<PTreeNode>();
}

// Goes down recursively: a node's own selectedIndex becomes the parent selector of its children,
// and the top level starts from 0. Nodes without a record still appear, with their caption only.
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
  // A node with kind 1, selector 40 and parent selector 0 has the key "1/40/0", so a caption that
  // changes between reads does not lose it.
  if (const auto node = NodeOf(item)) {
    return QString("%1/%2/%3")
        .arg(static_cast<int>(node->kind))
        .arg(node->selector)
        .arg(node->parentSelector);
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
  // For a path A, B, C where B is gone, the search stops after A and returns A. An empty path
  // returns null, as nothing was selected.
  QTreeWidgetItem* found = nullptr;
  for (const QString& key : path) {
    const int count = found ? found->childCount() : tree->topLevelItemCount();
    QTreeWidgetItem* next = nullptr;
    // Among siblings with equal keys the first one wins.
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
    // A cleared document still holds one empty block. The first paragraph formats that block;
    // inserting another would leave a blank line at the top.
    if (first) {
      cursor.setBlockFormat(block);
      cursor.setCharFormat(chars);
      first = false;
    } else {
      cursor.insertBlock(block, chars);
    }
    cursor.insertText(
        paragraph.localNumbers ? LocalNumbersText(paragraph.text) : QString::fromStdString(paragraph.text),
        chars);
  }
}

}  // namespace

ProcessesSheet::ProcessesSheet(PageContext& context, QObject* parent) : PageSheet(context, parent) {
  pTree_ = new QTreeWidget;
  pTree_->setObjectName("PTree");
  pTree_->setHeaderHidden(true);
  pEdit_ = new QTextEdit;
  pEdit_->setObjectName("PEdit");
  pEdit_->setReadOnly(true);
  // Keyboard selection keeps a movable caret in the read-only text, and PEditKeyUp works from the
  // caret's position.
  pEdit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  pEdit_->installEventFilter(this);
  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName("ProcSplitter");
  splitter->addWidget(pTree_);
  splitter->addWidget(pEdit_);
  splitter->setSizes({kProcessTreeWidth, kProcessEditWidth});
  // Only the text side has a stretch factor, so it takes the extra width when the window grows.
  splitter->setStretchFactor(1, 1);
  procPopup_ = std::make_unique<PopupMenu<ProcessPopupItem>>(pTree_, "ProcPopup", kProcessPopup);
  procPopup_->On(ProcessPopupItem::kViewObject, [this] {
    if (const auto node = NodeOf(pTree_->currentItem())) context_.ViewObject(node->selector);
  });
  procPopup_->On(ProcessPopupItem::kViewAsPso, [this] {
    if (const auto node = NodeOf(pTree_->currentItem())) context_.ViewAsPso(node->selector);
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
  // Read clears the tree and sets the current item itself; without the flag those steps would each
  // start a view change in the middle of the rebuild.
  connect(pTree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!refreshing_) PTreeChange(item);
  });
  SetContent(splitter);
}

ProcessesSheet::~ProcessesSheet() = default;

std::string ProcessesSheet::Read() {
  // The node selected before is selected again, so that the process commands
  // and the view go on with it after the page shows the target's new state;
  // the nodes the user opened stay open, and both views keep their place.
  const QStringList selected = NodePath(pTree_->currentItem());
  // Stored as key paths and not as item pointers, which clear() below would leave dangling.
  std::vector<QStringList> expanded;
  for (QTreeWidgetItemIterator it(pTree_); *it != nullptr; ++it) {
    if ((*it)->isExpanded()) expanded.push_back(NodePath(*it));
  }
  const int treeScroll = pTree_->verticalScrollBar()->value();
  const int editScroll = pEdit_->verticalScrollBar()->value();
  const int caret = pEdit_->textCursor().position();
  refreshing_ = true;
  pTree_->clear();
  pEdit_->clear();
  processView_.Clear();
  const auto tree = ReadProcessTree(context_.channel, Prefix(), context_.selectors);
  AddTreeNodes(nullptr, pTree_, tree.nodes, 0);
  for (const QStringList& path : expanded) {
    QTreeWidgetItem* item = FindNodePath(pTree_, path);
    // The search may return a surviving ancestor, so the full path is compared; otherwise a lost
    // node would open its parent instead.
    if (item != nullptr && NodePath(item) == path) item->setExpanded(true);
  }
  QTreeWidgetItem* again = FindNodePath(pTree_, selected);
  if (again != nullptr) pTree_->setCurrentItem(again);
  // Set after the nodes are opened and the current item is chosen, since both can change the
  // scroll range or position.
  pTree_->verticalScrollBar()->setValue(treeScroll);
  refreshing_ = false;
  if (again != nullptr) {
    // False when only an ancestor survived. That node is then shown as a new selection, and the
    // old caret and scroll position are not applied to its different text.
    const bool sameNode = NodePath(again) == selected;
    PTreeChange(again, sameNode);
    if (sameNode) {
      QTextCursor cursor(pEdit_->document());
      // The character count includes the final paragraph separator, so the last valid position is
      // one less: for "abc" the count is 4, and an old caret at 10 is put at 3.
      cursor.setPosition(std::min(caret, pEdit_->document()->characterCount() - 1));
      pEdit_->setTextCursor(cursor);
      // Follows setTextCursor, which may scroll the view to bring the caret into sight.
      pEdit_->verticalScrollBar()->setValue(editScroll);
    }
  }
  // Lets waiting layout events run first, so that the columns are fitted to the settled sizes.
  context_.refresh.ProcessPendingEvents();
  context_.fitColumns();
  return tree.missing;
}

void ProcessesSheet::PTreeChange(QTreeWidgetItem* item, bool again) {
  const auto node = NodeOf(item);
  // A node without a record leaves the text as it stands.
  if (!node) return;
  // A viewport 400 high with a font height of 16 asks for 25 lines. The inner bound prevents a
  // division by zero, the outer one asks for at least one line.
  const int lines = std::max(1, pEdit_->viewport()->height() / std::max(1, pEdit_->fontMetrics().height()));
  // Must be matched by the restore below, so an early return added between them would leave the
  // wait cursor on.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const RichText text = again ? processView_.Reshow(context_.channel, Prefix(), *node, lines)
                              : processView_.PTreeChange(context_.channel, Prefix(), *node, lines);
  QApplication::restoreOverrideCursor();
  ShowRichText(pEdit_, text);
}

void ProcessesSheet::PEditKeyUp() {
  QTextCursor caret = pEdit_->textCursor();
  const int end = pEdit_->document()->characterCount() - 1;
  // Counts the characters behind the caret: with the end at 100 and the caret at 90 it is 10, and
  // at the very end 0. The process view decides from this whether there is a line to append.
  const size_t after = static_cast<size_t>(std::max(0, end - caret.position()));
  const auto line = processView_.PEditKeyUp(context_.channel, after);
  if (!line) return;
  // Writes through a cursor of its own at the end of the document; the read-only setting stops the
  // user's typing, not edits made this way.
  QTextCursor cursor(pEdit_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat chars;
  chars.setFontWeight(line->bold ? QFont::Bold : QFont::Normal);
  chars.setFontPointSize(line->pointSize);
  cursor.insertBlock(QTextBlockFormat(), chars);
  cursor.insertText(QString::fromStdString(line->text), chars);
}

void ProcessesSheet::ProcPopupPopup() {
  const auto node = NodeOf(pTree_->currentItem());
  procPopup_->Enable(ProcessPopupItem::kViewAsPso, node && node->kind == PTreeNodeKind::kPso);
  // A process, PSO or object node names an object; the table nodes do not.
  const bool objectNode =
      node && static_cast<int>(node->kind) < static_cast<int>(PTreeNodeKind::kExportTable);
  // Rests on the order of the node kinds: one declared before kExportTable counts as an object, so
  // a new kind has to be placed on the proper side.
  procPopup_->Enable(ProcessPopupItem::kViewObject, objectNode);
  procPopup_->Enable(ProcessPopupItem::kSaveObject, objectNode);
  // From kRunProcess to the end the outside rule decides. With no rule set these items are
  // disabled, and an item added after kRunProcess falls under the rule too.
  for (size_t i = static_cast<size_t>(ProcessPopupItem::kRunProcess); i < kProcessPopupItems; ++i) {
    const auto item = static_cast<ProcessPopupItem>(i);
    procPopup_->Enable(item, processItemRule_ && processItemRule_(item));
  }
}

// The selected node and the nodes below it, indented by level.
QString ProcessesSheet::PTreeSelectionText() const {
  std::vector<OutlineLine> lines;
  // A std::function because the lambda calls itself. The selected node has depth 0, its children 1
  // and their children 2, whatever the node's own level in the tree.
  std::function<void(const QTreeWidgetItem*, int)> add = [&](const QTreeWidgetItem* item, int depth) {
    lines.push_back({depth, item->text(0).toStdString()});
    for (int i = 0; i < item->childCount(); ++i) add(item->child(i), depth + 1);
  };
  if (const QTreeWidgetItem* item = pTree_->currentItem()) add(item, 0);
  return QString::fromStdString(TabIndented(lines));
}

// Climbs from the selected item to its top-level ancestor, so any node below a process answers
// with that process; SelectedTreeNode returns the item's own record.
std::optional<PTreeNode> ProcessesSheet::SelectedProcessNode() const {
  const QTreeWidgetItem* item = pTree_->currentItem();
  while (item != nullptr && item->parent() != nullptr) item = item->parent();
  return NodeOf(item);
}

std::optional<PTreeNode> ProcessesSheet::SelectedTreeNode() const { return NodeOf(pTree_->currentItem()); }

bool ProcessesSheet::eventFilter(QObject* watched, QEvent* event) {
  // Acts on the release because the caret has already moved on the press; the event is then passed
  // on as usual.
  if (watched == pEdit_ && event->type() == QEvent::KeyRelease) PEditKeyUp();
  return PageSheet::eventFilter(watched, event);
}

}  // namespace veltrane
