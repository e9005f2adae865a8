#pragma once

#include <chrono>
#include <cstdint>

namespace veltrane {

// The simulated target's time, in microseconds. Tests own a ManualClock and
// move it themselves (a SimBridge read that waits for its timeout moves it
// too); demos and benchmarks on a real clock run at wall-clock speed.
class SimClock {
 public:
  virtual ~SimClock() = default;
  virtual int64_t NowUs() const = 0;
  // Returns at time t: a manual clock jumps there, a steady clock sleeps.
  virtual void WaitUntilUs(int64_t t) = 0;
  void WaitUs(int64_t us) { WaitUntilUs(NowUs() + us); }
};

class ManualClock final : public SimClock {
 public:
  int64_t NowUs() const override { return nowUs_; }
  void WaitUntilUs(int64_t t) override {
    if (t > nowUs_) nowUs_ = t;
  }
  void AdvanceUs(int64_t us) { nowUs_ += us; }
  void AdvanceMs(int64_t ms) { nowUs_ += ms * 1000; }

 private:
  int64_t nowUs_ = 0;
};

class SteadyClock final : public SimClock {
 public:
  int64_t NowUs() const override;
  void WaitUntilUs(int64_t t) override;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace veltrane
