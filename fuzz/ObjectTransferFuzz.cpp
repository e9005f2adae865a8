// Whole-object and range reads against whatever the target replies: byte 0
// picks the read and its bound, byte 1 the route and transfer form, bytes
// 2-9 the range's offset and count, the rest is the reply stream.

#include <cstdint>
#include <vector>

#include "FeedBridge.h"
#include "link/ObjectTransfer.h"
#include "process/PsoLayout.h"

namespace veltrane::fuzz {
namespace {

// Bounds as the tool's readers pass them: a large object's, a PSO's, a small
// record's. The cap of an unbounded read is the same check; fuzzing it would
// spend most of the time clearing 64 MiB buffers.
constexpr uint32_t kBounds[] = {1u << 20, kMaxPsoLength, 512};

void WholeObject(FeedLink& f, uint32_t bound) {
  std::vector<uint8_t> out;
  const uint32_t read = ReadWholeObject(f.channel, f.route, 0x00000B, out, bound);
  Require(out.size() <= bound, "a whole-object read sized its buffer past its bound");
  Require(read <= out.size(), "a whole-object read claims more bytes than it holds");
}

void Range(FeedLink& f, uint32_t offset, uint32_t count) {
  std::vector<uint8_t> out;
  const bool read = ReadObjectRange(f.channel, f.route, 0x00000B, offset, count, out);
  Require(read ? out.size() == count : out.empty(), "a range read handed out other than its range");
}

}  // namespace
}  // namespace veltrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrane::fuzz;
  InputCursor input(data, size);
  const uint8_t pick = input.Byte();
  const uint8_t choice = input.Byte();
  const uint32_t offset = input.Word();
  // Ranges the tool reads are small: a frame piece, a table chunk.
  const uint32_t count = input.Word() % 4096;
  FeedLink f(choice, input.Rest());
  if ((pick & 1) != 0) {
    Range(f, offset, count);
  } else {
    WholeObject(f, kBounds[(pick >> 1) % std::size(kBounds)]);
  }
  return 0;
}
