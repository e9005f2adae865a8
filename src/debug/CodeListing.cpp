/*
 * Turns code bytes into listing rows and measures how long a chained code object is. CodeLength
 * follows segment descriptors over the channel, while ListCode works on bytes that the caller has
 * already read. ListCode first undoes the planted breakpoints in a copy of the bytes, then decodes
 * one instruction after another, each starting where the one before it ended. The decoder is
 * passed in as a function; DescriptionDecoder makes one from an instruction set cache.
 */
#include "debug/CodeListing.h"

#include <algorithm>
#include <array>
#include <set>

#include "debug/Disassembler.h"
#include "link/HexText.h"

namespace veltrane {

namespace {

constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kLinksOffset = 8;  // lower link, upper link, lower limit, upper limit
constexpr uint16_t kLinksSize = 16;

struct SegmentLinks {
  uint32_t lowerLink = 0;
  uint32_t upperLink = 0;
  uint32_t lowerLimit = 0;
  uint32_t upperLimit = 0;
};

std::optional<SegmentLinks> ReadLinks(Channel& channel, const Route& route, uint32_t selector) {
  std::array<uint8_t, kLinksSize> bytes{};
  // Computed in 64 bits, so that a large selector is refused below instead of wrapping to another
  // descriptor. Selector 3 gives 3 * 32 + 8 = 104.
  const uint64_t at = uint64_t{selector} * kDescriptorSize + kLinksOffset;
  if (at > 0xFFFFFFFFu) return std::nullopt;
  if (!channel.ReadObject(route, kCodeWalkDescriptorTable, static_cast<uint32_t>(at), kLinksSize,
                          bytes.data())) {
    return std::nullopt;
  }
  const std::span<const uint8_t> b(bytes);
  return SegmentLinks{LittleEndianWord(b.subspan(0)), LittleEndianWord(b.subspan(4)),
                      LittleEndianWord(b.subspan(8)), LittleEndianWord(b.subspan(12))};
}

}  // namespace

// Selectors are cut to 24 bits before use, and `passed` stops a chain that loops. With a first
// segment whose upper limit is 16 and a second from 16 to 24, the result is (16 + 8) * 32 = 768
// bytes.
uint32_t CodeLength(Channel& channel, const Route& route, uint32_t codeSelector) {
  std::set<uint32_t> passed;
  uint32_t selector = codeSelector & 0xFFFFFF;
  auto links = ReadLinks(channel, route, selector);
  passed.insert(selector);
  // Down to the chain's first segment.
  while (links && links->lowerLink != 0) {
    selector = links->lowerLink & 0xFFFFFF;
    if (!passed.insert(selector).second) break;
    links = ReadLinks(channel, route, selector);
  }
  // A failed read on the way down leaves no first segment to count from, hence 0; a failure on the
  // way up keeps the sum so far.
  if (!links) return 0;
  uint64_t units = links->upperLimit;
  // Then up through the segments after it.
  passed.clear();
  passed.insert(selector);
  while (links->upperLink != 0) {
    selector = links->upperLink & 0xFFFFFF;
    if (!passed.insert(selector).second) break;
    links = ReadLinks(channel, route, selector);
    if (!links) break;
    units += static_cast<uint32_t>(links->upperLimit - links->lowerLimit);
  }
  // The sum is kept in 64 bits so that it is capped here rather than wrapped.
  return static_cast<uint32_t>(std::min<uint64_t>(units * 32, 0xFFFFFFFFu));
}

// The decoder keeps a reference to the cache, which must outlive it. A failure comes back in
// `error` with empty text and size 0.
InstructionDecoder DescriptionDecoder(InstructionSetCache& cache) {
  return [&cache](std::span<const uint8_t> bytes, int instructionSet) -> DecodedInstruction {
    auto decoded = Disassemble(cache, bytes, instructionSet);
    if (!decoded) return {{}, 0, decoded.error().text};
    return {std::move(decoded.value().text), decoded->size, {}};
  };
}

std::string CodeBytesText(std::span<const uint8_t> bytes) {
  std::string text;
  // Counts down from the end, so bytes 12 34 give "3412"; an empty span gives an empty text.
  for (size_t i = bytes.size(); i-- > 0;) text += Hex(bytes[i], 2);
  return text;
}

namespace {

// The code each breakpoint in use within `buffer` replaced, put back in the
// order of the offsets, so that a later slot's saved bytes (which may hold
// an earlier breakpoint's code) come first and are overwritten.
void PutBackSavedCode(std::vector<uint8_t>& buffer, uint32_t start, const DebugSession& session,
                      int restoreBytes) {
  std::vector<const BreakpointSlot*> slots;
  for (int n = 0; n < kBreakpointSlots; ++n) {
    const BreakpointSlot& slot = session.breakpoints[static_cast<size_t>(n)];
    // The subtraction is unsigned: an offset below `start` wraps to a large number and fails the
    // same test as one past the end. With start 0x100, offset 0xF0 gives 0xFFFFFFF0.
    if (session.InUse(n) && slot.offset - start < buffer.size()) slots.push_back(&slot);
  }
  std::stable_sort(slots.begin(), slots.end(),
                   [](const BreakpointSlot* a, const BreakpointSlot* b) { return a->offset < b->offset; });
  for (const BreakpointSlot* slot : slots) {
    const auto saved = LittleEndianBytes(slot->savedCode);
    const size_t at = slot->offset - start;
    // restoreBytes must not exceed the bytes savedCode holds; the second test cuts a slot that
    // runs over the buffer's end.
    for (size_t i = 0; i < static_cast<size_t>(restoreBytes) && at + i < buffer.size(); ++i)
      buffer[at + i] = saved[i];
  }
}

}  // namespace

Listing ListCode(std::span<const uint8_t> bytes, uint32_t start, size_t count, const DebugSession& session,
                 int restoreBytes, RowStyle style, const InstructionDecoder& decode) {
  Listing listing;
  if (!decode) return listing;
  std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
  PutBackSavedCode(buffer, start, session, restoreBytes);
  // Limits only where an instruction may begin; the decoder below still sees the bytes up to the
  // buffer's end.
  const size_t end = std::min(count, buffer.size());
  size_t position = 0;
  while (position < end) {
    const uint32_t offset = start + static_cast<uint32_t>(position);
    const std::span<const uint8_t> rest = std::span<const uint8_t>(buffer).subspan(position);
    DecodedInstruction decoded = decode(rest, session.DecoderIndex());
    if (!decoded.error.empty()) {
      // The rows decoded before the failure stay in the listing.
      listing.error = std::move(decoded.error);
      break;
    }
    // A size of 0 would never advance.
    if (decoded.text.empty() || decoded.size == 0) break;
    // A description may claim more bytes than are left, and rest.first(size) must stay within
    // them.
    const size_t size = std::min<size_t>(decoded.size, rest.size());
    const size_t semicolon = decoded.text.find(';');
    std::string instruction = decoded.text.substr(0, semicolon);
    // "A;B" becomes "A|B" here and "A" in the other style; a text without ";" still gets its "|".
    if (style == RowStyle::kExtend) {
      instruction += '|';
      if (semicolon != std::string::npos) instruction += decoded.text.substr(semicolon + 1);
    }
    listing.rows.push_back(CodeRow{offset, static_cast<uint32_t>(size), CodeBytesText(rest.first(size)),
                                   std::move(instruction)});
    position += decoded.size;
  }
  return listing;
}

}  // namespace veltrane
