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

}  // namespace veltrane::sim
