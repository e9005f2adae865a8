// Process control: the "Processes" page's commands on one process, offered
// only when the page would offer them for that process's state.
#include <optional>

#include "cli/CliCommands.h"
#include "link/HexText.h"
#include "ops/ProcessControl.h"
#include "pages/ProcessLists.h"

namespace veltrane::cli {

namespace {

// The strings hold the raw option text; the parse callback turns them into key and parameter
// before the action runs.
struct ProcessArguments {
  std::string selector;
  std::string param;
  uint32_t key = 0;
  // Empty means no --param, which differs from a given 0: "--param 0" still selects
  // kRunWithParameter.
  std::optional<uint32_t> parameter;
};

struct ProcessCommandEntry {
  const char* name;
  const char* description;
  ProcessCommand command;
  const char* caption;  // the menu item's caption, for a refusal
  bool takesParameter;
};

// The callbacks made in AddProcessCommands keep references to these entries and run after it
// returns, so the table needs static storage.
constexpr ProcessCommandEntry kCommands[] = {
    {"run", "Run a process: create it and run it, or run it when suspended.", ProcessCommand::kRun,
     "Run process", true},
    {"create", "Create a process suspended.", ProcessCommand::kCreateSuspended, "Create suspended", false},
    {"stop", "Stop an active process.", ProcessCommand::kStop, "Stop process", false},
    {"kill", "Kill a created process (stopping it first when active).", ProcessCommand::kKill, "Kill process",
     false},
};

// The process as the "Processes" tree shows it: its node has the state the
// commands are offered by.
SelectedProcess FindProcess(CliSession& session, uint32_t selector) {
  // Read anew for each command, so the state the command is checked against comes from this read
  // and not from an earlier one.
  const auto tree = ReadProcessTree(session.channel(), session.route(), session.settings().selectors);
  for (const TreeNode& node : tree.nodes) {
    const auto record = TreeNodeRecord(node, 0);
    if (record && record->kind == PTreeNodeKind::kProcess && record->selector == selector) {
      return {record->selector, record->psoSelector, record->text};
    }
  }
  // Checked only after the search: a process found in a partly read tree is still used, but a miss
  // proves nothing then, as the process may be in the part not read.
  if (!tree.missing.empty()) throw Failure("Processes not read whole: " + tree.missing);
  throw Failure("no process with selector " + Hex(selector, 6) + " in the process list");
}

void RunCommand(CliSession& session, const ProcessCommandEntry& entry, const ProcessArguments& a) {
  const SelectedProcess process = FindProcess(session, a.key);
  // A parameter overrides the entry's own command. Only entries with takesParameter register
  // --param, so stop or kill can't turn into a run here.
  const ProcessCommand command = a.parameter ? ProcessCommand::kRunWithParameter : entry.command;
  if (!ProcessCommandEnabled(command, process)) {
    throw Failure(std::string(command == ProcessCommand::kRunWithParameter ? "Run with parameter" : entry.caption) +
                  " is not offered for " + process.text + " (" + Hex(a.key, 6) + ")");
  }
  // The 0 fills the argument for commands without a parameter; a given 0 arrives here as
  // kRunWithParameter instead.
  const LinkStatus done =
      RunProcessCommand(session.channel(), session.route(), command, process, a.parameter.value_or(0));
  if (!done) Fail(std::string(entry.caption) + " " + Hex(a.key, 6) + " failed", done.error());
}

struct PassArguments {
  std::string selector, param;
  uint32_t key = 0, parameter = 0;
};

// "Pass parameter to process": the parameter goes into the message
// parameter of the process's current context frame.
void Pass(CliSession& session, const PassArguments& a) {
  // Looked up for its state and text only; an unknown selector throws here, before anything is
  // written.
  const SelectedProcess process = FindProcess(session, a.key);
  if (!ProcessCommandEnabled(ProcessCommand::kPassParameter, process)) {
    throw Failure("Pass parameter to process is not offered for " + process.text + " (" + Hex(a.key, 6) +
                  ")");
  }
  const std::string what = "parameter not passed to " + Hex(a.key, 6) + ": ";
  // Each outcome needs its own case: one without would leave the switch and return normally, which
  // the caller takes as success.
  switch (
      PassParameter(session.channel(), session.route(), session.settings().selectors, a.key, a.parameter)) {
    case PassOutcome::kWritten:
      return;
    case PassOutcome::kSystemProcess:
      throw Failure(what + "it is the system process");
    case PassOutcome::kNotCreated:
      throw Failure(what + "its image names no PSO");
    case PassOutcome::kReadFailed:
      throw Failure(what + "its PSO's context frame was not read");
    case PassOutcome::kWriteFailed:
      throw Failure(what + "the write to its PSO failed");
  }
}

}  // namespace

void AddProcessCommands(CLI::App& app, CommandLine& line) {
  for (const ProcessCommandEntry& entry : kCommands) {
    // Each subcommand gets its own arguments, and the lambdas capture the handle by value so that
    // the parsed values are still there when the action runs.
    auto a = Arguments<ProcessArguments>();
    auto* c = app.add_subcommand(entry.name, entry.description);
    c->add_option("SELECTOR", a->selector, "the process image's selector (hex)")->required();
    if (entry.takesParameter) {
      c->add_option("--param", a->param, "create the process with this 32-bit parameter (hex), then run it")
          ->type_name("HEX");
    }
    // Parsing only converts the text and stores the action; the target is reached later, when the
    // action is called with a session.
    c->callback([&line, &entry, a] {
      a->key = static_cast<uint32_t>(HexArgument(a->selector, "SELECTOR", 0xFFFFFF));
      // The bound is the full 32 bits here but 0xFFFFFF, 24 bits, for a selector. An empty text
      // leaves parameter unset, so run stays a plain kRun.
      if (!a->param.empty()) a->parameter = static_cast<uint32_t>(HexArgument(a->param, "--param", 0xFFFFFFFF));
      line.action = [&entry, a](CliSession& s) { RunCommand(s, entry, *a); };
    });
  }
  auto a = Arguments<PassArguments>();
  auto* c = app.add_subcommand("pass",
                               "Pass a 32-bit parameter to a created process, as \"Pass parameter to "
                               "process\".");
  c->add_option("SELECTOR", a->selector, "the process image's selector (hex)")->required();
  c->add_option("PARAMETER", a->param, "the parameter (hex)")->required();
  // Both arguments are required, so unlike --param above the parameter is converted without a test
  // for empty text.
  c->callback([&line, a] {
    a->key = static_cast<uint32_t>(HexArgument(a->selector, "SELECTOR", 0xFFFFFF));
    a->parameter = static_cast<uint32_t>(HexArgument(a->param, "PARAMETER", 0xFFFFFFFF));
    line.action = [a](CliSession& s) { Pass(s, *a); };
  });
}

}  // namespace veltrane::cli
