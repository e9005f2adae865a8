#include "debug/Debugger.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>

#include "debug/BreakpointValues.h"
#include "link/HexText.h"
#include "process/ProcessImage.h"

namespace veltrane {

namespace {
constexpr uint32_t kCodeWordSize = 4;
constexpr uint32_t kImagePiece = 256;
}  // namespace

Debugger::Debugger(Channel& channel, InstructionDecoder decode)
    : channel_(channel), decode_(std::move(decode)), nowMs_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

bool Debugger::ReadCode(const DebugSession& s, uint32_t offset, uint16_t count, uint8_t* out) {
  return static_cast<bool>(channel_.ReadObject(s.route, s.CodeSelector(), offset, count, out));
}

std::optional<uint32_t> Debugger::ReadCodeWord(const DebugSession& s, uint32_t offset) {
  std::array<uint8_t, kCodeWordSize> bytes{};
  if (!ReadCode(s, offset, kCodeWordSize, bytes.data())) return std::nullopt;
  return LittleEndianWord(bytes);
}

LinkStatus Debugger::WriteCode(const DebugSession& s, uint32_t offset, uint32_t value, bool object) {
  const auto bytes = LittleEndianBytes(value);
  const uint16_t count = CodeWriteSize(s.Mode());
  if (object) return channel_.WriteObject(s.route, s.CodeSelector(), offset, count, bytes.data());
  return channel_.WriteBlock(s.route, s.CodeSelector(), offset, count, bytes.data());
}

namespace {

std::string Offset(uint32_t offset) { return Hex(offset, 8); }

std::string RunningNote(const char* command) {
  return std::string(command) + ": the process is running; it must first stop at a breakpoint";
}

std::string NotPutBack(uint32_t offset, const LinkStatus& status) {
  return "The breakpoint at " + Offset(offset) + " stays: its code could not be written back (" +
         status.error().Describe() + ")";
}

}  // namespace

std::string Debugger::Restore(DebugSession& s, int slot, bool object) {
  const BreakpointSlot& held = s.breakpoints[static_cast<size_t>(slot)];
  const LinkStatus status = WriteCode(s, held.offset, held.savedCode, object);
  if (!status) return NotPutBack(held.offset, status);
  s.SetInUse(slot, false);
  return {};
}

int Debugger::Track(DebugSession& s, uint32_t offset, uint32_t savedCode) {
  if (s.InUseSlotAt(offset) >= 0) return -1;
  const int slot = s.FreeSlot();
  if (slot < 0) return -1;
  s.breakpoints[static_cast<size_t>(slot)] = BreakpointSlot{offset, savedCode};
  s.fromSettings &= static_cast<uint16_t>(~(1u << slot));
  s.SetInUse(slot, true);
  return slot;
}

void Debugger::DropTemporaries(DebugSession& s, uint32_t stop) {
  for (int n = 0; n < kBreakpointSlots; ++n) {
    if (!s.InUse(n) || !s.Temporary(n)) continue;
    if (s.breakpoints[static_cast<size_t>(n)].offset == stop) {
      s.SetTemporary(n, false);
      continue;
    }
    // A write that failed keeps the slot, still temporary: the next stop
    // or a close tries again.
    if (std::string note = Restore(s, n, false); !note.empty() && stopNote_.empty())
      stopNote_ = std::move(note);
  }
}

std::optional<uint32_t> Debugger::ImagePso(const DebugSession& s) {
  std::array<uint8_t, 4> bytes{};
  if (!channel_.ReadObject(s.route, s.key & 0xFFFFFF, kImagePsoSelectorField, 4, bytes.data()))
    return std::nullopt;
  return LittleEndianWord(bytes) & 0xFFFFFF;
}

std::string Debugger::Retire(int index) {
  DebugSession& s = sessions_.At(index);
  std::string note;
  for (int n = 0; n < kBreakpointSlots; ++n) {
    if (!s.InUse(n)) continue;
    if (std::string failed = Restore(s, n, true); !failed.empty() && note.empty()) note = std::move(failed);
  }
  if (s.inUse != 0) return "The earlier session of this process could not put its code back: " + note;
  sessions_.Remove(index);
  return {};
}

Debugger::Activation Debugger::Activate(uint32_t key, bool created) {
  Activation result;
  result.index = sessions_.Find(key);
  if (result.index >= 0) {
    const DebugSession& old = sessions_.At(result.index);
    // Killed and created again (a new PSO may take the old one's selector):
    // the old session's codes are still in the image, where the new process
    // would meet them.
    const auto pso = created ? std::nullopt : ImagePso(old);
    if (created || (pso && *pso != old.psoSelector.value_or(0))) {
      if (std::string note = Retire(result.index); !note.empty()) {
        result.error = std::move(note);
        return result;
      }
      result.replaced = result.index;
      result.index = -1;
    }
  }
  if (result.index < 0) {
    const auto added = sessions_.Add(key);
    if (!added) return result;
    result.index = *added;
    result.added = true;
    DebugSession& s = sessions_.At(result.index);
    // 0: the image names no PSO; nothing of this session is then read.
    if (const auto pso = ImagePso(s); pso && *pso != 0) s.psoSelector = *pso;
  }
  RefreshPso(result.index);
  result.error = RefreshCode(result.index);
  if (result.added && result.error.empty()) result.error = PlantEntryBreakpoint(sessions_.At(result.index));
  const DebugSession& s = sessions_.At(result.index);
  if (result.error.empty() && s.imageRead && s.rows.empty())
    result.error = "The code at " + Offset(s.InstructionPointer()) + " could not be read";
  return result;
}

int Debugger::SessionOf(uint32_t key, uint32_t pso) const {
  const int index = sessions_.Find(key);
  if (index < 0 || sessions_.At(index).psoSelector != pso) return -1;
  return index;
}

bool Debugger::AnyRunning() const {
  for (int i = 0; i < sessions_.Count(); ++i) {
    if (sessions_.At(i).running) return true;
  }
  return false;
}

std::string Debugger::PlantEntryBreakpoint(DebugSession& s) {
  if (!s.psoSelector) return "The process is not held: its PSO is not known";
  if (!s.imageRead) return "The process is not held: its context could not be read";
  const uint32_t ip = s.InstructionPointer();
  const auto saved = ReadCodeWord(s, ip);
  // A slot is in use only once it holds the code it replaced: closing the
  // session writes that code back.
  if (!saved) return "The process is not held: the code at " + Offset(ip) + " could not be read";
  s.breakpoints[0] = BreakpointSlot{ip, *saved};
  s.inUse = 1;
  // X16: a branch to itself holds the process without a log entry.
  const uint32_t hold = s.Mode() == InstructionMode::kX16 ? kX16EntryCode : BreakpointCode(s.Mode());
  const auto bytes = LittleEndianBytes(hold);
  // A write or start whose reply was lost may still have happened: the slot
  // stays, and a close puts the code back either way.
  if (const LinkStatus held =
          channel_.WriteBlock(s.route, s.CodeSelector(), ip, CodeWriteSize(s.Mode()), bytes.data());
      !held) {
    return "The process may not be held: the entry hold at " + Offset(ip) + " could not be written (" +
           held.error().Describe() + ")";
  }
  if (const LinkStatus started = channel_.RunProcess(s.key); !started)
    return "The process may not have started (" + started.error().Describe() + ")";
  return {};
}

void Debugger::RefreshPso(int index) {
  if (sessions_.Valid(index)) ReadContext(sessions_.At(index));
}

void Debugger::ReadContext(DebugSession& s) {
  if (!s.psoSelector) return;
  const uint32_t pso = *s.psoSelector;
  std::array<uint8_t, kContextStackFieldsSize> fieldBytes{};
  if (!channel_.ReadObject(s.route, pso, kContextStackFieldsOffset, kContextStackFieldsSize,
                           fieldBytes.data())) {
    return;
  }
  const uint64_t base = TopFrameOffset(*ReadContextStackFields(fieldBytes)) + kImageFirstFrameOffset;
  if (base + kX32ImageSize > 0xFFFFFFFFu) return;
  std::array<uint8_t, 4> csr{};
  if (!channel_.ReadObject(s.route, pso, static_cast<uint32_t>(base), 4, csr.data())) return;
  s.instructionSet = csr[3] & 0xF8;
  const std::span<uint8_t> image = s.Image();
  std::array<uint8_t, kImagePiece> piece{};
  bool whole = true;
  for (uint32_t at = 0; at < image.size(); at += kImagePiece) {
    const auto count = static_cast<uint16_t>(std::min<size_t>(kImagePiece, image.size() - at));
    if (!channel_.ReadObject(s.route, pso, static_cast<uint32_t>(base + at), count, piece.data())) {
      whole = false;
      continue;
    }
    std::copy_n(piece.begin(), count, image.begin() + at);
  }
  // A first read that missed a piece would show registers the process does
  // not hold; a later one keeps the earlier read's bytes of that piece.
  if (whole) s.imageRead = true;
}

std::optional<std::vector<uint8_t>> Debugger::ReadListingBytes(const DebugSession& s, uint32_t start,
                                                               int64_t count) {
  if (count <= 0) return std::nullopt;
  // An instruction that begins in the window may end past it: its bytes
  // there are read too, as far as the code goes.
  const int64_t beyond = int64_t{s.codeLength} - (int64_t{start} + count);
  const int64_t extra = std::clamp<int64_t>(beyond, 0, kMaxInstructionBytes);
  std::vector<uint8_t> bytes(static_cast<size_t>(count + extra));
  if (!ReadCode(s, start, static_cast<uint16_t>(bytes.size()), bytes.data())) return std::nullopt;
  return bytes;
}

// The part of a window of `window` bytes from `start` that lies within the code.
static int64_t WindowCount(uint32_t start, uint32_t window, uint32_t codeLength) {
  if (uint64_t{start} + window <= codeLength) return window;
  return int64_t{codeLength} - int64_t{start};
}

std::string Debugger::RefreshCode(int index) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  s.rows.clear();
  if (!s.imageRead) return {};
  s.codeLength = CodeLength(channel_, s.route, s.CodeSelector());
  const uint32_t start = s.InstructionPointer() & ~uint32_t{0x1F};
  const int64_t count = WindowCount(start, kListingWindow, s.codeLength);
  const auto bytes = ReadListingBytes(s, start, count);
  if (!bytes) return {};
  Listing listing =
      ListCode(*bytes, start, static_cast<size_t>(count), s, kCodeWordSize, RowStyle::kRefresh, decode_);
  s.rows = std::move(listing.rows);
  return listing.error;
}

