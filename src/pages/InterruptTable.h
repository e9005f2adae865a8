#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/PageRows.h"
#include "link/Channel.h"

namespace veltrane {

inline constexpr size_t kInterruptEntrySize = 8;
// Entries read per RO command (256 bytes).
inline constexpr uint32_t kInterruptBatch = 32;

// Entry n of the interrupt table serves interrupt number n.
struct InterruptEntry {
  uint32_t processSelector = 0;  // 24 bits
  uint32_t procedureIndex = 0;   // 24 bits
};

// The page's header row.
inline const std::vector<std::string> kInterruptHeadings = {"Interrupt", "Process selector", "Procedure index"};

using InterruptRecord = NumberedEntry<InterruptEntry>;  // number: the interrupt

InterruptEntry DecodeInterruptEntry(std::span<const uint8_t, kInterruptEntrySize> bytes);
// "Interrupt", "Process selector", "Procedure index".
TextRow InterruptRow(uint32_t number, const InterruptEntry& entry);
inline TextRow InterruptRow(const InterruptRecord& record) {
  return InterruptRow(record.number, record.entry);
}

// Reads the table's selector and entry count by physical address, then the
// entries from the table object in batches of 32. Records start at row 1; the
// row count is the entry count + 1 (the count is 16 bits, so it bounds
// itself). A failed batch read ends the page: its entries and the later ones
// are not shown (`complete` false, `why` says why).
RecordPage<InterruptRecord> ReadInterruptTable(Channel& channel, const Route& route);

}  // namespace veltrane
