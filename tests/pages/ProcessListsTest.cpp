/*
 * Checks the readers behind three lists: active PSO selectors, the process tree and the file
 * catalogue. The tree joins three sources, read in this order: the descriptor table gives the
 * objects each process owns, the process table tells which processes are active, and the PL reply
 * names the processes. Where a source fails, the tree keeps what the others gave and describes the
 * gap in its missing text. The exact read sizes are checked too, because asking for more bytes
 * than the target sends would end in a short read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "pages/ProcessLists.h"

namespace veltrane {
namespace {

using test::PutLE;
using ::testing::ElementsAre;

class ActivePsoListTest : public test::ScriptedLinkTest {};

// A selector is the low 24 bits of a four-byte slot, tested for zero after the top byte is
// dropped: 0x01000000 is skipped and 0xAB123456 is listed as 123456. Zero slots leave no gaps in
// the list.
TEST_F(ActivePsoListTest, ListsNonZeroSelectorsOfTheFirstSixteenSlots) {
  std::vector<uint8_t> slots(64, 0);
  PutLE(slots, 0, 4, 0x01000000);  // only the fourth byte set: not a selector
  PutLE(slots, 4, 4, 0x00001234);
  PutLE(slots, 20, 4, 0xAB123456);
  PutLE(slots, 60, 4, 0x00FFFFFF);
  ScriptRead(10, 0, slots, 0, Route::ToCore("02"));
  const ActivePsoList list = ReadActivePsoList(channel, Route::ToCore("02"));
  EXPECT_THAT(bridge.writes(), ElementsAre("@020016RO 00000A 00000000 64\r"));
  EXPECT_THAT(list.selectors, ElementsAre(0x001234u, 0x123456u, 0xFFFFFFu));
  EXPECT_EQ(PsoBoxText(list.selectors[0]), "001234");
  EXPECT_EQ(list.selected, 0);
}

TEST_F(ActivePsoListTest, EmptyTableAndShortReadGiveAnEmptyList) {
  ScriptRead(10, 0, std::vector<uint8_t>(64, 0));
  EXPECT_TRUE(ReadActivePsoList(channel, Route::Attached()).selectors.empty());
  // The slots are filled with 0x11, so the list can be empty only because the read failed.
  ScriptRead(10, 0, std::vector<uint8_t>(64, 0x11), 1);
  const ActivePsoList list = ReadActivePsoList(channel, Route::Attached());
  EXPECT_TRUE(list.selectors.empty());
  EXPECT_EQ(list.selected, 0) << "PSOBoxClick still runs on the first line";
}

// A target with descriptors, a process table and a process list, the
// system objects at the settings' (non-default) selectors.
class ProcessTreeTest : public test::ScriptedLinkTest {
 protected:
  ProcessTreeTest() {
    selectors.descriptorTable = 0x21;
    selectors.systemRegisters = 0x22;
    selectors.processTable = 0x23;
  }

  // Descriptors are 32 bytes each with the owner's selector at 0x18, and a descriptor's index is
  // its place in the table. The reader asks for the table's length with GL before it reads the
  // table itself.
  void ScriptDescriptors(const std::vector<uint32_t>& owners) {
    std::vector<uint8_t> table(owners.size() * 32, 0);
    for (size_t i = 0; i < owners.size(); ++i) {
      table[i * 32 + 7] = 2;
      PutLE(table, i * 32 + 0x18, 4, owners[i]);
    }
    bridge.OnWrite("GL 000021\r", test::GetLengthReply("GL 000021\r", uint32_t(table.size())));
    ScriptRead(0x21, 0, table);
  }

  // The number of entries is a 16-bit value at 0x1E of the system registers, and the table holds a
  // four-byte selector per entry. The count is in entries, not bytes, so two entries mean a read
  // of 8 bytes.
  void ScriptProcessTable(const std::vector<uint32_t>& active, int cut = 0) {
    std::vector<uint8_t> length(2);
    PutLE(length, 0, 2, active.size());
    ScriptRead(0x22, 0x1E, length);
    std::vector<uint8_t> table(active.size() * 4);
    for (size_t i = 0; i < active.size(); ++i) PutLE(table, i * 4, 4, active[i]);
    ScriptRead(0x23, 0, table, cut);
  }

  // PL's whole answer: header with the first length, each record followed by
  // the next length, a zero length, then 3 closing bytes.
  static std::string ProcessList(const std::vector<std::string>& records) {
    std::string reply = "PL \r\n";
    for (const auto& record : records) reply += Hex(record.size(), 16) + record;
    return reply + Hex(0, 16) + "\r\n\x9B";
  }

  static std::vector<std::string> Texts(const std::vector<TreeNode>& nodes) {
    std::vector<std::string> texts;
    for (const auto& node : nodes) texts.push_back(node.text);
    return texts;
  }

  SystemSelectors selectors;
};

// A process is active if its PSO selector is in the process table: 0x123 is there, 0x456 is not. A
// has selector 0, so it gets neither a state nor children, although descriptors 0 and 1 have owner
// 0. Owners are compared in all 32 bits, which keeps descriptor 4 (0x01000123) out of shell's
// objects.
TEST_F(ProcessTreeTest, NodesInReverseOrderWithStatesAndOwnedObjects) {
  ScriptDescriptors({0, 0, 0x123, 0x456, 0x01000123, 0x123});
  ScriptProcessTable({0x999, 0x123});
  bridge.OnWrite("PL \r", ProcessList({"A 10 0000000000000000", "shell 1F 0000000000000123",
                                       "B 2A \t 0000000000000456"}));
  const ProcessTree tree = ReadProcessTree(channel, Route::Attached(), selectors);
  EXPECT_EQ(tree.missing, "");
  const std::vector<TreeNode>& nodes = tree.nodes;
  EXPECT_THAT(Texts(nodes), ElementsAre("B [suspended]", "shell [active]", "A"));

  // A process node carries its image selector in selectedIndex and its PSO selector in stateIndex.
  // An object node uses the same fields for its descriptor index and its owner, so code that reads
  // them must know the kind of node first.
  const TreeNode& shell = nodes[1];
  EXPECT_EQ(shell.imageIndex, kProcessNode);
  EXPECT_EQ(shell.selectedIndex, 0x1F);
  EXPECT_EQ(shell.stateIndex, 0x123);
  struct Child {
    const char* text;
    int image;
    int64_t selected;
    int64_t state;
  } expected[] = {{"PSO 000123", 1, 0x123, kIndexNotSet},
                  {"Export table", 3, kIndexNotSet, kIndexNotSet},
                  {"Import table", 4, kIndexNotSet, kIndexNotSet},
                  {"Object 000002", 2, 2, 0x123},
                  {"Object 000005", 2, 5, 0x123}};
  ASSERT_EQ(shell.children.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TreeNode& child = shell.children[i];
    EXPECT_EQ(child.text, expected[i].text);
    EXPECT_EQ(child.imageIndex, expected[i].image) << child.text;
    EXPECT_EQ(child.selectedIndex, expected[i].selected) << child.text;
    EXPECT_EQ(child.stateIndex, expected[i].state) << child.text;
    EXPECT_TRUE(child.children.empty());
  }
  EXPECT_EQ(nodes[0].children.back().text, "Object 000003");
  EXPECT_EQ(nodes[2].stateIndex, 0);
  EXPECT_TRUE(nodes[2].children.empty());
  EXPECT_THAT(WritesStarting("RO"),
              ElementsAre("RO 000021 00000000 192\r", "RO 000022 0000001E 2\r", "RO 000023 00000000 8\r"));
  // The last eight reads are PL's: 21 for the header (5 characters and a 16-digit length), then
  // each record and the length after it as separate reads, and 3 closing bytes after the zero
  // length.
  EXPECT_THAT(std::vector<size_t>(bridge.readCounts().end() - 8, bridge.readCounts().end()),
              ElementsAre(21u, 21u, 16u, 25u, 16u, 23u, 16u, 3u));
}

// A failed table read costs only what it read: the processes are listed,
// without the objects of the descriptors not read, or with their state
// unknown (never taken for suspended), and the tree says what it lacks.
TEST_F(ProcessTreeTest, FailedTableReadKeepsTheRestOfTheTree) {
  struct Case {
    const char* name;
    std::function<void()> script;  // the tables' replies
    std::vector<std::string> children;
    const char* missing;
  } cases[] = {
      {"descriptor table length",
       [&] {
         // The reply ends inside the echo, so no length is known and no read of the table is
         // scripted.
         bridge.OnWrite("GL 000021\r", "GL");
         ScriptProcessTable({0x123});
       },
       {"PSO 000123", "Export table", "Import table"},
       "owned objects not listed: the descriptor table was not read"},
      {"descriptor table cut after its first block",
       [&] {
         // Ten descriptors take 320 bytes, read as 256 and 64. The cut second block leaves 256 /
         // 32 = 8 whole descriptors, objects 0 to 7. Byte 7 stays zero here and the objects are
         // still listed, so the owner alone decides.
         std::vector<uint8_t> table(10 * 32, 0);
         for (int i = 0; i < 10; ++i) PutLE(table, i * 32 + 0x18, 4, 0x123);
         bridge.OnWrite("GL 000021\r", test::GetLengthReply("GL 000021\r", 320));
         ScriptReadFrom(0x21, table, 0, 256);
         ScriptDump(ObjectRequest(0x21, 256, 64), std::vector<uint8_t>(64), 5);
         ScriptProcessTable({0x123});
       },
       {"PSO 000123", "Export table", "Import table", "Object 000000", "Object 000001", "Object 000002",
        "Object 000003", "Object 000004", "Object 000005", "Object 000006", "Object 000007"},
       "owned objects listed from the first 8 of 10 descriptors only: the rest was not read"},
      {"process table cut",
       [&] {
         ScriptDescriptors({0, 0x123});
         ScriptProcessTable({0x123}, 2);
       },
       {"PSO 000123", "Export table", "Import table", "Object 000001"},
       "process states not read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    bridge.OnWrite("PL \r", ProcessList({"shell 1F 0000000000000123", "demo 2F 0000000000000000"}));
    const ProcessTree tree = ReadProcessTree(channel, Route::Attached(), selectors);
    ASSERT_EQ(tree.nodes.size(), 2u);
    // rfind with position 0 is a test for a prefix. Only the case whose missing text starts with
    // the process states expects an unknown state.
    const bool statesRead = std::string(c.missing).rfind("process states", 0) != 0;
    EXPECT_EQ(tree.nodes[1].text, statesRead ? "shell [active]" : "shell [state unknown]");
    EXPECT_EQ(tree.nodes[0].text, "demo") << "a process not created has no state to know";
    EXPECT_EQ(Texts(tree.nodes[1].children), c.children);
    EXPECT_EQ(tree.missing.rfind(c.missing, 0), 0u) << tree.missing;
    while (bridge.pending() > 0) channel.Receive(bridge.pending());
  }
}

// Byte E9 is U+0439 in Windows-1251 and becomes D0 B9 in UTF-8. In both literals the letter after
// the escape must not be a hex digit, or the compiler would take it as part of the escape.
TEST_F(ProcessTreeTest, ProcessNamesAreWindows1251Text) {
  ScriptDescriptors({0});
  ScriptProcessTable({0x123});
  bridge.OnWrite("PL \r", ProcessList({"n\xE9tio 1F 0000000000000123"}));
  EXPECT_THAT(Texts(ReadProcessTree(channel, Route::Attached(), selectors).nodes),
              ElementsAre("n\xD0\xB9tio [active]"));
}

// The table length is 16 bits: the longest table is read whole, in pieces of
// the largest block, and its last entry counts.
TEST_F(ProcessTreeTest, LongestProcessTableIsReadInPieces) {
  // The largest count, 0xFFFF entries, makes 262140 bytes: seven pieces of 32768 and one of 32764
  // at 0x38000. The matching selector sits in the last entry alone, so shell is active only if the
  // final piece was read and used.
  ScriptDescriptors({0});
  ScriptRead(0x22, 0x1E, {0xFF, 0xFF});
  std::vector<uint8_t> table(0xFFFF * 4, 0);
  PutLE(table, table.size() - 4, 4, 0x123);
  for (size_t at = 0; at < table.size(); at += 32768) {
    ScriptReadFrom(0x23, table, at, std::min<size_t>(32768, table.size() - at));
  }
  bridge.OnWrite("PL \r", ProcessList({"shell 1F 0000000000000123"}));
  const ProcessTree tree = ReadProcessTree(channel, Route::Attached(), selectors);
  EXPECT_EQ(tree.missing, "");
  EXPECT_THAT(Texts(tree.nodes), ElementsAre("shell [active]"));
  const auto pieces = WritesStarting("RO 000023");
  ASSERT_EQ(pieces.size(), 8u);
  EXPECT_EQ(pieces.back(), "RO 000023 00038000 32764\r");
}

// A list that fails part way shows the processes that came before the fault
// and says the list is not whole.
TEST_F(ProcessTreeTest, ListReplyFailuresKeepTheProcessesRead) {
  // The reads show where the reader stops. A length of 0x7FFFFFFF is refused with no read after
  // it, whereas a record that comes short has already been asked for with its 30 bytes. Wrong
  // closing bytes lose no process but still make the list not whole. The records have PSO selector
  // 0, so their texts carry no state.
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> shown;
    bool whole;
    std::vector<size_t> reads;  // the PL reads
  } cases[] = {
      {"first length 0", "PL \r\n" + Hex(0, 16) + "\r\n\x9B", {}, true, {21, 3}},
      {"short header", "PL \r\n0000", {}, false, {21}},
      {"short record", "PL \r\n" + Hex(5, 16) + "A 1 0" + Hex(30, 16) + "B 2", {"A"}, false, {21, 5, 16, 30}},
      {"record longer than the buffer", "PL \r\n" + Hex(3, 16) + "A 1" + Hex(0x7FFFFFFF, 16), {"A"}, false,
       {21, 3, 16}},
      {"other closing bytes", ProcessList({"A 1 0", "B 2 0"}).substr(0, 5 + 16 + 5 + 16 + 5 + 16) + "\r\nX",
       {"B", "A"}, false, {21, 5, 16, 5, 16, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptDescriptors({0});
    ScriptProcessTable({});
    bridge.OnWrite("PL \r", c.reply);
    bridge.ClearRecord();
    const ProcessTree tree = ReadProcessTree(channel, Route::Attached(), selectors);
    EXPECT_EQ(Texts(tree.nodes), c.shown);
    EXPECT_EQ(tree.missing.empty(), c.whole) << tree.missing;
    if (!c.whole) {
      EXPECT_NE(tree.missing.find("process list not read whole (" + Dec(c.shown.size()) + " processes shown)"),
                std::string::npos)
          << tree.missing;
    }
    const auto& counts = bridge.readCounts();
    const size_t plReads = c.reads.size();
    ASSERT_GE(counts.size(), plReads);
    // PL is the last request, so its reads are the tail of the record, whatever the table reads
    // before it added.
    EXPECT_EQ(std::vector<size_t>(counts.end() - plReads, counts.end()), c.reads);
    while (bridge.pending() > 0) channel.Receive(bridge.pending());
  }
}

// Fields are split at runs of spaces and tabs, and blanks at either end, including the line end,
// are dropped. Both selectors are hex, with leading zeros allowed.
TEST(ProcessRecordTest, TakesNameImageAndPsoSelector) {
  const ProcessRecord r = ParseProcessRecord("shell 1F 0000000000000123");
  EXPECT_EQ(r.name, "shell");
  EXPECT_EQ(r.imageSelector, 0x1Fu);
  EXPECT_EQ(r.psoSelector, 0x123u);
  const ProcessRecord tabs = ParseProcessRecord("\tx\t00AB\t \t00000000000000FF\r\n");
  EXPECT_EQ(tabs.name, "x");
  EXPECT_EQ(tabs.imageSelector, 0xABu);
  EXPECT_EQ(tabs.psoSelector, 0xFFu);
}

class FileListTest : public test::ScriptedLinkTest {};

// The count covers the text without the closing byte 9B, so the second read asks for one byte more
// than the count. Lines are split at the line ends and keep their inner spaces.
TEST_F(FileListTest, CatalogueLinesWithoutTheClosingByte) {
  const std::string text = "BOOT.BIN     1024\r\nSHELL.IMG    2048\r\nA\r\n";
  bridge.OnWrite("@020004GC \r", test::CountHeader("GC \r", text.size()) + text + "\x9B");
  EXPECT_THAT(ReadFileList(channel, Route::ToCore("02")).value_or({}),
              ElementsAre("BOOT.BIN     1024", "SHELL.IMG    2048", "A"));
  EXPECT_THAT(bridge.readCounts(), ElementsAre(23u, text.size() + 1));
}

// An empty catalogue and a failed one both give no lines through value_or, so only ok() tells them
// apart. With length 0 the closing byte must still be read; a length beyond the buffer is refused
// straight after the header.
TEST_F(FileListTest, AnEmptyCatalogueHasNoLinesAndAFailedOneFails) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<size_t> reads;
    bool read = false;
  } cases[] = {
      {"length 0", test::CountHeader("GC \r", 0) + "\x9B", {23, 1}, true},
      {"short header", "GC \r\n00000", {23}},
      {"short text", test::CountHeader("GC \r", 10) + "ABC", {23, 11}},
      {"length beyond the buffer", test::CountHeader("GC \r", 0xFFFFFFFF) + "ABC", {23}},
  };
  for (const auto& c : cases) {
    // The read counts are compared whole below, so each case has to start with an empty record and
    // no bytes left over from the reply before.
    SettleLine();
    bridge.OnWrite("GC \r", c.reply);
    const auto files = ReadFileList(channel, Route::Attached());
    EXPECT_EQ(files.ok(), c.read) << c.name;
    EXPECT_TRUE(files.value_or({}).empty()) << c.name;
    EXPECT_EQ(bridge.readCounts(), c.reads) << c.name;
  }
}

}  // namespace
}  // namespace veltrane
