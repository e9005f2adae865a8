#pragma once

// Builds target objects byte by byte for the decoder tests: little-endian
// words and raw texts at chosen offsets.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veltrane::test {

struct TestBytes {
  explicit TestBytes(size_t size, uint8_t fill = 0) : bytes(size, fill) {}

  TestBytes& Put(uint64_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
  TestBytes& PutText(uint64_t at, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) bytes.at(at + i) = static_cast<uint8_t>(text[i]);
    return *this;
  }
  std::span<const uint8_t> span() const { return bytes; }
  std::span<const uint8_t> first(size_t count) const { return span().first(count); }

  std::vector<uint8_t> bytes;
};

}  // namespace veltrane::test
