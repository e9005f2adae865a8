/*
 * Gives widgets a copy key and a "Copy" menu item that run the same kind of callback. The key
 * arrives through an event filter on the widget, the item through a popup that asks canCopy when
 * it opens. For lists, AddListCopy ties both to the text of the selected rows.
 */
#include "common/qt/CopyCommand.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <algorithm>

#include "common/qt/MenuKeys.h"

namespace veltrane {

namespace {

// The widget is the filter's parent, so the filter and its stored callback live until the widget
// is destroyed.
class CopyKeyFilter final : public QObject {
 public:
  CopyKeyFilter(QWidget* widget, std::function<void()> copy) : QObject(widget), copy_(std::move(copy)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Accepting the override keeps a window shortcut from taking the key.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      event->accept();
      return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      copy_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> copy_;
};

}  // namespace

void CopyText(const QString& text) {
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void OnCopyKey(QWidget* widget, std::function<void()> copy) {
  widget->installEventFilter(new CopyKeyFilter(widget, std::move(copy)));
}

QAction* AddCopyItem(QMenu* menu, std::function<void()> copy, std::function<bool()> canCopy) {
  if (!menu->actions().isEmpty()) menu->addSeparator();
  QAction* action = menu->addAction("Copy");
  action->setObjectName("CopyItem");
  action->setShortcut(QKeySequence::Copy);
  // The key itself is the grid's; the popup only shows it.
  action->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(action, &QAction::triggered, menu, std::move(copy));
  // The action is the connection's context, so the check ends with the action.
  QObject::connect(menu, &QMenu::aboutToShow, action, [action, canCopy] { action->setEnabled(canCopy()); });
  return action;
}

QString ListSelectionText(const QListWidget& list) {
  std::vector<int> rows;
  for (int row = 0; row < list.count(); ++row) {
    // The mode is tested first: where nothing can be selected, isSelected() would leave the text
    // empty.
    if (list.selectionMode() == QAbstractItemView::NoSelection || list.item(row)->isSelected()) rows.push_back(row);
  }
  QString text;
  // The line break follows the last row too, so one selected row with an empty text still counts
  // as something to copy.
  for (int row : rows) text += list.item(row)->text() + '\n';
  return text;
}

void AddListCopy(QListWidget* list, QMenu* popup) {
  auto copy = [list] { CopyText(ListSelectionText(*list)); };
  auto canCopy = [list] { return !ListSelectionText(*list).isEmpty(); };
  OnCopyKey(list, copy);
  if (popup != nullptr) {
    AddCopyItem(popup, copy, canCopy);
    return;
  }
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(list, &QWidget::customContextMenuRequested, list, [list, copy, canCopy](const QPoint& at) {
    // The popup is built at the first right-click and found by its name later, so its items are
    // added once.
    auto* own = list->findChild<QMenu*>("ListPopup", Qt::FindDirectChildrenOnly);
    if (own == nullptr) {
      own = new QMenu(list);
      own->setObjectName("ListPopup");
      // The window's own right-click commands stay on its lists.
      for (QWidget* up = list->parentWidget(); up != nullptr; up = up->parentWidget()) {
        // Only the nearest ancestor with an actions menu counts. Its QAction objects are shared,
        // not copied, so a changed caption or state shows in both places.
        if (up->contextMenuPolicy() == Qt::ActionsContextMenu) {
          own->addActions(up->actions());
          break;
        }
      }
      AddCopyItem(own, copy, canCopy);
      KeepMnemonics(own);
    }
    // A scroll area reports this position in its viewport's coordinates, so the viewport does the
    // mapping.
    own->popup(list->viewport()->mapToGlobal(at));
  });
}

}  // namespace veltrane
