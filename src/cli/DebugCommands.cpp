// "debug": a debug session as "Debug process" opens it, breakpoints planted
// and the process continued from stop to stop; every code is put back at
// the end, after a timeout and after Ctrl+C.
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/CliCommands.h"
#include "debug/Debugger.h"
#include "debug/RegisterPanes.h"
#include "link/HexText.h"
#include "ops/ProcessControl.h"
#include "pages/ProcessLists.h"

namespace veltrane::cli {

namespace {

using Json = nlohmann::ordered_json;

struct BreakSpec {
  uint32_t offset = 0;
  std::string condition;
  HitRule rule;
  std::string log;
};

struct DebugArguments {
  std::string process;
  std::string param;
  std::vector<std::string> breaks;
  int stops = 1;
  double timeoutSeconds = 30;
  std::optional<uint32_t> parameter;
  std::vector<BreakSpec> planned;
};

// `OFFSET`, `OFFSET if CONDITION`, `OFFSET every|only|from N`, `OFFSET log TEXT`.
BreakSpec ParseBreak(const std::string& text) {
  std::istringstream in(text);
  std::string offset, word;
  in >> offset;
  BreakSpec wanted;
  wanted.offset = static_cast<uint32_t>(HexArgument(offset, "--break offset", 0xFFFFFFFF));
  std::string rest;
  in >> word;
  std::getline(in, rest);
  rest.erase(0, rest.find_first_not_of(' '));
  const std::string where = "--break '" + text + "': ";
  if (word.empty()) return wanted;
  if (word == "if") {
    if (const std::string error = ConditionError(rest); !error.empty() || rest.empty())
      throw UsageError(where +
                       (rest.empty() ? "a condition is missing" : "the condition is refused: " + error));
    wanted.condition = rest;
  } else if (word == "log") {
    if (const std::string error = LogTextError(rest); !error.empty())
      throw UsageError(where + "the log text is refused: " + error);
    wanted.log = rest;
  } else if (word == "every" || word == "only" || word == "from") {
    const uint64_t n = LengthArgument(rest, "--break " + word + " N", 0xFFFFFFFF);
    if (n == 0) throw UsageError(where + "N must be 1 or more");
    wanted.rule = {word == "every"  ? HitRule::Kind::kEveryNth
                 : word == "only" ? HitRule::Kind::kOnly
                                  : HitRule::Kind::kFrom,
                 static_cast<uint32_t>(n)};
  } else {
    throw UsageError(where + "expected if, log, every, only or from after the offset");
  }
  return wanted;
}

// The process by its name in the process list, or by its image selector.
SelectedProcess FindDebugProcess(CliSession& session, const std::string& process) {
  const auto tree = ReadProcessTree(session.channel(), session.route(), session.settings().selectors);
  std::optional<uint32_t> selector;
  if (const auto hex = ParseTypedHex(process); hex && *hex <= 0xFFFFFF)
    selector = static_cast<uint32_t>(*hex);
  std::optional<SelectedProcess> bySelector;
  for (const TreeNode& node : tree.nodes) {
    const auto record = TreeNodeRecord(node, 0);
    if (!record || record->kind != PTreeNodeKind::kProcess) continue;
    const SelectedProcess found{record->selector, record->psoSelector, record->text};
    if (ProcessName(found) == process) return found;
    if (selector && record->selector == *selector) bySelector = found;
  }
  if (bySelector) return *bySelector;
  if (!tree.missing.empty()) throw Failure("Processes not read whole: " + tree.missing);
  throw Failure("no process " + process + " in the process list");
}

// Each code word as its hex: the command line lists no code.
DecodedInstruction WordOnly(std::span<const uint8_t> bytes, int instructionSet) {
  const size_t size = std::min<size_t>(instructionSet == 0 ? 2 : 4, bytes.size());
  return {
      Hex(LittleEndianWord(bytes.first(size)), static_cast<int>(2 * size)), static_cast<uint32_t>(size), {}};
}

class DebugRun {
 public:
  DebugRun(CliSession& session, const DebugArguments& a)
      : session_(session), a_(a), debugger_(session.channel(), WordOnly) {
    debugger_.SetPassLimit(ReadBreakpointPassLimit(session.settingsFile()));
  }

