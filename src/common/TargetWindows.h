#pragma once

#include <cstdint>

namespace veltrane {

struct PsoPlace;

// The windows that open on one target object, named by a CoreSelector (core
// number in bits 24-31, selector in bits 0-23). A command sets the window's
// pending request and shows it; the window handles the request when it
// becomes active. A window that the tool does not have yet ignores the call.
class TargetWindows {
 public:
  virtual ~TargetWindows() = default;
  virtual void ViewAsPso(uint32_t key) = 0;
  virtual void ViewObject(uint32_t key) = 0;
  // "Add to watch" on a field of the PSO `key`: the watch list gets an entry
  // for it and shows.
  virtual void WatchPsoField(uint32_t key, const PsoPlace& place) = 0;
};

}  // namespace veltrane
