/*
 * Reads the interrupt table and formats its entries as grid rows. The system registers, read by
 * physical address, give a selector and an entry count; the entries then come from the object with
 * that selector, so the register read has to succeed first.
 */
#include "pages/InterruptTable.h"

#include <algorithm>
#include <array>

#include "common/TargetBytes.h"
#include "link/HexText.h"
#include "pages/PhysicalRead.h"

namespace veltrane {

// Each field is the low three bytes of a four-byte word; bytes 3 and 7 are ignored.
InterruptEntry DecodeInterruptEntry(std::span<const uint8_t, kInterruptEntrySize> bytes) {
  return {static_cast<uint32_t>(FieldLe(bytes, 0, 3)), static_cast<uint32_t>(FieldLe(bytes, 4, 3))};
}

TextRow InterruptRow(uint32_t number, const InterruptEntry& entry) {
  return {Dec(number), Hex(entry.processSelector, 6), Dec(entry.procedureIndex)};
}

RecordPage<InterruptRecord> ReadInterruptTable(Channel& channel, const Route& route) {
  RecordPage<InterruptRecord> page;
  page.firstRow = 1;
  // Offsets 0x30-0x37 of the system register block: selector in 0-2, count in 4-5.
  std::array<uint8_t, 8> registers{};
  if (LinkStatus read =
          ReadPhysicalDump(channel, route, kInterruptTableRegisters, registers.size(), registers.data());
      !read) {
    page.why = read.error().Describe();
    return page;
  }
  const auto selector = static_cast<uint32_t>(FieldLe(registers, 0, 3));
  const auto entries = static_cast<uint32_t>(FieldLe(registers, 4, 2));
  page.read = true;
  // One row more than the entries, for the headings. It stays at this size if a later batch fails.
  page.rowCount = entries + 1;
  page.records.reserve(entries);

  std::array<uint8_t, kInterruptBatch * kInterruptEntrySize> batch{};
  // The inner loop advances number: 70 entries are read as 32, 32 and 6, at offsets 0, 256 and
  // 512.
  for (uint32_t number = 0; number < entries;) {
    const uint32_t count = std::min(entries - number, kInterruptBatch);
    const auto offset = static_cast<uint32_t>(number * kInterruptEntrySize);
    const auto bytes = static_cast<uint16_t>(count * kInterruptEntrySize);
    if (LinkStatus read = channel.ReadObject(route, selector, offset, bytes, batch.data()); !read) {
      page.why = read.error().Describe();
      return page;
    }
    for (uint32_t i = 0; i < count; ++i, ++number) {
      const auto entry = std::span(batch).subspan(i * kInterruptEntrySize).first<kInterruptEntrySize>();
      page.records.push_back({number, DecodeInterruptEntry(entry)});
    }
  }
  // Reached without any object read when the count is 0, so an empty table counts as complete.
  page.complete = true;
  return page;
}

}  // namespace veltrane
