/*
 * Builds the rows of a breakpoint list from a session's slots and the decoder it is given. One
 * pass over the slots skips those that are unused or that the session passes over, and copies the
 * others with the text decoded from their saved code. The rows are sorted by offset last.
 */
#include "debug/BreakpointList.h"

#include <algorithm>

namespace veltrane {

namespace {

// An empty decoder or a decoding error gives empty text, and the breakpoint is still listed.
std::string ReplacedInstruction(const DebugSession& session, uint32_t savedCode,
                                const InstructionDecoder& decode) {
  if (!decode) return {};
  const auto bytes = LittleEndianBytes(savedCode);
  const DecodedInstruction decoded = decode(bytes, session.DecoderIndex());
  if (!decoded.error.empty()) return {};
  return decoded.text.substr(0, decoded.text.find(';'));
}

}  // namespace

std::vector<BreakpointRecord> ListBreakpoints(const DebugSession& session, const InstructionDecoder& decode,
                                              int64_t nowMs) {
  std::vector<BreakpointRecord> records;
  // -1 equals no slot number, so no row is marked as hit while the process runs.
  const int held = session.imageRead && !session.running ? session.SlotAtInstructionPointer() : -1;
  for (int n = 0; n < kBreakpointSlots; ++n) {
    const bool enabled = session.InUse(n);
    if (!(enabled || session.Disabled(n)) || session.PassOver(n)) continue;
    const BreakpointSlot& slot = session.breakpoints[static_cast<size_t>(n)];
    const int passes = PassesPerSecond(slot, nowMs);
    records.push_back({n, slot.offset, ReplacedInstruction(session, slot.savedCode, decode), n == held,
                       session.Temporary(n), enabled, slot.hitCount, passes, slot.rule,
                       slot.condition ? slot.condition->text() : std::string(), slot.logSource, slot.lastLog,
                       session.FromSettings(n)});
  }
  // Stable, so that slots at the same offset stay in slot order.
  std::stable_sort(records.begin(), records.end(),
                   [](const BreakpointRecord& a, const BreakpointRecord& b) { return a.offset < b.offset; });
  return records;
}

}  // namespace veltrane
