#include "ops/HexInput.h"

#include <cctype>

#include "link/HexText.h"

namespace veltrane {

std::optional<uint64_t> ParseHexDigits(std::string_view text, size_t maxDigits) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return 0u;
  // The command line's form: a 0x before the digits, which must follow it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() > maxDigits) return std::nullopt;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  return ParseHex(text);
}

std::optional<uint32_t> ParseHex32(std::string_view text) {
  const auto value = ParseHexDigits(text, 8);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<uint64_t> ParseHex64(std::string_view text) { return ParseHexDigits(text, 16); }

std::string RefusedHexText(std::string_view typed, int bits, std::string_view outcome) {
  // "an 8-bit", "an 11-bit", "an 18-bit", "an 80-bit": said with a vowel first.
  const std::string width = std::to_string(bits);
  const bool vowel = width[0] == '8' || bits == 11 || bits == 18;
  return "\"" + std::string(typed) + "\" is not " + (vowel ? "an " : "a ") + width +
         "-bit hexadecimal number: " + std::string(outcome);
}

}  // namespace veltrane