Debugger::ListingChange Debugger::ExtendUp(int index) {
  ListingChange change;
  if (!sessions_.Valid(index)) return change;
  DebugSession& s = sessions_.At(index);
  if (s.rows.empty() || s.rows.front().offset == 0) return change;
  const uint32_t first = s.rows.front().offset;
  const uint32_t base = first >= kListingExtension ? first - kListingExtension : 0;
  const auto bytes = ReadListingBytes(s, base, first - base);
  if (!bytes) return change;
  Listing listing =
      ListCode(*bytes, base, first - base, s, CodeWriteSize(s.Mode()), RowStyle::kExtend, decode_);
  change.addedAtTop = listing.rows.size();
  change.error = std::move(listing.error);
  s.rows.insert(s.rows.begin(), listing.rows.begin(), listing.rows.end());
  if (s.rows.size() > kMaxListingRows) s.rows.resize(kMaxListingRows);
  return change;
}

Debugger::ListingChange Debugger::ExtendDown(int index) {
  ListingChange change;
  if (!sessions_.Valid(index)) return change;
  DebugSession& s = sessions_.At(index);
  if (s.rows.empty()) return change;
  const uint32_t next = s.rows.back().offset + s.rows.back().size;
  const int64_t count = WindowCount(next, kListingExtension, s.codeLength);
  const auto bytes = ReadListingBytes(s, next, count);
  if (!bytes) return change;
  Listing listing = ListCode(*bytes, next, static_cast<size_t>(count), s, CodeWriteSize(s.Mode()),
                             RowStyle::kExtend, decode_);
  change.error = std::move(listing.error);
  s.rows.insert(s.rows.end(), listing.rows.begin(), listing.rows.end());
  if (s.rows.size() > kMaxListingRows) {
    change.droppedAtTop = s.rows.size() - kMaxListingRows;
    s.rows.erase(s.rows.begin(), s.rows.begin() + static_cast<std::ptrdiff_t>(change.droppedAtTop));
  }
  return change;
}

