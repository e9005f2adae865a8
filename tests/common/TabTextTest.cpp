/*
 * Checks the plain text made from grids and trees, where tabs and line ends are structure and so
 * may not come from a cell.
 */
#include <gtest/gtest.h>

#include "common/TabText.h"

namespace veltrane {
namespace {

TEST(TabText, HeadingsThenOneLinePerRowAndCellBreaksBecomeBlanks) {
  EXPECT_EQ(TabSeparated({"Selector", "Type"}, {{"000008", "Object"}, {"000009", ""}}),
            "Selector\tType\n000008\tObject\n000009\t\n");
  EXPECT_EQ(TabSeparated({}, {{"SP0", "00000010"}}), "SP0\t00000010\n") << "a grid without headings";
  // CR and LF are replaced one by one, hence two blanks between x and y.
  EXPECT_EQ(TabSeparated({"a\tb"}, {{"x\r\ny"}}), "a b\nx  y\n")
      << "columns and lines stay as the grid has them";
  EXPECT_EQ(TabSeparated({"h"}, {}), "h\n");
}

TEST(TabText, SubtreeIsIndentedFromItsOwnLevel) {
  // Indentation is the level minus that of the first row: 2, 3, 4, 3 become 0, 1, 2, 1 tabs.
  EXPECT_EQ(TabIndented({{2, "Process 0A"}, {3, "PSO 000012"}, {4, "Code"}, {3, "Export table"}}),
            "Process 0A\n\tPSO 000012\n\t\tCode\n\tExport table\n");
  EXPECT_EQ(TabIndented({}), "");
}

}  // namespace
}  // namespace veltrane
