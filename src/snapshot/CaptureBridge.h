#pragma once

#include <string>
#include <vector>

#include "link/OpenDeviceFilter.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {

// The open device as the snapshot saver sees it: every read-only request goes
// on to the device and is recorded with the reply bytes that came for it; any
// other request is held back, never sent, and counted as refused.
class CaptureBridge final : public OpenDeviceFilter {
 public:
  // textDumps: RO and RR replies come as hex dumps, whose every digit is checked.
  CaptureBridge(Bridge& device, bool textDumps) : OpenDeviceFilter(device), textDumps_(textDumps) {}

  // The exchanges since Begin belong to one read; Keep ends it. A read that
  // failed drops its exchanges: their bytes may be cut or garbled, and the
  // snapshot holds only what a page took as whole.
  size_t Begin() const { return exchanges_.size(); }
  void Keep(size_t begin, bool ok);
  // The exchanges kept, less those whose reply a reader may have taken in
  // part (some readers show what came of a cut reply): a read that ended
  // before its count, or a dump with a digit that is no hex digit.
  std::vector<SnapshotExchange> TakeExchanges();
  // What was held back, each as it would have been written.
  const std::vector<std::string>& refused() const { return refused_; }

  size_t Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* data, size_t count) override;
  using Bridge::Write;

 private:
  struct Held {
    SnapshotExchange exchange;
    bool cut = false;
  };
  bool Whole(const Held& held) const;

  bool textDumps_;
  std::vector<Held> exchanges_;
  std::vector<std::string> refused_;
  // Replies go to the last request only while its read is open.
  bool recording_ = false;
};

}  // namespace veltrane
