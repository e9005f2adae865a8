#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "link/Bridge.h"

namespace veltrane {

// A peer that answers from memory. While recording it passes everything to
// the live bridge and keeps, for each request written, the bytes read after
// it; once replaying, a request gets its recorded replies in turn (the first
// again after the last) and the live bridge is left alone. A benchmark that
// replays measures the tool without the simulated target's work.
class CannedBridge final : public Bridge {
 public:
  explicit CannedBridge(Bridge& live) : live_(live) {}

  void Replay() {
    Keep();
    replaying_ = true;
  }
  // Requests written while replaying that nothing had been recorded for.
  uint64_t unanswered = 0;

  int DeviceCount() override { return live_.DeviceCount(); }
  bool DeviceSerialAt(int i, std::string& s) override { return live_.DeviceSerialAt(i, s); }
  bool Open(const std::string& s) override { return live_.Open(s); }
  void SetBaudRate(uint32_t b) override { live_.SetBaudRate(b); }
  void SetDataCharacteristics(int d, int s, int p) override { live_.SetDataCharacteristics(d, s, p); }
  void SetTimeouts(int r, int w) override { live_.SetTimeouts(r, w); }
  using Bridge::Write;
  size_t Write(const uint8_t* data, size_t count) override {
    std::string request(reinterpret_cast<const char*>(data), count);
    if (!replaying_) {
      Keep();
      request_ = std::move(request);
      return live_.Write(data, count);
    }
    auto found = canned_.find(request);
    if (found == canned_.end()) {
      ++unanswered;
      return count;
    }
    Canned& canned = found->second;
    const std::string& reply = canned.replies[canned.next];
    canned.next = (canned.next + 1) % canned.replies.size();
    input_.insert(input_.end(), reply.begin(), reply.end());
    return count;
  }
  size_t Read(uint8_t* data, size_t count) override {
    if (!replaying_) {
      const size_t got = live_.Read(data, count);
      reply_.append(reinterpret_cast<const char*>(data), got);
      return got;
    }
    size_t got = 0;
    for (; got < count && !input_.empty(); ++got) {
      data[got] = input_.front();
      input_.pop_front();
    }
    return got;
  }
  bool QueueStatus(uint32_t& waiting) override {
    if (!replaying_) return live_.QueueStatus(waiting);
    waiting = static_cast<uint32_t>(input_.size());
    return true;
  }
  bool ModemStatus() override { return replaying_ || live_.ModemStatus(); }
  void Close() override { live_.Close(); }

 private:
  struct Canned {
    std::vector<std::string> replies;
    size_t next = 0;
  };
  void Keep() {
    if (!request_.empty()) canned_[request_].replies.push_back(reply_);
    request_.clear();
    reply_.clear();
  }

  Bridge& live_;
  bool replaying_ = false;
  std::string request_;
  std::string reply_;
  std::map<std::string, Canned> canned_;
  std::deque<uint8_t> input_;
};

}  // namespace veltrane
