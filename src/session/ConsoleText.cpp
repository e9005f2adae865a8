/*
 * Folds line ends both ways, console output to LF and pasted text to CR, by remembering whether
 * the previous character was CR.
 */
#include "session/ConsoleText.h"

#include "common/Cp1251.h"

namespace veltrane {

std::string ConsoleLineBreaks::Convert(std::string_view chunk) {
  std::string text;
  text.reserve(chunk.size());
  for (char c : chunk) {
    // The CR already gave the break; clearing the flag lets "\r\n\n" still yield two.
    if (c == '\n' && afterCr_) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    text.push_back(c == '\r' ? '\n' : c);
  }
  return text;
}

std::string PastedKeys(std::u32string_view text) {
  std::string keys;
  keys.reserve(text.size());
  bool afterCr = false;
  for (const char32_t c : text) {
    const bool lf = c == U'\n';
    if (lf && afterCr) {
      afterCr = false;
      continue;
    }
    afterCr = c == U'\r';
    if (lf || afterCr) {
      keys += '\r';
    } else if (c == U'\t') {
      keys += '\t';
    } else if (c >= 0x20 && c != 0x7F) {
      // Tested after CR, LF and Tab, which this range would drop.
      if (const auto byte = UnicodeToCp1251(c)) keys += static_cast<char>(*byte);
    }
  }
  return keys;
}

}  // namespace veltrane
