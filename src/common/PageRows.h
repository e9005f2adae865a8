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
// the first read failed and the grid keeps everything it showed. Otherwise the
// grid takes `rowCount` rows and `records` go to rows firstRow, firstRow + 1,
// ... in order; when `complete` is false the page ended early and the rows
// after the ones given keep whatever they showed before.
template <typename Record>
struct RecordPage {
  bool read = false;
  bool complete = false;
  size_t rowCount = 0;
  size_t firstRow = 0;
  std::vector<Record> records;
};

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
