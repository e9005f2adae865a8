/*
 * Checks the page that lists one PSO's header, top stack frame, and exported and imported
 * procedures. Each test builds a PSO image in a TestBytes buffer, scripts which pieces of it the
 * link answers, lets PSOBoxClick read them, then compares the requests written and the text rows
 * produced. A request with no scripted reply counts as a failed read, which is how the failure
 * cases are made. The reads go in a fixed order: header, stack fields, frame, export table, import
 * table. The last part checks how a click pauses and restores the sampling timer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedLink.h"
#include "TestPso.h"
#include "pages/ActivePso.h"

namespace veltrane {
namespace {

using test::PsoShape;
using test::TestBytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint32_t kPso = 0x111;
const TextRow kBlank = {"", "", ""};

class ActivePsoTest : public test::ScriptedLinkTest {
 protected:
  // The fixed pieces of one click: header, stack fields, then the frame.
  void ScriptHeadAndFrame(uint32_t selector, const TestBytes& pso, uint64_t top, uint32_t frameSize) {
    // The 12 bytes at 52 are also the tail of the 64-byte header (52 + 12 = 64), yet they have a
    // request of their own. A test can therefore answer one of the two and leave the other
    // unanswered.
    ScriptReadFrom(selector, pso.bytes, 0, 64);
    ScriptReadFrom(selector, pso.bytes, 52, 12);
    // Frames are read in pieces of at most 200 bytes. An X16 frame takes three full pieces, 600
    // bytes; an X32 frame takes four and a last one of 184, 984 bytes in all.
    for (uint32_t at = 0; at < frameSize; at += 200)
      ScriptReadFrom(selector, pso.bytes, top + at, std::min(200u, frameSize - at));
  }

  // For tests that need one page over several clicks, since a page keeps its rows when a later
  // read fails. Tests that loop over cases make a new page each time, so nothing carries over from
  // the case before.
  ActivePsoPage page;
};

// A PSO with two exports at 0x40, one import at 0x50 and its top frame at
// 0x428, in the three frame layouts the page tells apart by CSR bit 27.
TEST_F(ActivePsoTest, RowsOfX16AndX32Frames) {
  struct Case {
    const char* name;
    uint32_t csr;
    uint32_t frameSize;
    std::vector<std::string> pieces;  // the frame reads, in order
    // The table sections start here: 30 value rows, a blank, the register heading, then one row
    // per register. That is 32 + 16 = 48 for X16 and 32 + 32 = 64 for X32.
    size_t rowsBeforeTables;
    // The two halves of a general register lie apart in the frame. In the expected text, register
    // 3 has low digits 70h and F0h in X16, a distance of 16 registers times 8 bytes, but 70h and
    // 170h in X32, a distance of 32 times 8. Address registers 2 and 10 show ten digits, while
    // register 3 shows eight.
    TextRow register3;
    TextRow register2;
    TextRow register10;
    std::string lastAddress;  // X32 registers from 16 on have no address register
  } cases[] = {
      {"X16",
       0x00F00000,
       test::kX16Size,
       {"RO 000111 00000428 200\r", "RO 000111 000004F0 200\r", "RO 000111 000005B8 200\r"},
       48,
       {"3:  800000F0400000F08000007040000070", "40000170", "400001F0"},
       {"2:  800000E8400000E88000006840000068", "40000168", "E8400001E8"},
       {"10:  8000012840000128800000A8400000A8", "400001A8", "2840000228"},
       "40000250"},
      {"X32",
       0x08F00000,
       test::kX32Size,
       {"RO 000111 00000428 200\r", "RO 000111 000004F0 200\r", "RO 000111 000005B8 200\r",
        "RO 000111 00000680 200\r", "RO 000111 00000748 184\r"},
       64,
       {"3:  80000170400001708000007040000070", "40000270", "40000370"},
       {"2:  80000168400001688000006840000068", "40000268", "6840000368"},
       {"10:  800001A8400001A8800000A8400000A8", "400002A8", "A8400003A8"},
       ""},
      // Instruction set 2: X32 to the process tree, X16 to this page.
      {"index 2",
       0x10000000,
       test::kX16Size,
       {"RO 000111 00000428 200\r", "RO 000111 000004F0 200\r", "RO 000111 000005B8 200\r"},
       48,
       {"3:  800000F0400000F08000007040000070", "40000170", "400001F0"},
       {"2:  800000E8400000E88000006840000068", "40000168", "E8400001E8"},
       {"10:  8000012840000128800000A8400000A8", "400001A8", "2840000228"},
       "40000250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.ClearRecord();
    TestBytes pso(0x800, 0xEE);
    // The frame address is stackOffset plus stackPointer: 0x400 + 0x28 = 0x428, where the first
    // frame request starts.
    test::PutHeader(pso, {.exportOffset = 0x40,
                          .exportCount = 2,
                          .importOffset = 0x50,
                          .importCount = 1,
                          .stackOffset = 0x400,
                          .stackPointer = 0x28});
    test::PutExports(pso, 0x40, 2);
    test::PutImports(pso, 0x50, 1);
    // The X32 frame fills the image to its end: 0x428 + 984 = 0x800.
    test::PutFrame(pso, 0x428, c.frameSize, c.csr, c.frameSize);
    ScriptHeadAndFrame(kPso, pso, 0x428, c.frameSize);
    ScriptReadFrom(kPso, pso.bytes, 0x40, 16);
    ScriptReadFrom(kPso, pso.bytes, 0x50, 8);

    ActivePsoPage fresh;
    EXPECT_TRUE(fresh.PSOBoxClick(channel, Route::Attached(), kPso));

    // The tables are requested after the frame, at 8 bytes an entry: 16 bytes for the two exports,
    // 8 for the one import.
    std::vector<std::string> expectedWrites = {"RO 000111 00000000 64\r", "RO 000111 00000034 12\r"};
    expectedWrites.insert(expectedWrites.end(), c.pieces.begin(), c.pieces.end());
    expectedWrites.push_back("RO 000111 00000040 16\r");
    expectedWrites.push_back("RO 000111 00000050 8\r");
    EXPECT_THAT(Writes(), ElementsAreArray(expectedWrites));

    const auto& rows = fresh.rows();
    const size_t r = c.rowsBeforeTables;
    // Each section adds a blank row and a heading before its entries: 2 + 2 rows for the exports
    // and 2 + 1 for the import.
    ASSERT_EQ(rows.size(), r + 4 + 3);
    // Times, sizes, counts and queue pointers appear in decimal, while offsets and register words
    // appear in hexadecimal with a trailing h.
    EXPECT_EQ(rows[0], (TextRow{"Process timer", "4660", ""}));
    EXPECT_EQ(rows[1], (TextRow{"Allowable memory for a process", "8192", ""}));
    EXPECT_EQ(rows[3], (TextRow{"Exported table offset", "00000040h", ""}));
    EXPECT_EQ(rows[6], (TextRow{"Imported table count", "1", ""}));
    EXPECT_EQ(rows[10], (TextRow{"System queue write pointer", "5", ""}));
    EXPECT_EQ(rows[16], (TextRow{"Context stack limit", "00001000h", ""}));
    EXPECT_EQ(rows[17], (TextRow{"Context stack pointer", "00000028h", ""}));
    EXPECT_EQ(rows[18], (TextRow{"PSO Length", std::to_string(c.frameSize), ""}));
    EXPECT_EQ(rows[19], (TextRow{"Message parameter", "C0FFEE01h", ""}));
    EXPECT_EQ(rows[20], (TextRow{"CSR", Hex(c.csr, 8) + "h", ""}));
    EXPECT_EQ(rows[21], (TextRow{"IP", "40000010h", ""}));
    EXPECT_EQ(rows[22], (TextRow{"SP for CPL0", "40000018h", ""}));
    EXPECT_EQ(rows[29], (TextRow{"SS for CPL3", "40000050h", ""}));
    EXPECT_EQ(rows[30], kBlank);
    EXPECT_EQ(rows[31], (TextRow{"GPR", "AFR", "ADR"}));
    // Register n stands in row 32 + n, so rows 34, 35 and 42 are registers 2, 3 and 10.
    EXPECT_EQ(rows[34], c.register2);
    EXPECT_EQ(rows[35], c.register3);
    EXPECT_EQ(rows[42], c.register10);
    // The last register row before the tables is register 15 in X16, which has an address
    // register, and 31 in X32, which has none.
    EXPECT_EQ(rows[r - 1][2], c.lastAddress);
    EXPECT_EQ(rows[r], kBlank);
    EXPECT_EQ(rows[r + 1], (TextRow{"Exported procedures", "", ""}));
    EXPECT_EQ(rows[r + 2], (TextRow{"00000010h", "00AB00h", "00h"}));
    EXPECT_EQ(rows[r + 3], (TextRow{"00000110h", "00AB01h", "01h"}));
    EXPECT_EQ(rows[r + 4], kBlank);
    EXPECT_EQ(rows[r + 5], (TextRow{"Imported procedures", "", ""}));
    EXPECT_EQ(rows[r + 6], (TextRow{"000300h", "0", ""}));
  }
}

// 70 exports are read as 32, 32 and 6 entries; a chunk that fails leaves its
// entries out and the later chunks close up behind the rows written.
TEST_F(ActivePsoTest, ExportChunksAndAFailedChunk) {
  for (const bool failMiddle : {false, true}) {
    SCOPED_TRACE(failMiddle ? "middle chunk fails" : "all chunks read");
    bridge.ClearRecord();
    TestBytes pso(0x800);
    test::PutHeader(pso, {.exportOffset = 0x40, .exportCount = 70, .stackOffset = 0x400});
    test::PutExports(pso, 0x40, 70);
    test::PutFrame(pso, 0x400, test::kX16Size, 0, test::kX16Size);
    ScriptHeadAndFrame(kPso, pso, 0x400, test::kX16Size);
    // 70 entries of 8 bytes make 560 bytes, split as 256 + 256 + 48 at offsets 0x40, 0x140 and
    // 0x240.
    ScriptReadFrom(kPso, pso.bytes, 0x40, 256);
    // Leaving this reply out makes the middle chunk fail. The last chunk is scripted in both
    // cases, because the page still asks for it after the failure.
    if (!failMiddle) ScriptReadFrom(kPso, pso.bytes, 0x140, 256);
    ScriptReadFrom(kPso, pso.bytes, 0x240, 48);

    ActivePsoPage fresh;
    EXPECT_EQ(fresh.PSOBoxClick(channel, Route::Attached(), kPso), !failMiddle);

    EXPECT_THAT(
        std::vector<std::string>(Writes().end() - 3, Writes().end()),
        ElementsAre("RO 000111 00000040 256\r", "RO 000111 00000140 256\r", "RO 000111 00000240 48\r"));
    const auto& rows = fresh.rows();
    // The section is sized by the count in the header, not by what was read, so a failed chunk
    // does not shorten the grid.
    ASSERT_EQ(rows.size(), 48u + 2 + 70);
    EXPECT_EQ(rows[49], (TextRow{"Exported procedures", "", ""}));
    EXPECT_EQ(rows[50], (TextRow{"00000010h", "00AB00h", "00h"}));
    EXPECT_EQ(rows[81], (TextRow{"00001F10h", "00AB1Fh", "1Fh"}));
    if (failMiddle) {
      EXPECT_EQ(rows[82], (TextRow{"00004010h", "00AB40h", "40h"}));  // entry 64 follows entry 31
      EXPECT_EQ(rows[87], (TextRow{"00004510h", "00AB45h", "45h"}));
      // Of 70 entries 38 were read, filling rows 50 to 87. The 32 rows the lost chunk would have
      // needed stay blank at the end.
      for (size_t row = 88; row < rows.size(); ++row) EXPECT_EQ(rows[row], kBlank) << row;
    } else {
      EXPECT_EQ(rows[82], (TextRow{"00002010h", "00AB20h", "20h"}));
      EXPECT_EQ(rows[119], (TextRow{"00004510h", "00AB45h", "45h"}));
    }
    // "Add to watch" names the entry a row shows, also when a failed chunk
    // moved the later ones up, and the column's field in it.
    const uint32_t entry82 = 0x40 + (failMiddle ? 64 : 32) * kTableEntrySize;
    ASSERT_TRUE(fresh.FieldAt(82, 0) && fresh.FieldAt(82, 1));
    EXPECT_EQ(fresh.FieldAt(82, 0)->place, (PsoPlace{entry82, 4, true}));
    EXPECT_EQ(fresh.FieldAt(82, 1)->place, (PsoPlace{entry82 + 4, 4, true, 24}));
    EXPECT_EQ(fresh.FieldAt(82, 1)->key, kPso);
    if (failMiddle) {
      EXPECT_FALSE(fresh.FieldAt(88, 0)) << "a blank row names nothing";
    }
  }
}

// A lying count lists kMaxActivePsoTableEntries entries, in 32 chunks.
TEST_F(ActivePsoTest, LyingCountIsBounded) {
  TestBytes pso(0x800);
  test::PutHeader(pso, {.exportOffset = 0x40, .exportCount = 0xFFFFFFFF, .stackOffset = 0x400});
  ScriptReadFrom(kPso, pso.bytes, 0, 64);

  page.PSOBoxClick(channel, Route::Attached(), kPso);

  // The count row shows the header's value as it stands; the bound applies to the entries listed
  // and read.
  EXPECT_EQ(page.rows()[4][1], "4294967295");
  EXPECT_EQ(page.rows().size(), 48u + 2 + kMaxActivePsoTableEntries);
  // The header and stack field requests, then 65536 / 32 = 2048 chunks. No frame request appears
  // because the stack fields, which locate the frame, were not answered. The chunks go unanswered
  // too, and the page still asks for each one up to the bound.
  EXPECT_EQ(Writes().size(), 2u + kMaxActivePsoTableEntries / 32);
  // The last chunk starts at entry 65504: 0x40 + 8 * 65504 = 0x7FF40.
  EXPECT_EQ(Writes().back(), "RO 000111 " + Hex(0x40 + 8 * (kMaxActivePsoTableEntries - 32), 8) + " 256\r");
  EXPECT_EQ(page.cut(), "the first 65536 of 4294967295 exported procedures");
}

// A count of 0 adds no section at all, not even its heading.
TEST_F(ActivePsoTest, ZeroCountAddsNoSection) {
  TestBytes pso(0x800);
  test::PutHeader(pso, {.exportCount = 0, .importOffset = 0x48, .importCount = 2, .stackOffset = 0x400});
  test::PutImports(pso, 0x48, 2);
  test::PutFrame(pso, 0x400, test::kX16Size, 0, test::kX16Size);
  ScriptHeadAndFrame(kPso, pso, 0x400, test::kX16Size);
  ScriptReadFrom(kPso, pso.bytes, 0x48, 16);

  page.PSOBoxClick(channel, Route::Attached(), kPso);

  const auto& rows = page.rows();
  // The fixed rows, then blank, heading and two imports. With no export section in between, the
  // import heading moves up to row 49.
  ASSERT_EQ(rows.size(), 48u + 2 + 2);
  EXPECT_EQ(rows[49], (TextRow{"Imported procedures", "", ""}));
  EXPECT_EQ(rows[51], (TextRow{"000301h", "2", ""}));
}

// A second PSO whose header and frame reads fail keeps the first one's rows,
// and its table sections follow the count and offset the page still shows.
TEST_F(ActivePsoTest, FailedReadsKeepEarlierRows) {
  TestBytes first(0x800);
  test::PutHeader(
      first,
      {.exportOffset = 0x40, .exportCount = 2, .importOffset = 0x50, .importCount = 1, .stackOffset = 0x400});
  test::PutExports(first, 0x40, 2);
  test::PutImports(first, 0x50, 1);
  test::PutFrame(first, 0x400, test::kX16Size, 0, test::kX16Size);
  ScriptHeadAndFrame(kPso, first, 0x400, test::kX16Size);
  ScriptReadFrom(kPso, first.bytes, 0x40, 16);
  ScriptReadFrom(kPso, first.bytes, 0x50, 8);
  ASSERT_TRUE(page.PSOBoxClick(channel, Route::Attached(), kPso));
  const std::vector<TextRow> before = page.rows();
  ASSERT_EQ(before.size(), 55u);

  // PSO 222: no header reply, the stack fields and one frame piece only.
  TestBytes second(0x800);
  // These are the stack offset and the stack pointer, so the frame of this PSO is expected at
  // 0x200 + 0.
  second.Put(52, 0x200, 4).Put(60, 0, 4);
  bridge.ClearRecord();
  ScriptReadFrom(0x222, second.bytes, 52, 12, Route::ToCore("02"));
  ScriptReadFrom(0x222, second.bytes, 0x200, 200, Route::ToCore("02"));
  EXPECT_FALSE(page.PSOBoxClick(channel, Route::ToCore("02"), 0x222)) << "the rows kept are not this PSO's";

  // The frame reading stops at its first unanswered piece: 0x2C8 is asked for, 0x390 is not. The
  // table requests carry the new selector 222 but use offsets 0x40 and 0x50 and the counts from
  // the first PSO. After "@02" comes the request's length in hexadecimal, its carriage return
  // included: 22 characters give 0016, 23 give 0017.
  EXPECT_THAT(Writes(), ElementsAre("@020016RO 000222 00000000 64\r", "@020016RO 000222 00000034 12\r",
                                    "@020017RO 000222 00000200 200\r", "@020017RO 000222 000002C8 200\r",
                                    "@020016RO 000222 00000040 16\r", "@020015RO 000222 00000050 8\r"));
  const auto& rows = page.rows();
  ASSERT_EQ(rows.size(), before.size());
  // Even the frame piece that did arrive changes no row, so the fixed rows are not a mix of two
  // PSOs.
  for (size_t row = 0; row < 48; ++row) EXPECT_EQ(rows[row], before[row]) << row;
  EXPECT_EQ(rows[49], (TextRow{"Exported procedures", "", ""}));
  EXPECT_EQ(rows[50], kBlank);  // its chunk was not answered
  EXPECT_EQ(rows[53], (TextRow{"Imported procedures", "", ""}));
  EXPECT_EQ(rows[54], kBlank);
}

// A page that never held values has no count to follow when the header read
// fails: labels only, no table section.
TEST_F(ActivePsoTest, FirstClickWithoutHeaderShowsLabelsOnly) {
  EXPECT_FALSE(page.PSOBoxClick(channel, Route::Attached(), kPso));

  // Nothing is scripted here. Without the stack fields the page has no frame address, so it stops
  // after two requests.
  EXPECT_THAT(Writes(), ElementsAre("RO 000111 00000000 64\r", "RO 000111 00000034 12\r"));
  const auto& rows = page.rows();
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(rows[4], (TextRow{"Exported table count", "", ""}));
  EXPECT_EQ(rows[29], (TextRow{"SS for CPL3", "", ""}));
  EXPECT_EQ(rows[31], (TextRow{"GPR", "AFR", "ADR"}));
  EXPECT_EQ(rows[47], kBlank);
}

TEST_F(ActivePsoTest, EmptyPsoBoxClearsTheGridWithoutReading) {
  TestBytes pso(0x800);
  test::PutHeader(pso, {.stackOffset = 0x400});
  ScriptReadFrom(kPso, pso.bytes, 0, 64);
  page.PSOBoxClick(channel, Route::Attached(), kPso);
  ASSERT_FALSE(page.rows().empty());
  // Drops the first click's requests, so that the empty list expected below speaks for the second
  // click alone.
  bridge.ClearRecord();

  // An empty box gives no selector, and the page takes that as an order to clear itself rather
  // than as a failed read that keeps its rows.
  page.PSOBoxClick(channel, Route::Attached(), PsoBoxSelector({}, 0));

  EXPECT_TRUE(page.rows().empty());
  EXPECT_TRUE(Writes().empty());
}

TEST(PsoBoxSelectorTest, SelectedItemOrTheFirst) {
  const std::vector<uint32_t> items = {0x000111, 0x000ABC, 0x00FFFF};
  EXPECT_EQ(PsoBoxSelector(items, 1), 0xABCu);
  EXPECT_EQ(PsoBoxSelector(items, -1), 0x111u);  // none selected
  // Index 3 is one past the last item and falls back to the first, as a negative index does.
  EXPECT_EQ(PsoBoxSelector(items, 3), 0x111u);
  EXPECT_EQ(PsoBoxSelector({}, -1), std::nullopt);
}

// What the click does to the performance monitor's sampling timer.
class RecordingHost : public RefreshHost {
 public:
  RecordingHost(bool sampling, const ScriptBridge& bridge) : sampling_(sampling), bridge_(bridge) {}
  // Every call that changes something is logged, including those the click is not expected to
  // make, so that an unexpected one breaks the exact comparison in the test.
  void SetBusyCursor(bool) override { calls.push_back("cursor"); }
  void StopMainTimer() override { calls.push_back("stop main"); }
  void StartMainTimer() override { calls.push_back("start main"); }
  bool SamplingTimerRunning() const override { return sampling_; }
  void SetSamplingTimer(bool running) override {
    // Keeping the state up to date lets the test ask afterwards whether the timer was left as it
    // was found.
    sampling_ = running;
    calls.push_back(std::string(running ? "sampling on" : "sampling off") + After());
  }
  void ProcessPendingEvents() override { calls.push_back("events" + After()); }
  bool PageControlEnabled() const override { return true; }
  int VisiblePage() const override { return 2; }
  void RunReader(int) override {}

  std::vector<std::string> calls;

 private:
  // How many requests the link had written when a call came.
  std::string After() const { return " after " + std::to_string(bridge_.writes().size()); }

  bool sampling_;
  // Held by reference so that After() sees the count at the moment of each call; the bridge has to
  // outlive the host.
  const ScriptBridge& bridge_;
};

TEST_F(ActivePsoTest, SamplingTimerStoppedForTheReadsAndRestored) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    bridge.ClearRecord();
    RecordingHost host(running, bridge);

    PSOBoxClick(host, page, channel, Route::Attached(), kPso);

    // Nothing answers: the header and stack field reads are the two requests.
    if (running) {
      // The timer goes off and pending events are processed before the first request is written,
      // and the timer comes back on only after the second and last one.
      EXPECT_THAT(host.calls, ElementsAre("sampling off after 0", "events after 0", "sampling on after 2"));
    } else {
      // A timer that was not running is set to off once, after the reads, and no events are
      // processed.
      EXPECT_THAT(host.calls, ElementsAre("sampling off after 2"));
    }
    EXPECT_EQ(host.SamplingTimerRunning(), running);
  }
}

}  // namespace
}  // namespace veltrane