namespace {

// The last row at or before `offset`: the one that holds it.
int RowHolding(const std::vector<CodeRow>& rows, uint64_t offset) {
  for (size_t row = rows.size(); row-- > 0;) {
    if (rows[row].offset <= offset) return static_cast<int>(row);
  }
  return -1;
}

}  // namespace

Debugger::Jump Debugger::GoTo(int index, std::string_view answer) {
  if (!sessions_.Valid(index)) return {};
  const auto offset = ParseTypedHex(answer);
  if (!offset)
    return {Jump::Kind::kNotHex, -1, "\"" + std::string(answer) + "\" is not a hexadecimal offset.", {}};
  return GoTo(index, *offset);
}

Debugger::Jump Debugger::GoTo(int index, uint64_t offset) {
  Jump jump;
  if (!sessions_.Valid(index)) return jump;
  DebugSession& s = sessions_.At(index);
  if (offset >= s.codeLength) {
    jump.kind = Jump::Kind::kOutsideCode;
    jump.message = "Offset " + Hex(offset, 8) + " lies past the end of the code, which is " +
                   Dec(s.codeLength) + " bytes long.";
    return jump;
  }
  const uint32_t start = static_cast<uint32_t>(offset) & ~uint32_t{0x1F};
  const int64_t count = WindowCount(start, kListingWindow, s.codeLength);
  const auto bytes = ReadListingBytes(s, start, count);
  if (!bytes) {
    jump.kind = Jump::Kind::kNotRead;
    jump.message = "The code at " + Offset(start) + " could not be read.";
    return jump;
  }
  // A new listing, not an extension of the one shown: its rows are made as
  // a refresh makes them, without the comment.
  Listing listing = ListCode(*bytes, start, static_cast<size_t>(count), s, CodeWriteSize(s.Mode()),
                             RowStyle::kRefresh, decode_);
  s.rows = std::move(listing.rows);
  jump.kind = Jump::Kind::kMoved;
  jump.row = RowHolding(s.rows, offset);
  jump.error = std::move(listing.error);
  return jump;
}

