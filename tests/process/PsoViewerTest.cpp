#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedLink.h"
#include "SimBridge.h"
#include "TestPso.h"
#include "process/PsoViewer.h"

namespace veltrane {
namespace {

using test::TestBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kCore2Pso = 0x02000123;

// A PSO with one X16 frame at the start of its stack.
TestBytes SmallPso() {
  TestBytes pso(0x100 + test::kX16Size);
  test::PutHeader(pso, {.stackOffset = 0x100});
  test::PutFrame(pso, 0x100, test::kX16Size, 0x00F00000, test::kX16Size);
  return pso;
}

class PsoViewerTest : public test::ScriptedLinkTest {
 protected:
  // The viewer's length command and the block reads of the whole PSO.
  void ScriptPso(uint32_t key, const TestBytes& pso) {
    ScriptLengthByKey(key, static_cast<uint32_t>(pso.bytes.size()));
    ScriptPieces(key & 0xFFFFFF, pso.bytes, static_cast<size_t>(link.blockSize()),
                 Route::OfCoreSelector(key));
  }
  PsoViewer::Activation Open(uint32_t key) {
    viewer.SetPendingRequest(key);
    return viewer.FormActivate(channel);
  }

  PsoViewer viewer;
};

// A PSO on core 02: its tab caption carries the core, the length command is
// the 12-character GL behind @02000C, and the blocks name the bare selector.
TEST_F(PsoViewerTest, RoutesByTheCoreSelector) {
  const uint32_t key = CoreSelectorFor(0x123, link.coreList(), 2);
  ASSERT_EQ(key, kCore2Pso);
  ScriptPso(key, SmallPso());  // 856 bytes: blocks of 256, 256, 256 and 88

  EXPECT_EQ(Open(key), PsoViewer::Activation::kAdded);

  ASSERT_EQ(viewer.tabs().size(), 1u);
  EXPECT_EQ(viewer.tabs()[0].Caption(), "02000123");
  EXPECT_THAT(Writes(), ElementsAre("@02000CGL 00000123\r", "@020017RO 000123 00000000 256\r",
                                    "@020017RO 000123 00000100 256\r", "@020017RO 000123 00000200 256\r",
                                    "@020016RO 000123 00000300 88\r"));
  EXPECT_TRUE(viewer.PSOTabChange().held);
}

TEST(CoreSelectorForTest, CoreInTheTopByteAfterTheFirstCore) {
  const std::vector<std::string> cores = {"Cores", "01", "02", "0A"};
  EXPECT_EQ(CoreSelectorFor(0x123, cores, 1), 0x123u);  // the attached core
  EXPECT_EQ(CoreSelectorFor(0x123, cores, -1), 0x123u);
  EXPECT_EQ(CoreSelectorFor(0x123, cores, 2), 0x02000123u);
  EXPECT_EQ(CoreSelectorFor(0xFF000123, cores, 3), 0x0A000123u);
}

// Asking again for a PSO already shown selects its tab without a read, and
// every activation returns to the tab of the last request.
TEST_F(PsoViewerTest, TabReuseAndReturnToTheLastRequest) {
  ScriptPso(0x111, SmallPso());
  ScriptPso(0x222, SmallPso());
  Open(0x111);
  Open(0x222);
  bridge.ClearRecord();

  EXPECT_EQ(Open(0x111), PsoViewer::Activation::kSelected);
  EXPECT_EQ(viewer.currentTab(), 0u);
  ASSERT_TRUE(viewer.SelectTab(1));
  EXPECT_EQ(viewer.FormActivate(channel), PsoViewer::Activation::kSelected);
  EXPECT_EQ(viewer.currentTab(), 0u);

  EXPECT_EQ(viewer.tabs().size(), 2u);
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(PsoViewerTest, SixteenTabsAtMost) {
  for (uint32_t i = 1; i <= kPsoViewerTabs; ++i) {
    EXPECT_EQ(Open(0x100 + i), PsoViewer::Activation::kAdded);  // unanswered: the tabs stay empty
  }
  bridge.ClearRecord();

  EXPECT_EQ(Open(0x200), PsoViewer::Activation::kFull);

  EXPECT_EQ(viewer.tabs().size(), kPsoViewerTabs);
  EXPECT_EQ(viewer.currentTab(), kPsoViewerTabs - 1);
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_FALSE(viewer.PSOTabChange().held);
}

// A failed length keeps the tab's bytes; a failed block discards them and
// the tab shows the empty page.
TEST_F(PsoViewerTest, FailedRefreshes) {
  const TestBytes pso = SmallPso();
  ScriptPso(0x111, pso);
  Open(0x111);
  const PsoViewerPage shown = viewer.PSOTabChange();
  ASSERT_TRUE(shown.held);

  EXPECT_EQ(viewer.RefreshClick(channel), PsoViewer::Refresh::kNoLength);
  EXPECT_EQ(viewer.PSOTabChange().headerItems, shown.headerItems);

  ScriptLengthByKey(0x111, static_cast<uint32_t>(pso.bytes.size()));
  ScriptReadFrom(0x111, pso.bytes, 0, 256);
  EXPECT_EQ(viewer.RefreshClick(channel), PsoViewer::Refresh::kReadFailed);
  EXPECT_FALSE(viewer.tabs()[0].bytes);
  const PsoViewerPage empty = viewer.PSOTabChange();
  EXPECT_FALSE(empty.held);
  EXPECT_THAT(empty.headerItems, IsEmpty());
  EXPECT_THAT(empty.frameTabs, IsEmpty());
  EXPECT_EQ(empty.regRows.size(), 20u);
  EXPECT_THAT(empty.exportRows, ElementsAre(kExportGridHeadings, TextRow{"", "", ""}));
}

// A length no PSO can have is taken as a lying reply: nothing is sized by it,
// and no transfer starts, also for a length far below any object's cap.
TEST_F(PsoViewerTest, LyingLengthReadsNothing) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0x111, 0xFFFFFFFFu}, {0x112, kMaxPsoLength + 1}};
  for (const auto& [key, length] : cases) {
    SCOPED_TRACE(length);
    bridge.ClearRecord();
    ScriptLengthByKey(key, length);
    Open(key);
    EXPECT_THAT(Writes(), ElementsAre("GL " + Hex(key, 8) + "\r"));
    ASSERT_FALSE(viewer.tabs().empty());
    EXPECT_FALSE(viewer.tabs().back().bytes);
  }
}

