#pragma once

#include <QString>
#include <string_view>

#include "common/Cp1251.h"

namespace veltrane {

// Text the target sent (Windows-1251 bytes) as a QString.
inline QString TargetQString(std::string_view bytes) { return QString::fromStdString(Cp1251ToUtf8(bytes)); }

}  // namespace veltrane
