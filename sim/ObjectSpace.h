#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Descriptor.h"
#include "PhysicalMemory.h"

namespace veltrane::sim {

// One segment of an object: the object offsets [from, to) live at address.
struct Segment {
  uint32_t selector = 0;
  uint64_t address = 0;
  uint64_t from = 0;
  uint64_t to = 0;
};

enum class AccessStatus { kOk, kInvalidSelector, kObjectLimit };

// The objects of one core as its descriptor table describes them. The table's
// place and size are read from the system register block on every use, so a
// write there moves the table exactly as it would on the target. Free memory is
// kept as free-segment descriptors in the table itself.
class ObjectSpace {
 public:
  explicit ObjectSpace(PhysicalMemory& memory) : memory_(memory) {}

  uint64_t TableAddress() const;
  uint32_t TableLimit() const;

  bool Get(uint32_t selector, Descriptor& out) const;
  bool Put(uint32_t selector, const Descriptor& descriptor);

  // The segments of the object that selector belongs to, first to last; any
  // selector of the chain names the whole object. A stream is its one ring
  // buffer. Empty when the selector is neither or the chain is broken or loops.
  std::vector<Segment> Chain(uint32_t selector) const;
  // Bytes of the whole object, summed over its chain as the host's walks do.
  std::optional<uint64_t> Length(uint32_t selector) const;

  AccessStatus Read(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) const;
  AccessStatus Write(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count);

  // Allocates a zero-filled object from the free segments, first fit, chaining
  // several segments when no single one is large enough (or when segments are
  // capped by maxSegmentUnits). at names the first selector; otherwise the first
  // free entry from kFirstDynamicSelector is taken.
  std::optional<uint32_t> Create(uint64_t bytes, uint8_t control, uint16_t taskId, uint32_t owner,
                                 std::optional<uint32_t> at = std::nullopt, uint32_t maxSegmentUnits = 0);
  // A stream: a ring buffer of pointerMask + 1 bytes in one segment.
  std::optional<uint32_t> CreateStream(uint32_t pointerMask, uint8_t control, uint16_t taskId, uint32_t owner,
                                       uint8_t watchdog, int widthCode);
  // An object over fixed physical memory (system register block, table).
  bool Map(uint32_t selector, uint64_t address, uint64_t bytes, uint8_t control);
  // Returns every segment of the object to the free memory.
  bool Delete(uint32_t selector);

  uint64_t FreeUnits() const;
  uint64_t LargestFreeUnits() const;
  size_t FreeSegmentCount() const;
  // The size in 32-byte units of every free segment, in table order.
  std::vector<uint64_t> FreeSegmentUnits() const;
  size_t UsedEntries() const;
  std::optional<uint32_t> FindFreeEntry(uint32_t from) const;

 private:
  uint64_t EntryAddress(uint32_t selector) const;
  void Coalesce();

  PhysicalMemory& memory_;
};

}  // namespace veltrane::sim
