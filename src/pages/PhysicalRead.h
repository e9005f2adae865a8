#pragma once

#include <cstdint>
#include <string_view>

#include "link/Channel.h"

namespace veltrane {

// Physical addresses of the system register block's fields that the pages
// read without going through its object.
inline constexpr uint64_t kDescriptorTableRegisters = 0x1FFFFFFFFF80;  // offsets 0x00-0x07
inline constexpr uint64_t kInterruptTableRegisters = 0x1FFFFFFFFFB0;   // offsets 0x30-0x37

// RR of count bytes; good only when the whole reply arrived and its dump gave
// all count bytes, so a reply that lacks its anchor shows nothing either.
LinkStatus ReadPhysicalDump(Channel& channel, const Route& route, uint64_t address, uint32_t count,
                            uint8_t* out);

}  // namespace veltrane
