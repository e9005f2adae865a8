/*
 * Counts real time in microseconds from a clock's construction on the monotonic clock, so
 * wall-clock changes do not disturb it.
 */
#include "SimClock.h"

#include <thread>

namespace veltrane {

int64_t SteadyClock::NowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

void SteadyClock::WaitUntilUs(int64_t t) {
  std::this_thread::sleep_until(start_ + std::chrono::microseconds(t));
}

}  // namespace veltrane
