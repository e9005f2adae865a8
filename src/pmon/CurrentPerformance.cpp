/*
 * Reads a core's performance counters, then its measure interval, and turns counts into rates.
 * ReadPerformance does the two exchanges in that order and hands both results to SnapshotOf;
 * PerformanceText divides the three counts by the interval.
 */
#include "pmon/CurrentPerformance.h"

#include "common/NumberText.h"

namespace veltrane {

namespace {

constexpr int kSignificantDigits = 16;

std::string Rate(uint32_t count, uint32_t interval) {
  return GeneralFormat(static_cast<double>(count) / static_cast<double>(interval), kSignificantDigits);
}

}  // namespace

PerformanceSnapshot SnapshotOf(const PerformanceCounters& counters, const uint8_t (&controlWord)[3]) {
  // The bytes arrive lowest first: E8 03 00 gives 0x3E8, an interval of 1000. The mask keeps only
  // the lowest bit of the third byte.
  const uint32_t word =
      uint32_t{controlWord[0]} | uint32_t{controlWord[1]} << 8 | uint32_t{controlWord[2]} << 16;
  return {static_cast<uint32_t>(counters.first), static_cast<uint32_t>(counters.second),
          static_cast<uint32_t>(counters.second >> 32), word & kMeasureIntervalMask};
}

std::string PerformanceText(const PerformanceSnapshot& snapshot) {
  // Rate divides by the interval, so zero must stop here.
  if (snapshot.interval == 0) return kNoMeasureIntervalText;
  return "Average performance: " + Rate(snapshot.average, snapshot.interval) + "\r\n" +
         "Min. performance: " + Rate(snapshot.minimum, snapshot.interval) + "\r\n" +
         "Max. performance: " + Rate(snapshot.maximum, snapshot.interval);
}

std::optional<PerformanceSnapshot> ReadPerformance(Channel& channel, const Route& route,
                                                   const SystemSelectors& selectors) {
  const auto counters = channel.GetPerformance(route);
  if (!counters) return std::nullopt;
  uint8_t controlWord[3] = {};
  if (!channel.ReadObject(route, selectors.systemRegisters, kPmControlWordOffset, 3, controlWord)) {
    return std::nullopt;
  }
  return SnapshotOf(*counters, controlWord);
}

}  // namespace veltrane
