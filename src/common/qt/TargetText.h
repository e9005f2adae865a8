#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "common/Cp1251.h"

namespace veltrane {

// Text the target sent (Windows-1251 bytes) as a QString.
inline QString TargetQString(std::string_view bytes) { return QString::fromStdString(Cp1251ToUtf8(bytes)); }

// Text typed for the target as Windows-1251 bytes; a character it lacks becomes '?'.
inline std::string TargetTextBytes(const QString& text) {
  std::string bytes;
  for (const char32_t c : text.toUcs4()) bytes += static_cast<char>(UnicodeToCp1251(c).value_or('?'));
  return bytes;
}

}  // namespace veltrane