Debugger::Jump Debugger::ShowOffset(int index, uint32_t offset) {
  if (!sessions_.Valid(index)) return {};
  const auto& rows = sessions_.At(index).rows;
  for (size_t row = 0; row < rows.size(); ++row) {
    if (rows[row].offset == offset) return {Jump::Kind::kMoved, static_cast<int>(row), {}, {}};
  }
  return GoTo(index, uint64_t{offset});
}

std::vector<BreakpointRecord> Debugger::BreakpointList(int index) const {
  if (!sessions_.Valid(index)) return {};
  return ListBreakpoints(sessions_.At(index), decode_, nowMs_());
}

std::string Debugger::ToggleBreakpoint(int index, uint32_t offset) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  // A breakpoint switched off goes from the list; its code is back already.
  for (int n = 0; n < kBreakpointSlots; ++n) {
    if (s.Disabled(n) && s.breakpoints[static_cast<size_t>(n)].offset == offset) {
      s.SetDisabled(n, false);
      return {};
    }
  }
  if (const int slot = s.InUseSlotAt(offset); slot >= 0) {
    // The breakpoint that holds the process: taking it away lets it go.
    const bool holding = !s.running && s.imageRead && slot == s.SlotAtInstructionPointer();
    const uint32_t hits = s.hits;
    std::string note = Restore(s, slot, false);
    if (note.empty() && holding) LetGo(s, hits);
    return note;
  }
  // Without the code it would replace, a breakpoint could never be taken
  // back: nothing is planted.
  const auto saved = ReadCodeWord(s, offset);
  if (!saved) return "No breakpoint at " + Offset(offset) + ": its code could not be read";
  // The free slot is taken after the read: a hit reported in its reply may
  // have taken one.
  const int slot = s.FreeSlot();
  if (slot < 0) return {};
  s.breakpoints[static_cast<size_t>(slot)] = BreakpointSlot{offset, *saved};
  s.SetInUse(slot, true);
  s.fromSettings &= static_cast<uint16_t>(~(1u << slot));
  // A write whose reply was lost may still have planted the code: the slot
  // stays, and putting the saved code back is harmless either way.
  if (const LinkStatus planted = WriteCode(s, offset, BreakpointCode(s.Mode()), false); !planted)
    return "The breakpoint at " + Offset(offset) + " may not be planted (" + planted.error().Describe() + ")";
  return {};
}

std::string Debugger::Run(int index) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  if (s.running) return RunningNote("Run");
  const int slot = s.SlotAtInstructionPointer();
  if (slot < 0) return {};
  const uint32_t hits = s.hits;
  std::string note = Restore(s, slot, false);
  if (note.empty()) LetGo(s, hits);
  return note;
}

// Moves the breakpoint that holds the process from IP to move.target: the
// new breakpoint goes in first, then the held instruction is put back, so
// the process can only go on once it will be caught again. The held slot
// moves only when its code is back; a breakpoint planted on the way is kept
// in a slot of its own until then.
std::string Debugger::MoveHeldSlot(DebugSession& s, int slot, const Move& move) {
  BreakpointSlot& held = s.breakpoints[static_cast<size_t>(slot)];
  const uint32_t ip = held.offset;
  const uint32_t hits = s.hits;
  if (s.InUseSlotAt(move.target) >= 0) {
    // A breakpoint already waits there; a second slot would save its
    // breakpoint code as the code to put back.
    if (std::string note = Restore(s, slot, false); !note.empty()) return note;
  } else {
    const auto saved = ReadCodeWord(s, move.target);
    if (!saved)
      return "The process stays at " + Offset(ip) + ": the code at " + Offset(move.target) +
             " could not be read";
    auto keepPlanted = [&] {
      const int kept = Track(s, move.target, *saved);
      if (kept >= 0 && move.temporary) s.SetTemporary(kept, true);
    };
    if (move.plant) {
      if (const LinkStatus planted = WriteCode(s, move.target, BreakpointCode(s.Mode()), move.plantByObject);
          !planted) {
        keepPlanted();
        return "The process stays at " + Offset(ip) + ": the breakpoint at " + Offset(move.target) +
               " could not be written (" + planted.error().Describe() + ")";
      }
    }
    if (const LinkStatus restored = WriteCode(s, ip, held.savedCode, false); !restored) {
      if (move.plant) keepPlanted();
      return NotPutBack(ip, restored);
    }
    held = BreakpointSlot{move.target, *saved};
    s.SetTemporary(slot, move.temporary);
  }
  s.moveTarget = move.target;
  // Its reply, or the poll it starts, may already report the stop.
  LetGo(s, hits);
  std::array<uint8_t, kCodeWordSize> dropped{};
  ReadCode(s, move.pollOffset.value_or(ip), kCodeWordSize, dropped.data());
  return {};
}

