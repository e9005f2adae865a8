#pragma once

#include <deque>
#include <map>
#include <string>

#include "link/Bridge.h"
#include "snapshot/CapturedMemory.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {

// A snapshot file opened as a device ("snapshot:FILE"): each request is
// answered with the reply the target gave to the same request, route
// included, when the snapshot was taken; an object read of other pieces is
// answered from the bytes a read of the snapshot holds. A request that was
// not captured gets no answer, so its read fails as a missing reply does and
// nothing shows zeros; a request that would change the target is refused and
// answered neither.
class SnapshotBridge final : public Bridge {
 public:
  int DeviceCount() override { return 0; }
  bool DeviceSerialAt(int, std::string&) override { return false; }
  // Opens "snapshot:FILE"; false for any other name, or a file that does not
  // read as a snapshot (LastOpenError and openError() say why).
  bool Open(const std::string& serial) override;
  OpenError LastOpenError() const override { return lastError_; }
  void SetBaudRate(uint32_t) override {}
  void SetDataCharacteristics(int, int, int) override {}
  void SetTimeouts(int, int) override {}
  size_t Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* data, size_t count) override;
  bool QueueStatus(uint32_t& waiting) override;
  bool ModemStatus() override { return open_; }
  void Close() override;
  using Bridge::Write;

  // Why the last Open of a snapshot name failed.
  const std::string& openError() const { return openErrorText_; }
  // The content of the open snapshot.
  const SnapshotContent& content() const { return content_; }
  // "A snapshot is read-only: ..." for the last refused request; empty when
  // none was refused since it was last taken.
  std::string TakeRefusal();
  // "Snapshot FILE, taken TIME on DEVICE"
  std::string Caption() const;

 private:
  bool open_ = false;
  std::string path_;
  SnapshotContent content_;
  std::map<std::string, std::string> replies_;
  CapturedMemory memory_;
  std::deque<char> waiting_;
  std::string refusal_;
  OpenError lastError_;
  std::string openErrorText_;
};

}  // namespace veltrane
