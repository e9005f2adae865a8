#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrane::sim {

// All target data is little-endian.
inline uint64_t LoadLE(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

inline void StoreLE(uint8_t* p, int bytes, uint64_t value) {
  for (int i = 0; i < bytes; ++i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// A well-mixed 64-bit value from a seed: the simulation's stand-in for the
// data a running target would leave in registers and counters.
inline uint64_t Mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace veltrane::sim
