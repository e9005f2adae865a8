#include "snapshot/SnapshotRequests.h"

#include <algorithm>
#include <array>

namespace veltrane {

namespace {

// Requests that leave the target as it was. RB is not one: reading the
// breakpoint log takes its entries.
constexpr std::array<std::string_view, 8> kReadOnly = {"RO", "GL", "RR", "GS", "GP", "CL", "GC", "PL"};

}  // namespace

std::string RequestLetters(std::string_view written) {
  if (!written.empty() && written.front() == '@')
    written.remove_prefix(std::min(written.size(), kRouteHeaderLength));
  return std::string(written.substr(0, 2));
}

bool IsReadOnlyRequest(std::string_view written) {
  if (written.empty()) return false;
  const std::string letters = RequestLetters(written);
  // A request is the letters and at least its closing CR.
  const size_t after = (written.front() == '@' ? kRouteHeaderLength : 0) + 2;
  if (written.size() <= after) return false;
  for (std::string_view known : kReadOnly) {
    if (letters == known) return true;
  }
  return false;
}

}  // namespace veltrane
