#pragma once

#include <cstdint>

namespace veltrane {

// All target data is little-endian; `bytes` is at most 8.
inline uint64_t LoadLE(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace veltrane
