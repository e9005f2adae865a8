/*
 * Converts descriptors between their 32-byte little-endian table form and the struct, and builds
 * free segments and streams, whose unset fields stay zero.
 */
#include "Descriptor.h"

#include "Bytes.h"

namespace veltrane::sim {

Descriptor Descriptor::Decode(const uint8_t* b) {
  Descriptor d;
  d.base = LoadLE(b + 0x00, 5);
  d.taskId = static_cast<uint16_t>(LoadLE(b + 0x05, 2));
  d.control = b[0x07];
  d.lowerLink = static_cast<uint32_t>(LoadLE(b + 0x08, 4));
  d.upperLink = static_cast<uint32_t>(LoadLE(b + 0x0C, 4));
  d.lowerLimit = static_cast<uint32_t>(LoadLE(b + 0x10, 4));
  d.upperLimit = static_cast<uint32_t>(LoadLE(b + 0x14, 4));
  d.owner = static_cast<uint32_t>(LoadLE(b + 0x18, 4));
  d.spare = static_cast<uint32_t>(LoadLE(b + 0x1C, 4));
  return d;
}

// Mirrors Decode offset for offset, so a field moved or resized in one has to change in the other
// too.
void Descriptor::Encode(uint8_t* b) const {
  StoreLE(b + 0x00, 5, base);
  StoreLE(b + 0x05, 2, taskId);
  b[0x07] = control;
  StoreLE(b + 0x08, 4, lowerLink);
  StoreLE(b + 0x0C, 4, upperLink);
  StoreLE(b + 0x10, 4, lowerLimit);
  StoreLE(b + 0x14, 4, upperLimit);
  StoreLE(b + 0x18, 4, owner);
  StoreLE(b + 0x1C, 4, spare);
}

Descriptor Descriptor::FreeSegment(uint64_t base, uint32_t units) {
  Descriptor d;
  d.base = base;
  d.control = static_cast<uint8_t>(DescriptorType::kFreeSegment);
  // With lowerLimit left at 0, Units() returns exactly units.
  d.upperLimit = units;
  return d;
}

Descriptor Descriptor::Stream(uint64_t base, uint8_t control, uint16_t taskId, uint32_t owner,
                              uint32_t pointerMask, uint8_t watchdog, int widthCode) {
  Descriptor d;
  d.base = base;
  // The caller's type bits are replaced: control 0x32 becomes 0x33.
  d.control = static_cast<uint8_t>((control & ~3) | static_cast<uint8_t>(DescriptorType::kStream));
  d.taskId = taskId;
  d.owner = owner;
  d.lowerLink = pointerMask & 0xFFFFFF;
  // The watchdog fills the low byte and the width code the top two bits: watchdog 5 with code 2
  // gives 0x80000005.
  d.upperLink = watchdog | (static_cast<uint32_t>((widthCode & 3) << 6) << 24);
  return d;
}

}  // namespace veltrane::sim
