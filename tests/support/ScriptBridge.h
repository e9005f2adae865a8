#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/Bridge.h"

namespace veltrane {

// A bridge for tests: replies scripted per request, every write and read
// recorded, faults injected. Time is not real: the bridge keeps its own
// clock, which only a read that comes short moves, by its read timeout (by
// the link's usual one while none was set); bytes due within that wait
// arrive in that read, and the wait runs on from the last of them.
class ScriptBridge : public Bridge {
 public:
  explicit ScriptBridge(std::vector<std::string> serials = {"SCRIPT1"});

  // When a write equals `request`, `reply` arrives. Each script line answers
  // once, in the order given; a repeated line answers every such write.
  void OnWrite(std::string request, std::string reply);
  void OnEveryWrite(std::string request, std::string reply);
  // When a write equals `request`, `reply` comes after the read that waits
  // for it has timed out: it arrives while the next read waits, or ahead of
  // the reply to the next write, whichever comes first.
  void OnWriteLate(std::string request, std::string reply);
  // Bytes that arrive unasked (console output).
  void Arrive(std::string bytes);
  // Bytes that arrive once reads have waited `timeouts` read timeouts: a
  // reply after its read timeout, or after a slow flash erase.
  void ArriveAfterTimeouts(int timeouts, std::string bytes);
  // Bytes that arrive `ms` from now on the bridge's clock.
  void ArriveAfterMs(int64_t ms, std::string bytes);
  int64_t nowMs() const { return nowMs_; }
  // Unplugs: every later call fails and ModemStatus reports the loss.
  void Unplug() { unplugged_ = true; }
  void Replug() { unplugged_ = false; }
  // Refused opens report `why` as the backend's reason.
  void RefuseOpen(bool refuse, OpenError why = {}) {
    refuseOpen_ = refuse;
    refusal_ = std::move(why);
  }

  const std::vector<std::string>& writes() const { return writes_; }
  const std::vector<size_t>& readCounts() const { return readCounts_; }
  std::string AllWrites() const;
  int openCount() const { return openCount_; }
  int closeCount() const { return closeCount_; }
  int readTimeouts() const { return readTimeouts_; }
  bool isOpen() const { return open_; }
  size_t pending() const { return input_.size(); }
  uint32_t baudRate() const { return baudRate_; }
  int readTimeoutMs() const { return readTimeoutMs_; }
  int writeTimeoutMs() const { return writeTimeoutMs_; }
  void ClearRecord();

  int DeviceCount() override;
  bool DeviceSerialAt(int index, std::string& serial) override;
  bool Open(const std::string& serial) override;
  OpenError LastOpenError() const override { return refuseOpen_ ? refusal_ : OpenError{}; }
  void SetBaudRate(uint32_t baud) override { baudRate_ = baud; }
  void SetDataCharacteristics(int dataBits, int stopBits, int parity) override;
  void SetTimeouts(int readMs, int writeMs) override;
  using Bridge::Write;
  size_t Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* data, size_t count) override;
  bool QueueStatus(uint32_t& waiting) override;
  bool ModemStatus() override;
  void Close() override;

  int dataBits = 0, stopBits = -1, parity = -1;

 private:
  struct Line {
    std::string request;
    std::string reply;
    bool repeat = false;
    bool late = false;
  };

  std::vector<std::string> serials_;
  std::vector<Line> script_;
  struct Later {
    int64_t dueMs;
    std::string bytes;
  };
  int Timeout() const { return readTimeoutMs_ > 0 ? readTimeoutMs_ : kReadTimeoutMs; }
  // The first due time among the bytes still to come; the late reply is due
  // just after the read that waits for it has timed out.
  std::optional<int64_t> NextDueMs() const;
  void ArriveDue();

  std::deque<uint8_t> input_;
  std::vector<Later> later_;
  std::string late_;  // a late reply on its way
  int64_t lateDueMs_ = 0;
  int64_t nowMs_ = 0;
  std::vector<std::string> writes_;
  std::vector<size_t> readCounts_;
  bool open_ = false;
  bool unplugged_ = false;
  bool refuseOpen_ = false;
  OpenError refusal_;
  int openCount_ = 0;
  int closeCount_ = 0;
  int readTimeouts_ = 0;
  uint32_t baudRate_ = 0;
  int readTimeoutMs_ = 0;
  int writeTimeoutMs_ = 0;
};

}  // namespace veltrane
