#include "session/ConsoleText.h"

namespace veltrane {

std::string ConsoleLineBreaks::Convert(std::string_view chunk) {
  std::string text;
  text.reserve(chunk.size());
  for (char c : chunk) {
    if (c == '\n' && afterCr_) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    text.push_back(c == '\r' ? '\n' : c);
  }
  return text;
}

}  // namespace veltrane
