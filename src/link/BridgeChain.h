#pragma once

#include <vector>

#include "link/Bridge.h"

namespace veltrane {

// Several backends seen as one bridge: the devices of all of them in order,
// and a serial opened by the first backend that can open it. Every other call
// goes to the backend that opened; with none open it fails.
class BridgeChain final : public Bridge {
 public:
  explicit BridgeChain(std::vector<Bridge*> backends);

  int DeviceCount() override;
  bool DeviceSerialAt(int index, std::string& serial) override;
  std::string DeviceDescriptionAt(int index) override;
  bool Open(const std::string& serial) override;
  void SetBaudRate(uint32_t baud) override;
  void SetDataCharacteristics(int dataBits, int stopBits, int parity) override;
  void SetTimeouts(int readMs, int writeMs) override;
  size_t Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* data, size_t count) override;
  bool QueueStatus(uint32_t& waiting) override;
  bool ModemStatus() override;
  void Close() override;
  // The first reason a backend gave during the last Open.
  OpenError LastOpenError() const override { return openError_; }
  using Bridge::Write;

  // The backend that opened the current device, or null.
  Bridge* current() const { return current_; }

 private:
  std::vector<Bridge*> backends_;
  // Device counts per backend as of the last DeviceCount(), for by-index lookups.
  std::vector<int> counts_;
  Bridge* current_ = nullptr;
  OpenError openError_;
};

}  // namespace veltrane
