#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veltrane {

// A run of bytes that differs between two reads of the same object:
// `offset` is where it starts, `length` how many bytes it covers.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The runs where `before` and `after` differ. Bytes that only one side holds
// (an object that grew or shrank) are one changed run at the end.
std::vector<ByteRange> ChangedRanges(std::span<const uint8_t> before, std::span<const uint8_t> after);

// The first offset where the two differ, a length difference included;
// nothing when they are equal.
std::optional<uint64_t> FirstDifference(std::span<const uint8_t> expected, std::span<const uint8_t> actual);

}  // namespace veltrane
