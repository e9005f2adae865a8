#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug/BreakpointList.h"
#include "debug/CodeListing.h"
#include "debug/DebugSession.h"
#include "debug/KeptBreakpoints.h"
#include "debug/StepRules.h"
#include "link/Channel.h"

namespace veltrane {

// Offset in a process image of the selector of the PSO created from it.
inline constexpr uint32_t kImagePsoSelectorField = 0x48;

// The debugger's work on the target, without windows: the sessions and
// everything that reads or rewrites their processes' code and context.
// Execution control works through breakpoints only: each command rewrites
// code so that the held process goes on by itself.
class Debugger {
 public:
  Debugger(Channel& channel, InstructionDecoder decode);

  void SetDecoder(InstructionDecoder decode) { decode_ = std::move(decode); }
  // Milliseconds of a steady clock: when breakpoints are passed.
  void SetClock(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }
  // Passes per second above which a breakpoint that lets the process go on
  // by itself is switched off, so that it cannot take the link over.
  static constexpr int kDefaultPassLimit = 20;
  void SetPassLimit(int perSecond) { passLimit_ = perSecond; }
  int passLimit() const { return passLimit_; }
  // The arrivals at a breakpoint within the last second.
  int PassesPerSecond(const BreakpointSlot& slot) const;

  SessionTable& sessions() { return sessions_; }
  const SessionTable& sessions() const { return sessions_; }

  struct Activation {
    int index = -1;  // -1: 16 sessions exist and none has the key
    bool added = false;
    // A session of the key whose process is gone was closed first at this
    // index (later sessions moved down); -1 when none.
    int replaced = -1;
    // Why the description failed while listing the code, why the code
    // could not be read, or why a new session's process is not held and
    // started; empty when all went as asked.
    std::string error;
  };
  // Selects the session of `key` or adds one, reads its context and lists
  // its code; a new session's process is then held at its first
  // instruction by the entry breakpoint and started. A session that could
  // not be held stays (its tab says so); a close removes it. A session of
  // `key` whose process is gone (`created`: "Debug process" has just created
  // it again; or the image names another PSO now) has its breakpoint codes
  // put back and makes way for a new one.
  Activation Activate(uint32_t key, bool created = false);
  // The session of the process `key` whose PSO is `pso`: the one it is
  // debugged in now; -1 when none.
  int SessionOf(uint32_t key, uint32_t pso) const;
  bool AnyRunning() const;

  // Reads the top context frame of the session's PSO into its image. A
  // failed read keeps what the image held; the image counts as read only
  // once one read brought all of it.
  void RefreshPso(int index);
  // Lists the 256 bytes around the instruction pointer; the error text of a
  // description that failed to load, if any.
  std::string RefreshCode(int index);
  // How an extension changed the rows: rows put before the first row, and
  // rows dropped from the top to keep the cap.
  struct ListingChange {
    size_t addedAtTop = 0;
    size_t droppedAtTop = 0;
    std::string error;
  };
  // Grows the listing by 32 bytes before its first row or after its last;
  // the rows stay at most kMaxListingRows, the far end giving way.
  ListingChange ExtendUp(int index);
  ListingChange ExtendDown(int index);

  // "Go to": the listing window moves to the 256 bytes from the offset
  // rounded down to 32, its rows made as an extension makes them.
  struct Jump {
    enum class Kind { kMoved, kNotHex, kOutsideCode, kNotRead, kNoSession };
    Kind kind = Kind::kNoSession;
    int row = -1;         // kMoved: the row holding the offset
    std::string message;  // why the listing did not move
    std::string error;    // the description failed while listing
  };
  // `answer` is hexadecimal, blanks around it and a 0x before it allowed.
  Jump GoTo(int index, std::string_view answer);
  Jump GoTo(int index, uint64_t offset);
  // The row of `offset`: the listing's own when it holds it, otherwise the
  // listing moves there first.
  Jump ShowOffset(int index, uint32_t offset);

  // The session's breakpoints for the breakpoints list.
  std::vector<BreakpointRecord> BreakpointList(int index) const;

