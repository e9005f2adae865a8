/*
 * Reads bytes at an address with one text request, and succeeds only when the reply decodes to
 * exactly `count` bytes.
 */
#include "views/PhysicalRead.h"

#include "link/HexText.h"

namespace veltrane {

bool ReadPhysicalDump(Channel& channel, uint64_t address, uint32_t count, std::string_view prefix,
                      uint8_t* out) {
  const std::string request = "RR " + Hex(address, 12) + " " + Dec(count) + "\r";
  if (!channel.Exchange(request, prefix, TextDumpReplyLength(request.size(), count))) return false;
  return DecodeHexDump(channel.Reply(), out, count) == count;
}

}  // namespace veltrane
