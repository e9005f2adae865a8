#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

// A number typed in hexadecimal (a parameter, a selector, an address): blanks
// around it are ignored, an empty text is 0, and a "0x" may come first, as
// the command line takes it; anything but 1 to `maxDigits` hex digits (after
// the 0x) is refused rather than read as some value, so a digit too many is
// never dropped silently.
std::optional<uint64_t> ParseHexDigits(std::string_view text, size_t maxDigits);

// The same for the widths the tool asks for.
std::optional<uint32_t> ParseHex32(std::string_view text);
std::optional<uint64_t> ParseHex64(std::string_view text);

// The message for a typed number that was refused: "\"12345\" is not a
// 16-bit hexadecimal number: " and what followed from that.
std::string RefusedHexText(std::string_view typed, int bits, std::string_view outcome);

}  // namespace veltrane
