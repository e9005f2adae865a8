/*
 * Passes a link error through and turns a decoded byte count that differs from the requested one
 * into ShortData.
 */
#include "pages/PhysicalRead.h"

namespace veltrane {

LinkStatus ReadPhysicalDump(Channel& channel, const Route& route, uint64_t address, uint32_t count,
                            uint8_t* out) {
  const LinkResult<size_t> decoded = channel.ReadPhysical(route, address, count, out);
  if (!decoded) return decoded.error();
  if (*decoded != count) return LinkError::ShortData(*decoded, count);
  return {};
}

}  // namespace veltrane
