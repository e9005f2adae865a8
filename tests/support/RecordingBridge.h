#pragma once

#include <cstdio>
#include <string>

#include "link/Bridge.h"

namespace veltrane::test {

// Passes every call to another bridge and keeps the bytes that crossed the
// wire as a transcript: "> " lines for what the host wrote, "< " lines for what
// it read, a new line at each change of direction and after each LF. Calls are
// not part of it, so one write split in two reads the same.
class RecordingBridge final : public Bridge {
 public:
  explicit RecordingBridge(Bridge& inner) : inner_(inner) {}

  const std::string& Transcript() const { return transcript_; }

  int DeviceCount() override { return inner_.DeviceCount(); }
  bool DeviceSerialAt(int index, std::string& serial) override { return inner_.DeviceSerialAt(index, serial); }
  bool Open(const std::string& serial) override { return inner_.Open(serial); }
  void SetBaudRate(uint32_t baud) override { inner_.SetBaudRate(baud); }
  void SetDataCharacteristics(int dataBits, int stopBits, int parity) override {
    inner_.SetDataCharacteristics(dataBits, stopBits, parity);
  }
  void SetTimeouts(int readMs, int writeMs) override { inner_.SetTimeouts(readMs, writeMs); }
  size_t Write(const uint8_t* data, size_t count) override {
    const size_t written = inner_.Write(data, count);
    Record('>', data, written);
    return written;
  }
  size_t Read(uint8_t* data, size_t count) override {
    const size_t got = inner_.Read(data, count);
    Record('<', data, got);
    return got;
  }
  bool QueueStatus(uint32_t& waiting) override { return inner_.QueueStatus(waiting); }
  bool ModemStatus() override { return inner_.ModemStatus(); }
  void Close() override { inner_.Close(); }
  using Bridge::Write;

 private:
  void Record(char direction, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (direction != direction_ || lineDone_) {
        if (!transcript_.empty()) transcript_ += '\n';
        transcript_ += direction;
        transcript_ += ' ';
        direction_ = direction;
        lineDone_ = false;
      }
      const uint8_t byte = data[i];
      if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
        transcript_ += static_cast<char>(byte);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        transcript_ += escaped;
      }
      lineDone_ = byte == '\n';
    }
  }

  Bridge& inner_;
  std::string transcript_;
  char direction_ = 0;
  bool lineDone_ = false;
};

}  // namespace veltrane::test
