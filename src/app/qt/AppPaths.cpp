#include "app/qt/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "link/SettingsLocation.h"

namespace veltrane {

QString DefaultSettingsPath() {
  const QString exeDir = QCoreApplication::applicationDirPath();
  const QString path = QString::fromStdString(SettingsFilePath(
      exeDir.toStdString(), QFileInfo(exeDir).isWritable(),
      qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(), QDir::homePath().toStdString()));
  QDir().mkpath(QFileInfo(path).absolutePath());
  return path;
}

QString ShippedIsaDir() {
  return QString::fromStdString(FindShippedIsaDir(QCoreApplication::applicationDirPath().toStdString()));
}

}  // namespace veltrane