// A PSO past 64 KiB (a long export table) is read whole and decoded, not
// taken for a lying length.
TEST_F(PsoViewerTest, PsoPast64KiBIsShown) {
  constexpr uint32_t kExports = 9000;  // 72,000 bytes of table
  TestBytes pso(0x40 + kExports * 8 + test::kX16Size);
  const uint32_t stack = 0x40 + kExports * 8;
  test::PutHeader(pso, {.exportOffset = 0x40, .exportCount = kExports, .stackOffset = stack});
  test::PutFrame(pso, stack, test::kX16Size, 0x00F00000, test::kX16Size);
  ASSERT_GT(pso.bytes.size(), 64u << 10);
  ScriptPso(0x111, pso);
  Open(0x111);
  ASSERT_TRUE(viewer.tabs().back().bytes);
  EXPECT_EQ(viewer.PSOTabChange().exportRows.size(), kExports + 1) << "every entry under the heading row";
}

// Closing the window drops every tab; the request stays, so the next
// activation opens it again.
TEST_F(PsoViewerTest, CloseKeepsThePendingRequest) {
  ScriptPso(0x111, SmallPso());
  ScriptPso(0x222, SmallPso());
  ScriptPso(0x111, SmallPso());
  Open(0x111);
  Open(0x222);
  viewer.CloseTab(0);
  EXPECT_EQ(viewer.tabs()[0].Caption(), "00000222");
  EXPECT_EQ(viewer.currentTab(), 0u);

  viewer.FormClose();
  EXPECT_THAT(viewer.tabs(), IsEmpty());
  EXPECT_EQ(viewer.pendingRequest(), 0x222u);
  viewer.SetPendingRequest(0x111);
  EXPECT_EQ(viewer.FormActivate(channel), PsoViewer::Activation::kAdded);
  EXPECT_TRUE(viewer.PSOTabChange().held);
}

