#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/Channel.h"

namespace veltrane {

// The largest object read whole; a longer length from the target is taken as a
// lying reply rather than sizing a buffer by it.
inline constexpr uint32_t kMaxWholeObjectLength = 64u << 20;

// Reads a whole object in pieces of at most the link's BlockSize. Returns the
// bytes read; `out` is handed out (sized to the object's length) whenever the
// length was above 0 and within maxLength, also after a failed piece, filled
// up to the result. A reader that knows how long its object can be passes
// that as maxLength, so a lying length costs no long transfer.
uint32_t ReadWholeObject(Channel& channel, const Route& route, uint32_t selector, std::vector<uint8_t>& out,
                         uint32_t maxLength = kMaxWholeObjectLength);

// Reads count bytes from offset; true and `out` filled only when the whole
// range was read. Nothing is read when the object is shorter than the range.
bool ReadObjectRange(Channel& channel, const Route& route, uint32_t selector, uint32_t offset, uint32_t count,
                     std::vector<uint8_t>& out);

// How a range of an object moved, piece by piece, and why it stopped.
struct RangeTransfer {
  enum class End {
    kDone,
    kNoObject,  // the length request failed (`error` says why) or gave 0
    kPastEnd,   // the range does not lie inside the object: nothing moved
    kFailed,    // a piece failed; `error` says why
    kStopped,   // the caller stopped it between two pieces
  };
  End end = End::kDone;
  uint32_t objectLength = 0;  // as GL gave it
  uint32_t bytes = 0;         // moved before the end
  std::optional<LinkError> error;
  bool ok() const { return end == End::kDone; }
};
// Told the bytes moved so far after each piece but the last; false stops the
// transfer before its next piece.
using PieceDone = std::function<bool(uint32_t bytes)>;

// The same reads with their reasons: `out` holds the whole range only when
// the result is kDone.
RangeTransfer ReadObjectRange(Channel& channel, const Route& route, uint32_t selector, uint32_t offset,
                              uint32_t count, std::vector<uint8_t>& out, const PieceDone& onPiece);
// Writes `data` at offset with WO in pieces of at most the link's BlockSize,
// after GL showed that the whole range lies inside the object.
RangeTransfer WriteObjectRange(Channel& channel, const Route& route, uint32_t selector, uint32_t offset,
                               std::span<const uint8_t> data, const PieceDone& onPiece);

// "Block size : " + N + " bytes"
std::string BlockItemCaption(int blockSize);
// The block size dialog's answer: not a number gives 256, above 32768 gives
// 32768, 0 or below keeps the current value (an empty piece never moves).
int BlockSizeFromAnswer(std::string_view answer, int current);

}  // namespace veltrane
