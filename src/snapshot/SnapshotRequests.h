#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane {

// A routed request's header: "@", the core's two-digit id, then the
// request's length in four hex digits.
inline constexpr size_t kRouteHeaderLength = 3 + 4;

// The monitor command a written request carries, its route header ("@" + id
// and a 4-digit length) taken off: the first two characters after it.
std::string RequestLetters(std::string_view written);

// Whether a request only reads the target. Anything else (writes, loads,
// deletes, process and flash commands, the breakpoint log read that empties
// it, a key typed at the console) changes it, or may.
bool IsReadOnlyRequest(std::string_view written);

}  // namespace veltrane