TEST(PsoPageTest, HeaderItems) {
  TestBytes pso = SmallPso();
  const auto items = DecodePsoPage(pso.span()).headerItems;
  std::vector<std::string> texts;
  for (const auto& item : items) texts.push_back(item.Text());
  EXPECT_THAT(texts,
              ElementsAre("Activity timer: 932\xC2\xB5s", "Available memory: 8192 bytes",
                          "Available objects: 77", "Exported table offset: 00000040h",
                          "Count of exported procedures: 0", "Imported table offset: 00000040h",
                          "Count of imported procedures: 0", "System queue offset: 00000ABCh",
                          "System queue capacity: 8", "System queue pointers (read/write): 3/5",
                          "Regular queue offset: 00000DEFh", "Regular queue capacity: 16",
                          "Regular queue pointers (read/write): 9/9", "Context stack offset: 00000100h",
                          "Context stack capacity: 4096 bytes", "Context stack pointer: 00000000h"));
  EXPECT_EQ(items[9], (HeaderItem{"System queue pointers (read/write): ", "3/5", std::nullopt}));

  pso.Put(0, 0xFFFF, 2);  // 13107 µs: scientific from 10000 on
  EXPECT_EQ(DecodePsoPage(pso.span()).headerItems[0].value, "1.311E+0004\xC2\xB5s");
}

