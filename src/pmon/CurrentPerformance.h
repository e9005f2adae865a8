#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/Channel.h"
#include "link/Settings.h"

namespace veltrane {

// Offset of PMControlWord in the system register block; its bits 0-16 hold
// the measure interval in units of 10 ns.
inline constexpr uint32_t kPmControlWordOffset = 0x78;
inline constexpr uint32_t kMeasureIntervalMask = 0x1FFFF;

// What the message box shows when the measure interval is 0: no rate can be
// given, and the counts alone would read as one.
inline constexpr const char* kNoMeasureIntervalText =
    "The measure interval is 0: performance is not measured.";

// The counters of a GP reply as the box names them: instruction counts per
// measure interval.
struct PerformanceSnapshot {
  uint32_t average = 0;
  uint32_t minimum = 0;
  uint32_t maximum = 0;
  uint32_t interval = 0;
};

PerformanceSnapshot SnapshotOf(const PerformanceCounters& counters, const uint8_t (&controlWord)[3]);

// The box's text, lines ending in CR LF between them.
std::string PerformanceText(const PerformanceSnapshot& snapshot);

// GP on the route, then the measure interval from the system registers;
// nothing when either exchange failed.
std::optional<PerformanceSnapshot> ReadPerformance(Channel& channel, const Route& route,
                                                   const SystemSelectors& selectors);

}  // namespace veltrane
