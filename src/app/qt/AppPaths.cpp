/*
 * Finds the shipped instruction sets from the executable's folder, so a QCoreApplication must
 * exist first.
 */
#include "app/qt/AppPaths.h"

#include <QCoreApplication>

#include "link/SettingsLocation.h"

namespace veltrane {

QString ShippedIsaDir() {
  return QString::fromStdString(FindShippedIsaDir(QCoreApplication::applicationDirPath().toStdString()));
}

}  // namespace veltrane