// The register grid of the top frame in both layouts, chosen by CSR bit 27. The X32 case has an
// X16 frame before it: the stack steps by FrameLength, and the grid shows
// the last frame listed.
TEST(PsoPageTest, FrameTabsAndRegisterGrid) {
  struct Case {
    const char* name;
    uint32_t csr;
    std::vector<std::string> frameTabs;
    size_t rows;
    TextRow row0;
    TextRow register3;
    std::string flags2A5F8012;
    TextRow register16;
  } cases[] = {
      {"X16",
       0x00F00000,
       {"Frame 000000h"},
       20,
       {"Frame length: 600", "Message parameter: C0FFEE01h", "CSR: 00F00000h", "IP: 40000010h"},
       {"800000F0400000F08000007040000070", "LIC=4,[AR],Byte,CF=0170", "800001F0400001F0", "R3 AFR3 AR3"},
       "LIC=2,[AR]-os,Word,NF,IF,OF,SF,ZF,CF=8012",
       {}},
      // Instruction set 2: X32 to the process tree, X16 to the viewer.
      {"index 2",
       0x10000000,
       {"Frame 000000h"},
       20,
       {"Frame length: 600", "Message parameter: C0FFEE01h", "CSR: 10000000h", "IP: 40000010h"},
       {"800000F0400000F08000007040000070", "LIC=4,[AR],Byte,CF=0170", "800001F0400001F0", "R3 AFR3 AR3"},
       "LIC=2,[AR]-os,Word,NF,IF,OF,SF,ZF,CF=8012",
       {}},
      {"X32",
       0x08000000,
       {"Frame 000000h", "Frame 000258h"},
       36,
       {"Frame length: 984", "Message parameter: C0FFEE01h", "CSR: 08000000h", "IP: 40000010h"},
       {"80000170400001708000007040000070", "CF=0270", "8000037040000370", "R3 AFR3 AR3"},
       "NF,IF,OF,SF,ZF,CF=8012",
       {"800001D8400001D8800000D8400000D8", "CF=02D8", "", "R16 AFR16"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool x32 = c.csr == 0x08000000;
    const uint32_t top = x32 ? 600 : 0;
    TestBytes pso(0x100 + top + (x32 ? test::kX32Size : test::kX16Size));
    test::PutHeader(pso, {.stackOffset = 0x100, .stackPointer = top});
    if (x32) test::PutFrame(pso, 0x100, test::kX16Size, 0, test::kX16Size);
    const uint32_t frame = 0x100 + top;
    test::PutFrame(pso, frame, x32 ? test::kX32Size : test::kX16Size, c.csr,
                   x32 ? test::kX32Size : test::kX16Size);
    const uint32_t afr = x32 ? 600 : 344;
    const uint32_t adr = x32 ? 856 : 472;
    pso.Put(frame + afr + 8 * 5, 0xFFFFFFFF2A5F8012ull, 8);
    pso.Put(frame + adr, 0x1234, 8).Put(frame + adr + 8, 0x12, 8);

    const PsoViewerPage page = DecodePsoPage(pso.span());

    EXPECT_EQ(page.frameTabs, c.frameTabs);
    ASSERT_EQ(page.regRows.size(), c.rows);
    EXPECT_EQ(page.regRows[0], c.row0);
    EXPECT_EQ(page.regRows[1], (TextRow{"SS0:SP0", "SS1:SP1", "SS2:SP2", "SS3:SP3"}));
    EXPECT_EQ(page.regRows[2],
              (TextRow{"40000020:40000018", "40000030:40000028", "40000040:40000038", "40000050:40000048"}));
    EXPECT_EQ(page.regRows[3], (TextRow{"General purpose", "Flags", "Address", ""}));
    EXPECT_EQ(page.regRows[4][2], "001234");  // an offset: at least 6 digits
    EXPECT_EQ(page.regRows[5][2], "0012");    // a selector: at least 4
    EXPECT_EQ(page.regRows[7], c.register3);
    EXPECT_EQ(page.regRows[9][1], c.flags2A5F8012);
    if (x32) {
      EXPECT_EQ(page.regRows[20], c.register16);
    }
  }
}

TEST(PsoPageTest, TableAndQueuePages) {
  TestBytes pso = SmallPso();
  test::PutHeader(
      pso,
      {.exportOffset = 0x40, .exportCount = 2, .importOffset = 0x50, .importCount = 1, .stackOffset = 0x100});
  test::PutExports(pso, 0x40, 2);
  pso.Put(0x40 + 15, 0xD5, 1);
  test::PutImports(pso, 0x50, 1);

  const PsoViewerPage page = DecodePsoPage(pso.span());

  EXPECT_THAT(
      page.exportRows,
      ElementsAre(kExportGridHeadings,
                  TextRow{"00AB00", "00000010",
                          "CPL and TaskID from destination, Messages disabled, Process switching disabled, "
                          "HW interrupts disabled, Interrupt handler, Entry PL: 0"},
                  TextRow{"00AB01", "00000110",
                          "CPL and TaskID from source, Messages enabled, Process switching disabled, "
                          "HW interrupts enabled, Procedure, Entry PL: 1"}));
  EXPECT_THAT(page.importRows, ElementsAre(kImportGridHeadings, TextRow{"00000300", "0"}));
  EXPECT_THAT(page.sysQueueRows, ElementsAre(kQueueGridHeadings, TextRow(5)));
  EXPECT_THAT(page.regQueueRows, ElementsAre(kQueueGridHeadings, TextRow(5)));

  // With no exports the grid shows its heading and one blank row.
  EXPECT_THAT(DecodePsoPage(SmallPso().span()).exportRows, ElementsAre(kExportGridHeadings, TextRow(3)));
}

// The viewer against the simulated target: the system PSO of core 02, read
// through its route, decodes to what the target built.
TEST(PsoViewerSimTest, SystemPsoOfCoreTwo) {
  SimBridge bridge;
  ASSERT_TRUE(bridge.Open(kSimSerial));
  TargetLink link;
  link.UseOpenBridge(bridge);
  link.SetCoreList({"Cores", "01", "02", "03", "04"});
  Channel channel(link);
  constexpr uint32_t kSystemPso = 0x08;

  PsoViewer viewer;
  viewer.SetPendingRequest(CoreSelectorFor(kSystemPso, link.coreList(), 2));
  ASSERT_EQ(viewer.FormActivate(channel), PsoViewer::Activation::kAdded);

  const auto& held = viewer.tabs()[0].bytes;
  ASSERT_TRUE(held);
  const auto length = bridge.Target().Core(2).Objects().Length(kSystemPso);
  ASSERT_TRUE(length);
  std::vector<uint8_t> own(*length);
  bridge.Target().Core(2).Objects().Read(kSystemPso, 0, own.data(), own.size());
  EXPECT_EQ(*held, own);
  const PsoViewerPage page = viewer.PSOTabChange();
  EXPECT_THAT(page.frameTabs, ElementsAre("Frame 000000h"));
  EXPECT_EQ(page.regRows[0][2], "CSR: 00F00000h");
  EXPECT_EQ(page.headerItems[15].Text(), "Context stack pointer: 00000000h");
}

}  // namespace
}  // namespace veltrane
