/*
 * Looks up the default locale on each call, so a changed default applies from the next text on.
 */
#include "common/qt/LocalNumbers.h"

#include <QLocale>

#include "common/NumberText.h"

namespace veltrane {

std::string LocalNumbers(std::string_view text) {
  return WithDecimalSeparator(text, QLocale().decimalPoint().toStdString());
}

QString LocalNumbersText(std::string_view text) { return QString::fromStdString(LocalNumbers(text)); }

}  // namespace veltrane
