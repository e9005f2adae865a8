/*
 * Reads a core's descriptor table over the link and turns its entries into grid rows.
 * ReadDescriptorTable fetches the table's base and entry count, then the entries in batches, and
 * stores each decoded entry with its index. DescriptorRow formats one such record: KindOf derives
 * the kind from the type bits and the index, and the kind decides which Fill function writes
 * cells. No state is kept between calls; the outcome of a read travels in the returned page.
 */
#include "pages/DescriptorTable.h"

#include <algorithm>
#include <array>

#include "common/TargetBytes.h"
#include "link/HexText.h"
#include "pages/PhysicalRead.h"

namespace veltrane {

namespace {

// The values index the cells of a row, so their order has to match kDescriptorHeadings and their
// number kDescriptorColumns.
enum Column {
  kSelector,
  kType,
  kDpl,
  kAttributes,
  kTaskId,
  kOwner,
  kBase,
  kLowerLimit,
  kUpperLimit,
  kLowerLink,
  kUpperLink,
  kPointerMask,
  kWatchdog,
  kDataWidth,
};
// Breaks the build if a column is inserted before the lower limit without updating the number the
// header publishes.
static_assert(kLowerLimit == kDescriptorLowerLimitColumn);

// Limits are in units of 32 bytes and keep all their bits after the multiplication.
std::string Bytes32(uint64_t units, int digits) { return Hex(units * 32, digits); }

// The 40-bit base times 32 needs 45 bits, hence 12 hex digits; a base of 0x80 units shows as
// 0x1000. The links are shown as stored, unscaled.
void FillObject(TextRow& row, const DescriptorEntry& e) {
  row[kDpl] = Dec(e.Dpl());
  row[kAttributes] = ObjectAttributeText(e);
  row[kTaskId] = Hex(e.taskId, 4);
  row[kOwner] = Hex(e.owner, 6);
  row[kBase] = Bytes32(e.base, 12);
  row[kLowerLimit] = Bytes32(e.lowerLimit, 12);
  row[kUpperLimit] = Bytes32(e.upperLimit, 12);
  row[kLowerLink] = Hex(e.lowerLink, 8);
  row[kUpperLink] = Hex(e.upperLink, 8);
}

// Limit and link cells stay empty: a stream holds its mask and watchdog where an object holds its
// links, and a lower limit would mark the row as an object's.
void FillStream(TextRow& row, const DescriptorEntry& e) {
  row[kDpl] = Dec(e.Dpl());
  row[kAttributes] = e.NetworkAccess() ? "NE" : "";
  row[kTaskId] = Hex(e.taskId, 4);
  row[kOwner] = Hex(e.owner, 6);
  row[kBase] = Bytes32(e.base, 12);
  row[kPointerMask] = Hex(e.pointerMask, 6);
  row[kWatchdog] = Dec(e.watchdog);
  row[kDataWidth] = Dec(e.DataWidth());
}

void FillFreeSegment(TextRow& row, const DescriptorEntry& e) {
  row[kBase] = Bytes32(e.base, 12);
  row[kUpperLimit] = Bytes32(e.upperLimit, 10);
}

}  // namespace

// Bytes 0x08-0x0F are decoded both as links and as stream fields, without looking at the type.
// With 0x12345678 at 0x08, lowerLink is 0x12345678 and pointerMask 0x345678; callers must pick by
// kind.
DescriptorEntry DecodeDescriptorEntry(std::span<const uint8_t, kDescriptorEntrySize> b) {
  auto at = [&](uint64_t offset, int width) { return FieldLe(b, offset, width); };
  DescriptorEntry e;
  e.base = at(0x00, 5);
  e.taskId = static_cast<uint16_t>(at(0x05, 2));
  e.control = b[0x07];
  e.lowerLink = static_cast<uint32_t>(at(0x08, 4));
  e.upperLink = static_cast<uint32_t>(at(0x0C, 4));
  e.pointerMask = static_cast<uint32_t>(at(0x08, 3));
  e.watchdog = b[0x0C];
  e.widthByte = b[0x0F];
  e.lowerLimit = static_cast<uint32_t>(at(0x10, 4));
  e.upperLimit = static_cast<uint32_t>(at(0x14, 4));
  e.owner = static_cast<uint32_t>(at(0x18, 4));
  return e;
}

// Type has two bits, so the default case is type 0 alone. Index 0 matters only there: an entry 0
// with a non-zero type is shown as that type.
DescriptorKind KindOf(uint32_t index, const DescriptorEntry& entry) {
  switch (entry.Type()) {
    case 1:
      return DescriptorKind::FreeSegment;
    case 2:
      return DescriptorKind::Object;
    case 3:
      return DescriptorKind::Stream;
    default:
      return index == 0 ? DescriptorKind::NullDescriptor : DescriptorKind::FreeEntry;
  }
}

const char* DescriptorKindText(DescriptorKind kind) {
  // Indexed by the enum's value, so the texts must stay in DescriptorKind's order.
  static const char* const kTexts[] = {"Null descriptor", "Free entry", "Free segment", "Object", "Stream"};
  return kTexts[static_cast<int>(kind)];
}

std::string ObjectAttributeText(const DescriptorEntry& entry) {
  std::string text = entry.Readable() ? "RE" : "";
  if (entry.Writable()) text += ",WE";
  if (entry.NetworkAccess()) text += ",NE";
  return text;
}

TextRow DescriptorRow(uint32_t index, const DescriptorEntry& entry) {
  const DescriptorKind kind = KindOf(index, entry);
  if (kind == DescriptorKind::NullDescriptor) return {Hex(index, 6), DescriptorKindText(kind)};
  TextRow row(kDescriptorColumns);
  row[kSelector] = Hex(index, 6);
  row[kType] = DescriptorKindText(kind);
  if (kind == DescriptorKind::Object) FillObject(row, entry);
  if (kind == DescriptorKind::Stream) FillStream(row, entry);
  if (kind == DescriptorKind::FreeSegment) FillFreeSegment(row, entry);
  return row;
}

bool IsObjectRow(const DescriptorRecord& record) {
  return KindOf(record.number, record.entry) == DescriptorKind::Object;
}

RecordPage<DescriptorRecord> ReadDescriptorTable(Channel& channel, const Route& route) {
  RecordPage<DescriptorRecord> page;
  page.firstRow = 1;
  std::array<uint8_t, 8> registers{};
  if (LinkStatus read =
          ReadPhysicalDump(channel, route, kDescriptorTableRegisters, registers.size(), registers.data());
      !read) {
    page.why = read.error().Describe();
    return page;
  }
  // Bytes 0-4 hold the base in units of 32 bytes, bytes 5-7 the entry count. A stored base of
  // 0x1000 means physical address 0x20000.
  const uint64_t base = FieldLe(registers, 0, 5) * 32;
  const auto entries = static_cast<uint32_t>(FieldLe(registers, 5, 3));
  const uint32_t limit = std::min(entries, kMaxDescriptorRows);
  // Set only when the list is cut: 100000 entries give a limit of 65536 and tableEntries 100000.
  if (limit < entries) page.tableEntries = entries;
  // Set before any entry is fetched, so a batch failing later leaves read true and complete false,
  // with the records gathered so far still in the page.
  page.read = true;
  page.rowCount = limit + 1;
  page.records.reserve(limit);

  std::array<uint8_t, kDescriptorBatch * kDescriptorEntrySize> batch{};
  uint64_t address = base;
  // The inner loop advances index. A limit of 20 is read as 8, 8 and 4 entries; after the short
  // last batch the buffer's tail still holds older bytes, which count keeps from being decoded.
  for (uint32_t index = 0; index < limit;) {
    const uint32_t count = std::min(limit - index, kDescriptorBatch);
    const uint32_t bytes = count * kDescriptorEntrySize;
    if (LinkStatus read = ReadPhysicalDump(channel, route, address, bytes, batch.data()); !read) {
      page.why = read.error().Describe();
      return page;
    }
    for (uint32_t i = 0; i < count; ++i, ++index) {
      const auto entry = std::span(batch).subspan(i * kDescriptorEntrySize).first<kDescriptorEntrySize>();
      page.records.push_back({index, DecodeDescriptorEntry(entry)});
    }
    address += bytes;
  }
  page.complete = true;
  return page;
}

}  // namespace veltrane
