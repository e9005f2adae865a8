#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane {

// The object bytes a snapshot's reads received, so that a read of any range
// inside them is answered as the monitor answered then: the watch list's
// and the command line's reads need not be the very pieces the saver asked.
// A range is answered from one read of the saver's only (its pieces taken
// one after another, as a live read takes them), never stitched from reads
// made at other times, whose bytes could tear a value in two.
class CapturedMemory {
 public:
  // An exchange of the snapshot's read `read`; all but whole object reads
  // (RO, in either form) are passed over.
  void Add(size_t read, std::string_view request, std::string_view reply);
  // The reply to the object read `written` (routed or not) from the latest
  // read that holds its whole range; nothing when none does.
  std::optional<std::string> Answer(std::string_view written) const;

 private:
  struct Piece {
    size_t read = 0;
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  // (route, selector) -> pieces, in the order captured.
  std::map<std::pair<std::string, uint32_t>, std::vector<Piece>> pieces_;
};

}  // namespace veltrane
