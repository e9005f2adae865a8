#pragma once

#include <optional>

#include "app/MainMenu.h"
#include "ops/ProcessControl.h"

namespace veltrane {

// The process command behind a main menu item, if it has one.
std::optional<ProcessCommand> ProcessCommandOf(MenuId item);

// Enabling of the menu "Objects and Processes"'s process items.
bool ProcessMenuItemEnabled(MenuId item, const std::optional<SelectedProcess>& process);

}  // namespace veltrane
