#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane {

// A process image: the code object a process is created from. Its header sits
// at offsets 72 to 115; from 128 on come E export records, I import records
// and a chain of object records. Decoders read only bytes already read from
// the target and check every target offset and count against them.

inline constexpr uint32_t kImagePsoSelectorOffset = 72;
inline constexpr uint32_t kImageStartWordOffset = 76;
inline constexpr uint32_t kImageRecordCountsOffset = 112;  // ExportRecords, then ImportRecords
inline constexpr uint32_t kImageHeaderEnd = 116;
inline constexpr uint32_t kImageRecordsOffset = 128;
inline constexpr uint32_t kImageExportRecordSize = 64;
inline constexpr uint32_t kImageImportRecordSize = 128;
// An object record's fixed part: name, ObjectSelector, RecordLength.
inline constexpr uint32_t kImageObjectRecordHeadSize = 68;
inline constexpr uint32_t kImageRecordLengthUnit = 32;  // RecordLength counts 32-byte units

struct ProcessImageHeader {
  // Low 24 bits; 0 when no PSO was created. Nothing when offsets 72 to 75
  // were not among the bytes read.
  std::optional<uint32_t> psoSelector;
  uint32_t startWord = 0;  // laid out like CSR bits 0-23: DecodeCsr reads it
  uint32_t startOffset = 0;
  uint32_t maxMemory = 0;  // 32-byte units
  uint32_t maxObjects = 0;
  uint32_t systemStackSize = 0;  // bytes
  uint32_t activationTimer = 0;  // 0.2 µs units
  uint16_t sysQueueLength = 0;
  uint16_t regQueueLength = 0;
  std::array<uint16_t, 4> stackSize{};  // per CPL, 32-byte units
  uint16_t exportRecords = 0;
  uint16_t importRecords = 0;
};

// `bytes` hold the image from image offset `firstOffset` on; offsets 76 to 115
// must be among them (the process view reads 52 bytes from 76).
std::optional<ProcessImageHeader> ReadProcessImageHeader(std::span<const uint8_t> bytes, uint32_t firstOffset = 0);
// From the 4 bytes read at offset 72: the PSO selector's low 24 bits.
std::optional<uint32_t> ReadImagePsoSelector(std::span<const uint8_t> bytes);

// Where the import records and the object record chain begin.
uint64_t ImageImportRecordsOffset(uint16_t exportRecords);
uint64_t ImageObjectRecordsOffset(uint16_t exportRecords, uint16_t importRecords);

// Names are texts ended by a zero byte; one the target left without a zero is
// cut at its field's end. A record whose first byte is 0 is empty.
struct ImageExportRecord {
  std::string name;  // field of 58 bytes
  uint8_t objectIndex = 0;
  uint8_t entryControl = 0;  // DecodeEntryControl reads it
  uint32_t procedureOffset = 0;

  bool Empty() const { return name.empty(); }
};

struct ImageImportRecord {
  std::string processName;  // field of 64 bytes
  std::string entryName;    // field of 64 bytes

  bool Empty() const { return processName.empty(); }
};

struct ImageObjectRecord {
  std::string name;  // field of 60 bytes
  uint32_t objectSelector = 0;
  // Nothing when only the first 64 bytes were read (as the export view does).
  std::optional<uint32_t> recordLength;
};

// One record at `at`; nothing when it reaches past the bytes read. An object
// record needs its first 64 bytes.
std::optional<ImageExportRecord> ReadImageExportRecord(std::span<const uint8_t> bytes, uint64_t at = 0);
std::optional<ImageImportRecord> ReadImageImportRecord(std::span<const uint8_t> bytes, uint64_t at = 0);
std::optional<ImageObjectRecord> ReadImageObjectRecord(std::span<const uint8_t> bytes, uint64_t at = 0);

// `count` records one after another from the start of `bytes`, as far as the
// bytes go; fewer than the count means the bytes ended first.
std::vector<ImageExportRecord> ReadImageExportRecords(std::span<const uint8_t> bytes, uint32_t count);
std::vector<ImageImportRecord> ReadImageImportRecords(std::span<const uint8_t> bytes, uint32_t count);

// Offset in the image of object record `objectIndex` (counted from 0),
// following the chain's RecordLength steps over `image` (bytes from offset 0);
// nothing when a length needed on the way lies past the bytes read.
std::optional<uint64_t> ImageObjectRecordOffset(std::span<const uint8_t> image, uint16_t exportRecords,
                                                uint16_t importRecords, uint8_t objectIndex);

}  // namespace veltrane
