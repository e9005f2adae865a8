#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/DeviceName.h"

namespace veltrane {

// The USB-to-serial bridge as the link layer sees it: the ten driver operations
// the tool needs and nothing more. Backends (the in-process simulated target, a
// real serial port, a test script) differ only behind this interface.
class Bridge {
 public:
  virtual ~Bridge() = default;

  // Listing by serial number: the count, then each serial by index. An index
  // whose serial cannot be read answers false and is skipped by the caller.
  virtual int DeviceCount() = 0;
  virtual bool DeviceSerialAt(int index, std::string& serial) = 0;
  // What tells two bridges apart besides the serial (port, product); empty
  // when the backend knows nothing more.
  virtual std::string DeviceDescriptionAt(int /*index*/) { return {}; }

  // Opens the bridge with this serial number. False leaves the link closed.
  virtual bool Open(const std::string& serial) = 0;
  // Why the last Open failed, when this backend can tell; None when it
  // succeeded, or when the name is not one this backend opens.
  virtual OpenError LastOpenError() const { return {}; }

  virtual void SetBaudRate(uint32_t baud) = 0;
  virtual void SetDataCharacteristics(int dataBits, int stopBits, int parity) = 0;
  // readMs is an inactivity limit: a read ends that long after the last byte
  // that arrived, so a long reply that keeps flowing is read to its end.
  virtual void SetTimeouts(int readMs, int writeMs) = 0;

  virtual size_t Write(const uint8_t* data, size_t count) = 0;
  // Returns when count bytes arrived or the read timeout ran out; the result
  // is the number of bytes received.
  virtual size_t Read(uint8_t* data, size_t count) = 0;
  // Number of received bytes waiting; false when the call itself failed.
  virtual bool QueueStatus(uint32_t& waiting) = 0;
  // False when the bridge is gone (unplugged, hung up).
  virtual bool ModemStatus() = 0;
  virtual void Close() = 0;

  size_t Write(const std::string& text) {
    return Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
};

// Wire settings of the target's monitor line.
inline constexpr uint32_t kBaudRate = 921600;
inline constexpr int kReadTimeoutMs = 200;
inline constexpr int kWriteTimeoutMs = 600;
// How long the line takes to carry `bytes` at kBaudRate, ten bits a byte
// (start, eight data, stop), in whole milliseconds rounded up.
inline constexpr int WireTimeMs(size_t bytes) {
  return static_cast<int>((bytes * 10 * 1000 + kBaudRate - 1) / kBaudRate);
}
// The driver takes the serial number as zero-terminated text of at most 50 characters.
inline constexpr size_t kMaxDeviceSerialLength = 50;

}  // namespace veltrane