std::optional<uint32_t> Debugger::Successor(const DebugSession& s, const BreakpointSlot& held,
                                            const char* command, std::string& why) {
  const NextStep next = NextOffset(held.savedCode, held.offset, s.Frame());
  uint32_t target = next.offset;
  if (next.kind == NextStep::Kind::kReturn) {
    std::array<uint8_t, 4> bytes{};
    if (!channel_.ReadObject(s.route, next.stackSelector & 0xFFFFFF, next.stackOffset, 4, bytes.data())) {
      why = "The process stays at " + Offset(held.offset) + ": its return address could not be read";
      return std::nullopt;
    }
    target = LittleEndianWord(bytes);
  }
  // Going on would stop the process where it is.
  if (target == held.offset) {
    why = std::string(command) + ": the instruction at " + Offset(held.offset) + " branches to itself";
    return std::nullopt;
  }
  return target;
}

std::string Debugger::Step(int index) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  if (s.running) return RunningNote("Step");
  const int slot = s.SlotAtInstructionPointer();
  if (slot < 0) return {};
  const BreakpointSlot held = s.breakpoints[static_cast<size_t>(slot)];
  std::string why;
  const auto target = Successor(s, held, "Step", why);
  if (!target) return why;
  Move move;
  move.target = *target;
  move.plant = NextOffset(held.savedCode, held.offset, s.Frame()).kind != NextStep::Kind::kNoSuccessor;
  return MoveHeldSlot(s, slot, move);
}

std::string Debugger::Continue(int index) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  if (s.running) return RunningNote("Continue");
  const int slot = s.SlotAtInstructionPointer();
  if (slot < 0) return {};
  ClearStopNote();
  std::string note = PassHeld(s, slot);
  return note.empty() ? stopNote_ : note;
}

// The successor's breakpoint goes in first, then the held instruction is
// put back: the process can only go on once it will be caught again. The
// held breakpoint keeps its slot, disarmed, until the process has left it.
std::string Debugger::PassHeld(DebugSession& s, int slot) {
  const BreakpointSlot& held = s.breakpoints[static_cast<size_t>(slot)];
  const uint32_t ip = held.offset;
  if (NextOffset(held.savedCode, ip, s.Frame()).kind == NextStep::Kind::kNoSuccessor)
    return "Continue: the instruction at " + Offset(ip) +
           " has no successor: the process cannot go on past it";
  std::string why;
  const auto target = Successor(s, held, "Continue", why);
  if (!target) return why;
  const uint32_t hits = s.hits;
  // A breakpoint already waiting at the successor catches the process there.
  if (s.InUseSlotAt(*target) < 0) {
    const auto saved = ReadCodeWord(s, *target);
    if (!saved)
      return "The process stays at " + Offset(ip) + ": the code at " + Offset(*target) + " could not be read";
    const int pass = Track(s, *target, *saved);
    if (pass < 0) return "The process stays at " + Offset(ip) + ": every breakpoint slot is taken";
    s.SetPassOver(pass, true);
    // A write whose reply was lost may still have planted the code: the
    // slot stays, and a close puts its code back.
    if (const LinkStatus planted = WriteCode(s, *target, BreakpointCode(s.Mode()), false); !planted)
      return "The process stays at " + Offset(ip) + ": the breakpoint at " + Offset(*target) +
             " could not be written (" + planted.error().Describe() + ")";
  }
  if (const LinkStatus restored = WriteCode(s, ip, held.savedCode, false); !restored)
    return NotPutBack(ip, restored);
  s.SetDisarmed(slot, true);
  // Its reply, or the poll it starts, may already report the arrival.
  LetGo(s, hits);
  std::array<uint8_t, kCodeWordSize> dropped{};
  ReadCode(s, ip, kCodeWordSize, dropped.data());
  return {};
}

std::string Debugger::SetEnabled(int index, int slot, bool on) {
  if (!sessions_.Valid(index) || slot < 0 || slot >= kBreakpointSlots) return {};
  DebugSession& s = sessions_.At(index);
  BreakpointSlot& b = s.breakpoints[static_cast<size_t>(slot)];
  if (!on) {
    if (!s.InUse(slot) || s.PassOver(slot)) return {};
    // Switching off the breakpoint that holds the process lets it go.
    const bool holding = !s.running && s.imageRead && slot == s.SlotAtInstructionPointer();
    const uint32_t hits = s.hits;
    if (std::string note = Restore(s, slot, false); !note.empty()) return note;
    s.SetDisabled(slot, true);
    if (holding) LetGo(s, hits);
    return {};
  }
  if (!s.Disabled(slot)) return {};
  // Another breakpoint took the place meanwhile: this one goes.
  if (s.InUseSlotAt(b.offset) >= 0) {
    s.SetDisabled(slot, false);
    return {};
  }
  const auto saved = ReadCodeWord(s, b.offset);
  if (!saved) return "The breakpoint at " + Offset(b.offset) + " stays off: its code could not be read";
  b.savedCode = *saved;
  b.recentPassesMs.clear();
  s.SetInUse(slot, true);
  if (const LinkStatus planted = WriteCode(s, b.offset, BreakpointCode(s.Mode()), false); !planted)
    return "The breakpoint at " + Offset(b.offset) + " may not be planted (" + planted.error().Describe() +
           ")";
  return {};
}

