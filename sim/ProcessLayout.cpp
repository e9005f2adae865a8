#include "ProcessLayout.h"

#include <vector>

#include "Bytes.h"
#include "Descriptor.h"
#include "TargetCore.h"

namespace veltrane::sim {

namespace {

constexpr uint32_t kQueueCapacity = 8;
constexpr uint32_t kContextFrames = 4;
// Process state flags of a fresh CSR: system errors, hardware interrupts,
// process switching and messages enabled.
constexpr uint32_t kStartFlags = 0x00F00000;

struct PsoSpec {
  uint32_t csr = 0;
  uint32_t ip = 0;
  uint32_t parameter = 0;
  uint32_t availableMemory = 0;
  uint32_t availableObjects = 0;
};

std::vector<uint8_t> PsoBytes(const PsoSpec& spec) {
  const uint32_t sysQueue = pso::kHeaderSize;
  const uint32_t regQueue = sysQueue + kQueueCapacity * pso::kQueueEntrySize;
  const uint32_t stack = regQueue + kQueueCapacity * pso::kQueueEntrySize;
  const uint32_t stackLimit = kContextFrames * pso::kX16FrameSize;
  std::vector<uint8_t> b(stack + stackLimit, 0);
  uint8_t* p = b.data();
  StoreLE(p + pso::kAvailableMemory, 4, spec.availableMemory);
  StoreLE(p + pso::kAvailableObjects, 4, spec.availableObjects);
  StoreLE(p + pso::kExportTableOffset, 4, pso::kHeaderSize);
  StoreLE(p + pso::kImportTableOffset, 4, pso::kHeaderSize);
  StoreLE(p + pso::kSysQueueOffset, 4, sysQueue);
  StoreLE(p + pso::kSysQueueCapacity, 2, kQueueCapacity);
  StoreLE(p + pso::kRegQueueOffset, 4, regQueue);
  StoreLE(p + pso::kRegQueueCapacity, 2, kQueueCapacity);
  StoreLE(p + pso::kContextStackOffset, 4, stack);
  StoreLE(p + pso::kContextStackLimit, 4, stackLimit);
  StoreLE(p + pso::kContextStackPointer, 4, 0);
  uint8_t* frame = p + stack;
  StoreLE(frame + pso::kFrameLength, 4, pso::kX16FrameSize);
  StoreLE(frame + pso::kFrameParameter, 4, spec.parameter);
  StoreLE(frame + pso::kFrameCsr, 8, spec.csr);
  StoreLE(frame + pso::kFrameIp, 8, spec.ip);
  return b;
}

std::optional<uint32_t> WritePso(TargetCore& core, const PsoSpec& spec, uint16_t taskId,
                                 std::optional<uint32_t> at) {
  const auto bytes = PsoBytes(spec);
  const auto selector =
      core.Objects().Create(bytes.size(), ObjectControl(0, true, true), taskId, 0, at);
  if (!selector) return std::nullopt;
  core.Objects().Write(*selector, 0, bytes.data(), bytes.size());
  return selector;
}

}  // namespace

std::optional<uint32_t> CreateImage(TargetCore& core, const ImageSpec& spec) {
  std::vector<uint8_t> b(image::kCodeOffset + spec.code.size(), 0);
  uint8_t* p = b.data();
  const uint32_t startWord = kStartFlags | (uint32_t{spec.startCpl} & 3) << 18 | spec.taskId;
  StoreLE(p + image::kStartWord, 4, startWord);
  StoreLE(p + image::kStartOffset, 4, image::kCodeOffset);
  StoreLE(p + image::kMaxMemory, 4, 1024);
  StoreLE(p + image::kMaxObjects, 4, 16);
  StoreLE(p + image::kSystemStackSize, 4, 1024);
  StoreLE(p + image::kActivationTimer, 4, 5000);
  StoreLE(p + image::kSysQueueLength, 2, kQueueCapacity);
  StoreLE(p + image::kRegQueueLength, 2, kQueueCapacity);
  for (int cpl = 0; cpl < 4; ++cpl) StoreLE(p + image::kStackSize + 2 * cpl, 2, 8);
  std::copy(spec.code.begin(), spec.code.end(), b.begin() + image::kCodeOffset);
  const auto selector = core.Objects().Create(b.size(), ObjectControl(3, true, true), spec.taskId, 0,
                                              std::nullopt, spec.maxSegmentUnits);
  if (!selector) return std::nullopt;
  core.Objects().Write(*selector, 0, b.data(), b.size());
  core.Processes().push_back({spec.name, *selector});
  return selector;
}

std::optional<uint32_t> CreatePso(TargetCore& core, uint32_t imageSelector, uint32_t parameter) {
  uint8_t header[128];
  if (core.Objects().Read(imageSelector, 0, header, sizeof header) != AccessStatus::kOk) return std::nullopt;
  PsoSpec spec;
  const uint32_t startWord = static_cast<uint32_t>(LoadLE(header + image::kStartWord, 4));
  spec.csr = startWord & 0x00FFFFFF;
  spec.ip = static_cast<uint32_t>(LoadLE(header + image::kStartOffset, 4));
  spec.parameter = parameter;
  spec.availableMemory = static_cast<uint32_t>(LoadLE(header + image::kMaxMemory, 4));
  spec.availableObjects = static_cast<uint32_t>(LoadLE(header + image::kMaxObjects, 4));
  const auto selector = WritePso(core, spec, static_cast<uint16_t>(startWord & 0xFFFF), std::nullopt);
  if (!selector) return std::nullopt;
  uint8_t link[4];
  StoreLE(link, 4, *selector);
  core.Objects().Write(imageSelector, image::kPsoSelector, link, sizeof link);
  return selector;
}

std::optional<uint32_t> CreateBarePso(TargetCore& core, uint32_t at, uint32_t csr) {
  PsoSpec spec;
  spec.csr = csr;
  return WritePso(core, spec, static_cast<uint16_t>(csr & 0xFFFF), at);
}

}  // namespace veltrane::sim
