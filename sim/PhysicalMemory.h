#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace veltrane::sim {

// A core's physical address space: 45 bits (a 40-bit base in 32-byte units),
// held sparsely in pages so that the system register block at the very top
// and the heap near the bottom cost only what they use. Unwritten memory reads
// as zero and reading never allocates.
class PhysicalMemory {
 public:
  static constexpr uint64_t kLimit = uint64_t{1} << 45;

  // False (and nothing done) when the range passes the end of the address space.
  bool Read(uint64_t address, uint8_t* out, size_t count) const;
  bool Write(uint64_t address, const uint8_t* data, size_t count);
  bool Fill(uint64_t address, uint8_t value, size_t count);

  uint64_t Load(uint64_t address, int bytes) const;
  void Store(uint64_t address, int bytes, uint64_t value);

  size_t PageCount() const { return pages_.size(); }

  static bool InRange(uint64_t address, uint64_t count) {
    return address <= kLimit && count <= kLimit - address;
  }

 private:
  static constexpr uint64_t kPageSize = 4096;
  using Page = std::array<uint8_t, kPageSize>;
  Page& PageAt(uint64_t pageNumber);

  std::unordered_map<uint64_t, std::unique_ptr<Page>> pages_;
};

}  // namespace veltrane::sim
