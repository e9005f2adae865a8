#include "pages/PhysicalRead.h"

namespace veltrane {

bool ReadPhysicalDump(Channel& channel, const Route& route, uint64_t address, uint32_t count, uint8_t* out) {
  const LinkResult<size_t> decoded = channel.ReadPhysical(route, address, count, out);
  return decoded && *decoded == count;
}

}  // namespace veltrane
