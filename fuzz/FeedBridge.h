#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "link/Bridge.h"
#include "link/Channel.h"
#include "link/TargetLink.h"

namespace veltrane::fuzz {

// Stops the run with a message: the fuzzer keeps the input that got here.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Require(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// A bridge whose target answers from one stream of bytes: every read takes the
// next bytes of the stream whatever was written, so any reply shape (short,
// long, lying, shifted) reaches the reader. Once the stream is spent the target
// is silent and every read comes short, as a read timeout would.
//
// A reader facing a silent or lying target must give up, not keep asking:
// more silent reads or writes than a bounded reader can need is a finding
// (on the wire each silent read costs the read timeout).
class FeedBridge : public Bridge {
 public:
  static constexpr size_t kMaxSilentReads = 600;  // two minutes of timeouts on the wire
  static constexpr size_t kMaxWrites = 20000;

  explicit FeedBridge(std::span<const uint8_t> replies) : replies_(replies) {}

  size_t writes() const { return writes_; }
  size_t silentReads() const { return silentReads_; }

  int DeviceCount() override { return 1; }
  bool DeviceSerialAt(int index, std::string& serial) override {
    serial = "FEED";
    return index == 0;
  }
  bool Open(const std::string&) override { return true; }
  void SetBaudRate(uint32_t) override {}
  void SetDataCharacteristics(int, int, int) override {}
  void SetTimeouts(int, int) override {}
  using Bridge::Write;
  size_t Write(const uint8_t*, size_t count) override {
    Require(++writes_ <= kMaxWrites, "the reader kept writing to a target that gave nothing useful");
    return count;
  }
  size_t Read(uint8_t* data, size_t count) override {
    const size_t got = std::min(count, replies_.size() - at_);
    if (got != 0) std::memcpy(data, replies_.data() + at_, got);
    at_ += got;
    if (got < count) {
      Require(++silentReads_ <= kMaxSilentReads, "the reader kept reading from a silent target");
    }
    return got;
  }
  bool QueueStatus(uint32_t& waiting) override {
    waiting = static_cast<uint32_t>(replies_.size() - at_);
    return true;
  }
  bool ModemStatus() override { return true; }
  void Close() override {}

 private:
  std::span<const uint8_t> replies_;
  size_t at_ = 0;
  size_t writes_ = 0;
  size_t silentReads_ = 0;
};

// Takes the leading bytes of a fuzz input as choices, the rest as replies.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, size_t size) : bytes_(data, size) {}

  uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  // Little-endian; missing bytes read as 0.
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(Byte()) << (8 * i);
    return w;
  }
  std::span<const uint8_t> Rest() const { return bytes_; }

 private:
  std::span<const uint8_t> bytes_;
};

// A channel open on a FeedBridge with the two cores 01 and 02, the route and
// transfer form taken from one choice byte: bit 0 routes to core 02, bit 1
// turns binary transfers on, bits 2-3 pick the block size.
struct FeedLink {
  FeedLink(uint8_t choice, std::span<const uint8_t> replies) : bridge(replies), channel(link) {
    link.UseOpenBridge(bridge);
    link.SetCoreList({"Cores", "01", "02"});
    link.SetBinaryMode((choice & 2) != 0);
    static constexpr int kBlockSizes[] = {256, 16, 1000, 32768};
    link.SetBlockSize(kBlockSizes[(choice >> 2) & 3]);
    route = (choice & 1) != 0 ? Route::ToCore("02") : Route::Attached();
    channel.SetPause([](int) {});
    link.SetBreakpointReceiver([this](const BreakpointEntry& entry) {
      Require(entry.coreIndex >= 1 && static_cast<size_t>(entry.coreIndex) < link.coreList().size(),
              "a breakpoint entry names a core outside the core list");
      Require(entry.psoSelector <= 0xFFFFFF, "a breakpoint entry's selector has more than 24 bits");
    });
  }

  FeedBridge bridge;
  TargetLink link;
  Channel channel;
  Route route;
};

}  // namespace veltrane::fuzz
