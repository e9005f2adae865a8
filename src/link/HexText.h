#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

// Hex text to a 64-bit number without validation: each character gives the
// nibble the target's monitor would; an empty text is 0.
uint64_t ParseHex(std::string_view text);

// An offset the user typed in hexadecimal: blanks around it and a 0x before
// it allowed; nothing when it holds anything else or no digit. Digits beyond
// 64 bits give the largest value, an offset past anything.
std::optional<uint64_t> ParseTypedHex(std::string_view text);

// Upper-case hexadecimal, zero-filled on the left to at least `digits` digits.
std::string Hex(uint64_t value, int digits);
// Unsigned decimal without leading zeros.
std::string Dec(uint64_t value);

// Reads a decimal integer with optional leading blanks and zeros and optional
// trailing blanks, CR or LF; false when the text is not such a number.
bool ParseDecimal(std::string_view text, int64_t& value);
// As ParseDecimal, but a number beyond 64 bits gives the largest (or the
// most negative) value, so that a value clamped to a range clamps whatever
// its length.
bool ParseClampedDecimal(std::string_view text, int64_t& value);

}  // namespace veltrane
