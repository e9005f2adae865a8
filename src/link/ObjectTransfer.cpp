/*
 * Moves objects or ranges of them over a channel in pieces bounded by the link's block size. Each
 * transfer asks for the object's length first and moves nothing if that fails or does not fit.
 * Range reads and writes share the length check and the piece loop, passing one RangeTransfer
 * through both, while the whole-object read has its own loop and keeps what arrived before a
 * failure.
 */
#include "link/ObjectTransfer.h"

#include <algorithm>

#include "link/HexText.h"

namespace veltrane {

namespace {

// The lower limit of 1 guarantees progress in the loops even for a block size of 0. With 600 bytes
// left and a block size of 256, successive calls give 256, 256 and 88.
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
    // On failure out keeps the object's full length, with zeros from the failed piece on unless
    // the read wrote there; only the returned count tells how much is valid.
    if (!channel.ReadObject(route, selector, done, piece, out.data() + done)) break;
    done += piece;
  }
  return done;
}

bool ReadObjectRange(Channel& channel, const Route& route, uint32_t selector, uint32_t offset, uint32_t count,
                     std::vector<uint8_t>& out) {
  return ReadObjectRange(channel, route, selector, offset, count, out, nullptr).ok();
}

namespace {

// GL, then whether offset + count lies inside the object.
RangeTransfer CheckRange(Channel& channel, const Route& route, uint32_t selector, uint32_t offset,
                         uint64_t count) {
  RangeTransfer result;
  const LinkResult<uint32_t> length = channel.GetObjectLength(route, selector);
  if (!length) result.error = length.error();
  result.objectLength = length.value_or(0);
  if (result.objectLength == 0) {
    result.end = RangeTransfer::End::kNoObject;
  } else if (result.objectLength < offset + count) {
    result.end = RangeTransfer::End::kPastEnd;
  }
  return result;
}

// Moves count bytes in pieces with `move(done, piece)`; stops at the first
// failed piece or when onPiece says so.
RangeTransfer MovePieces(RangeTransfer result, uint32_t count, int blockSize, const PieceDone& onPiece,
                         const std::function<LinkStatus(uint32_t done, uint16_t piece)>& move) {
  for (uint32_t done = 0; done < count;) {
    const uint16_t piece = Piece(count - done, blockSize);
    if (const LinkStatus moved = move(done, piece); !moved) {
      result.end = RangeTransfer::End::kFailed;
      result.error = moved.error();
      return result;
    }
    done += piece;
    result.bytes = done;
    // Skipped after the last piece, so a finished transfer cannot be reported as stopped. A count
    // of 0 never enters the loop and stays kDone.
    if (done != count && onPiece && !onPiece(done)) {
      result.end = RangeTransfer::End::kStopped;
      return result;
    }
  }
  return result;
}

}  // namespace

RangeTransfer ReadObjectRange(Channel& channel, const Route& route, uint32_t selector, uint32_t offset,
                              uint32_t count, std::vector<uint8_t>& out, const PieceDone& onPiece) {
  out.clear();
  RangeTransfer result = CheckRange(channel, route, selector, offset, count);
  if (!result.ok()) return result;
  // Pieces land in a private buffer that is moved to out only on success, so a failed or stopped
  // read leaves out empty.
  std::vector<uint8_t> buffer(count, 0);
  result = MovePieces(result, count, channel.link().blockSize(), onPiece, [&](uint32_t done, uint16_t piece) {
    return channel.ReadObject(route, selector, offset + done, piece, buffer.data() + done);
  });
  if (result.ok()) out = std::move(buffer);
  return result;
}

RangeTransfer WriteObjectRange(Channel& channel, const Route& route, uint32_t selector, uint32_t offset,
                               std::span<const uint8_t> data, const PieceDone& onPiece) {
  RangeTransfer result = CheckRange(channel, route, selector, offset, data.size());
  if (!result.ok()) return result;
  const auto count = static_cast<uint32_t>(data.size());
  return MovePieces(result, count, channel.link().blockSize(), onPiece, [&](uint32_t done, uint16_t piece) {
    return channel.WriteObject(route, selector, offset + done, piece, data.data() + done);
  });
}

std::string BlockItemCaption(int blockSize) { return "Block size : " + Dec(blockSize) + " bytes"; }

int BlockSizeFromAnswer(std::string_view answer, int current) {
  int64_t value = 0;
  // "abc" or an empty answer gives the default, "-5" keeps the current size. A number too long for
  // 64 bits arrives clamped and ends as kMaxBlockSize; the minimum is taken in 64 bits, before the
  // cast to int.
  if (!ParseClampedDecimal(answer, value)) return kDefaultBlockSize;
  if (value <= 0) return current;
  return static_cast<int>(std::min<int64_t>(value, kMaxBlockSize));
}

}  // namespace veltrane
