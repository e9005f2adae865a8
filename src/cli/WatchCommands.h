#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliContext.h"
#include "watch/WatchEntry.h"

namespace veltrane::cli {

// The entries as the watch command takes them, checked against the target:
// what cannot be watched (a core not in the core list, bytes past their
// object's end) is a usage error before the first tick.
std::vector<WatchEntry> WatchEntries(CliSession& session, const std::vector<std::string>& texts);

// A value as JSON text: numbers as numbers, hex types and the floats JSON
// has no number for as strings, null for "not read".
std::string WatchValueJson(const WatchType& type, const std::optional<uint64_t>& value);

// Milliseconds of a steady clock, as the watch samples on.
int64_t SteadyMs();

}  // namespace veltrane::cli
