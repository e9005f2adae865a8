#pragma once

#include <string>
#include <string_view>

namespace veltrane {

// Number texts of the main window's pages, with a point as the decimal
// separator: the form of veltrane-cli's output and of the files the tool
// writes. The windows show them in the user's locale (WithDecimalSeparator).

// Rounded to `precision` significant digits (1 to 18): fixed notation when at
// most `precision` digits stand before the point and the magnitude is at least
// 0.00001 (or the value is 0), else one digit, a point, the rest, "E", the
// exponent's sign and at least min(precision, 4) exponent digits. Trailing
// zeros and a trailing point are dropped in both notations.
std::string GeneralFormat(double value, int precision);

// Rounded to `decimals` decimals (0 to 18), always showing them.
std::string FixedFormat(double value, int decimals);

// `text` with the point of each number in it (a point between two digits)
// written as `separator` instead: the form a locale shows numbers in. Other
// points (an ellipsis, a sentence's end) stay.
std::string WithDecimalSeparator(std::string_view text, std::string_view separator);

// Unit of the performance monitor's measure interval (UTF-8), written
// directly after the number.
inline constexpr const char* kMicrosecondSuffix = "\xC2\xB5s";

}  // namespace veltrane
