/*
 * Splits text by shortening the caller's view from the front, so repeated NextToken calls walk
 * through it: "a = b" yields "a", "=", "b", then empty tokens.
 */
#include "common/Tokenizer.h"

#include <algorithm>

namespace veltrane {

bool IsTokenDelimiter(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Compared unsigned, since bytes from 0x80 up are negative where char is signed and would pass
  // as delimiters.
  if (u <= 0x2F) return true;
  constexpr std::string_view kMore = ":;=[]{}";
  return kMore.find(c) != std::string_view::npos;
}

void SkipBlanks(std::string_view& text) {
  const size_t at = text.find_first_not_of(" \t");
  text.remove_prefix(at == std::string_view::npos ? text.size() : at);
}

std::string NextToken(std::string_view& text) {
  SkipBlanks(text);
  if (text.empty()) return {};
  size_t length = 1;
  if (!IsTokenDelimiter(text.front())) {
    const auto end = std::find_if(text.begin(), text.end(), IsTokenDelimiter);
    length = static_cast<size_t>(end - text.begin());
  }
  std::string token(text.substr(0, length));
  text.remove_prefix(length);
  return token;
}

}  // namespace veltrane
