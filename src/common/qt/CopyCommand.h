#pragma once

#include <QString>
#include <functional>

class QAction;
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

}  // namespace veltrane