void Debugger::SetHitRule(int index, int slot, HitRule rule) {
  if (!sessions_.Valid(index) || slot < 0 || slot >= kBreakpointSlots) return;
  BreakpointSlot& b = sessions_.At(index).breakpoints[static_cast<size_t>(slot)];
  b.rule = rule;
  b.hitCount = 0;
  b.recentPassesMs.clear();
}

int Debugger::PassesPerSecond(const BreakpointSlot& slot) const {
  return veltrane::PassesPerSecond(slot, nowMs_());
}

std::string Debugger::RunHeldTo(DebugSession& s, int slot, uint32_t target, bool temporary) {
  return MoveHeldSlot(
      s, slot, Move{.target = target, .plantByObject = true, .pollOffset = 0u, .temporary = temporary});
}

std::string Debugger::RunToCursor(int index, uint32_t target) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  if (s.running) return RunningNote("Run to cursor");
  const int slot = s.SlotAtInstructionPointer();
  if (slot < 0) return {};
  if (target == s.breakpoints[static_cast<size_t>(slot)].offset)
    return "Run to cursor: the process is already at " + Offset(target);
  return RunHeldTo(s, slot, target, false);
}

std::string Debugger::StepOver(int index) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  if (s.running) return RunningNote("Step over");
  const int slot = s.SlotAtInstructionPointer();
  if (slot < 0) return {};
  const BreakpointSlot held = s.breakpoints[static_cast<size_t>(slot)];
  const auto back = CallReturnOffset(held.savedCode, held.offset, s.Mode());
  if (!back) return Step(index);
  ClearStopNote();
  // The process may stop inside the callee during the move's own exchanges.
  std::string note = RunHeldTo(s, slot, *back, true);
  return note.empty() ? stopNote_ : note;
}

Debugger::CloseOutcome Debugger::Close(int index) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  channel_.StopProcess(s.key);
  std::string note;
  for (int n = 0; n < kBreakpointSlots; ++n) {
    if (!s.InUse(n)) continue;
    if (std::string failed = Restore(s, n, true); !failed.empty() && note.empty()) note = std::move(failed);
  }
  if (s.inUse != 0) {
    s.closeFailed = true;
    return {false, "The session stays open: " + std::to_string(std::popcount(s.inUse)) +
                       " breakpoint code(s) are still in the target. " + note};
  }
  sessions_.Remove(index);
  return {true, {}};
}

std::vector<int> Debugger::MatchBreakpoint(const BreakpointEntry& entry) {
  // Selectors name objects of one core: an entry belongs only to sessions
  // routed to the core whose log held it.
  const auto& cores = channel_.link().coreList();
  Route route;
  if (entry.coreIndex >= 2) {
    if (static_cast<size_t>(entry.coreIndex) >= cores.size()) return {};
    route = Route::ToCore(cores[static_cast<size_t>(entry.coreIndex)]);
  }
  std::vector<int> stops;
  for (int i = 0; i < sessions_.Count(); ++i) {
    DebugSession& s = sessions_.At(i);
    if (s.psoSelector != (entry.psoSelector & 0xFFFFFF) || !(s.route == route)) continue;
    if (Arrive(s, entry.codeOffset)) stops.push_back(i);
  }
  return stops;
}

void Debugger::KeepPassNote(std::string note) {
  if (stopNote_.empty()) stopNote_ = note;
  passNotes_.push_back(std::move(note));
}

void Debugger::ReArm(DebugSession& s, uint32_t stop) {
  for (int n = 0; n < kBreakpointSlots; ++n) {
    if (!s.Disarmed(n) || s.breakpoints[static_cast<size_t>(n)].offset == stop) continue;
    const uint32_t offset = s.breakpoints[static_cast<size_t>(n)].offset;
    // Disarmed, its own code is there: a close that writes it is harmless,
    // and the next arrival tries again.
    if (const LinkStatus armed = WriteCode(s, offset, BreakpointCode(s.Mode()), false); !armed) {
      KeepPassNote("The breakpoint at " + Offset(offset) +
                   " is not armed again: its code could not be written (" + armed.error().Describe() + ")");
      continue;
    }
    s.SetDisarmed(n, false);
  }
}

int Debugger::SlotOfArrival(DebugSession& s, uint32_t offset) {
  const auto known = std::find_if(s.breakpoints.begin(), s.breakpoints.end(),
                                  [&](const BreakpointSlot& slot) { return slot.offset == offset; });
  if (known != s.breakpoints.end()) return static_cast<int>(known - s.breakpoints.begin());
  // A breakpoint code of the process's own: going on from it later writes
  // the same code back.
  const int slot = s.FreeSlot();
  if (slot < 0) return -1;
  s.breakpoints[static_cast<size_t>(slot)] = BreakpointSlot{offset, BreakpointCode(s.Mode())};
  s.SetInUse(slot, true);
  return slot;
}

