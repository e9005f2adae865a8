#pragma once

#include <QRect>
#include <functional>
#include <string>

#include "link/Settings.h"

class QWidget;

namespace veltrane {

// Where a window with these bounds (position and size) may open on the
// screens there are now: wholly on one of them.
QRect FitOnScreens(const QRect& bounds);

// Moves and shrinks a top-level window so that it lies wholly, frame and
// title bar included, on the screen it opens on (the one it overlaps most).
// A maximized or full-screen window is the window system's to place.
void FitOnItsScreen(QWidget& window);

// FitOnItsScreen each time `window` is shown, before it reaches the screen;
// then `shown`, when given.
void FitEachShow(QWidget& window, std::function<void()> shown = {});

// A window's layout in Veltrane.ini's "Window layout" section, keyed by its
// object name: its bounds (Geometry) and the sizes of each of its splitters
// that has an object name of its own (Splitters, key "<window>.<splitter>").
// Each is kept per screen size (ReadScreenLayout), so that a run on a small
// screen does not replace what a large one saved. Restored bounds are fitted
// on the screens there are now.
void SaveGeometry(IniFile& file, const QWidget& window);
bool RestoreGeometry(const IniFile& file, QWidget& window);
void SaveSplitters(IniFile& file, const QWidget& window);
void RestoreSplitters(const IniFile& file, QWidget& window);

// Today's screen size as layouts are kept under it: the desktop's, "1600x1000".
std::string ScreenSize();

}  // namespace veltrane
