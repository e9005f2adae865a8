#include "link/ObjectTransfer.h"

#include <algorithm>

#include "link/HexText.h"

namespace veltrane {

namespace {

uint16_t Piece(uint64_t remaining, int blockSize) {
  const int limit = std::clamp(blockSize, 1, kMaxBlockSize);
  return static_cast<uint16_t>(std::min<uint64_t>(remaining, static_cast<uint64_t>(limit)));
}

}  // namespace

uint32_t ReadWholeObject(Channel& channel, const Route& route, uint32_t selector, std::vector<uint8_t>& out,
                         uint32_t maxLength) {
  out.clear();
  const uint32_t length = channel.GetObjectLength(route, selector).value_or(0);
  if (length == 0 || length > std::min(maxLength, kMaxWholeObjectLength)) return 0;
  out.assign(length, 0);
  uint32_t done = 0;
  while (done != length) {
    const uint16_t piece = Piece(length - done, channel.link().blockSize());
    if (!channel.ReadObject(route, selector, done, piece, out.data() + done)) break;
    done += piece;
  }
  return done;
}

bool ReadObjectRange(Channel& channel, const Route& route, uint32_t selector, uint32_t offset, uint32_t count,
                     std::vector<uint8_t>& out) {
  out.clear();
  const uint64_t length = channel.GetObjectLength(route, selector).value_or(0);
  if (length == 0 || length < static_cast<uint64_t>(offset) + count) return false;
  std::vector<uint8_t> buffer(count, 0);
  for (uint32_t done = 0; done < count;) {
    const uint16_t piece = Piece(count - done, channel.link().blockSize());
    if (!channel.ReadObject(route, selector, offset + done, piece, buffer.data() + done)) return false;
    done += piece;
  }
  out = std::move(buffer);
  return true;
}

std::string BlockItemCaption(int blockSize) { return "Block size : " + Dec(blockSize) + " bytes"; }

int BlockSizeFromAnswer(std::string_view answer, int current) {
  int64_t value = 0;
  if (!ParseDecimal(answer, value)) return kDefaultBlockSize;
  if (value <= 0) return current;
  return static_cast<int>(std::min<int64_t>(value, kMaxBlockSize));
}

}  // namespace veltrane
