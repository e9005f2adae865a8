// Every page reader against the simulated target, unrouted and routed to
// another core: the readers and the target must agree on every reply length.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "SimBridge.h"
#include "link/HexText.h"
#include "pages/DescriptorTable.h"
#include "pages/ErrorLog.h"
#include "pages/InterruptTable.h"
#include "pages/ProcessLists.h"
#include "pages/SystemRegisters.h"

namespace veltrane {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The parameter is the number of the core under test. Core 1 is reached as the attached core, with
// no routing prefix; other numbers are routed by their two-digit hex name, so 2 becomes 02.
class SimPagesTest : public ::testing::TestWithParam<int> {
 protected:
  SimPagesTest() : channel(link) {
    sim.Open(kSimSerial);
    sim.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    link.UseOpenBridge(sim);
    link.SetCoreList({"Cores", "01", "02", "03", "04"});
    route = GetParam() == 1 ? Route::Attached() : Route::ToCore(Hex(GetParam(), 2));
  }

  sim::TargetCore& Core() { return sim.Target().Core(GetParam()); }
  // Goes from a process name to its image selector and from there to its PSO selector. It returns
  // 0 for an unknown name, so a comparison with the result means something only if the process
  // exists.
  uint32_t PsoOf(const std::string& name) {
    for (const auto& p : Core().Processes()) {
      if (p.name == name) return Core().PsoOf(p.imageSelector);
    }
    return 0;
  }

  // Members are destroyed in reverse order, so the bridge outlives the link that uses it and the
  // link outlives the channel built on it.
  SimBridge sim;
  TargetLink link;
  Channel channel;
  Route route;
};

TEST_P(SimPagesTest, SystemRegistersAndStatus) {
  const auto page = ReadSystemRegisters(channel, route);
  ASSERT_TRUE(page.read);
  // Column 1 holds the value, and at() throws on a missing line instead of reading past the
  // records.
  auto value = [&](size_t line) { return SystemRegisterRow(page.records.at(line))[1]; };
  EXPECT_EQ(value(0), "000000010000");
  EXPECT_EQ(value(1), "128");
  // This line gives the core's own number, which shows that the request reached the routed core
  // and not the attached one.
  EXPECT_EQ(value(2), Dec(GetParam()));
  EXPECT_EQ(value(52), "100\xC2\xB5s");
  EXPECT_FALSE(ReadSystemStatus(channel, route).value_or("").empty());
}

// The texts the grid shows for a reader's records.
template <typename Record>
std::vector<TextRow> Texts(const std::vector<Record>& records, TextRow (*format)(const Record&)) {
  std::vector<TextRow> rows;
  for (const Record& record : records) rows.push_back(format(record));
  return rows;
}

// The 129 rows are the heading and 128 descriptors. For a stream, column 5 holds the owner as six
// hex digits, so shell's selector is formatted the same way before the comparison.
TEST_P(SimPagesTest, DescriptorTableListsEveryEntry) {
  const auto page = ReadDescriptorTable(channel, route);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(page.rowCount, 129u);
  const auto rows = Texts(page.records, &DescriptorRow);
  ASSERT_EQ(rows.size(), 128u);
  EXPECT_EQ(rows[0], (TextRow{"000000", "Null descriptor"}));
  EXPECT_EQ(rows[3][1], "Object");
  EXPECT_EQ(rows[3][6], "1FFFFFFFFF80");
  const std::string shell = Hex(PsoOf("shell"), 6);
  const auto streams = std::count_if(rows.begin(), rows.end(),
                                     [&](const TextRow& r) { return r[1] == "Stream" && r[5] == shell; });
  EXPECT_EQ(streams, 1);
}

TEST_P(SimPagesTest, DescriptorBatchCutShortEndsThePage) {
  sim.InjectFault(ReplyFault::Short(40), 3);  // the location, then batches 0 and 1 whole
  const auto page = ReadDescriptorTable(channel, route);
  EXPECT_FALSE(page.complete);
  // Two whole batches of 8 descriptors remain; nothing of the cut batch is kept.
  EXPECT_EQ(page.records.size(), 16u);
}

TEST_P(SimPagesTest, InterruptTable) {
  const auto page = ReadInterruptTable(channel, route);
  ASSERT_TRUE(page.complete);
  const auto rows = Texts(page.records, &InterruptRow);
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0], (TextRow{"0", "000008", "0"}));
  EXPECT_EQ(rows[1], (TextRow{"1", Hex(PsoOf("shell"), 6), "1"}));
}

// The error logged last comes first, so 0x43 is in row 0. The first read also clears the ring on
// the target, which is why the second finds nothing.
TEST_P(SimPagesTest, ErrorLogIsShownOnceAndCleared) {
  Core().LogError(0x42, 0x09);
  Core().LogError(0x43, 0x01);
  const auto first = Texts(ReadErrorLog(channel, route).newRecords, &ErrorRow);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0][0], "Invalid selector");
  EXPECT_EQ(first[0][3], "00000043");
  EXPECT_EQ(first[1][0], "Object limit");
  EXPECT_EQ(Core().ErrorCount(), 0u);
  EXPECT_TRUE(ReadErrorLog(channel, route).newRecords.empty());
}

TEST_P(SimPagesTest, ActivePsosProcessesAndFiles) {
  const ActivePsoList psos = ReadActivePsoList(channel, route);
  EXPECT_THAT(psos.selectors, Contains(0x000008u));
  EXPECT_THAT(psos.selectors, Contains(PsoOf("shell")));

  const auto tree = ReadProcessTree(channel, route, SystemSelectors{});
  ASSERT_TRUE(tree.missing.empty()) << tree.missing;
  const std::vector<TreeNode>& nodes = tree.nodes;
  // The tree has one node per live process. The default selectors must therefore match the
  // simulated target's system objects, or the missing text would not be empty.
  ASSERT_EQ(nodes.size(), Core().LiveProcesses().size());
  const auto shell =
      std::find_if(nodes.begin(), nodes.end(), [](const TreeNode& n) { return n.text == "shell [active]"; });
  ASSERT_NE(shell, nodes.end());
  EXPECT_EQ(shell->stateIndex, PsoOf("shell"));
  // Three children, the PSO and the export and import tables, are there for a process with a PSO,
  // so a fourth must be an owned object.
  EXPECT_GT(shell->children.size(), 3u) << "owns objects besides its PSO";
  EXPECT_EQ(nodes.back().text.rfind(Core().LiveProcesses().front().name, 0), 0u)
      << "reverse of the list's order";

  const auto files = ReadFileList(channel, route).value_or({});
  // The file name is checked on core 1 alone; on core 2 the catalogue is read but its content is
  // not compared.
  if (GetParam() == 1) {
    EXPECT_THAT(files, Contains(HasSubstr("readme.txt")));
  }
}

// One value for each way of reaching a core: 1 attached and 2 routed. Each test above runs once
// with either.
INSTANTIATE_TEST_SUITE_P(Cores, SimPagesTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace veltrane
