/*
 * Compares two byte sequences position by position and reports either the runs that differ or the
 * first differing offset.
 */
#include "common/ByteRanges.h"

#include <algorithm>

namespace veltrane {

std::vector<ByteRange> ChangedRanges(std::span<const uint8_t> before, std::span<const uint8_t> after) {
  std::vector<ByteRange> ranges;
  const uint64_t common = std::min(before.size(), after.size());
  uint64_t i = 0;
  while (i < common) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    const uint64_t start = i;
    while (i < common && before[i] != after[i]) ++i;
    ranges.push_back({start, i - start});
  }
  const uint64_t longer = std::max(before.size(), after.size());
  if (longer > common) {
    // A run that reaches the end of the common part is extended, so the tail does not become a
    // second, adjacent range: 1 2 against 1 3 4 gives offset 1, length 2.
    if (!ranges.empty() && ranges.back().offset + ranges.back().length == common)
      ranges.back().length += longer - common;
    else
      ranges.push_back({common, longer - common});
  }
  return ranges;
}

std::optional<uint64_t> FirstDifference(std::span<const uint8_t> expected, std::span<const uint8_t> actual) {
  // Stops at the shorter end, so for a pure prefix the result is the prefix's length.
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  if (mismatch.first == expected.end() && mismatch.second == actual.end()) return std::nullopt;
  return static_cast<uint64_t>(mismatch.first - expected.begin());
}

}  // namespace veltrane
