#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/TransferProgress.h"
#include "link/Channel.h"

namespace veltrane {

// How bytes written to the target compared with what was read back.
struct VerifyResult {
  enum class End {
    kEqual,
    kDiffers,    // `offset`, `wrote` and `read` name the first difference
    kNotRead,    // the read-back failed: `error` says why; nothing was compared
    kCancelled,  // the user stopped it between two pieces
  };
  End end = End::kEqual;
  uint64_t offset = 0;           // in the object (or file) that was written
  std::optional<uint8_t> wrote;  // none after the last byte written
  std::optional<uint8_t> read;   // none where the read-back ended early
  std::optional<LinkError> error;
  uint64_t bytes = 0;  // read back before the end
  bool ok() const { return end == End::kEqual; }
};

// Reads back the `written.size()` bytes of `selector` from `offset` as they
// were written: RO in the link's transfer form, in pieces of at most its
// BlockSize. It stops at the first piece that differs.
VerifyResult VerifyObjectBytes(Channel& channel, const Route& route, uint32_t selector, uint32_t offset,
                               std::span<const uint8_t> written, TransferProgress& progress);

// Compares bytes read back some other way; `firstOffset` is where both begin.
VerifyResult CompareReadBack(std::span<const uint8_t> written, std::span<const uint8_t> readBack,
                             uint64_t firstOffset = 0);

// The line that tells how a verify ended, after `what` ("object 00003F"):
// "object 00003F: 600 bytes verified", "...: verify failed at offset
// 0x00000120: wrote 5A, read 00", "...: not verified: " and the read-back's
// reason, or "...: verify cancelled after N bytes".
std::string VerifyLine(const VerifyResult& result, const std::string& what);

}  // namespace veltrane
