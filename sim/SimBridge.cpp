#include "SimBridge.h"

#include <algorithm>

namespace veltrane {

SimBridge::SimBridge(const SimBridgeOptions& options)
    : serial_(options.serial), writeWaitsForWire_(options.writeWaitsForWire) {
  if (options.paced) {
    clock_ = std::make_unique<SteadyClock>();
  } else {
    auto manual = std::make_unique<ManualClock>();
    manual_ = manual.get();
    clock_ = std::move(manual);
  }
  target_ = std::make_unique<SimTarget>(*clock_, options.coreCount, options.content);
  if (options.paced) {
    Pacing pacing = options.pacing;
    pacing.enabled = true;
    target_->SetPacing(pacing);
  }
}

SimBridge::~SimBridge() = default;

bool SimBridge::Usable() {
  if (!unplugged_ && target_->LineLost(clock_->NowUs())) Unplug();
  return open_ && !unplugged_ && !dead_;
}

int SimBridge::DeviceCount() {
  Usable();
  return unplugged_ ? 0 : 1;
}

bool SimBridge::DeviceSerialAt(int index, std::string& serial) {
  if (unplugged_ || index != 0) return false;
  serial = serial_;
  return true;
}

std::string SimBridge::DeviceDescriptionAt(int index) {
  return unplugged_ || index != 0 ? std::string() : "simulated target";
}

bool SimBridge::Open(const std::string& serial) {
  // A handle that died with an unplug does not keep the device busy.
  if (unplugged_ || (open_ && !dead_) || serial != serial_) return false;
  open_ = true;
  dead_ = false;
  // Whatever the target sent while nobody listened is gone.
  target_->DiscardOutput();
  return true;
}

void SimBridge::SetDataCharacteristics(int, int, int) {}

void SimBridge::SetTimeouts(int readMs, int) { readTimeoutMs_ = std::max(readMs, 0); }

size_t SimBridge::Write(const uint8_t* data, size_t count) {
  if (!Usable()) return 0;
  ++writes_;
  written_.append(reinterpret_cast<const char*>(data), count);
  target_->Feed(data, count);
  // The bridge's driver holds far less than a long data phase, so a write
  // returns only when its bytes are on the wire; the read that follows then
  // waits for the answer alone, within its timeout.
  if (const Pacing& pacing = target_->GetPacing(); pacing.enabled && writeWaitsForWire_) {
    clock_->WaitUntilUs(clock_->NowUs() + (static_cast<int64_t>(count) * pacing.ByteNs() + 999) / 1000);
  }
  return count;
}

size_t SimBridge::Read(uint8_t* data, size_t count) {
  if (!Usable()) return 0;
  ++reads_;
  const int64_t timeoutUs = int64_t{readTimeoutMs_} * 1000;
  size_t got = 0;
  int64_t deadline = clock_->NowUs() + timeoutUs;
  while (true) {
    const size_t piece = target_->Take(data + got, count - got);
    got += piece;
    if (got == count) break;
    // The timeout counts from the last byte that arrived.
    if (piece > 0) deadline = clock_->NowUs() + timeoutUs;
    const auto next = target_->NextByteUs();
    if (!next || *next >= deadline) {
      // A line that is cut ends the wait when it goes, as a hangup does.
      const auto hangup = target_->HangupUs();
      clock_->WaitUntilUs(hangup && *hangup < deadline ? std::max(*hangup, clock_->NowUs()) : deadline);
      break;
    }
    clock_->WaitUntilUs(*target_->RunEndUs(count - got));
  }
  Usable();  // a line cut part way through this reply is gone after it
  return got;
}

bool SimBridge::QueueStatus(uint32_t& waiting) {
  if (!Usable()) return false;
  waiting = static_cast<uint32_t>(std::min<size_t>(target_->Available(), UINT32_MAX));
  return true;
}

bool SimBridge::ModemStatus() { return Usable(); }

void SimBridge::Close() {
  open_ = false;
  dead_ = false;
  target_->DiscardOutput();
}

void SimBridge::Unplug() {
  unplugged_ = true;
  if (open_) dead_ = true;
}

}  // namespace veltrane
