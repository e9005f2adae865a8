#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/PageRows.h"
#include "link/Channel.h"

namespace veltrane {

inline constexpr size_t kDescriptorEntrySize = 32;
inline constexpr size_t kDescriptorColumns = 14;
// Entries read per RR command (256 bytes).
inline constexpr uint32_t kDescriptorBatch = 8;
// The page lists at most this many entries: the 24-bit limit could claim 16
// million rows (512 MB of entries, hours on the wire), which no grid shows
// usefully, and a lying reply must not size the page by it. A longer table
// is listed as its first this many entries, and the page says so.
inline constexpr uint32_t kMaxDescriptorRows = 65536;

// The page's header row.
inline const std::vector<std::string> kDescriptorHeadings = {
    "Selector",    "Type",        "DPL",        "Attributes", "Task ID",      "Owner",    "Base",
    "Lower limit", "Upper limit", "Lower link", "Upper link", "Pointer mask", "Watchdog", "Data width"};

enum class DescriptorKind { NullDescriptor, FreeEntry, FreeSegment, Object, Stream };

// A descriptor table entry, 32 bytes. The object and stream fields share
// offsets 0x08-0x0F; both readings are kept, the type says which applies.
// Base and limits stay in units of 32 bytes.
struct DescriptorEntry {
  uint64_t base = 0;  // 40 bits
  uint16_t taskId = 0;
  uint8_t control = 0;
  uint32_t lowerLink = 0;
  uint32_t upperLink = 0;
  uint32_t pointerMask = 0;  // 24 bits
  uint8_t watchdog = 0;
  uint8_t widthByte = 0;  // byte 0x0F, data width code in bits 6-7
  uint32_t lowerLimit = 0;
  uint32_t upperLimit = 0;
  uint32_t owner = 0;  // selector of the owning process's PSO

  uint32_t Type() const { return control & 3; }
  uint32_t Dpl() const { return (control >> 2) & 3; }
  bool Readable() const { return (control & 0x10) != 0; }
  bool Writable() const { return (control & 0x20) != 0; }
  bool NetworkAccess() const { return (control & 0x40) != 0; }
  uint32_t DataWidth() const { return 8u << (widthByte >> 6); }
};

using DescriptorRecord = NumberedEntry<DescriptorEntry>;  // number: the selector

DescriptorEntry DecodeDescriptorEntry(std::span<const uint8_t, kDescriptorEntrySize> bytes);
DescriptorKind KindOf(uint32_t index, const DescriptorEntry& entry);
const char* DescriptorKindText(DescriptorKind kind);
// "RE", ",WE", ",NE" in that order for the bits that are set.
std::string ObjectAttributeText(const DescriptorEntry& entry);

// One "Descriptor Table" row. The null descriptor's row has only its first
// two cells: the rest of that row is not written.
TextRow DescriptorRow(uint32_t index, const DescriptorEntry& entry);
inline TextRow DescriptorRow(const DescriptorRecord& record) {
  return DescriptorRow(record.number, record.entry);
}
// An object's row shows a lower limit (column 7); the object operations act
// only on rows that show one.
inline constexpr size_t kDescriptorLowerLimitColumn = 7;
bool IsObjectRow(const DescriptorRecord& record);

// Reads the table's base and limit by physical address, then the entries in
// batches of 8. Records start at row 1 (entry n on row n + 1); the row count is
// the limit + 1, the limit bounded by kMaxDescriptorRows (`tableEntries` then
// says how many the target holds). A batch reply of the wrong length ends the
// page: its entries and the later ones are not shown (`complete` is false,
// `why` says why). The widget fixes the header row and sizes the columns from
// all texts in every case.
RecordPage<DescriptorRecord> ReadDescriptorTable(Channel& channel, const Route& route);

}  // namespace veltrane