  // Execution control and breakpoints. A slot is freed or moved only once
  // the write that puts its code back has succeeded; otherwise it stays, so
  // that the command (or Close) can try again. Each returns what the window
  // says about it: why a write failed or why nothing happened; empty when
  // all went as asked (or, as the debugger's rules have it, nothing was to
  // be done).
  std::string ToggleBreakpoint(int index, uint32_t offset);
  std::string Run(int index);
  std::string Step(int index);
  // Over a call: the process runs to the instruction after it, the callee
  // included, as Run to cursor does. The breakpoint planted there is
  // temporary: a stop inside the callee takes it away, and says when its
  // code could not be put back. Any other instruction is stepped.
  std::string StepOver(int index);
  // The process goes on with every breakpoint staying, the one it is held
  // at included: the held instruction is stepped past with a breakpoint at
  // its successor, and once that is reached the held one's code goes back in
  // and the successor's code is put back, so the process runs on by itself.
  std::string Continue(int index);
  // Switches a breakpoint off (its code back, kept in the list with its
  // rules) or on again (planted afresh); why not, or empty.
  std::string SetEnabled(int index, int slot, bool on);
  // Sets a breakpoint's hit rule and starts its count afresh.
  void SetHitRule(int index, int slot, HitRule rule);
  // A breakpoint stops only where its condition holds (blank: always); why
  // the text is refused, pointing at the character, or empty.
  std::string SetCondition(int index, int slot, std::string_view text);
  // A breakpoint with a log text writes it, its {expression} parts filled
  // in, and lets the process go on instead of stopping (empty: it stops);
  // why the text is refused, or empty.
  std::string SetLogText(int index, int slot, std::string_view text);
  struct LogLine {
    uint32_t key = 0;  // the session's
    uint32_t offset = 0;
    std::string text;
  };
  // Where log points' lines go, as they are passed.
  void SetLogSink(std::function<void(const LogLine&)> sink) { logSink_ = std::move(sink); }
  std::string RunToCursor(int index, uint32_t target);

  // The checksum of the first code bytes of the session's image, from its
  // start offset on; nothing when they could not be read.
  std::optional<uint32_t> ImageChecksum(int index);
  // The session's breakpoints as the settings file keeps them; not the ones
  // Continue or Step over plant on their way.
  std::vector<KeptBreakpoint> KeptBreakpoints(int index) const;
  // Lists the breakpoints kept for the session's image with their rules,
  // planting those switched on when `checksum` is the image's (the code is
  // the one they were set in); otherwise none is planted and the reason is
  // returned. Offsets that have a breakpoint already are left as they are.
  std::string PlantKept(int index, const KeptImage& kept, std::optional<uint32_t> checksum);
  struct CloseOutcome {
    bool closed = false;
    std::string note;
  };
  // Stops the process, puts back the code of every breakpoint in use and
  // removes the session; later sessions move down a place. A session whose
  // code could not all be put back stays, marked closeFailed, with the
  // slots still planted in use.
  CloseOutcome Close(int index);
  // Removes a session without a word to the target: its device is gone.
  void Abandon(int index) { sessions_.Remove(index); }

  // A breakpoint log entry: the sessions it belongs to, each of which now
  // has the slot it hit as its last hit. A session stopped anywhere but at
  // its temporary breakpoints has their code put back.
  std::vector<int> MatchBreakpoint(const BreakpointEntry& entry);
  // Why a temporary breakpoint stayed at a stop since the note was last
  // cleared: its code could not be put back. Empty when none.
  const std::string& stopNote() const { return stopNote_; }
  void ClearStopNote() { stopNote_.clear(); }
  // Why a breakpoint was switched off or a pass could not go on since the
  // note was last cleared, one line each.
  const std::vector<std::string>& passNotes() const { return passNotes_; }
  void ClearPassNotes() { passNotes_.clear(); }
  // The last listing row at the session's last hit; -1 when none.
  int HitRow(int index) const;

