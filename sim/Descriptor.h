#pragma once

#include <cstdint>

namespace veltrane::sim {

enum class DescriptorType : uint8_t { kFree = 0, kFreeSegment = 1, kObject = 2, kStream = 3 };

// Control byte bits of a descriptor and of the CO attributes byte.
inline constexpr uint8_t kControlRead = 0x10;
inline constexpr uint8_t kControlWrite = 0x20;
inline constexpr uint8_t kControlNetwork = 0x40;

inline constexpr uint8_t ObjectControl(int dpl, bool readable, bool writable, bool network = false) {
  return static_cast<uint8_t>(2 | ((dpl & 3) << 2) | (readable ? kControlRead : 0) |
                              (writable ? kControlWrite : 0) | (network ? kControlNetwork : 0));
}

// One 32-byte descriptor table entry. Objects are chains of segments: each
// segment's descriptor carries its physical base, the object offsets it holds
// (lower and upper limit, 32-byte units) and the selectors of its neighbours.
// Streams reuse bytes 8-15 for pointer mask, watchdog and data width; a free
// segment keeps its size in 32-byte units in the upper limit.
struct Descriptor {
  static constexpr int kSize = 32;

  uint64_t base = 0;  // 40 bits, 32-byte units
  uint16_t taskId = 0;
  uint8_t control = 0;
  uint32_t lowerLink = 0;
  uint32_t upperLink = 0;
  uint32_t lowerLimit = 0;
  uint32_t upperLimit = 0;
  uint32_t owner = 0;
  uint32_t spare = 0;

  DescriptorType Type() const { return static_cast<DescriptorType>(control & 3); }
  uint64_t Units() const { return upperLimit >= lowerLimit ? uint64_t{upperLimit} - lowerLimit : 0; }

  static Descriptor Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;

  static Descriptor FreeSegment(uint64_t base, uint32_t units);
  static Descriptor Stream(uint64_t base, uint8_t control, uint16_t taskId, uint32_t owner,
                           uint32_t pointerMask, uint8_t watchdog, int widthCode);
};

}  // namespace veltrane::sim
