/*
 * Builds text in which tabs and line ends carry the structure, so both builders pass their cells
 * through one routine that blanks those characters out.
 */
#include "common/TabText.h"

#include <algorithm>

namespace veltrane {

namespace {

void AppendCell(std::string& out, const std::string& cell) {
  for (char c : cell) out.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
}

void AppendLine(std::string& out, const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out.push_back('\t');
    AppendCell(out, cells[i]);
  }
  out.push_back('\n');
}

}  // namespace

std::string TabSeparated(const std::vector<std::string>& headings,
                         const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  if (!headings.empty()) AppendLine(out, headings);
  for (const auto& row : rows) AppendLine(out, row);
  return out;
}

std::string TabIndented(const std::vector<OutlineLine>& lines) {
  if (lines.empty()) return {};
  const int base = lines.front().depth;
  std::string out;
  for (const OutlineLine& line : lines) {
    // Nodes above the first one's level get no tabs: depths 2, 3, 1 give 0, 1, 0. Without the
    // floor a negative difference would become a huge count.
    out.append(static_cast<size_t>(std::max(0, line.depth - base)), '\t');
    AppendCell(out, line.text);
    out.push_back('\n');
  }
  return out;
}

}  // namespace veltrane
