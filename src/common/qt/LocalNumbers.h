#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace veltrane {

// Number texts as the user's locale shows them: the decimal separator of
// the default QLocale (the system's, unless set otherwise) for the point the
// core writes. What is written to files and the wire keeps the point.
std::string LocalNumbers(std::string_view text);
QString LocalNumbersText(std::string_view text);

}  // namespace veltrane
