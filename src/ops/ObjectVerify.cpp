/*
 * Checks written bytes against what the target gives back and words the outcome. VerifyObjectBytes
 * reads the object piece by piece into one reused buffer and passes each piece to CompareReadBack,
 * which also serves bytes obtained elsewhere. The first failed read, difference or cancel ends the
 * loop, and VerifyLine turns the result into text.
 */
#include "ops/ObjectVerify.h"

#include <algorithm>
#include <vector>

#include "common/ByteRanges.h"
#include "link/HexText.h"

namespace veltrane {

VerifyResult VerifyObjectBytes(Channel& channel, const Route& route, uint32_t selector, uint32_t offset,
                               std::span<const uint8_t> written, TransferProgress& progress) {
  VerifyResult result;
  const uint64_t size = written.size();
  // The lower bound of 1 makes each pass advance; a count of 0 would loop forever. With a limit of
  // 256, 600 bytes are read as 256, 256 and 88.
  const auto limit = static_cast<uint64_t>(std::clamp(channel.link().blockSize(), 1, kMaxBlockSize));
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(size, limit)));
  progress.SetRange(0, size);
  for (uint64_t done = 0; done != size;) {
    const auto count = static_cast<uint16_t>(std::min(size - done, limit));
    if (const LinkStatus read =
            channel.ReadObject(route, selector, static_cast<uint32_t>(offset + done), count, piece.data());
        !read) {
      result.end = VerifyResult::End::kNotRead;
      result.error = read.error();
      return result;
    }
    const VerifyResult compared =
        CompareReadBack(written.subspan(done, count), std::span(piece.data(), count), offset + done);
    done += count;
    if (!compared.ok()) return compared;
    result.bytes = done;
    // A cancel after the last piece is ignored, since everything has been compared by then.
    if (!progress.Moved(done, done) && done != size) {
      result.end = VerifyResult::End::kCancelled;
      return result;
    }
  }
  return result;
}

VerifyResult CompareReadBack(std::span<const uint8_t> written, std::span<const uint8_t> readBack,
                             uint64_t firstOffset) {
  VerifyResult result;
  result.bytes = readBack.size();
  const auto at = FirstDifference(written, readBack);
  if (!at) return result;
  result.end = VerifyResult::End::kDiffers;
  // The index is relative to the spans: a piece starting at 0x100 that differs at index 0x20
  // reports 0x120. Where one span is shorter, its side stays empty.
  result.offset = firstOffset + *at;
  if (*at < written.size()) result.wrote = written[*at];
  if (*at < readBack.size()) result.read = readBack[*at];
  return result;
}

std::string VerifyLine(const VerifyResult& result, const std::string& what) {
  switch (result.end) {
    case VerifyResult::End::kEqual:
      return what + ": " + Dec(result.bytes) + " bytes verified";
    case VerifyResult::End::kNotRead:
      return what + ": not verified: " + (result.error ? result.error->Describe() : "the read-back failed");
    case VerifyResult::End::kCancelled:
      return what + ": verify cancelled after " + Dec(result.bytes) + " bytes";
    case VerifyResult::End::kDiffers:
      break;
  }
  // Only kDiffers leaves the switch and gets here.
  const std::string wrote = result.wrote ? "wrote " + Hex(*result.wrote, 2) : "wrote nothing there";
  const std::string read = result.read ? "read " + Hex(*result.read, 2) : "the read-back ends there";
  return what + ": verify failed at offset 0x" + Hex(result.offset, 8) + ": " + wrote + ", " + read;
}

}  // namespace veltrane
