#pragma once

#include <QString>
#include <functional>

class QAction;
class QListWidget;
class QMenu;
class QWidget;

namespace veltrane {

// Puts text on the clipboard; an empty text leaves the clipboard as it was.
void CopyText(const QString& text);

// Ctrl+C (the platform's copy key) on `widget` runs `copy` instead of what
// the widget would do with it.
void OnCopyKey(QWidget* widget, std::function<void()> copy);

// Appends "Copy" (after a separator when the menu has items) to a popup;
// the item is enabled when the popup opens and `canCopy` says so.
QAction* AddCopyItem(QMenu* menu, std::function<void()> copy, std::function<bool()> canCopy);

// What a list copies, as a grid does: its selected items, one a line, in
// the list's order; every item of a list that has no selection at all.
QString ListSelectionText(const QListWidget& list);

// Copy for a list: Ctrl+C, and "Copy" at the end of `popup`. A list without
// a popup of its own gets one, "ListPopup": its window's right-click
// commands, then "Copy".
void AddListCopy(QListWidget* list, QMenu* popup = nullptr);

}  // namespace veltrane