bool Debugger::WentOn(DebugSession& s, int slot) {
  BreakpointSlot& b = s.breakpoints[static_cast<size_t>(slot)];
  const uint32_t offset = b.offset;
  ++b.hitCount;
  const int64_t now = nowMs_();
  std::erase_if(b.recentPassesMs, [now](int64_t at) { return now - at >= 1000; });
  b.recentPassesMs.push_back(now);
  if (!s.InUse(slot) || s.moveTarget == offset) return false;
  bool stops = b.rule.Stops(b.hitCount);
  // The condition and the log text read the registers the process holds
  // there now, and so do the step rules.
  bool contextRead = false;
  auto readContext = [&] {
    if (contextRead) return true;
    ReadContext(s);
    contextRead = s.imageRead && s.InstructionPointer() == offset;
    if (!contextRead)
      KeepPassNote("The process stays at " + Offset(offset) + ": its context could not be read");
    return contextRead;
  };
  if (stops && (b.condition || b.log) && !readContext()) return false;
  if (stops && b.condition) {
    const auto value = b.condition->Evaluate(SessionValues(s, channel_));
    if (const auto* why = std::get_if<std::string>(&value)) {
      KeepPassNote("The condition of the breakpoint at " + Offset(offset) +
                   " could not be evaluated: " + *why);
      return false;
    }
    stops = std::get<uint64_t>(value) != 0;
  }
  if (stops && b.log) {
    b.lastLog = b.log->Format(SessionValues(s, channel_));
    if (logSink_) logSink_(LogLine{s.key, offset, b.lastLog});
    stops = false;
  }
  if (stops) return false;
  const uint32_t hits = s.hits;
  if (PassesPerSecond(b) > passLimit_) {
    // Switched off: its own code back, the process runs on as after Run.
    std::string note = Restore(s, slot, false);
    if (!note.empty()) {
      KeepPassNote(std::move(note));
      return false;
    }
    s.SetDisabled(slot, true);
    LetGo(s, hits);
    KeepPassNote("The breakpoint at " + Offset(offset) + " is switched off: the process passed it " +
                 std::to_string(PassesPerSecond(b)) + " times within a second, more than the limit of " +
                 std::to_string(passLimit_) + " per second");
    return true;
  }
  if (!readContext()) return false;
  std::string note = PassHeld(s, slot);
  if (note.empty()) return true;
  KeepPassNote(std::move(note));
  return false;
}

std::string Debugger::SetCondition(int index, int slot, std::string_view text) {
  if (!sessions_.Valid(index) || slot < 0 || slot >= kBreakpointSlots) return {};
  BreakpointSlot& b = sessions_.At(index).breakpoints[static_cast<size_t>(slot)];
  if (text.find_first_not_of(" \t") == std::string_view::npos) {
    b.condition.reset();
    return {};
  }
  auto parsed = Condition::Parse(text);
  if (const auto* error = std::get_if<Condition::Error>(&parsed)) return DescribeError(text, *error);
  b.condition = std::get<Condition>(std::move(parsed));
  return {};
}

std::string Debugger::SetLogText(int index, int slot, std::string_view text) {
  if (!sessions_.Valid(index) || slot < 0 || slot >= kBreakpointSlots) return {};
  BreakpointSlot& b = sessions_.At(index).breakpoints[static_cast<size_t>(slot)];
  if (text.empty()) {
    b.log.reset();
    b.logSource.clear();
    return {};
  }
  auto parsed = LogText::Parse(text);
  if (const auto* error = std::get_if<Condition::Error>(&parsed)) return DescribeError(text, *error);
  b.log = std::get<LogText>(std::move(parsed));
  b.logSource = std::string(text);
  return {};
}

bool Debugger::Arrive(DebugSession& s, uint32_t offset) {
  s.running = false;
  ReArm(s, offset);
  if (const int pass = s.InUseSlotAt(offset); pass >= 0 && s.PassOver(pass)) {
    const uint32_t hits = s.hits;
    std::string note = Restore(s, pass, false);
    if (note.empty()) {
      LetGo(s, hits);
      return false;
    }
    // Its code stays: the process is held there, as at any breakpoint.
    s.SetPassOver(pass, false);
    KeepPassNote("The process stays at " + Offset(offset) + ": " + note);
  }
  DropTemporaries(s, offset);
  const int slot = SlotOfArrival(s, offset);
  if (slot >= 0 && WentOn(s, slot)) return false;
  s.hitPending = true;
  ++s.hits;
  s.running = false;
  s.moveTarget.reset();
  if (slot >= 0) s.lastHitSlot = slot;
  return true;
}

int Debugger::HitRow(int index) const {
  if (!sessions_.Valid(index)) return -1;
  const DebugSession& s = sessions_.At(index);
  if (s.lastHitSlot < 0) return -1;
  const uint32_t offset = s.breakpoints[static_cast<size_t>(s.lastHitSlot)].offset;
  for (size_t row = s.rows.size(); row-- > 0;) {
    if (s.rows[row].offset == offset) return static_cast<int>(row);
  }
  return -1;
}

