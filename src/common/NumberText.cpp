/*
 * Formats floating-point values with a number of significant digits or of decimals, and replaces
 * the decimal point in finished text.
 */
#include "common/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace veltrane {

namespace {

constexpr int kMaxDigits = 18;
// Below this magnitude the general format switches to scientific notation.
constexpr int kSmallestFixedExponent = -5;

void DropTrailingZeros(std::string& digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

// Integer digits, a point and the fraction, without a dangling point.
std::string JoinPoint(std::string whole, std::string fraction) {
  DropTrailingZeros(fraction);
  return fraction.empty() ? whole : whole + "." + fraction;
}

}  // namespace

std::string GeneralFormat(double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  precision = std::clamp(precision, 1, kMaxDigits);

  // "%.*E" rounds to the significant digits and tells the exponent after rounding.
  char text[64];
  std::snprintf(text, sizeof text, "%.*E", precision - 1, std::fabs(value));
  std::string scientific(text);
  const size_t e = scientific.find('E');
  // Leaves the bare digits: 1234.56 with precision 5 prints as 1.2346E+03 and gives "12346" and
  // exponent 3, hence "1234.6" below. With precision 1 there is no point to skip.
  std::string digits = scientific.substr(0, 1) + (precision > 1 ? scientific.substr(2, e - 2) : "");
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  const std::string sign = value < 0 ? "-" : "";

  if (exponent < precision && exponent >= kSmallestFixedExponent) {
    if (exponent >= 0) return sign + JoinPoint(digits.substr(0, exponent + 1), digits.substr(exponent + 1));
    // Exponent -3 puts two zeros before the digits: 0.00123 with precision 3 stays "0.00123".
    return sign + JoinPoint("0", std::string(-exponent - 1, '0') + digits);
  }
  std::string power = std::to_string(std::abs(exponent));
  const size_t minimum = static_cast<size_t>(std::min(precision, 4));
  // The exponent is padded to the precision, at most four digits: 1e20 with precision 6 gives
  // "1E+0020".
  if (power.size() < minimum) power.insert(0, minimum - power.size(), '0');
  return sign + JoinPoint(digits.substr(0, 1), digits.substr(1)) + "E" + (exponent < 0 ? "-" : "+") + power;
}

std::string FixedFormat(double value, int decimals) {
  // The largest double has 309 integer digits; with sign, point and 18 decimals it still fits.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, kMaxDigits), value);
  return text;
}

std::string WithDecimalSeparator(std::string_view text, std::string_view separator) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a point between two digits is replaced, so the full stop ending a sentence stays.
    const bool decimalPoint =
        text[i] == '.' && i > 0 && i + 1 < text.size() && digit(text[i - 1]) && digit(text[i + 1]);
    if (decimalPoint) {
      out += separator;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace veltrane
