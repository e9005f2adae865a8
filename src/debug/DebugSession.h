#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "debug/Condition.h"
#include "debug/HitRule.h"
#include "link/Route.h"
#include "process/PsoLayout.h"

namespace veltrane {

inline constexpr int kMaxDebugSessions = 16;
inline constexpr int kBreakpointSlots = 16;

// The context image: the top frame from its CSR on (frame offset 8), without
// FrameLength and MessageParameter.
inline constexpr uint32_t kImageFirstFrameOffset = 8;
inline constexpr uint32_t kX16ImageSize = 592;
inline constexpr uint32_t kX32ImageSize = 976;

// What the host writes to hold a process: X16 0x2FF0 as 2 bytes, X32 0xCC
// as 4 bytes. The target holds a process that reaches it and logs the hit.
inline constexpr uint32_t BreakpointCode(InstructionMode mode) {
  return mode == InstructionMode::kX16 ? 0x2FF0 : 0xCC;
}
// Bytes a planted code or a restore writes: 2 in X16 mode, 4 in X32 mode.
inline constexpr uint16_t CodeWriteSize(InstructionMode mode) {
  return mode == InstructionMode::kX16 ? 2 : 4;
}
// X16 entry hold: 0x005C, the relative branch to itself, which holds the
// process without a log entry.
inline constexpr uint32_t kX16EntryCode = 0x005C;

std::array<uint8_t, 4> LittleEndianBytes(uint32_t value);
uint32_t LittleEndianWord(std::span<const uint8_t> bytes);

// A software breakpoint: where it is and the 4 code bytes it replaced.
struct BreakpointSlot {
  BreakpointSlot() = default;
  BreakpointSlot(uint32_t at, uint32_t code) : offset(at), savedCode(code) {}

  uint32_t offset = 0;
  uint32_t savedCode = 0;  // little-endian
  // Which arrivals stop the process.
  HitRule rule;
  // Stops only where it holds (not 0); none: always.
  std::optional<Condition> condition;
  // Log and go on instead of stopping: the text, as typed and parsed, and
  // the line it last gave.
  std::optional<LogText> log;
  std::string logSource;
  std::string lastLog;
  // Times the process reached it since it was set.
  uint32_t hitCount = 0;
  // When it was reached within the last second, in ms of the debugger's clock.
  std::vector<int64_t> recentPassesMs;
};

// The arrivals at a breakpoint within the second before `nowMs`.
int PassesPerSecond(const BreakpointSlot& slot, int64_t nowMs);

// One row of the code view: an instruction of the listing.
struct CodeRow {
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string code;         // the bytes, most significant first
  std::string instruction;  // as the "Instruction" cell shows it
};

// One debugged process, keyed by the CoreSelector of its image object.
struct DebugSession {
  uint32_t key = 0;
  Route route;
  // The process's PSO; none when the image could not tell it, and then
  // nothing is read for this session.
  std::optional<uint32_t> psoSelector;
  // The CSR's top byte AND F8: 0 is X16 mode, anything else X32 mode.
  uint8_t instructionSet = 0;
  std::array<uint8_t, kX16ImageSize> x16Image{};
  std::array<uint8_t, kX32ImageSize> x32Image{};
  // True once a context image was read: until then IP and code selector
  // are unknown and no code is read.
  bool imageRead = false;
  uint32_t codeLength = 0;
  std::vector<CodeRow> rows;
  std::array<BreakpointSlot, kBreakpointSlots> breakpoints{};
  uint16_t inUse = 0;  // bit n: slot n
  // Slots Step over planted at a call's return address: a stop anywhere
  // else (a breakpoint inside the callee) takes them away again. Bit n:
  // slot n; a slot freed is no longer temporary.
  uint16_t temporary = 0;
  // Slots Continue planted at the successor of the instruction it let the
  // process execute: reaching one is no stop. Bit n: slot n.
  uint16_t passOver = 0;
  // In-use slots whose own code is back while the process passes them:
  // their breakpoint code goes in again at the next arrival anywhere.
  uint16_t disarmed = 0;
  // Breakpoints kept in the list but not planted (not in use). Bit n: slot n.
  uint16_t disabled = 0;
  // Breakpoints that came from the settings file at the session's start.
  // Bit n: slot n.
  uint16_t fromSettings = 0;
  int lastHitSlot = -1;
  // Breakpoint log entries matched to this session so far.
  uint32_t hits = 0;
  // Where a Step, Step over or Run to cursor sends the process: arriving
  // there stops it, whatever the rules of a breakpoint waiting there say.
  std::optional<uint32_t> moveTarget;
  // Let go from its breakpoint and not reported stopped since: its context
  // shows where it was, not where it is, and nothing can step it.
  bool running = false;
  // A breakpoint log entry matched this session while its tab was not the
  // one shown: showing the tab reads the context and selects the hit row.
  bool hitPending = false;
  // A close could not put every breakpoint's code back (the link failed or
  // was gone): the session stays, its in-use slots the codes still planted,
  // until a close succeeds.
  bool closeFailed = false;

  InstructionMode Mode() const { return instructionSet == 0 ? InstructionMode::kX16 : InstructionMode::kX32; }
  int DecoderIndex() const { return instructionSet >> 3; }
  std::span<const uint8_t> Image() const;
  std::span<uint8_t> Image();
  ContextFrame Frame() const { return ContextFrame(Image(), Mode(), kImageFirstFrameOffset); }
  uint32_t InstructionPointer() const;
  // The low 24 bits of address register 13.
  uint32_t CodeSelector() const;

  bool InUse(int slot) const { return (inUse >> slot) & 1; }
  void SetInUse(int slot, bool on);
  bool Temporary(int slot) const { return (temporary >> slot) & 1; }
  void SetTemporary(int slot, bool on);
  bool PassOver(int slot) const { return (passOver >> slot) & 1; }
  void SetPassOver(int slot, bool on);
  bool Disarmed(int slot) const { return (disarmed >> slot) & 1; }
  void SetDisarmed(int slot, bool on);
  bool Disabled(int slot) const { return (disabled >> slot) & 1; }
  void SetDisabled(int slot, bool on);
  bool FromSettings(int slot) const { return (fromSettings >> slot) & 1; }
  // The in-use slot at `offset`, lowest first; -1 when none.
  int InUseSlotAt(uint32_t offset) const;
  // GetBreakpointIndex: the in-use slot at the instruction pointer.
  int SlotAtInstructionPointer() const { return InUseSlotAt(InstructionPointer()); }
  // The lowest slot neither in use nor kept disabled; -1 when none.
  int FreeSlot() const;
};

// The debugger's sessions, indexed by tab position. Closing one moves every
// later session down a place, all its fields with it.
class SessionTable {
 public:
  int Count() const { return count_; }
  bool Full() const { return count_ == kMaxDebugSessions; }
  DebugSession& At(int index) { return sessions_.at(static_cast<size_t>(index)); }
  const DebugSession& At(int index) const { return sessions_.at(static_cast<size_t>(index)); }
  bool Valid(int index) const { return index >= 0 && index < count_; }
  // The session with this key; -1 when none.
  int Find(uint32_t key) const;
  // A fresh session for `key` at the next index; nothing when 16 exist.
  std::optional<int> Add(uint32_t key);
  void Remove(int index);

 private:
  std::array<DebugSession, kMaxDebugSessions> sessions_{};
  int count_ = 0;
};

}  // namespace veltrane
