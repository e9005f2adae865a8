#pragma once

#include <string>

namespace veltrane {

// Number texts of the main window's pages. The decimal separator is a point
// for now; a localised separator belongs to the widgets that show the text.

// Rounded to `precision` significant digits (1 to 18): fixed notation when at
// most `precision` digits stand before the point and the magnitude is at least
// 0.00001 (or the value is 0), else one digit, a point, the rest, "E", the
// exponent's sign and at least min(precision, 4) exponent digits. Trailing
// zeros and a trailing point are dropped in both notations.
std::string GeneralFormat(double value, int precision);

// Rounded to `decimals` decimals (0 to 18), always showing them.
std::string FixedFormat(double value, int decimals);

// Unit of the performance monitor's measure interval (UTF-8), written
// directly after the number.
inline constexpr const char* kMicrosecondSuffix = "\xC2\xB5s";

}  // namespace veltrane
