/*
 * Fits a saved window rectangle to the current screens: it first looks for a screen that holds the
 * window whole, then ranks the screens by shared area and fits each axis on its own.
 */
#include "common/ScreenFit.h"

#include <algorithm>
#include <cstdint>

namespace veltrane {

namespace {

// Edges are summed in 64 bits because left + width can pass the range of int. Rectangles that only
// touch share 0.
int64_t Overlap(const ScreenRect& a, const ScreenRect& b) {
  const int64_t w = std::min<int64_t>(int64_t{a.left} + a.width, int64_t{b.left} + b.width) -
                    std::max<int64_t>(a.left, b.left);
  const int64_t h = std::min<int64_t>(int64_t{a.top} + a.height, int64_t{b.top} + b.height) -
                    std::max<int64_t>(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

bool Inside(const ScreenRect& window, const ScreenRect& screen) {
  return window.width > 0 && window.height > 0 && window.left >= screen.left && window.top >= screen.top &&
         int64_t{window.left} + window.width <= int64_t{screen.left} + screen.width &&
         int64_t{window.top} + window.height <= int64_t{screen.top} + screen.height;
}

// One axis: the length shrunk to the screen's, the start moved inside it.
void FitAxis(int& start, int& length, int screenStart, int screenLength) {
  // The length comes first because the start's upper bound depends on it: on a screen from 0 to
  // 1920, start 1800 and length 400 give start 1520.
  length = std::clamp(length, 1, std::max(1, screenLength));
  start = std::clamp(start, screenStart, screenStart + screenLength - length);
}

}  // namespace

ScreenRect FitOnScreens(const ScreenRect& window, const std::vector<ScreenRect>& screens) {
  if (screens.empty()) return window;
  for (const ScreenRect& screen : screens) {
    if (Inside(window, screen)) return window;
  }
  const ScreenRect* best = &screens.front();
  int64_t bestOverlap = 0;
  for (const ScreenRect& screen : screens) {
    const int64_t overlap = Overlap(window, screen);
    // The strict comparison keeps the earlier screen on a tie, and the first one when nothing
    // overlaps.
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = &screen;
    }
  }
  ScreenRect fitted = window;
  FitAxis(fitted.left, fitted.width, best->left, best->width);
  FitAxis(fitted.top, fitted.height, best->top, best->height);
  return fitted;
}

}  // namespace veltrane
