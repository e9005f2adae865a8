#pragma once

#include <string>
#include <vector>

namespace veltrane {

// Cells as tab-separated text for the clipboard: the headings first (no line
// when there are none), then one line per row, each line ended by "\n". A tab
// or a line break inside a cell would break the columns, so it becomes a blank.
std::string TabSeparated(const std::vector<std::string>& headings,
                         const std::vector<std::vector<std::string>>& rows);

// A node of a tree and how deep it sits (0 for a top-level node).
struct OutlineLine {
  int depth = 0;
  std::string text;
};

// A tree as text: one node a line, indented by one tab per level below the
// first node's level, so a pasted subtree starts at the left margin.
std::string TabIndented(const std::vector<OutlineLine>& lines);

}  // namespace veltrane
