#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane {

// One grid row's texts from column 0 on. A row with fewer cells than its grid
// has columns leaves the remaining cells as they were.
using TextRow = std::vector<std::string>;

// What a grid page's reader produced, one record a row. When `read` is false
// the first read failed and nothing of this refresh is known: the grid shows
// no rows. Otherwise the grid takes `rowCount` rows and `records` go to rows
// firstRow, firstRow + 1, ... in order; every other row is blank, since it
// was not received in this refresh. When `complete` is false the page ended
// early (`why` says why). When the target's table holds more entries than the
// page lists, `tableEntries` is their number (0 when the page lists them all).
template <typename Record>
struct RecordPage {
  bool read = false;
  bool complete = false;
  size_t rowCount = 0;
  size_t firstRow = 0;
  std::vector<Record> records;
  size_t tableEntries = 0;
  std::string why;
};

// What the status label says of a table page that shows less than the
// target's table, empty when it shows all of it: the entries not read (the
// first entry is 0) and why, and the first N of M when a limit cut it.
template <typename Record>
std::string PageShortfall(const RecordPage<Record>& page) {
  std::string text;
  if (!page.read) return page.why.empty() ? std::string("not read") : "not read: " + page.why;
  const size_t listed = page.rowCount > page.firstRow ? page.rowCount - page.firstRow : 0;
  if (!page.complete && page.records.size() < listed) {
    text =
        "entries " + std::to_string(page.records.size()) + " to " + std::to_string(listed - 1) + " not read";
    if (!page.why.empty()) text += ": " + page.why;
  } else if (!page.complete) {
    text = page.why.empty() ? std::string("not read whole") : page.why;
  }
  if (page.tableEntries > listed) {
    if (!text.empty()) text += "; ";
    text += "the first " + std::to_string(listed) + " of " + std::to_string(page.tableEntries) + " entries";
  }
  return text;
}

// A table entry with its number in its table: a descriptor's selector, an
// interrupt's number.
template <typename Entry>
struct NumberedEntry {
  uint32_t number = 0;
  Entry entry;
};

// Flag texts: the first when the bit is set.
inline const char* FlagText(bool set, const char* onText, const char* offText) {
  return set ? onText : offText;
}

}  // namespace veltrane
