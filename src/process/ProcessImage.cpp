/*
 * Decodes the header, the export and import records and the object records of a process image from
 * bytes already read; it never reads the target itself. The header comes first, because its two
 * record counts place the import records and the object chain. A record reader checks its whole
 * range once and then dereferences its loads without further tests, and a range that does not fit
 * gives an empty optional. The list readers share one loop that ends at the first record that does
 * not fit.
 */
#include "process/ProcessImage.h"

#include <utility>

#include "common/TargetBytes.h"

namespace veltrane {
namespace {

inline constexpr uint32_t kExportNameWidth = 58;
inline constexpr uint32_t kImportNameWidth = 64;
inline constexpr uint32_t kObjectNameWidth = 60;
inline constexpr uint32_t kObjectSelectorOffset = 60;
// Also the least number of bytes an object record can be decoded from: 60 of name and 4 of
// selector.
inline constexpr uint32_t kRecordLengthOffset = 64;

// Records of a fixed size one after another; the count comes from the target,
// so nothing is sized by it.
template <typename Record, typename Reader>
std::vector<Record> ReadRecords(std::span<const uint8_t> bytes, uint32_t count, uint32_t size, Reader read) {
  std::vector<Record> records;
  for (uint64_t i = 0; i < count; ++i) {
    // The 64-bit index keeps the product from wrapping: record 33554432 of 128 bytes starts at
    // 2^32.
    auto record = read(bytes, i * size);
    // 200 bytes hold three whole 64-byte records, so any larger count still returns three.
    if (!record) break;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

std::optional<ProcessImageHeader> ReadProcessImageHeader(std::span<const uint8_t> bytes,
                                                         uint32_t firstOffset) {
  // A later start would lack the start word and make the subtraction below wrap.
  if (firstOffset > kImageStartWordOffset) return std::nullopt;
  auto at = [&](uint32_t imageOffset, int width) { return LoadLe(bytes, imageOffset - firstOffset, width); };
  // The bytes are contiguous, so having the last two header bytes means having all from 76 on; u32
  // and u16 dereference on that ground. With firstOffset 76 this asks for 40 bytes.
  if (!at(kImageHeaderEnd - 2, 2)) return std::nullopt;
  auto u32 = [&](uint32_t imageOffset) { return static_cast<uint32_t>(*at(imageOffset, 4)); };
  auto u16 = [&](uint32_t imageOffset) { return static_cast<uint16_t>(*at(imageOffset, 2)); };
  ProcessImageHeader h;
  // Bytes starting at 73 to 76 lack part or all of the selector, which then stays empty.
  if (firstOffset <= kImagePsoSelectorOffset) {
    h.psoSelector = ReadImagePsoSelector(bytes.subspan(kImagePsoSelectorOffset - firstOffset));
  }
  h.startWord = u32(76);
  h.startOffset = u32(80);
  h.maxMemory = u32(84);
  h.maxObjects = u32(88);
  h.systemStackSize = u32(92);
  h.activationTimer = u32(96);
  h.sysQueueLength = u16(100);
  h.regQueueLength = u16(102);
  // Words at 104, 106, 108 and 110, ending where the record counts begin.
  for (uint32_t cpl = 0; cpl < h.stackSize.size(); ++cpl) h.stackSize[cpl] = u16(104 + 2 * cpl);
  h.exportRecords = u16(kImageRecordCountsOffset);
  h.importRecords = u16(kImageRecordCountsOffset + 2);
  return h;
}

std::optional<uint32_t> ReadImagePsoSelector(std::span<const uint8_t> bytes) {
  const auto word = LoadLe(bytes, 0, 4);
  if (!word) return std::nullopt;
  return static_cast<uint32_t>(*word & 0xFFFFFF);
}

uint64_t ImageImportRecordsOffset(uint16_t exportRecords) {
  // Three export records put the import records at 128 + 3 * 64 = 320.
  return kImageRecordsOffset + uint64_t{kImageExportRecordSize} * exportRecords;
}

uint64_t ImageObjectRecordsOffset(uint16_t exportRecords, uint16_t importRecords) {
  // With three export and two import records the chain starts at 320 + 2 * 128 = 576.
  return ImageImportRecordsOffset(exportRecords) + uint64_t{kImageImportRecordSize} * importRecords;
}

std::optional<ImageExportRecord> ReadImageExportRecord(std::span<const uint8_t> bytes, uint64_t at) {
  if (!Within(bytes, at, kImageExportRecordSize)) return std::nullopt;
  ImageExportRecord r;
  r.name = *LoadName(bytes, at, kExportNameWidth);
  r.objectIndex = bytes[at + 58];
  r.entryControl = bytes[at + 59];
  r.procedureOffset = static_cast<uint32_t>(*LoadLe(bytes, at + 60, 4));
  return r;
}

std::optional<ImageImportRecord> ReadImageImportRecord(std::span<const uint8_t> bytes, uint64_t at) {
  if (!Within(bytes, at, kImageImportRecordSize)) return std::nullopt;
  return ImageImportRecord{*LoadName(bytes, at, kImportNameWidth),
                           *LoadName(bytes, at + kImportNameWidth, kImportNameWidth)};
}

std::optional<ImageObjectRecord> ReadImageObjectRecord(std::span<const uint8_t> bytes, uint64_t at) {
  if (!Within(bytes, at, kRecordLengthOffset)) return std::nullopt;
  ImageObjectRecord r;
  r.name = *LoadName(bytes, at, kObjectNameWidth);
  r.objectSelector = static_cast<uint32_t>(*LoadLe(bytes, at + kObjectSelectorOffset, 4));
  // The length is optional: 64 bytes decode without it, 68 with it.
  if (const auto length = LoadLe(bytes, at + kRecordLengthOffset, 4))
    r.recordLength = static_cast<uint32_t>(*length);
  return r;
}

std::vector<ImageExportRecord> ReadImageExportRecords(std::span<const uint8_t> bytes, uint32_t count) {
  return ReadRecords<ImageExportRecord>(bytes, count, kImageExportRecordSize,
                                        [](auto b, uint64_t at) { return ReadImageExportRecord(b, at); });
}

std::vector<ImageImportRecord> ReadImageImportRecords(std::span<const uint8_t> bytes, uint32_t count) {
  return ReadRecords<ImageImportRecord>(bytes, count, kImageImportRecordSize,
                                        [](auto b, uint64_t at) { return ReadImageImportRecord(b, at); });
}

std::optional<uint64_t> ImageObjectRecordOffset(std::span<const uint8_t> image, uint16_t exportRecords,
                                                uint16_t importRecords, uint8_t objectIndex) {
  // At most 255 steps; a RecordLength of 0 keeps naming the same record.
  uint64_t p = ImageObjectRecordsOffset(exportRecords, importRecords);
  // Index 0 returns the chain's start without touching `image`. From 576, a first length of 3 puts
  // record 1 at 576 + 96 = 672. The offset returned is not itself checked against `image`.
  for (int i = 0; i < objectIndex; ++i) {
    const auto length = LoadLe(image, p + kRecordLengthOffset, 4);
    if (!length) return std::nullopt;
    p += *length * kImageRecordLengthUnit;
  }
  return p;
}

}  // namespace veltrane
