/*
 * Translates main menu ids into process commands through one table and asks ProcessCommandEnabled
 * whether the command fits the selected process. ProcessMenuItemEnabled has the shape of an answer
 * for MenuState::processItem once the process is supplied.
 */
#include "app/ProcessMenu.h"

#include <utility>

namespace veltrane {

namespace {

constexpr std::pair<MenuId, ProcessCommand> kProcessItems[] = {
    {MenuId::kRunProcess, ProcessCommand::kRun},
    {MenuId::kCreateSuspended, ProcessCommand::kCreateSuspended},
    {MenuId::kStopProcess, ProcessCommand::kStop},
    {MenuId::kKillProcess, ProcessCommand::kKill},
    {MenuId::kDebugProcess, ProcessCommand::kDebug},
    {MenuId::kRunWithParameter, ProcessCommand::kRunWithParameter},
    {MenuId::kPassParameter, ProcessCommand::kPassParameter},
};

}  // namespace

std::optional<ProcessCommand> ProcessCommandOf(MenuId item) {
  for (const auto& [menu, command] : kProcessItems) {
    if (menu == item) return command;
  }
  return std::nullopt;
}

bool ProcessMenuItemEnabled(MenuId item, const std::optional<SelectedProcess>& process) {
  const auto command = ProcessCommandOf(item);
  // An id without a process command, such as kExit, is disabled, and the empty optional is not
  // dereferenced.
  return command && ProcessCommandEnabled(*command, process);
}

}  // namespace veltrane
