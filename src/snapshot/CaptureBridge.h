#pragma once

#include <string>
#include <vector>

#include "link/Bridge.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {

// The open device as the snapshot saver sees it: every read-only request goes
// on to the device and is recorded with the reply bytes that came for it; any
// other request is held back, never sent, and counted as refused.
class CaptureBridge final : public Bridge {
 public:
  explicit CaptureBridge(Bridge& device) : device_(device) {}

  // The exchanges since Begin belong to one read; Keep ends it. A read that
  // failed drops its exchanges: their bytes may be cut or garbled, and the
  // snapshot holds only what a page took as whole.
  size_t Begin() const { return exchanges_.size(); }
  void Keep(size_t begin, bool ok);
  std::vector<SnapshotExchange> TakeExchanges() { return std::move(exchanges_); }
  // What was held back, each as it would have been written.
  const std::vector<std::string>& refused() const { return refused_; }

  int DeviceCount() override { return 0; }
  bool DeviceSerialAt(int, std::string&) override { return false; }
  bool Open(const std::string&) override { return false; }
  void SetBaudRate(uint32_t baud) override { device_.SetBaudRate(baud); }
  void SetDataCharacteristics(int d, int s, int p) override { device_.SetDataCharacteristics(d, s, p); }
  void SetTimeouts(int readMs, int writeMs) override { device_.SetTimeouts(readMs, writeMs); }
  size_t Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* data, size_t count) override;
  bool QueueStatus(uint32_t& waiting) override { return device_.QueueStatus(waiting); }
  bool ModemStatus() override { return device_.ModemStatus(); }
  void Close() override {}
  using Bridge::Write;

 private:
  Bridge& device_;
  std::vector<SnapshotExchange> exchanges_;
  std::vector<std::string> refused_;
  // Replies go to the last request only while its read is open.
  bool recording_ = false;
};

}  // namespace veltrane
