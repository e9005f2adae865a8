/*
 * Keeps the state of each debugged process: its saved context image, read through spans sized by
 * the current mode, and its breakpoint slots, whose states are bits in parallel 16-bit masks.
 * Nothing here touches the target, so callers write the code bytes and then record the outcome.
 * The table packs live sessions at the front, so an index holds only until a removal.
 */
#include "debug/DebugSession.h"

#include <algorithm>

namespace veltrane {

namespace {
constexpr int kCodeSelectorRegister = 13;
}  // namespace

std::array<uint8_t, 4> LittleEndianBytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

uint32_t LittleEndianWord(std::span<const uint8_t> bytes) {
  uint32_t value = 0;
  // Runs from the highest byte down, so 10 20 00 00 gives 0x2010; missing high bytes count as zero
  // and an empty span gives 0.
  for (size_t i = std::min<size_t>(bytes.size(), 4); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

int PassesPerSecond(const BreakpointSlot& slot, int64_t nowMs) {
  // An arrival exactly 1000 ms old no longer counts.
  return static_cast<int>(std::count_if(slot.recentPassesMs.begin(), slot.recentPassesMs.end(),
                                        [nowMs](int64_t at) { return nowMs - at < 1000; }));
}

std::span<const uint8_t> DebugSession::Image() const {
  if (Mode() == InstructionMode::kX16) return x16Image;
  return x32Image;
}

std::span<uint8_t> DebugSession::Image() {
  if (Mode() == InstructionMode::kX16) return x16Image;
  return x32Image;
}

uint32_t DebugSession::InstructionPointer() const { return static_cast<uint32_t>(Frame().Ip().value_or(0)); }

uint32_t DebugSession::CodeSelector() const {
  return static_cast<uint32_t>(Frame().Field(FrameField::kAdr, kCodeSelectorRegister).value_or(0)) & 0xFFFFFF;
}

namespace {
uint16_t WithBit(uint16_t mask, int slot, bool on) {
  const auto bit = static_cast<uint16_t>(1u << slot);
  return on ? static_cast<uint16_t>(mask | bit) : static_cast<uint16_t>(mask & ~bit);
}
}  // namespace

void DebugSession::SetInUse(int slot, bool on) {
  inUse = WithBit(inUse, slot, on);
  // Freeing a slot drops the marks that need a planted code. Disabled must therefore be set after
  // this call, since taking a slot into use clears it.
  if (!on) {
    SetTemporary(slot, false);
    SetPassOver(slot, false);
    SetDisarmed(slot, false);
  } else {
    SetDisabled(slot, false);
  }
}

void DebugSession::SetTemporary(int slot, bool on) { temporary = WithBit(temporary, slot, on); }
void DebugSession::SetPassOver(int slot, bool on) { passOver = WithBit(passOver, slot, on); }
void DebugSession::SetDisarmed(int slot, bool on) { disarmed = WithBit(disarmed, slot, on); }
void DebugSession::SetDisabled(int slot, bool on) { disabled = WithBit(disabled, slot, on); }

int DebugSession::InUseSlotAt(uint32_t offset) const {
  for (int n = 0; n < kBreakpointSlots; ++n) {
    // Freed and disabled slots keep their old offset, so the offset alone proves nothing.
    if (InUse(n) && breakpoints[static_cast<size_t>(n)].offset == offset) return n;
  }
  return -1;
}

int DebugSession::FreeSlot() const {
  for (int n = 0; n < kBreakpointSlots; ++n) {
    if (!InUse(n) && !Disabled(n)) return n;
  }
  return -1;
}

int SessionTable::Find(uint32_t key) const {
  for (int i = 0; i < count_; ++i) {
    if (sessions_[static_cast<size_t>(i)].key == key) return i;
  }
  return -1;
}

std::optional<int> SessionTable::Add(uint32_t key) {
  if (Full()) return std::nullopt;
  DebugSession& session = sessions_[static_cast<size_t>(count_)];
  // Clears what a removed session left in this place.
  session = DebugSession{};
  session.key = key;
  session.route = Route::OfCoreSelector(key);
  return count_++;
}

void SessionTable::Remove(int index) {
  if (!Valid(index)) return;
  // With three sessions, removing index 0 moves 1 and 2 to 0 and 1; references to them then name
  // other sessions.
  std::move(sessions_.begin() + index + 1, sessions_.begin() + count_, sessions_.begin() + index);
  --count_;
}

}  // namespace veltrane
