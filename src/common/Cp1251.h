#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

// The target's 8-bit text is Windows-1251: names, console output, the bytes
// the viewers show as text. These convert it to and from Unicode.

// The character of one Windows-1251 byte (0x98, unassigned, stays U+0098).
char32_t Cp1251ToUnicode(uint8_t byte);
// The byte of a character, none when Windows-1251 has no byte for it.
std::optional<uint8_t> UnicodeToCp1251(char32_t character);
// Target text as UTF-8.
std::string Cp1251ToUtf8(std::string_view text);
// UTF-8 as target text; none when the text is not UTF-8 or holds a character
// that Windows-1251 has no byte for.
std::optional<std::string> Utf8ToCp1251(std::string_view text);
// The upper-case form of Windows-1251 text, Cyrillic letters included.
std::string Cp1251Upper(std::string_view text);

}  // namespace veltrane
