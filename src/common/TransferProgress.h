#pragma once

#include <cstdint>

namespace veltrane {

// What a long transfer tells its progress window between two pieces. The
// bar runs over [from, to) of the whole operation; `moved` counts the bytes
// that crossed the link so far. Moved() answers false when the user asked to
// stop: the transfer then ends before its next piece.
class TransferProgress {
 public:
  virtual ~TransferProgress() = default;
  virtual void SetRange(uint64_t from, uint64_t to) = 0;
  virtual bool Moved(uint64_t position, uint64_t moved) = 0;
};

}  // namespace veltrane
