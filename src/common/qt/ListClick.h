#pragma once

#include <functional>

class QListWidget;

namespace veltrane {

// The "click" of a list as the tool's lists have it: fires once when the
// selection moves, by mouse or by keyboard, and when the selected item is
// clicked again. A mouse click that moves the selection fires once, not twice.
// Moves made by the program with the list's signals blocked do not fire.
void OnListClick(QListWidget* list, std::function<void(int row)> click);

}  // namespace veltrane
