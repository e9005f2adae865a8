#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/Bridge.h"

namespace veltrane {

// Counts every byte crossing the bridge in either direction, and the real
// time spent inside the inner bridge: with a SimBridge inside, that is the
// simulated target's own work (and its wire pacing when paced), which a
// figure of the tool's cost must leave out.
class CountingBridge final : public Bridge {
 public:
  explicit CountingBridge(Bridge& inner) : inner_(inner) {}
  int DeviceCount() override { return inner_.DeviceCount(); }
  bool DeviceSerialAt(int i, std::string& s) override { return inner_.DeviceSerialAt(i, s); }
  bool Open(const std::string& s) override { return inner_.Open(s); }
  void SetBaudRate(uint32_t b) override { inner_.SetBaudRate(b); }
  void SetDataCharacteristics(int d, int s, int p) override { inner_.SetDataCharacteristics(d, s, p); }
  void SetTimeouts(int r, int w) override { inner_.SetTimeouts(r, w); }
  using Bridge::Write;
  size_t Write(const uint8_t* data, size_t count) override {
    written += count;
    ++writes;
    const Timed timed(innerNs);
    return inner_.Write(data, count);
  }
  size_t Read(uint8_t* data, size_t count) override {
    const Timed timed(innerNs);
    const size_t got = inner_.Read(data, count);
    read += got;
    if (got < count) ++shortReads;
    return got;
  }
  bool QueueStatus(uint32_t& w) override {
    const Timed timed(innerNs);
    return inner_.QueueStatus(w);
  }
  bool ModemStatus() override {
    const Timed timed(innerNs);
    return inner_.ModemStatus();
  }
  void Close() override { inner_.Close(); }

  uint64_t writes = 0;  // one per request, data phases included
  uint64_t written = 0;
  uint64_t read = 0;
  uint64_t shortReads = 0;  // reads that got fewer bytes than asked: each waited for a quiet line
  int64_t innerNs = 0;      // real time inside the inner bridge's calls

 private:
  struct Timed {
    explicit Timed(int64_t& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~Timed() {
      total_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
                    .count();
    }
    int64_t& total_;
    std::chrono::steady_clock::time_point start_;
  };

  Bridge& inner_;
};

}  // namespace veltrane
