#pragma once

#include <QRect>

#include "link/Settings.h"

class QWidget;

namespace veltrane {

// Where a window with these bounds (position and size) may open on the
// screens there are now: wholly on one of them.
QRect FitOnScreens(const QRect& bounds);

// A window's layout in Veltrane.ini's "Window layout" section, keyed by its
// object name: its bounds (Geometry) and the sizes of each of its splitters
// that has an object name of its own (Splitters, key "<window>.<splitter>").
// Restored bounds are fitted on the screens there are now.
void SaveGeometry(IniFile& file, const QWidget& window);
bool RestoreGeometry(const IniFile& file, QWidget& window);
void SaveSplitters(IniFile& file, const QWidget& window);
void RestoreSplitters(const IniFile& file, QWidget& window);

}  // namespace veltrane
