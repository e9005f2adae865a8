#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliContext.h"
#include "debug/Debugger.h"
#include "debug/HitRule.h"

namespace veltrane::cli {

// A breakpoint as the user asks for it: where, and what it does there.
struct BreakRequest {
  uint32_t offset = 0;
  std::string condition;
  HitRule rule;
  std::string log;
};
// Why a breakpoint's condition, log text or hit rule is refused; empty when
// none is. Checked before anything is sent.
std::string BreakRefusal(const BreakRequest& b);

// A stop as `debug --json` prints it: the offset, the hits of the breakpoint
// it stopped at, and the registers as the register panes show them.
Json StopRecord(const DebugSession& s);

// Debug sessions of the command line's link, opened as "Debug process" opens
// them. A session is named by an id of its own: the debugger's indexes move
// when a session closes. The breakpoints the user asked for stay planted
// with their rules, also where a step moved the breakpoint that held the
// process; one that was not asked for (the entry hold, a step's) goes when
// the process continues.
class DebugLink {
 public:
  explicit DebugLink(CliSession& session);
  ~DebugLink();
  DebugLink(const DebugLink&) = delete;
  DebugLink& operator=(const DebugLink&) = delete;

  // Where each stop and each log point's line go, as they happen.
  void SetStopSink(std::function<void(int id, const Json& stop)> sink) { stopSink_ = std::move(sink); }
  void SetLogSink(std::function<void(int id, const Debugger::LogLine& line)> sink) {
    logSink_ = std::move(sink);
  }

  // The process by its name in the process list or its image selector,
  // created (with `parameter`) when it is not, held at its first
  // instruction: the new session's id.
  int Open(const std::string& process, std::optional<uint32_t> parameter);
  void Plant(int id, const BreakRequest& b);
  // The breakpoint at `offset` goes; the one that holds the process stays
  // until the process moves on, so that clearing it does not let it go.
  void Clear(int id, uint32_t offset);

  enum class Motion { kContinue, kStep, kStepOver, kRunTo };
  // Lets the held process go on; a continue of a running process waits on.
  // A note that keeps the process held fails.
  void Go(int id, Motion motion, uint32_t target = 0);
  // Waits up to `seconds` for the session's process to stop: its stop, or
  // none. Every stop seen meanwhile, of any session, goes to the stop sink.
  std::optional<Json> Await(int id, double seconds);
  // The stops that came since the last look, without waiting; each also
  // goes to the stop sink.
  std::vector<std::pair<int, Json>> Poll();
  // The held process's stop record, its context read afresh.
  Json Registers(int id);

  // Stops the process and puts every code back; a session whose code
  // could not all go back stays open and this fails with the reason.
  void Close(int id);
  // Closes every session; the reasons of those that stay, one a line.
  std::string CloseAll();
  bool Empty() const { return open_.empty(); }

 private:
  struct Held {
    uint32_t key = 0;
    std::vector<BreakRequest> asked;
    // Let go by a command and not yet reported stopped.
    bool awaiting = false;
    // The asked breakpoints' hit counts when the process was last let go.
    std::map<uint32_t, uint32_t> counts;
  };
  Held& Find(int id);
  int Index(const Held& held) const;
  // Plants again, with their rules and counts, the asked breakpoints that a
  // step moved away.
  void Restore(Held& held);
  void PlantAt(int index, const BreakRequest& b);

  CliSession& session_;
  Debugger debugger_;
  std::map<int, Held> open_;
  int nextId_ = 1;
  std::function<void(int, const Json&)> stopSink_;
  std::function<void(int, const Debugger::LogLine&)> logSink_;
};

}  // namespace veltrane::cli
