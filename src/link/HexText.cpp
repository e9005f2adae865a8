/*
 * Converts between numbers and their hexadecimal or decimal text. One hex reader accepts whatever
 * it is given, the other refuses text that is not a number; both decimal readers share one helper
 * and differ only in how they treat overflow.
 */
#include "link/HexText.h"

#include <charconv>
#include <limits>

namespace veltrane {

uint64_t ParseHex(std::string_view text) {
  uint64_t value = 0;
  for (unsigned char c : text) {
    // The mask makes both cases agree: 'A' is 0x41 - 0x37 = 10, and 'a' is 0x61 - 0x37 = 0x2A,
    // whose low four bits are 10 too. Past 16 digits the earliest ones are shifted out.
    const unsigned nibble = c <= '9' ? (c & 0x0F) : ((c - 0x37) & 0x0F);
    value = value * 16 + nibble;
  }
  return value;
}

std::optional<uint64_t> ParseTypedHex(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // A bare "0x" keeps its prefix, so the parse stops at the x and the text is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Tested before the overflow case: from_chars moves past all digits even when they overflow, so
  // a long number followed by other characters is still refused.
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  if (error != std::errc()) return std::nullopt;
  return value;
}

std::string Hex(uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Runs at least once, so 0 gives "0"; Hex(0x1F, 4) gives "001F".
  do {
    text.insert(text.begin(), kDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

std::string Dec(uint64_t value) { return std::to_string(value); }

namespace {

// from_chars over the number, with the blanks and plus sign ParseDecimal
// allows around it; out of range only when the whole text is the number.
std::errc ReadDecimal(std::string_view text, int64_t& value) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::errc::invalid_argument;
  const size_t end = text.find_last_not_of(" \r\n");
  text = text.substr(begin, end - begin + 1);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars accepts a minus sign but no plus sign.
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  return ptr == last ? ec : std::errc::invalid_argument;
}

}  // namespace

bool ParseDecimal(std::string_view text, int64_t& value) { return ReadDecimal(text, value) == std::errc(); }

bool ParseClampedDecimal(std::string_view text, int64_t& value) {
  const std::errc error = ReadDecimal(text, value);
  if (error != std::errc::result_out_of_range) return error == std::errc();
  // from_chars leaves value unchanged on overflow, so the direction is taken from the sign in the
  // text.
  value = text.find('-') != std::string_view::npos ? std::numeric_limits<int64_t>::min()
                                                   : std::numeric_limits<int64_t>::max();
  return true;
}

}  // namespace veltrane
