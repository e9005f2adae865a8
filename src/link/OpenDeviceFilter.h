#pragma once

#include <cstdint>
#include <string>

#include "link/Bridge.h"

namespace veltrane {

// A bridge over a device that its owner opened and will close: settings,
// reads and status go through to the device, a filter's own Write or Read
// takes what it watches or holds back, and it opens and closes nothing.
class OpenDeviceFilter : public Bridge {
 public:
  explicit OpenDeviceFilter(Bridge& device) : device_(device) {}

  int DeviceCount() override { return 0; }
  bool DeviceSerialAt(int, std::string&) override { return false; }
  bool Open(const std::string&) override { return false; }
  void SetBaudRate(uint32_t baud) override { device_.SetBaudRate(baud); }
  void SetDataCharacteristics(int d, int s, int p) override { device_.SetDataCharacteristics(d, s, p); }
  void SetTimeouts(int readMs, int writeMs) override { device_.SetTimeouts(readMs, writeMs); }
  size_t Write(const uint8_t* data, size_t count) override { return device_.Write(data, count); }
  size_t Read(uint8_t* data, size_t count) override { return device_.Read(data, count); }
  bool QueueStatus(uint32_t& waiting) override { return device_.QueueStatus(waiting); }
  bool ModemStatus() override { return device_.ModemStatus(); }
  void Close() override {}
  using Bridge::Write;

 protected:
  Bridge& device_;
};

}  // namespace veltrane