  void Run() {
    const SelectedProcess process = FindDebugProcess(session_, a_.process);
    const bool suspended = StateOf(process) == ProcessState::kSuspended;
    const auto key = PrepareDebugProcess(session_.channel(), session_.route(), process.selector,
                                         process.psoSelector, suspended, a_.parameter.value_or(0));
    if (!key)
      throw Failure(process.text + " cannot be debugged: it runs, or its creation got no whole reply");
    Channel& channel = session_.channel();
    channel.link().SetBreakpointReceiver([this](const BreakpointEntry& e) { debugger_.MatchBreakpoint(e); });
    debugger_.SetLogSink([this](const Debugger::LogLine& line) { PrintLog(line); });
    const Debugger::Activation opened = debugger_.Activate(*key, process.psoSelector == 0);
    index_ = opened.index;
    if (index_ < 0) throw Failure("no debug session could be opened");
    if (!opened.error.empty()) Finish(opened.error);
    Plant();
    // The entry hold is the command's, not the user's: it goes unless a
    // breakpoint was asked for there.
    const DebugSession& s = debugger_.sessions().At(index_);
    const bool entryAsked = std::any_of(a_.planned.begin(), a_.planned.end(), [&](const BreakSpec& b) {
      return b.offset == s.InstructionPointer();
    });
    GoOn(entryAsked ? debugger_.Continue(index_) : debugger_.Run(index_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(a_.timeoutSeconds);
    int seen = 0;
    while (seen < a_.stops) {
      if (InterruptRequested()) {
        Close();
        throw Interrupted();
      }
      if (std::chrono::steady_clock::now() >= deadline)
        Finish("timeout after " + Seconds() + " s: " + std::to_string(seen) + " of " +
               std::to_string(a_.stops) + " stops seen");
      channel.PollBreakpointLog();
      if (!debugger_.sessions().At(index_).running) {
        debugger_.RefreshPso(index_);
        PrintStop(++seen);
        if (seen < a_.stops) GoOn(debugger_.Continue(index_));
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Finish({});
  }

 private:
  void Plant() {
    for (const BreakSpec& b : a_.planned) {
      DebugSession& s = debugger_.sessions().At(index_);
      if (s.InUseSlotAt(b.offset) < 0) {
        if (const std::string note = debugger_.ToggleBreakpoint(index_, b.offset); !note.empty())
          Finish(note);
      }
      const int slot = s.InUseSlotAt(b.offset);
      if (slot < 0) Finish("no breakpoint slot is free for " + Hex(b.offset, 8));
      debugger_.SetCondition(index_, slot, b.condition);
      debugger_.SetLogText(index_, slot, b.log);
      debugger_.SetHitRule(index_, slot, b.rule);
    }
  }
  void GoOn(const std::string& note) {
    if (!note.empty() && !debugger_.sessions().At(index_).running) Finish(note);
    if (!note.empty()) std::cerr << note << "\n";
  }
  std::string Seconds() const {
    std::ostringstream out;
    out << a_.timeoutSeconds;
    return out.str();
  }
  void Close() {
    const Debugger::CloseOutcome closed = debugger_.Close(index_);
    session_.channel().link().SetBreakpointReceiver(nullptr);
    if (!closed.closed) throw Failure(closed.note);
  }
  // Closes the session, every code put back; a non-empty `failure` then
  // fails the command.
  [[noreturn]] void Finish(const std::string& failure) {
    Close();
    if (!failure.empty()) throw Failure(failure);
    throw Done();
  }
  void PrintLog(const Debugger::LogLine& line) {
    if (session_.options().json) {
      std::cout << Json{{"log", line.text}, {"offset", Hex(line.offset, 8)}}.dump() << "\n";
    } else {
      std::cout << "log " << Hex(line.offset, 8) << ": " << line.text << "\n";
    }
    std::cout.flush();
  }
  void PrintStop(int n) {
    const DebugSession& s = debugger_.sessions().At(index_);
    const uint32_t ip = s.InstructionPointer();
    const int slot = s.lastHitSlot;
    const uint32_t hits = slot >= 0 ? s.breakpoints[static_cast<size_t>(slot)].hitCount : 0;
    Json registers = Json::object();
    for (const TextRow& row : GprRows(s.Frame())) registers[row.at(0)] = row.at(1);
    registers["IP"] = Hex(ip, 8);
    if (session_.options().json) {
      std::cout << Json{{"stop", n}, {"offset", Hex(ip, 8)}, {"hits", hits}, {"registers", registers}}.dump()
                << "\n";
    } else {
      std::cout << "stop " << n << " at " << Hex(ip, 8) << " (hit " << hits << "):";
      for (const auto& [name, value] : registers.items())
        std::cout << " " << name << "=" << value.get<std::string>();
      std::cout << "\n";
    }
    std::cout.flush();
  }

  CliSession& session_;
  const DebugArguments& a_;
  Debugger debugger_;
  int index_ = -1;

 public:
  struct Done {};
};

}  // namespace

void AddDebugCommands(CLI::App& app, CommandLine& line) {
  auto a = Arguments<DebugArguments>();
  auto* c = app.add_subcommand(
      "debug",
      "Debug a process as \"Debug process\" does: plant breakpoints, continue from stop to stop, print each "
      "stop and each log point's line, then close the session, every code put back.");
  c->add_option("PROCESS", a->process,
                "the process's name as the process list shows it, or its image selector (hex)")
      ->required();
  c->add_option("--param", a->param, "create the process with this 32-bit parameter (hex)")->type_name("HEX");
  c->add_option(
       "--break", a->breaks,
       "a breakpoint: OFFSET (hex), 'OFFSET if CONDITION', 'OFFSET every|only|from N' or 'OFFSET log TEXT' "
       "with {expression} parts")
      ->required()
      ->type_name("BREAK");
  c->add_option("--stops", a->stops, "stops to wait for (default 1)")->check(CLI::PositiveNumber);
  c->add_option("--timeout", a->timeoutSeconds, "seconds to wait for them (default 30); then exit 1")
      ->check(CLI::PositiveNumber);
  c->callback([&line, a] {
    if (!a->param.empty()) a->parameter = static_cast<uint32_t>(HexArgument(a->param, "--param", 0xFFFFFFFF));
    a->planned.clear();
    for (const std::string& text : a->breaks) a->planned.push_back(ParseBreak(text));
    line.action = [a](CliSession& s) {
      try {
        DebugRun(s, *a).Run();
      } catch (const DebugRun::Done&) {
      }
    };
  });
}

}  // namespace veltrane::cli