uint32_t DebugKey(const Route& route, uint32_t processSelector) {
  // The core number rides in bits 24-31: the route's core id.
  const uint32_t core =
      route.attached() ? 0 : static_cast<uint32_t>(ParseHex(route.prefix().substr(1))) & 0xFF;
  return core << 24 | (processSelector & 0xFFFFFF);
}

std::optional<uint32_t> PrepareDebugProcess(Channel& channel, const Route& route, uint32_t processSelector,
                                            uint32_t psoSelector, bool suspended, uint32_t parameter) {
  const uint32_t key = DebugKey(route, processSelector);
  if (psoSelector == 0) {
    const auto sent =
        channel.CreateProcess(route, processSelector & 0xFFFFFF,
                              parameter != 0 ? std::optional<uint32_t>(parameter) : std::nullopt);
    if (!sent) return std::nullopt;
    return key;
  }
  if (suspended) return key;
  return std::nullopt;
}

}  // namespace veltrane

namespace veltrane {

namespace {

// The image header's offset of the code's start offset, after the start word.
constexpr uint32_t kImageStartOffsetField = kImageStartWordOffset + 4;

}  // namespace

std::optional<uint32_t> Debugger::ImageChecksum(int index) {
  if (!sessions_.Valid(index)) return std::nullopt;
  const DebugSession& s = sessions_.At(index);
  const uint32_t image = s.key & 0xFFFFFF;
  std::array<uint8_t, 4> start{};
  if (!channel_.ReadObject(s.route, image, kImageStartOffsetField, 4, start.data())) return std::nullopt;
  const uint32_t from = LittleEndianWord(start);
  const uint32_t length = CodeLength(channel_, s.route, image);
  if (from >= length) return std::nullopt;
  std::vector<uint8_t> code(std::min<uint32_t>(length - from, kKeptChecksumBytes));
  if (!channel_.ReadObject(s.route, image, from, static_cast<uint16_t>(code.size()), code.data()))
    return std::nullopt;
  // A breakpoint code of this session would make the same program look rebuilt.
  for (int n = 0; n < kBreakpointSlots; ++n) {
    if (!s.InUse(n)) continue;
    const BreakpointSlot& b = s.breakpoints[static_cast<size_t>(n)];
    const auto saved = LittleEndianBytes(b.savedCode);
    for (uint32_t i = 0; i < CodeWriteSize(s.Mode()); ++i) {
      const uint64_t at = uint64_t{b.offset} + i;
      if (at >= from && at - from < code.size()) code[at - from] = saved[i];
    }
  }
  return CodeChecksum(code);
}

std::vector<KeptBreakpoint> Debugger::KeptBreakpoints(int index) const {
  std::vector<KeptBreakpoint> kept;
  if (!sessions_.Valid(index)) return kept;
  for (const BreakpointRecord& r : BreakpointList(index)) {
    if (r.temporary) continue;
    kept.push_back({r.offset, r.condition, r.rule, r.log, r.enabled});
  }
  return kept;
}

std::string Debugger::PlantKept(int index, const KeptImage& kept, std::optional<uint32_t> checksum) {
  if (!sessions_.Valid(index)) return {};
  DebugSession& s = sessions_.At(index);
  const bool same = checksum && *checksum == kept.checksum;
  std::string notes;
  const auto note = [&notes](const std::string& line) {
    if (line.empty()) return;
    if (!notes.empty()) notes += "\n";
    notes += line;
  };
  for (const KeptBreakpoint& k : kept.breakpoints) {
    const bool listed =
        s.InUseSlotAt(k.offset) >= 0 || std::ranges::any_of(s.breakpoints, [&](const auto& b) {
          const int n = static_cast<int>(&b - s.breakpoints.data());
          return s.Disabled(n) && b.offset == k.offset;
        });
    if (listed) continue;
    int slot = -1;
    if (same && k.enabled) {
      note(ToggleBreakpoint(index, k.offset));
      slot = s.InUseSlotAt(k.offset);
    } else {
      slot = s.FreeSlot();
      if (slot >= 0) {
        // Listed, not planted: switching it on reads the code it replaces.
        s.breakpoints[static_cast<size_t>(slot)] = BreakpointSlot{k.offset, 0};
        s.SetDisabled(slot, true);
      }
    }
    if (slot < 0) continue;
    note(SetCondition(index, slot, k.condition));
    note(SetLogText(index, slot, k.log));
    SetHitRule(index, slot, k.rule);
    s.fromSettings |= static_cast<uint16_t>(1u << slot);
  }
  if (!same && !kept.breakpoints.empty()) {
    note(checksum ? "The program was rebuilt since its breakpoints were kept: they are listed, switched off, "
                    "and none is planted"
                  : "The code of the program could not be read: its kept breakpoints are listed, switched "
                    "off, and none is planted");
  }
  return notes;
}

}  // namespace veltrane
