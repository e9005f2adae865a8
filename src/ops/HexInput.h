#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrane {

// A 32-bit value typed in hexadecimal (a parameter, a selector): blanks
// around it are ignored and an empty text is 0; anything but 1 to 8 hex
// digits is refused rather than read as some value.
std::optional<uint32_t> ParseHex32(std::string_view text);

}  // namespace veltrane
