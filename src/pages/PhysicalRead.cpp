#include "pages/PhysicalRead.h"

namespace veltrane {

bool ReadPhysicalDump(Channel& channel, uint64_t address, uint32_t count, std::string_view prefix,
                      uint8_t* out) {
  size_t decoded = 0;
  return channel.ReadPhysical(address, count, prefix, out, &decoded) && decoded == count;
}

}  // namespace veltrane
