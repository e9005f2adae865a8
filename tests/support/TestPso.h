#pragma once

// PSO images for the view tests. Every frame word from the IP on holds a
// value made of its own frame offset, so a field read from the wrong place,
// or cut to the wrong width, shows in the text.

#include <cstdint>

#include "TestBytes.h"

namespace veltrane::test {

// High half 0x80000000 + offset, low half 0x40000000 + offset: frame offset
// 0xF0 holds 800000F0400000F0, shown as 400000F0 in 32 bits and F0400000F0 in 40.
inline uint64_t FrameWord(uint32_t frameOffset) {
  return (uint64_t{0x80000000u | frameOffset} << 32) | (0x40000000u | frameOffset);
}

inline constexpr uint32_t kX16Size = 600;
inline constexpr uint32_t kX32Size = 984;

// A frame at PSO offset `at`; the CSR's high half is all ones, which no view shows.
inline void PutFrame(TestBytes& pso, uint64_t at, uint32_t size, uint32_t csr, uint32_t frameLength,
                     uint32_t parameter = 0xC0FFEE01) {
  for (uint32_t off = 16; off + 8 <= size; off += 8) pso.Put(at + off, FrameWord(off), 8);
  pso.Put(at, frameLength, 4).Put(at + 4, parameter, 4).Put(at + 8, 0xFFFFFFFF00000000ull | csr, 8);
}

struct PsoShape {
  uint32_t exportOffset = 0x40;
  uint32_t exportCount = 0;
  uint32_t importOffset = 0x40;
  uint32_t importCount = 0;
  uint32_t stackOffset = 0x400;
  uint32_t stackLimit = 0x1000;
  uint32_t stackPointer = 0;
};

// A header whose other fields are fixed and distinct: timer 0x1234 (4660),
// memory 0x100 units (8192 bytes, 8 Kb), 77 objects, system queue at 0xABC
// (capacity 8, read 3, write 5), regular queue at 0xDEF (capacity 16, read =
// write = 9).
inline void PutHeader(TestBytes& pso, const PsoShape& s) {
  pso.Put(0, 0x1234, 2).Put(4, 0x100, 4).Put(8, 77, 4);
  pso.Put(12, s.exportOffset, 4)
      .Put(16, s.exportCount, 4)
      .Put(20, s.importOffset, 4)
      .Put(24, s.importCount, 4);
  pso.Put(28, 0xABC, 4).Put(32, 8, 2).Put(36, 3, 2).Put(38, 5, 2);
  pso.Put(40, 0xDEF, 4).Put(44, 16, 2).Put(48, 9, 2).Put(50, 9, 2);
  pso.Put(52, s.stackOffset, 4).Put(56, s.stackLimit, 4).Put(60, s.stackPointer, 4);
}

// Export entry i: offset 0x100·i + 0x10, selector 0xAB00 + i, control i.
inline void PutExports(TestBytes& pso, uint32_t at, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    pso.Put(at + 8 * i, 0x100 * i + 0x10, 4)
        .Put(at + 8 * i + 4, 0xAB00 + i, 3)
        .Put(at + 8 * i + 7, i & 0xFF, 1);
  }
}

// Import entry i: PSO 0x300 + i, export index 2·i.
inline void PutImports(TestBytes& pso, uint32_t at, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) pso.Put(at + 8 * i, 0x300 + i, 4).Put(at + 8 * i + 4, 2 * i, 4);
}

}  // namespace veltrane::test
