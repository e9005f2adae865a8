#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "SimClock.h"
#include "SimTarget.h"
#include "link/Bridge.h"

namespace veltrane {

// The serial number under which the in-process simulated target is listed.
inline constexpr const char* kSimSerial = "VELTRANE-SIM";

struct SimBridgeOptions {
  // false: a ManualClock that only reads (and the test) move; replies arrive
  // at once. true: the real clock, with the target paced like the wire.
  bool paced = false;
  int coreCount = 4;
  Pacing pacing{true};
  SimTargetOptions content{};
  // false: a write returns as soon as the host handed its bytes on, as
  // through a network to a serial server, while the paced wire still
  // carries them.
  bool writeWaitsForWire = true;
  // The serial it is listed and opened under; another one lets a test put
  // two simulated targets side by side.
  std::string serial = kSimSerial;
};

// The simulated target as a bridge: one device, kSimSerial unless the options
// name another. Writes go to the
// target; a read returns what has arrived, waiting for the rest up to the read
// timeout after the last byte. In deterministic mode that wait moves the
// manual clock instead of sleeping, so a read that comes up short costs 200 ms
// of simulated time and no real time.
class SimBridge final : public Bridge {
 public:
  SimBridge() : SimBridge(SimBridgeOptions{}) {}
  explicit SimBridge(const SimBridgeOptions& options);
  ~SimBridge() override;

  int DeviceCount() override;
  bool DeviceSerialAt(int index, std::string& serial) override;
  std::string DeviceDescriptionAt(int index) override;
  // Only its serial opens; opening an open bridge fails, as a device in use does.
  bool Open(const std::string& serial) override;
  void SetBaudRate(uint32_t baud) override { baud_ = baud; }
  void SetDataCharacteristics(int dataBits, int stopBits, int parity) override;
  void SetTimeouts(int readMs, int writeMs) override;
  size_t Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* data, size_t count) override;
  bool QueueStatus(uint32_t& waiting) override;
  bool ModemStatus() override;
  void Close() override;
  using Bridge::Write;

  // --- For tests and benchmarks ---
  SimTarget& Target() { return *target_; }
  SimClock& Clock() { return *clock_; }
  // The manual clock in deterministic mode, null when paced.
  ManualClock* Manual() { return manual_; }
  void InjectFault(ReplyFault fault, int afterReplies = 0) {
    target_->InjectFault(std::move(fault), afterReplies);
  }
  // Pulls the bridge out: every later call fails and ModemStatus is false
  // until Replug; an open handle stays dead even then. An unplug fault of the
  // target pulls it out by itself once the cut reply has arrived.
  void Unplug();
  void Replug() {
    unplugged_ = false;
    target_->RestoreLine();
  }
  bool IsOpen() const { return open_; }
  bool Unplugged() const { return unplugged_; }
  // Every byte written since the last ClearWritten, route headers included.
  const std::string& Written() const { return written_; }
  void ClearWritten() { written_.clear(); }
  uint32_t Baud() const { return baud_; }
  int ReadTimeoutMs() const { return readTimeoutMs_; }
  uint64_t ReadCount() const { return reads_; }
  uint64_t WriteCount() const { return writes_; }

 private:
  // Also notices a line the target's unplug fault has cut.
  bool Usable();

  std::unique_ptr<SimClock> clock_;
  ManualClock* manual_ = nullptr;
  std::unique_ptr<SimTarget> target_;
  std::string serial_;
  bool open_ = false;
  bool unplugged_ = false;
  bool dead_ = false;  // opened before an unplug
  uint32_t baud_ = 0;
  bool writeWaitsForWire_ = true;
  int readTimeoutMs_ = kReadTimeoutMs;
  std::string written_;
  uint64_t reads_ = 0;
  uint64_t writes_ = 0;
};

}  // namespace veltrane
