#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/Bridge.h"

class QSerialPort;

namespace veltrane {

// A real serial port behind the Bridge interface: USB serial bridges listed and
// opened by their USB serial number, and any port opened by its name or full
// path (a pseudo-terminal from veltrane-target, /dev/ttyUSB0, COM3).
class SerialBridge final : public Bridge {
 public:
  SerialBridge();
  ~SerialBridge() override;

  int DeviceCount() override;
  bool DeviceSerialAt(int index, std::string& serial) override;
  std::string DeviceDescriptionAt(int index) override;
  bool Open(const std::string& serial) override;
  OpenError LastOpenError() const override { return openError_; }
  void SetBaudRate(uint32_t baud) override;
  void SetDataCharacteristics(int dataBits, int stopBits, int parity) override;
  void SetTimeouts(int readMs, int writeMs) override;
  size_t Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* data, size_t count) override;
  bool QueueStatus(uint32_t& waiting) override;
  bool ModemStatus() override;
  void Close() override;
  using Bridge::Write;

  bool isOpen() const;

 private:
  std::unique_ptr<QSerialPort> port_;
  std::vector<std::string> serials_;       // as of the last DeviceCount()
  std::vector<std::string> descriptions_;  // port and product, by the same index
  int readTimeoutMs_ = kReadTimeoutMs;
  int writeTimeoutMs_ = kWriteTimeoutMs;
  OpenError openError_;
};

}  // namespace veltrane
