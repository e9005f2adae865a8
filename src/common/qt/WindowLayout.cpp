/*
 * Keeps windows within the screens and stores their bounds and splitter sizes in an ini file.
 * Stored values go under object names together with the desktop size, so a layout is looked up for
 * the screen arrangement in use. Restored bounds pass through the same fitting as a window being
 * shown. Fitting works on the outer rectangle, frame included, and converts back to the client
 * size that Qt's resize expects.
 */
#include "common/qt/WindowLayout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "common/ScreenFit.h"

namespace veltrane {

namespace {

std::string KeyOf(const QObject& object) { return object.objectName().toStdString(); }

// Window "Main" with splitter "Split" gives "Main.Split", so splitters of the same name in
// different windows keep separate entries.
std::string SplitterKey(const QWidget& window, const QSplitter& splitter) {
  return KeyOf(window) + "." + KeyOf(splitter);
}

QList<QSplitter*> NamedSplitters(const QWidget& window) {
  QList<QSplitter*> named;
  for (QSplitter* splitter : window.findChildren<QSplitter*>()) {
    // Splitters without a name would all share one key and overwrite each other's sizes.
    if (!splitter->objectName().isEmpty()) named << splitter;
  }
  return named;
}

QMargins Larger(const QMargins& a, const QMargins& b) {
  return {std::max(a.left(), b.left()), std::max(a.top(), b.top()), std::max(a.right(), b.right()),
          std::max(a.bottom(), b.bottom())};
}

// The frame the window system puts around `window`. Before a window's first
// show the system may not know it yet; the frame of a window already on the
// screen stands in for it.
QMargins FrameOf(const QWidget& window) {
  QMargins frame;
  if (const QWindow* handle = window.windowHandle()) frame = handle->frameMargins();
  if (!frame.isNull()) return frame;
  for (const QWindow* other : QGuiApplication::topLevelWindows()) {
    // Popups and tooltips normally carry no window frame, so they say nothing about the margins to
    // expect.
    if (other->isVisible() && other->type() != Qt::Popup && other->type() != Qt::ToolTip)
      frame = Larger(frame, other->frameMargins());
  }
  return frame;
}

// Bounds as Qt places a window: the frame's top left, the client's size.
QRect FittedBounds(const QWidget& window, const QRect& bounds) {
  // With margins of 8 left, right and bottom and 30 on top, extra is 16 by 38. A client of 400 by
  // 300 is fitted as 416 by 338, and the same extra is taken off the result.
  const QMargins frame = FrameOf(window);
  const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
  const QRect outer = FitOnScreens(QRect(bounds.topLeft(), bounds.size() + extra));
  return {outer.topLeft(), outer.size() - extra};
}

void Place(QWidget& window, const QRect& bounds) {
  window.move(bounds.topLeft());
  window.resize(bounds.size());
}

// Fits its window at each show that the program causes, and once more if the frame was unknown
// then. It is a child of the window, so it lives exactly as long as the window it filters.
class ShowFitter final : public QObject {
 public:
  ShowFitter(QWidget& window, std::function<void()> shown) : QObject(&window), shown_(std::move(shown)) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto& window = *static_cast<QWidget*>(watched);
    // A window restored from minimized is shown spontaneously, where it was.
    if (event->type() == QEvent::Show && !event->spontaneous()) {
      frameKnown_ = window.windowHandle() != nullptr && !window.windowHandle()->frameMargins().isNull();
      FitOnItsScreen(window);
      if (shown_) shown_();
    } else if (event->type() == QEvent::Move && !frameKnown_ && window.isVisible() && window.windowHandle() &&
               !window.windowHandle()->frameMargins().isNull()) {
      // The first window of a run learns its frame only once the window
      // manager has put it on the screen: fitted again, once, with it.
      frameKnown_ = true;
      FitOnItsScreen(window);
    }
    // The window still has to handle the event itself; true would swallow it.
    return false;
  }

 private:
  std::function<void()> shown_;
  // Starts as true so that moves before the first show do not trigger a fit.
  bool frameKnown_ = true;
};

std::vector<int> ReadKept(const IniFile& file, const std::string& key, size_t count) {
  return ReadScreenLayout(file, key, ScreenSize(), count);
}

void WriteKept(IniFile& file, const std::string& key, const std::vector<int>& values) {
  WriteScreenLayout(file, key, ScreenSize(), values);
}

}  // namespace

QRect FitOnScreens(const QRect& bounds) {
  std::vector<ScreenRect> screens;
  const QScreen* primary = QGuiApplication::primaryScreen();
  // The primary screen goes first in the list, and the loop below skips it so that it is listed
  // once.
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

void FitOnItsScreen(QWidget& window) {
  // Moving or resizing a maximized or full-screen window would disturb that state.
  if (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  const QRect bounds(window.pos(), window.size());
  const QRect fitted = FittedBounds(window, bounds);
  if (fitted != bounds) Place(window, fitted);
}

void FitEachShow(QWidget& window, std::function<void()> shown) { new ShowFitter(window, std::move(shown)); }

std::string ScreenSize() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return "none";
  // The virtual size spans the whole desktop: two 1920 by 1080 screens side by side give
  // "3840x1080", so adding or removing a screen usually selects another stored layout.
  const QSize size = primary->virtualSize();
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

void SaveGeometry(IniFile& file, const QWidget& window) {
  // A maximized window keeps its normal bounds.
  const QRect bounds = window.isMaximized() ? window.normalGeometry() : QRect(window.pos(), window.size());
  WriteKept(file, KeyOf(window), {bounds.left(), bounds.top(), bounds.width(), bounds.height()});
}

bool RestoreGeometry(const IniFile& file, QWidget& window) {
  // Four values are asked for: left, top, width and height. An empty result means nothing usable
  // was kept; the window is left untouched and the caller gets false.
  const std::vector<int> v = ReadKept(file, KeyOf(window), 4);
  if (v.empty()) return false;
  Place(window, FittedBounds(window, QRect(v[0], v[1], v[2], v[3])));
  return true;
}

void SaveSplitters(IniFile& file, const QWidget& window) {
  for (const QSplitter* splitter : NamedSplitters(window)) {
    const QList<int> sizes = splitter->sizes();
    WriteKept(file, SplitterKey(window, *splitter), std::vector<int>(sizes.begin(), sizes.end()));
  }
}

void RestoreSplitters(const IniFile& file, QWidget& window) {
  for (QSplitter* splitter : NamedSplitters(window)) {
    const std::vector<int> sizes =
        ReadKept(file, SplitterKey(window, *splitter), static_cast<size_t>(splitter->count()));
    if (sizes.empty()) continue;
    QList<int> kept;
    // A negative size becomes 0, which setSizes takes as a collapsed or minimum-size pane.
    for (int size : sizes) kept << std::max(0, size);
    splitter->setSizes(kept);
  }
}

}  // namespace veltrane
