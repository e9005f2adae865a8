#pragma once

#include <vector>

namespace veltrane {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Where a window saved as `window` may open on the screens there are now
// (their available areas, the primary first). A window that lies wholly on
// one screen stays as it is. Any other goes onto the screen it overlaps most,
// or the primary screen when it overlaps none, shrunk to that screen's size
// and moved just far enough to lie wholly on it. No screens: unchanged.
ScreenRect FitOnScreens(const ScreenRect& window, const std::vector<ScreenRect>& screens);

}  // namespace veltrane
