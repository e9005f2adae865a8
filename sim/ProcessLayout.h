#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::sim {

class TargetCore;

// Process image header (offsets in the image object).
namespace image {
inline constexpr uint32_t kPsoSelector = 72;
inline constexpr uint32_t kStartWord = 76;
inline constexpr uint32_t kStartOffset = 80;
inline constexpr uint32_t kMaxMemory = 84;
inline constexpr uint32_t kMaxObjects = 88;
inline constexpr uint32_t kSystemStackSize = 92;
inline constexpr uint32_t kActivationTimer = 96;
inline constexpr uint32_t kSysQueueLength = 100;
inline constexpr uint32_t kRegQueueLength = 102;
inline constexpr uint32_t kStackSize = 104;  // four 16-bit sizes, 32-byte units
inline constexpr uint32_t kExportRecords = 112;
inline constexpr uint32_t kImportRecords = 114;
inline constexpr uint32_t kCodeOffset = 0x100;  // where this simulation puts the code
}  // namespace image

// PSO header (offsets in the PSO object).
namespace pso {
inline constexpr uint32_t kActivityTimer = 0;
inline constexpr uint32_t kAvailableMemory = 4;
inline constexpr uint32_t kAvailableObjects = 8;
inline constexpr uint32_t kExportTableOffset = 12;
inline constexpr uint32_t kExportCount = 16;
inline constexpr uint32_t kImportTableOffset = 20;
inline constexpr uint32_t kImportCount = 24;
inline constexpr uint32_t kSysQueueOffset = 28;
inline constexpr uint32_t kSysQueueCapacity = 32;
inline constexpr uint32_t kRegQueueOffset = 40;
inline constexpr uint32_t kRegQueueCapacity = 44;
inline constexpr uint32_t kContextStackOffset = 52;
inline constexpr uint32_t kContextStackLimit = 56;
inline constexpr uint32_t kContextStackPointer = 60;
inline constexpr uint32_t kHeaderSize = 64;
inline constexpr uint32_t kQueueEntrySize = 32;
inline constexpr uint32_t kX16FrameSize = 600;
inline constexpr uint32_t kX32FrameSize = 984;
// Context frame fields.
inline constexpr uint32_t kFrameLength = 0;
inline constexpr uint32_t kFrameParameter = 4;
inline constexpr uint32_t kFrameCsr = 8;
inline constexpr uint32_t kFrameIp = 16;
}  // namespace pso

// What a process image is made of; the builder of a later version adds
// export, import and object records here.
struct ImageSpec {
  std::string name;
  std::vector<uint8_t> code;
  uint16_t taskId = 0;
  uint8_t startCpl = 3;
  uint32_t maxSegmentUnits = 0;  // > 0 lays the image out as a chain of segments
};

// Lays out a process image object; returns its selector.
std::optional<uint32_t> CreateImage(TargetCore& core, const ImageSpec& spec);
// Creates the PSO of a process from its image, with one X16 context frame at
// the image's start offset carrying parameter; records it in the image.
std::optional<uint32_t> CreatePso(TargetCore& core, uint32_t imageSelector, uint32_t parameter);
// A PSO that belongs to no image (the system PSO).
std::optional<uint32_t> CreateBarePso(TargetCore& core, uint32_t at, uint32_t csr);

}  // namespace veltrane::sim
