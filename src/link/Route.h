#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace veltrane {

// Which core a request goes to. The bridge is attached to the first core; a
// request for another core travels inside a route header ("@" + CoreId and the
// request's length) that the attached core's monitor forwards.
class Route {
 public:
  // The attached core: requests go out as they are.
  Route() = default;
  static Route Attached() { return Route(); }
  // The core with this CoreId ("02" gives "@02").
  static Route ToCore(std::string_view coreId);
  // The route a CoreSelector carries in its top byte: that core above
  // 0xFFFFFF, else the attached core.
  static Route OfCoreSelector(uint32_t key);

  // The request as written: unchanged for the attached core, else the prefix,
  // the request's length in 4 hex digits, then the request.
  std::string Wrap(std::string_view request) const;
  // "" or "@" + CoreId: what precedes a binary data phase to another core.
  const std::string& prefix() const { return prefix_; }
  bool attached() const { return prefix_.empty(); }

  bool operator==(const Route&) const = default;

 private:
  explicit Route(std::string prefix) : prefix_(std::move(prefix)) {}

  std::string prefix_;
};

}  // namespace veltrane
