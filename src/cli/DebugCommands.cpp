// "debug": a debug session as "Debug process" opens it, breakpoints planted
// and the process continued from stop to stop; every code is put back at
// the end, after a timeout and after Ctrl+C. A serve session drives the same
// sessions request by request.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/CliCommands.h"
#include "cli/DebugLink.h"
#include "debug/RegisterPanes.h"
#include "link/HexText.h"
#include "ops/ProcessControl.h"
#include "pages/ProcessLists.h"

namespace veltrane::cli {

namespace {

// The strings hold what was typed. parameter and planned hold the checked forms, which the
// command's callback fills in before RunDebug uses them.
struct DebugArguments {
  std::string process;
  std::string param;
  std::vector<std::string> breaks;
  int stops = 1;
  double timeoutSeconds = 30;
  std::optional<uint32_t> parameter;
  std::vector<BreakRequest> planned;
};

// `OFFSET`, `OFFSET if CONDITION`, `OFFSET every|only|from N`, `OFFSET log TEXT`.
BreakRequest ParseBreak(const std::string& text) {
  // Splits the text into offset, keyword and the rest of the line without its leading spaces: "1A2
  // every 3" gives offset 0x1A2, word "every" and rest "3". An empty text leaves the offset empty,
  // which HexArgument refuses.
  std::istringstream in(text);
  std::string offset, word;
  in >> offset;
  BreakRequest wanted;
  wanted.offset = static_cast<uint32_t>(HexArgument(offset, "--break offset", 0xFFFFFFFF));
  std::string rest;
  in >> word;
  std::getline(in, rest);
  // If the rest is all spaces, find_first_not_of gives npos and erase removes everything.
  rest.erase(0, rest.find_first_not_of(' '));
  const std::string where = "--break '" + text + "': ";
  if (word.empty()) return wanted;
  if (word == "if") {
    if (rest.empty()) throw UsageError(where + "a condition is missing");
    wanted.condition = rest;
  } else if (word == "log") {
    wanted.log = rest;
  } else if (word == "every" || word == "only" || word == "from") {
    // Accepts decimal or 0x hex. A zero gets through here and is refused by BreakRefusal below.
    const uint64_t n = LengthArgument(rest, "--break " + word + " N", 0xFFFFFFFF);
    wanted.rule = {word == "every"  ? HitRule::Kind::kEveryNth
                   : word == "only" ? HitRule::Kind::kOnly
                                    : HitRule::Kind::kFrom,
                   static_cast<uint32_t>(n)};
  } else {
    throw UsageError(where + "expected if, log, every, only or from after the offset");
  }
  // Checked while the command line is parsed, so a bad condition or log text is a usage error
  // before the device is opened.
  if (const std::string refused = BreakRefusal(wanted); !refused.empty()) throw UsageError(where + refused);
  return wanted;
}

// The process by its name in the process list, or by its image selector.
SelectedProcess FindDebugProcess(CliSession& session, const std::string& process) {
  const auto tree = ReadProcessTree(session.channel(), session.route(), session.settings().selectors);
  std::optional<uint32_t> selector;
  // Any text that reads as hex up to FFFFFF may also be meant as a selector; it is looked up
  // alongside the name.
  if (const auto hex = ParseTypedHex(process); hex && *hex <= 0xFFFFFF)
    selector = static_cast<uint32_t>(*hex);
  std::optional<SelectedProcess> bySelector;
  for (const TreeNode& node : tree.nodes) {
    const auto record = TreeNodeRecord(node, 0);
    if (!record || record->kind != PTreeNodeKind::kProcess) continue;
    const SelectedProcess found{record->selector, record->psoSelector, record->text};
    // A name match returns at once, while a selector match waits until the whole list has been
    // searched. A process whose name happens to read as hex therefore wins over another that has
    // that selector.
    if (ProcessName(found) == process) return found;
    if (selector && record->selector == *selector) bySelector = found;
  }
  if (bySelector) return *bySelector;
  // An incomplete list cannot prove that the process is absent, so this case gets its own message.
  if (!tree.missing.empty()) throw Failure("Processes not read whole: " + tree.missing);
  throw Failure("no process " + process + " in the process list");
}

// Each code word as its hex: the command line lists no code.
DecodedInstruction WordOnly(std::span<const uint8_t> bytes, int instructionSet) {
  // Instruction set 0 takes two bytes, any other four, cut to the bytes at hand. Each byte gives
  // two hex digits, so a four-byte word is shown with eight.
  const size_t size = std::min<size_t>(instructionSet == 0 ? 2 : 4, bytes.size());
  return {
      Hex(LittleEndianWord(bytes.first(size)), static_cast<int>(2 * size)), static_cast<uint32_t>(size), {}};
}

bool Asked(const std::vector<BreakRequest>& asked, uint32_t offset) {
  return std::any_of(asked.begin(), asked.end(),
                     [offset](const BreakRequest& b) { return b.offset == offset; });
}

}  // namespace

std::string BreakRefusal(const BreakRequest& b) {
  // An empty condition means none and is not checked. N counts only for rules other than kEvery,
  // where zero is refused.
  if (!b.condition.empty()) {
    if (const std::string error = ConditionError(b.condition); !error.empty())
      return "the condition is refused: " + error;
  }
  if (const std::string error = LogTextError(b.log); !error.empty())
    return "the log text is refused: " + error;
  if (b.rule.kind != HitRule::Kind::kEvery && b.rule.n == 0) return "N must be 1 or more";
  return {};
}

Json StopRecord(const DebugSession& s) {
  const uint32_t ip = s.InstructionPointer();
  const int slot = s.lastHitSlot;
  // A negative slot means there is no breakpoint to take a count from, so hits is 0.
  const uint32_t hits = slot >= 0 ? s.breakpoints[static_cast<size_t>(slot)].hitCount : 0;
  Json registers = Json::object();
  for (const TextRow& row : GprRows(s.Frame())) registers[row.at(0)] = row.at(1);
  // Set after the rows, so the record's IP is this eight-digit value whatever the rows contain.
  registers["IP"] = Hex(ip, 8);
  return {{"offset", Hex(ip, 8)}, {"hits", hits}, {"registers", registers}};
}

// session.channel() opens the device here if nothing has done so before. The breakpoint receiver
// and the log sink both capture this, so the object must not move, and the destructor takes the
// receiver back from the link, which outlives it.
DebugLink::DebugLink(CliSession& session) : session_(session), debugger_(session.channel(), WordOnly) {
  debugger_.SetPassLimit(ReadBreakpointPassLimit(session.settingsFile()));
  session.channel().link().SetBreakpointReceiver(
      [this](const BreakpointEntry& e) { debugger_.MatchBreakpoint(e); });
  debugger_.SetLogSink([this](const Debugger::LogLine& line) {
    // The debugger names a session by its key, callers by the id from Open; this loop translates.
    // A line whose key belongs to no open id is dropped.
    for (const auto& [id, held] : open_) {
      if (held.key == line.key && logSink_) logSink_(id, line);
    }
  });
}

DebugLink::~DebugLink() { session_.channel().link().SetBreakpointReceiver(nullptr); }

DebugLink::Held& DebugLink::Find(int id) {
  const auto at = open_.find(id);
  // An unknown id is the caller's mistake, hence a usage error and not a Failure.
  if (at == open_.end()) throw UsageError("no debug session " + std::to_string(id));
  return at->second;
}

// Only the key is stored, and the index is looked up at each use. A negative result means the
// debugger has no such session; Poll passes over it and Close just drops the id.
int DebugLink::Index(const Held& held) const { return debugger_.sessions().Find(held.key); }

int DebugLink::Open(const std::string& process, std::optional<uint32_t> parameter) {
  const SelectedProcess found = FindDebugProcess(session_, process);
  const uint32_t key = DebugKey(session_.route(), found.selector);
  // Tested before PrepareDebugProcess, so a second open of the same process sends nothing to
  // prepare it again.
  if (debugger_.sessions().Find(key) >= 0) throw Failure(found.text + " is being debugged already");
  const bool suspended = StateOf(found) == ProcessState::kSuspended;
  const auto prepared = PrepareDebugProcess(session_.channel(), session_.route(), found.selector,
                                            found.psoSelector, suspended, parameter.value_or(0));
  if (!prepared)
    throw Failure(found.text + " cannot be debugged: it runs, or its creation got no whole reply");
  const Debugger::Activation opened = debugger_.Activate(*prepared, found.psoSelector == 0);
  if (opened.index < 0) throw Failure("no debug session could be opened");
  const int id = nextId_++;
  // Entered before the error is looked at, because Close finds the session by its id and has to
  // undo the activation.
  open_[id].key = *prepared;
  if (!opened.error.empty()) {
    Close(id);
    throw Failure(opened.error);
  }
  return id;
}

void DebugLink::PlantAt(int index, const BreakRequest& b) {
  DebugSession& s = debugger_.sessions().At(index);
  // ToggleBreakpoint also removes, as Clear uses it, so it is called only when no slot is in use
  // at the offset. Planting again at the same offset just replaces the condition, log text and hit
  // rule.
  if (s.InUseSlotAt(b.offset) < 0) {
    if (const std::string note = debugger_.ToggleBreakpoint(index, b.offset); !note.empty())
      throw Failure(note);
  }
  // Looked up again because the toggle may have just taken a slot.
  const int slot = s.InUseSlotAt(b.offset);
  if (slot < 0) throw Failure("no breakpoint slot is free for " + Hex(b.offset, 8));
  debugger_.SetCondition(index, slot, b.condition);
  debugger_.SetLogText(index, slot, b.log);
  debugger_.SetHitRule(index, slot, b.rule);
}

void DebugLink::Plant(int id, const BreakRequest& b) {
  Held& held = Find(id);
  PlantAt(Index(held), b);
  // Reached only if PlantAt succeeded. Removing the earlier request first keeps one request per
  // offset, so Restore plants the latest form.
  std::erase_if(held.asked, [&b](const BreakRequest& a) { return a.offset == b.offset; });
  held.asked.push_back(b);
}

void DebugLink::Clear(int id, uint32_t offset) {
  Held& held = Find(id);
  const int index = Index(held);
  DebugSession& s = debugger_.sessions().At(index);
  if (!Asked(held.asked, offset)) throw Failure("no breakpoint at " + Hex(offset, 8));
  std::erase_if(held.asked, [offset](const BreakRequest& a) { return a.offset == offset; });
  // A breakpoint that is holding the process stays planted, since Go needs a slot at the
  // instruction pointer. Its request is already gone, so the next kContinue uses Run instead of
  // Continue.
  const bool holding = !s.running && s.imageRead && s.SlotAtInstructionPointer() == s.InUseSlotAt(offset);
  if (s.InUseSlotAt(offset) < 0 || holding) return;
  if (const std::string note = debugger_.ToggleBreakpoint(index, offset); !note.empty()) throw Failure(note);
}

void DebugLink::Go(int id, Motion motion, uint32_t target) {
  Held& held = Find(id);
  const int index = Index(held);
  const DebugSession& s = debugger_.sessions().At(index);
  const bool running = s.running;
  // Nothing to start, and a stop already awaited stays awaited.
  if (running && motion == Motion::kContinue) return;
  if (!running && s.SlotAtInstructionPointer() < 0)
    throw Failure("the process is not held at a breakpoint: it cannot go on");
  // Saves the hit counts as they stand before this motion. Restore needs them for breakpoints that
  // are gone at the stop and have to be planted anew.
  held.counts.clear();
  for (const BreakRequest& b : held.asked) {
    if (const int slot = s.InUseSlotAt(b.offset); slot >= 0)
      held.counts[b.offset] = s.breakpoints[static_cast<size_t>(slot)].hitCount;
  }
  // A motion can end in a stop before its call returns. The session then looks as still as before,
  // and only the changed hit total shows that it moved.
  const uint32_t hitsBefore = s.hits;
  std::string note;
  switch (motion) {
    case Motion::kContinue:
      // A breakpoint nobody asked for (the entry hold, a step's) goes.
      note = Asked(held.asked, s.InstructionPointer()) ? debugger_.Continue(index) : debugger_.Run(index);
      break;
    case Motion::kStep:
      note = debugger_.Step(index);
      break;
    case Motion::kStepOver:
      note = debugger_.StepOver(index);
      break;
    case Motion::kRunTo:
      note = debugger_.RunToCursor(index, target);
      break;
  }
  const bool moved = !running && (s.running || s.hits != hitsBefore);
  // A note without movement is a failure. With movement the process has already gone on, so the
  // note is only printed, and awaiting makes Poll report the stop.
  if (!note.empty() && !moved) throw Failure(note);
  held.awaiting = moved;
  if (!note.empty()) std::cerr << "veltrane-cli: " << note << "\n";
}

// Poll calls this at each stop to put back requested breakpoints that are no longer in a slot. One
// that had 3 hits at Go and is gone at the stop is planted again with its count set to 3.
void DebugLink::Restore(Held& held) {
  const int index = Index(held);
  for (const BreakRequest& b : held.asked) {
    DebugSession& s = debugger_.sessions().At(index);
    // One the pass limit switched off stays off.
    bool off = false;
    for (int n = 0; n < kBreakpointSlots; ++n)
      off |= s.Disabled(n) && s.breakpoints[static_cast<size_t>(n)].offset == b.offset;
    if (off || s.InUseSlotAt(b.offset) >= 0) continue;
    try {
      PlantAt(index, b);
    } catch (const Failure& e) {
      // The stop stands; the breakpoint's loss is told.
      std::cerr << "veltrane-cli: " << e.what() << "\n";
      continue;
    }
    // PlantAt throws when it gets no slot, so the slot is valid here. An offset without a saved
    // count, because it had no slot at Go, keeps the count it was planted with.
    const int slot = s.InUseSlotAt(b.offset);
    if (const auto count = held.counts.find(b.offset); count != held.counts.end())
      s.breakpoints[static_cast<size_t>(slot)].hitCount = count->second;
  }
}

std::vector<std::pair<int, Json>> DebugLink::Poll() {
  // With every session standing still there is no log to ask for, and no request is sent.
  if (debugger_.AnyRunning()) session_.channel().PollBreakpointLog();
  std::vector<std::pair<int, Json>> stops;
  for (auto& [id, held] : open_) {
    const int index = Index(held);
    if (!held.awaiting || index < 0 || debugger_.sessions().At(index).running) continue;
    // Go sets the flag and this clears it, so one motion is reported as one stop, however often
    // Poll is called.
    held.awaiting = false;
    debugger_.RefreshPso(index);
    // Done before the record is taken, so the record and the sink see the session with its
    // breakpoints back.
    Restore(held);
    stops.emplace_back(id, StopRecord(debugger_.sessions().At(index)));
    // The sink runs inside the loop over open_, so it must not open or close sessions.
    if (stopSink_) stopSink_(id, stops.back().second);
  }
  return stops;
}

std::optional<Json> DebugLink::Await(int id, double seconds) {
  // With no motion pending there is no stop to wait for, and the present registers are the answer;
  // Registers throws if the process is running.
  if (!Find(id).awaiting) return Registers(id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (InterruptRequested()) throw Interrupted();
    // Poll serves all sessions. A stop of another one reaches the stop sink but is not returned
    // here. The deadline is tested after the poll, so even zero seconds polls once.
    for (auto& [stopped, stop] : Poll()) {
      if (stopped == id) return stop;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Json DebugLink::Registers(int id) {
  const int index = Index(Find(id));
  if (debugger_.sessions().At(index).running)
    throw Failure("the process is running; it must first stop at a breakpoint");
  debugger_.RefreshPso(index);
  return StopRecord(debugger_.sessions().At(index));
}

void DebugLink::Close(int id) {
  const int index = Index(Find(id));
  if (index >= 0) {
    const Debugger::CloseOutcome closed = debugger_.Close(index);
    // The exception leaves the entry in open_, so closing can be tried again under the same id.
    if (!closed.closed) throw Failure(closed.note);
  }
  open_.erase(id);
}

std::string DebugLink::CloseAll() {
  std::string notes;
  std::vector<int> ids;
  // The ids are copied first because Close erases from open_. A session that fails to close does
  // not keep the others from closing; the messages are joined by newlines.
  for (const auto& [id, held] : open_) ids.push_back(id);
  for (int id : ids) {
    try {
      Close(id);
    } catch (const Failure& e) {
      notes += std::string(notes.empty() ? "" : "\n") + e.what();
    }
  }
  return notes;
}

namespace {

void PrintLog(const Debugger::LogLine& line, bool json) {
  if (json) {
    // dump() without an indent keeps each record on one line. The flush at the end lets a reader
    // on a pipe see it as it happens.
    std::cout << Json{{"log", line.text}, {"offset", Hex(line.offset, 8)}}.dump() << "\n";
  } else {
    std::cout << "log " << Hex(line.offset, 8) << ": " << line.text << "\n";
  }
  std::cout.flush();
}

void PrintStop(int n, const Json& stop, bool json) {
  if (json) {
    Json line = {{"stop", n}};
    // Puts offset, hits and registers beside the stop's number, in one flat object.
    line.update(stop);
    std::cout << line.dump() << "\n";
  } else {
    std::cout << "stop " << n << " at " << stop["offset"].get<std::string>() << " (hit "
              << stop["hits"].get<uint32_t>() << "):";
    for (const auto& [name, value] : stop["registers"].items())
      std::cout << " " << name << "=" << value.get<std::string>();
    std::cout << "\n";
  }
  std::cout.flush();
}

std::string Seconds(double seconds) {
  std::ostringstream out;
  // Stream formatting gives "30" and "0.5" where std::to_string would give "30.000000".
  out << seconds;
  return out.str();
}

void RunDebug(CliSession& session, const DebugArguments& a) {
  DebugLink debug(session);
  const bool json = session.options().json;
  // Counted by the stop sink, which Poll calls from inside Await. The loop therefore goes by seen
  // and uses Await's result only to notice a timeout.
  int seen = 0;
  debug.SetStopSink([&seen, json](int, const Json& stop) { PrintStop(++seen, stop, json); });
  debug.SetLogSink([json](int, const Debugger::LogLine& line) { PrintLog(line, json); });
  const int id = debug.Open(a.process, a.parameter);
  try {
    for (const BreakRequest& b : a.planned) debug.Plant(id, b);
    debug.Go(id, DebugLink::Motion::kContinue);
    // One deadline covers all the stops together. With three stops, a timeout of 30 and two stops
    // seen after 20 seconds, the third has 10 seconds left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(a.timeoutSeconds);
    while (seen < a.stops) {
      const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !debug.Await(id, left))
        throw Failure("timeout after " + Seconds(a.timeoutSeconds) + " s: " + std::to_string(seen) + " of " +
                      std::to_string(a.stops) + " stops seen");
      // After the last wanted stop the process is not continued, so Close finds it held.
      if (seen < a.stops) debug.Go(id, DebugLink::Motion::kContinue);
    }
  } catch (...) {
    // Every code goes back; a close that fails says so instead.
    debug.Close(id);
    throw;
  }
  debug.Close(id);
}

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
  // Runs while the line is parsed, so a bad parameter or breakpoint is reported before any session
  // exists. planned is emptied first, so a repeated run does not add to the earlier breakpoints.
  c->callback([&line, a] {
    if (!a->param.empty()) a->parameter = static_cast<uint32_t>(HexArgument(a->param, "--param", 0xFFFFFFFF));
    a->planned.clear();
    for (const std::string& text : a->breaks) a->planned.push_back(ParseBreak(text));
    line.action = [a](CliSession& s) { RunDebug(s, *a); };
  });
}

}  // namespace veltrane::cli
