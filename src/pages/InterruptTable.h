#pragma once

#include <cstdint>
#include <string_view>

#include "link/Channel.h"
#include "common/PageRows.h"

namespace veltrane {

inline constexpr size_t kInterruptEntrySize = 8;
// Entries read per RO command (256 bytes).
inline constexpr uint32_t kInterruptBatch = 32;

// Entry n of the interrupt table serves interrupt number n.
struct InterruptEntry {
  uint32_t processSelector = 0;  // 24 bits
  uint32_t procedureIndex = 0;   // 24 bits
};

InterruptEntry DecodeInterruptEntry(const uint8_t* bytes);
// "Interrupt", "Process selector", "Procedure index".
TextRow InterruptRow(uint32_t number, const InterruptEntry& entry);

// Reads the table's selector and entry count by physical address, then the
// entries from the table object in batches of 32. Rows start at row 1; the
// row count is the entry count + 1 (the count is 16 bits, so it bounds
// itself). A failed batch read ends the page: its entries are not shown, the
// earlier rows stay, the later rows keep what they showed (`complete` false).
GridPage ReadInterruptTable(Channel& channel, const Route& route);

}  // namespace veltrane