 private:
  bool ReadCode(const DebugSession& s, uint32_t offset, uint16_t count, uint8_t* out);
  std::optional<uint32_t> ReadCodeWord(const DebugSession& s, uint32_t offset);
  LinkStatus WriteCode(const DebugSession& s, uint32_t offset, uint32_t value, bool object);
  // Puts a slot's code back; the slot is freed only when that succeeded.
  std::string Restore(DebugSession& s, int slot, bool object);
  // Keeps a code that may be planted at `offset` in a free slot, so that a
  // close takes it back; the slot, or -1 when the offset has one already or
  // none is free.
  int Track(DebugSession& s, uint32_t offset, uint32_t savedCode);
  // Puts back the code of the temporary breakpoints not at `stop`; the one
  // at `stop` holds the process now and stays, no longer temporary.
  void DropTemporaries(DebugSession& s, uint32_t stop);
  std::string PlantEntryBreakpoint(DebugSession& s);
  void ReadContext(DebugSession& s);
  // The process reached `offset`: true when it stops there, false when it
  // goes on by itself (a step past, a hit its rule lets pass).
  bool Arrive(DebugSession& s, uint32_t offset);
  // Counts an arrival at the slot and lets the process go on when its
  // rules, condition or log text say so: true when it went on.
  bool WentOn(DebugSession& s, int slot);
  // The slot a breakpoint log entry at `offset` belongs to; a code of the
  // process's own takes a free slot. -1 when none.
  int SlotOfArrival(DebugSession& s, uint32_t offset);
  // Plants the code of disarmed breakpoints again, but not at `stop`.
  void ReArm(DebugSession& s, uint32_t stop);
  // Continue's move from the breakpoint in `slot`, which holds the process.
  std::string PassHeld(DebugSession& s, int slot);
  // Where the instruction the slot replaced goes next; nothing, with the
  // reason in `why`, when the process cannot be moved past it.
  std::optional<uint32_t> Successor(const DebugSession& s, const BreakpointSlot& held, const char* command,
                                    std::string& why);
  void KeepPassNote(std::string note);
  // The image's PSO now; none when it could not be read.
  std::optional<uint32_t> ImagePso(const DebugSession& s);
  // Puts back the codes of a session whose process is gone, without a word
  // to the process, and removes it; why not when a code stays.
  std::string Retire(int index);
  // The process was let go at `hitsBefore`: running unless a hit came since.
  static void LetGo(DebugSession& s, uint32_t hitsBefore) { s.running = s.hits == hitsBefore; }
  std::optional<std::vector<uint8_t>> ReadListingBytes(const DebugSession& s, uint32_t start, int64_t count);
  struct Move {
    uint32_t target = 0;
    bool plant = true;           // false after the instruction without successor
    bool plantByObject = false;  // WriteObject rather than WriteBlock
    // The read whose reply may carry the event marker; none: at IP.
    std::optional<uint32_t> pollOffset;
    bool temporary = false;  // Step over's breakpoint at a return address
  };
  std::string MoveHeldSlot(DebugSession& s, int slot, const Move& move);
  // Run to cursor's move: the held slot goes to `target`.
  std::string RunHeldTo(DebugSession& s, int slot, uint32_t target, bool temporary);

  Channel& channel_;
  InstructionDecoder decode_;
  SessionTable sessions_;
  std::string stopNote_;
  std::vector<std::string> passNotes_;
  std::function<int64_t()> nowMs_;
  std::function<void(const LogLine&)> logSink_;
  int passLimit_ = kDefaultPassLimit;
};

// The CoreSelector of a process image on the core `route` leads to.
uint32_t DebugKey(const Route& route, uint32_t processSelector);

// "Debug process" before the debugger opens: a process not yet created is
// created (with `parameter` when it is not 0) on the core `route` leads to;
// a suspended one is taken as it is. The CoreSelector to debug, or nothing
// when the process is running or its creation got no whole reply.
std::optional<uint32_t> PrepareDebugProcess(Channel& channel, const Route& route, uint32_t processSelector,
                                            uint32_t psoSelector, bool suspended, uint32_t parameter);

}  // namespace veltrane
