/*
 * Stores a watch list in the settings file or as shareable text, and writes sampled values as CSV.
 * Both stored forms use WatchEntryText for writing and ParseWatchEntry for reading, so an entry
 * has one syntax in both. The CSV heading and lines follow the order of the entries, so a heading
 * fits only lines from a sampler holding the same list.
 */
#include "watch/WatchList.h"

#include <algorithm>

#include "link/HexText.h"
#include "watch/WatchSampler.h"

namespace veltrane {

WatchList ReadWatchList(const IniFile& file) {
  WatchList list;
  list.periodMs =
      ClampWatchPeriod(static_cast<int>(file.GetInt(kWatchSection, "Period", kDefaultWatchPeriodMs)));
  // The bounds keep a bad count in the file from driving the loop below.
  const int64_t count = std::clamp<int64_t>(file.GetInt(kWatchSection, "Count", 0), 0, 100000);
  for (int64_t i = 1; i <= count; ++i) {
    const std::string text = file.GetText(kWatchSection, "Entry" + std::to_string(i), "");
    // The empty default core keeps an entry stored without a core that way.
    if (const ParsedEntry parsed = ParseWatchEntry(text, ""); parsed.entry)
      list.entries.push_back(*parsed.entry);
  }
  const std::string graph = file.GetText(kWatchSection, "Graph", "");
  for (size_t at = 0; at < graph.size();) {
    // The last number has no comma after it, so it ends at the text's end. "1,3" is stored as the
    // positions 0 and 2, since the file counts from 1.
    const size_t comma = std::min(graph.find(',', at), graph.size());
    int64_t number = 0;
    if (ParseDecimal(std::string_view(graph).substr(at, comma - at), number) && number >= 1 &&
        static_cast<size_t>(number) <= list.entries.size())
      list.graphed.push_back(static_cast<size_t>(number - 1));
    at = comma + 1;
  }
  return list;
}

void WriteWatchList(IniFile& file, const WatchList& list) {
  file.SetInt(kWatchSection, "Period", list.periodMs);
  file.SetInt(kWatchSection, "Count", static_cast<int64_t>(list.entries.size()));
  for (size_t i = 0; i < list.entries.size(); ++i)
    file.SetText(kWatchSection, "Entry" + std::to_string(i + 1), WatchEntryText(list.entries[i]));
  std::string graph;
  for (const size_t i : list.graphed) graph += (graph.empty() ? "" : ",") + std::to_string(i + 1);
  file.SetText(kWatchSection, "Graph", graph);
}

std::string WatchListText(const std::vector<WatchEntry>& entries) {
  std::string text;
  for (const WatchEntry& e : entries) text += WatchEntryText(e) + "\n";
  return text;
}

std::vector<WatchEntry> ParseWatchListText(std::string_view text, std::string_view defaultCore,
                                           std::vector<std::string>* errors) {
  std::vector<WatchEntry> entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line break is still read, and leaves the text empty to end the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Removing "\r" here lets files with Windows line ends read the same.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    const ParsedEntry parsed = ParseWatchEntry(line, defaultCore);
    if (parsed.entry) {
      entries.push_back(*parsed.entry);
    } else if (errors != nullptr) {
      errors->push_back(parsed.error);
    }
  }
  return entries;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // A quote inside a quoted field is doubled: a"b becomes "a""b".
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string WatchCsvHeading(const std::vector<WatchEntry>& entries) {
  std::string line = "Time";
  for (const WatchEntry& e : entries) line += "," + CsvField(e.name);
  return line + "\n";
}

std::string WatchCsvLine(std::string_view time, const WatchSampler& sampler) {
  std::string line(time);
  for (size_t i = 0; i < sampler.entries().size(); ++i) {
    const auto& current = sampler.State(i).current;
    // The comma is written even without a value, so that later values stay under their own
    // headings.
    line += ",";
    if (current) line += WatchValueText(sampler.entries()[i].type, *current);
  }
  return line + "\n";
}

}  // namespace veltrane
