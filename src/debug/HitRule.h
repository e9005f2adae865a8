#pragma once

#include <cstdint>

namespace veltrane {

// Which arrivals at a breakpoint stop the process; the others let it go on
// as Continue does. Hits count from 1, since the breakpoint was set or its
// count reset.
struct HitRule {
  enum class Kind { kEvery, kOnly, kFrom, kEveryNth };
  Kind kind = Kind::kEvery;
  uint32_t n = 1;

  bool Stops(uint32_t hit) const {
    switch (kind) {
      case Kind::kEvery:
        return true;
      case Kind::kOnly:
        return hit == n;
      case Kind::kFrom:
        return hit >= n;
      case Kind::kEveryNth:
        return n != 0 && hit % n == 0;
    }
    return true;
  }
  bool operator==(const HitRule&) const = default;
};

}  // namespace veltrane
