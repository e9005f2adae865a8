#include "common/qt/WindowLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QWidget>
#include <algorithm>

#include "common/ScreenFit.h"

namespace veltrane {

namespace {

std::string KeyOf(const QObject& object) { return object.objectName().toStdString(); }

std::string SplitterKey(const QWidget& window, const QSplitter& splitter) {
  return KeyOf(window) + "." + KeyOf(splitter);
}

QList<QSplitter*> NamedSplitters(const QWidget& window) {
  QList<QSplitter*> named;
  for (QSplitter* splitter : window.findChildren<QSplitter*>()) {
    if (!splitter->objectName().isEmpty()) named << splitter;
  }
  return named;
}

}  // namespace

QRect FitOnScreens(const QRect& bounds) {
  std::vector<ScreenRect> screens;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) {
    const QRect a = primary->availableGeometry();
    screens.push_back({a.left(), a.top(), a.width(), a.height()});
  }
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen == primary) continue;
    const QRect a = screen->availableGeometry();
    screens.push_back({a.left(), a.top(), a.width(), a.height()});
  }
  const ScreenRect fitted =
      FitOnScreens({bounds.left(), bounds.top(), bounds.width(), bounds.height()}, screens);
  return {fitted.left, fitted.top, fitted.width, fitted.height};
}

void SaveGeometry(IniFile& file, const QWidget& window) {
  // A maximized window keeps its normal bounds.
  const QRect bounds = window.isMaximized() ? window.normalGeometry() : QRect(window.pos(), window.size());
  WriteLayoutValues(file, KeyOf(window), {bounds.left(), bounds.top(), bounds.width(), bounds.height()});
}

bool RestoreGeometry(const IniFile& file, QWidget& window) {
  const std::vector<int> v = ReadLayoutValues(file, KeyOf(window), 4);
  if (v.empty()) return false;
  const QRect bounds = FitOnScreens(QRect(v[0], v[1], v[2], v[3]));
  window.move(bounds.topLeft());
  window.resize(bounds.size());
  return true;
}

void SaveSplitters(IniFile& file, const QWidget& window) {
  for (const QSplitter* splitter : NamedSplitters(window)) {
    const QList<int> sizes = splitter->sizes();
    WriteLayoutValues(file, SplitterKey(window, *splitter), std::vector<int>(sizes.begin(), sizes.end()));
  }
}

void RestoreSplitters(const IniFile& file, QWidget& window) {
  for (QSplitter* splitter : NamedSplitters(window)) {
    const std::vector<int> sizes =
        ReadLayoutValues(file, SplitterKey(window, *splitter), static_cast<size_t>(splitter->count()));
    if (sizes.empty()) continue;
    QList<int> kept;
    for (int size : sizes) kept << std::max(0, size);
    splitter->setSizes(kept);
  }
}

}  // namespace veltrane
