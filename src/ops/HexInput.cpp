#include "ops/HexInput.h"

#include <cctype>

#include "link/HexText.h"

namespace veltrane {

std::optional<uint32_t> ParseHex32(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return 0u;
  if (text.size() > 8) return std::nullopt;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  return static_cast<uint32_t>(ParseHex(text));
}

}  // namespace veltrane
