#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace veltrane {

// Bounded access to bytes read from the target. Offsets are 64-bit so that a
// target offset plus a target count never wraps before it is checked.

// True when `count` bytes from `offset` lie within the bytes read.
constexpr bool Within(std::span<const uint8_t> bytes, uint64_t offset, uint64_t count) {
  return offset <= bytes.size() && count <= bytes.size() - offset;
}

// Little-endian value of `width` bytes (1 to 8) at `offset`; nothing when the
// field reaches past the bytes read.
inline std::optional<uint64_t> LoadLe(std::span<const uint8_t> bytes, uint64_t offset, int width) {
  if (width < 1 || width > 8 || !Within(bytes, offset, static_cast<uint64_t>(width))) return std::nullopt;
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[offset + i];
  return value;
}

// A field of a fixed-size record (its size checked where the record was
// read): the bounded load, with a field past the bytes read as 0.
inline uint64_t FieldLe(std::span<const uint8_t> bytes, uint64_t offset, int width) {
  return LoadLe(bytes, offset, width).value_or(0);
}

// A name field of `width` bytes: its text up to the first zero byte, or the
// whole field when the target left no zero in it.
inline std::optional<std::string> LoadName(std::span<const uint8_t> bytes, uint64_t offset, uint32_t width) {
  if (!Within(bytes, offset, width)) return std::nullopt;
  std::string name;
  for (uint32_t i = 0; i < width && bytes[offset + i] != 0; ++i)
    name.push_back(static_cast<char>(bytes[offset + i]));
  return name;
}

}  // namespace veltrane
