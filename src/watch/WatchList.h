#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/Settings.h"
#include "watch/WatchEntry.h"
#include "watch/WatchSampler.h"

namespace veltrane {

// What the user set in the watch list: its entries and its period.
struct WatchList {
  std::vector<WatchEntry> entries;
  int periodMs = 500;
  // The entries the graph shows, by their place in the list.
  std::vector<size_t> graphed;
  bool operator==(const WatchList&) const = default;
};

inline constexpr const char* kWatchSection = "Watch list";

// The list in Veltrane.ini's own section: "Period", "Count", "Entry1".. and
// "Graph" (the graphed entries' numbers, "1,3");
// an entry that no longer reads is left out, a period outside 100 ms to 10 s
// is kept within it.
WatchList ReadWatchList(const IniFile& file);
void WriteWatchList(IniFile& file, const WatchList& list);

// The list as a plain text file to share: one entry a line, as
// WatchEntryText writes it. Reading skips blank lines and lines starting
// with "#"; a line that is no entry is named in `errors` and left out.
std::string WatchListText(const std::vector<WatchEntry>& entries);
std::vector<WatchEntry> ParseWatchListText(std::string_view text, std::string_view defaultCore,
                                           std::vector<std::string>* errors = nullptr);

// CSV of the watch: a field quoted when it holds a comma, a quote or a line
// break; "Time" and the entries' names; one tick's line, `time` first, then
// each entry's value as the list shows it, empty when not read.
std::string CsvField(const std::string& text);
std::string WatchCsvHeading(const std::vector<WatchEntry>& entries);
std::string WatchCsvLine(std::string_view time, const WatchSampler& sampler);

}  // namespace veltrane
