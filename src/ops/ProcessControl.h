#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/Channel.h"
#include "link/Settings.h"

namespace veltrane {

// The process the process commands act on: the top-level node of the process
// tree above the selection.
struct SelectedProcess {
  uint32_t selector = 0;     // the process image's selector, named by every command
  uint32_t psoSelector = 0;  // 0: the process has not been created
  std::string text;  // the node's caption: name, then " [suspended]", " [active]" or " [state unknown]"
};

// kUnknown: created, but the tree could not tell whether it runs.
enum class ProcessState { kNotCreated, kSuspended, kActive, kUnknown };

// The state the tree shows. Only the caption's state suffix counts, so a
// process whose name holds "active" is not taken for a running one.
ProcessState StateOf(const SelectedProcess& process);
// The process's name as the list gives it: the caption without its state.
std::string ProcessName(const SelectedProcess& process);

enum class ProcessCommand {
  kRun,
  kCreateSuspended,
  kStop,
  kKill,
  kDebug,
  kRunWithParameter,
  kPassParameter,
};

// Whether a command's menu item is enabled for the selection; none: disabled.
bool ProcessCommandEnabled(ProcessCommand command, const std::optional<SelectedProcess>& process);

// Whether a command asks for a 32-bit parameter first.
bool AsksForParameter(ProcessCommand command);

// Sends a run-state command's monitor commands to the selected core, in order;
// a short reply ends the sequence and is the result. kPassParameter and
// kDebug are not run-state commands and send nothing.
LinkStatus RunProcessCommand(Channel& channel, const Route& route, ProcessCommand command,
                             const SelectedProcess& process, uint32_t parameter);

enum class PassOutcome {
  kWritten,
  kSystemProcess,  // the system PSO's selector: its frames are the monitor's own
  kNotCreated,     // the image names no PSO
  kReadFailed,
  kWriteFailed,
};

// Writes `parameter` as the message parameter of the current context frame of
// the process's PSO, found through the process image.
PassOutcome PassParameter(Channel& channel, const Route& route, const SystemSelectors& selectors,
                          uint32_t processSelector, uint32_t parameter);

}  // namespace veltrane
