/*
 * Checks loading a file into a new target object, saving an object by following its segment chain,
 * and saving a block of physical memory. Each test first queues the bridge's replies to exact
 * request texts, then calls LoadObject, SaveObject or SaveBlock, and afterwards compares the
 * requests sent, the result line, the bytes the sink took and the recorded progress. Scripting
 * therefore has to come before the call, and a request left without a reply is how several tests
 * produce a failure. Settings made on the link, such as the block size or the last error code,
 * stay in force for the rest of a test.
 */
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "ops/ObjectFiles.h"

namespace veltrane {
namespace {

using test::EndByte;
using test::Pattern;
using test::PutLE;

// Records what the progress window was told; asks to stop after `stopAfter`
// moves when set.
struct RecordingProgress final : TransferProgress {
  void SetRange(uint64_t from, uint64_t to) override { ranges.push_back({from, to}); }
  // The current call is counted before the limit is tested: with stopAfter at 2 the first call
  // returns true, and the second, with two positions stored, returns false. Positions pile up over
  // several transfers, so stale entries can make a limit strike too early.
  bool Moved(uint64_t position, uint64_t moved) override {
    positions.push_back(position);
    lastMoved = moved;
    return stopAfter == 0 || positions.size() < stopAfter;
  }
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::vector<uint64_t> positions;
  uint64_t lastMoved = 0;
  size_t stopAfter = 0;
};

constexpr uint32_t kNewObject = 0x25;
// The size is decimal, 3E is the attribute byte that a default ObjectProperties gives, and 0000 is
// its task ID. If a default changed, the request sent would no longer match and the CO would go
// unanswered.
const std::string kCreate = "CO 600 3E 0000 \r";

class ObjectFilesTest : public test::ScriptedLinkTest {
 protected:
  // CO answered with the new selector.
  void ScriptCreate(const std::string& request, uint32_t selector, size_t cut = 0,
                    const Route& route = Route::Attached()) {
    // The reply echoes the bare request even on a routed call; the wrapper is on the outgoing text
    // alone. A cut removes bytes from the tail, so with a cut of 1 the selector is still complete
    // in a reply that has to count as failed.
    std::string reply = request + "\nOK " + Hex(selector, 16) + "\r\n" + EndByte(false);
    reply.resize(reply.size() - cut);
    bridge.OnWrite(route.Wrap(request), reply);
  }
  // One text-form WO: its echo, then the acknowledgement of its data.
  void ScriptWrite(uint32_t selector, uint32_t offset, const std::vector<uint8_t>& data, bool echo = true,
                   bool acknowledge = true) {
    // A piece takes two exchanges: the header must be echoed before the data goes out as one write
    // of spaced hex bytes. Leaving out the echo fails the piece before its data, leaving out the
    // acknowledgement fails it after. The offset is hex but the count decimal, so the last 88 of
    // 600 bytes are announced as "WO 000025 00000200 88".
    const std::string request =
        "WO " + Hex(selector, 6) + " " + Hex(offset, 8) + " " + Dec(data.size()) + "\r";
    if (echo) bridge.OnWrite(request, request + "\nOK");
    std::string text;
    for (uint8_t b : data) text += " " + Hex(b, 2);
    if (acknowledge) bridge.OnWrite(text, "\r\n" + EndByte(false));
  }
  void ScriptDelete(uint32_t selector, size_t cut = 0) {
    const std::string request = "DO " + Hex(selector, 6) + "\r";
    std::string reply = test::SimpleReply(request);
    reply.resize(reply.size() - cut);
    bridge.OnWrite(request, reply);
  }

  // The descriptor table at kTable with kEntries entries.
  static constexpr uint64_t kTable = 0x4000;
  static constexpr uint32_t kEntries = 16;
  void ScriptTable() {
    std::vector<uint8_t> bytes(8);
    // The address is stored in units of 32 bytes, here 0x4000 / 32 = 0x200, in five bytes, and the
    // entry count fills the three bytes after it.
    PutLE(bytes, 0, 5, kTable / 32);
    PutLE(bytes, 5, 3, kEntries);
    ScriptPhysical(0x1FFFFFFFFF80, bytes);
  }
  // The lower link the walk to the first segment reads.
  void ScriptLowerLink(uint32_t selector, uint32_t lowerLink) {
    std::vector<uint8_t> bytes(4);
    PutLE(bytes, 0, 4, lowerLink | 0xAB000000u);  // the link's high byte is not part of it
    // Descriptors are 32 bytes apart, so the link of selector 9 is read at 0x4000 + 0x120 + 8 =
    // 0x4128.
    ScriptPhysical(kTable + 32 * selector + 8, bytes);
  }
  // Upper link and the two limits, in units of 32 bytes.
  void ScriptSegment(uint32_t selector, uint32_t next, uint32_t lower, uint32_t upper) {
    std::vector<uint8_t> bytes(12);
    PutLE(bytes, 0, 4, next);
    PutLE(bytes, 4, 4, lower);
    PutLE(bytes, 8, 4, upper);
    // These twelve bytes start right after the lower link and are answered as one read, for
    // selector 9 at 0x412C. The upper limit is exclusive: limits 0 and 2 cover offsets 0 to 63.
    ScriptPhysical(kTable + 32 * selector + 12, bytes);
  }

  SaveResult Save(uint32_t selector) {
    return SaveObject(channel, Route::Attached(), selector, sink, progress);
  }

  std::vector<uint8_t> file;
  // Bytes are appended, so a second save in the same test adds to the first one's unless the file
  // is cleared between them.
  FileSink sink = [this](const uint8_t* data, size_t count) {
    file.insert(file.end(), data, data + count);
    return true;
  };
  RecordingProgress progress;
};

TEST_F(ObjectFilesTest, LoadCreatesTheObjectAndWritesItInBlockSizePieces) {
  const std::vector<uint8_t> data = Pattern(600);
  ScriptCreate(kCreate, kNewObject);
  // At a block size of 256 the 600 bytes split at 256 and 512, which leaves 88 for the third
  // piece.
  ScriptWrite(kNewObject, 0, {data.begin(), data.begin() + 256});
  ScriptWrite(kNewObject, 256, {data.begin() + 256, data.begin() + 512});
  ScriptWrite(kNewObject, 512, {data.begin() + 512, data.end()});

  const LoadResult result = LoadObject(channel, Route::Attached(), data, ObjectProperties{}, progress);
  EXPECT_EQ(result.end, TransferEnd::kDone);
  EXPECT_EQ(LoadLine(result), "600 bytes loaded into object 000025");
  EXPECT_EQ(WritesStarting("CO"), std::vector<std::string>{kCreate});
  EXPECT_EQ(WritesStarting("WO"),
            (std::vector<std::string>{"WO 000025 00000000 256\r", "WO 000025 00000100 256\r",
                                      "WO 000025 00000200 88\r"}));
  EXPECT_EQ(progress.ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 600}}));
  // Each position is the end of a written piece, so the last one equals the end of the range and
  // the bar finishes full.
  EXPECT_EQ(progress.positions, (std::vector<uint64_t>{256, 512, 600}));
}

TEST_F(ObjectFilesTest, LoadSendsTheChosenPropertiesAndAnEmptyFileOnlyCreates) {
  ObjectProperties properties;
  properties.dpl = 1;
  properties.readable = false;
  properties.networkAccess = true;
  properties.taskId = 0xBEEF;
  // With dpl 1 the sum is 2 + 4 + 0x20 + 0x40. The 0x10 that is part of the default 3E is missing
  // because readable is off.
  EXPECT_EQ(ObjectAttributes(properties), 0x66);  // 2 | 1 << 2 | writable | network access

  // With no data there is nothing to send after the CO, yet its reply is still needed: the result
  // line takes the selector from it.
  const std::string request = "CO 0 66 BEEF \r";
  ScriptCreate(request, 0x1234, 0, Route::ToCore("02"));
  const LoadResult result = LoadObject(channel, Route::ToCore("02"), {}, properties, progress);
  EXPECT_EQ(LoadLine(result), "0 bytes loaded into object 001234");
  EXPECT_EQ(Writes(), std::vector<std::string>{Route::ToCore("02").Wrap(request)});
}

TEST_F(ObjectFilesTest, LoadFailuresCountTheBytesUpToTheFailedPieceAndDeleteTheHalfMadeObject) {
  const std::vector<uint8_t> data = Pattern(600);
  struct Case {
    const char* name;
    std::function<void()> script;
    const char* line;
    size_t writes;  // requests sent, CO and DO included
  };
  const Case cases[] = {
      {"CO short: no WO, no code left by an earlier write, no object to delete",
       [&] { ScriptCreate(kCreate, kNewObject, 5); },
       "Handhacking error occurs, transfered bytes: 0 Error code: 0", 1},
      {"second piece unacknowledged",
       [&] {
         // The count runs to the end of the failed piece, 512, although the target acknowledged
         // just 256 bytes. The six writes are the CO, two headers, two data texts and the DO.
         ScriptCreate(kCreate, kNewObject);
         ScriptWrite(kNewObject, 0, {data.begin(), data.begin() + 256});
         ScriptWrite(kNewObject, 256, {data.begin() + 256, data.begin() + 512}, true, false);
         ScriptDelete(kNewObject);
       },
       "Handhacking error occurs, transfered bytes: 512 Error code: 2", 6},
      {"first piece not echoed: its data is not sent",
       [&] {
         // Without an echo the WO at offset 0 ends the load. The writes are CO, WO and DO, and the
         // 256 reported is the end of a piece whose data never went out.
         ScriptCreate(kCreate, kNewObject);
         ScriptDelete(kNewObject);
       },
       "Handhacking error occurs, transfered bytes: 256 Error code: 1", 3},
      {"the half-made object that cannot be deleted is named", [&] { ScriptCreate(kCreate, kNewObject); },
       "Handhacking error occurs, transfered bytes: 256 Error code: 1; object 000025 not deleted: read "
       "failed",
       3},
  };
  for (const Case& c : cases) {
    bridge.ClearRecord();
    // The link keeps the code of a failed write from one load to the next. The reset gives each
    // case the same start, and the CO case depends on it for its code 0.
    link.SetTransferErrorCode(0);
    c.script();
    const LoadResult result = LoadObject(channel, Route::Attached(), data, ObjectProperties{}, progress);
    EXPECT_EQ(result.end, TransferEnd::kFailed) << c.name;
    // The line is compared as a prefix, which leaves open what text follows the reason for a
    // failed delete.
    EXPECT_EQ(LoadLine(result).rfind(c.line, 0), 0u) << c.name << ": " << LoadLine(result);
    EXPECT_EQ(Writes().size(), c.writes) << c.name;
    // One write means that the CO itself failed, and then there is no selector to send a DO for.
    if (c.writes > 1) {
      EXPECT_EQ(Writes().back(), "DO 000025\r") << c.name;
    }
  }

  // A CO that fails after a failed write shows the code that write left.
  bridge.ClearRecord();
  ScriptCreate(kCreate, kNewObject, 1);
  // The code is not reset before this load, so the 1 is the one left by the last case above, whose
  // WO got no echo.
  EXPECT_EQ(LoadLine(LoadObject(channel, Route::Attached(), data, ObjectProperties{}, progress)),
            "Handhacking error occurs, transfered bytes: 0 Error code: 1");
}

TEST_F(ObjectFilesTest, CancelledLoadStopsBetweenPiecesAndDeletesTheObject) {
  const std::vector<uint8_t> data = Pattern(600);
  ScriptCreate(kCreate, kNewObject);
  ScriptWrite(kNewObject, 0, {data.begin(), data.begin() + 256});
  ScriptDelete(kNewObject);
  // A limit of 1 makes the very first Moved call, after 256 bytes, ask for the stop, so the other
  // two pieces are not announced.
  progress.stopAfter = 1;
  LoadResult result = LoadObject(channel, Route::Attached(), data, ObjectProperties{}, progress);
  EXPECT_EQ(result.end, TransferEnd::kCancelled);
  EXPECT_EQ(LoadLine(result), "Load cancelled, transferred bytes: 256");
  EXPECT_EQ(WritesStarting("WO").size(), 1u);
  EXPECT_EQ(Writes().back(), "DO 000025\r");

  // The object that could not be deleted is named.
  bridge.ClearRecord();
  ScriptCreate(kCreate, kNewObject);
  // No DO reply is queued this time, so the delete fails. The result is still a cancel; the object
  // left on the target is added after the byte count.
  ScriptWrite(kNewObject, 0, {data.begin(), data.begin() + 256});
  progress.positions.clear();
  result = LoadObject(channel, Route::Attached(), data, ObjectProperties{}, progress);
  EXPECT_EQ(LoadLine(result).rfind(
                "Load cancelled, transferred bytes: 256; object 000025 not deleted: read failed", 0),
            0u)
      << LoadLine(result);
}

TEST_F(ObjectFilesTest, SaveWalksToTheFirstSegmentAndSavesTheChainInOrder) {
  // Object of segments 5 (offsets 0-63) and 9 (64-95, and an empty 96-96
  // segment 11 after it), selected at 9.
  const std::vector<uint8_t> object = Pattern(96, 3);
  ScriptTable();
  // The walk first goes down: 9 names 5, and the lower link 0 marks 5 as the first segment. From
  // there the upper links lead through 9 to 11, where an upper link of 0 ends the chain.
  ScriptLowerLink(9, 5);
  ScriptLowerLink(5, 0);
  ScriptSegment(5, 9, 0, 2);
  ScriptPieces(5, {object.begin(), object.begin() + 64}, 256);
  ScriptSegment(9, 11, 2, 3);
  // Offsets count from the start of the whole object, not of the segment. Limits 2 and 3 therefore
  // become a request to selector 9 for 32 bytes at offset 64.
  ScriptReadFrom(9, object, 64, 32);
  ScriptSegment(11, 0, 3, 3);

  const SaveResult result = Save(9);
  EXPECT_EQ(result.end, TransferEnd::kDone);
  EXPECT_EQ(file, object);
  EXPECT_EQ(SaveLine(result, "/tmp/x.bin"), "96 bytes was saved into file /tmp/x.bin");
  EXPECT_EQ(WritesStarting("RO"),
            (std::vector<std::string>{ObjectRequest(5, 0, 64), ObjectRequest(9, 64, 32)}))
      << "the segment with equal limits reads nothing";
  EXPECT_EQ(progress.ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 96}}))
      << "the bar runs over the whole object";
  // Position 0 is reported before the first read and then the end of each piece; the empty segment
  // adds no entry.
  EXPECT_EQ(progress.positions, (std::vector<uint64_t>{0, 64, 96}));
}

TEST_F(ObjectFilesTest, ChainsThatLoopOrRunTheWrongWayFailBeforeAnythingIsSaved) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string line;
  };
  const std::string looping = "Handhacking error occurs: the object's segment chain is broken";
  const std::vector<uint8_t> segment = Pattern(32);
  const Case cases[] = {
      {"lower links loop",
       [&] {
         ScriptLowerLink(9, 5);
         ScriptLowerLink(5, 9);
       },
       looping},
      {"upper links loop",
       [&] {
         // The loop appears when 5 names 9 again, after two good segments. The data replies are
         // queued although they must stay unused: the whole chain is checked before the first RO,
         // so a broken one leaves no partial file.
         ScriptLowerLink(9, 0);
         ScriptSegment(9, 5, 0, 1);
         ScriptRead(9, 0, segment);
         ScriptSegment(5, 9, 1, 2);
         ScriptRead(5, 32, segment);
       },
       looping},
      {"the second segment's upper limit below its lower limit",
       [&] {
         ScriptLowerLink(9, 0);
         ScriptSegment(9, 5, 0, 1);
         ScriptRead(9, 0, segment);
         // The limits 3 and 2 are in 32-byte units and show up in the message as 00000060 and
         // 00000040. Segments are numbered from 1 along the chain, so this one is segment 2, while
         // the object keeps the selector the save was started with.
         ScriptSegment(5, 0, 3, 2);
       },
       "Handhacking error occurs: segment 2 of object 000009: its upper limit 00000040 lies below its "
       "lower limit 00000060"},
  };
  for (const Case& c : cases) {
    bridge.ClearRecord();
    file.clear();
    ScriptTable();
    c.script();
    const SaveResult result = Save(9);
    EXPECT_EQ(result.end, TransferEnd::kFailed) << c.name;
    EXPECT_TRUE(file.empty()) << c.name;
    EXPECT_TRUE(WritesStarting("RO").empty()) << c.name;
    EXPECT_EQ(SaveLine(result, "x"), c.line) << c.name;
  }

  // A chain longer than the table has entries cannot be one.
  bridge.ClearRecord();
  std::vector<uint8_t> bytes(8);
  PutLE(bytes, 0, 5, kTable / 32);
  // The table now has 2 entries, so a link to a third segment is already too much. The three RR
  // are the table address and the links of 9 and 5; the descriptor of 7 is not read.
  PutLE(bytes, 5, 3, 2);
  ScriptPhysical(0x1FFFFFFFFF80, bytes);
  ScriptLowerLink(9, 5);
  ScriptLowerLink(5, 7);
  EXPECT_FALSE(Save(9).brokenChain.empty());
  EXPECT_EQ(WritesStarting("RR").size(), 3u);
}

TEST_F(ObjectFilesTest, SaveFailuresKeepWhatWasWrittenAndCancelStopsBetweenPieces) {
  const std::vector<uint8_t> object = Pattern(96);
  // One segment with limits 0 and 3 holds 96 bytes, which the block size of 32 set below turns
  // into reads at 0, 32 and 64. The cut shortens the reply to the last of them.
  auto scriptOneSegment = [&](size_t cutThirdPiece) {
    ScriptTable();
    ScriptLowerLink(7, 0);
    ScriptSegment(7, 0, 0, 3);
    ScriptReadFrom(7, object, 0, 32);
    ScriptReadFrom(7, object, 32, 32);
    ScriptRead(7, 64, {object.begin() + 64, object.end()}, cutThirdPiece);
  };
  link.SetBlockSize(32);

  // The table address short: nothing is read or written.
  ScriptPhysical(0x1FFFFFFFFF80, std::vector<uint8_t>(8), 2);
  EXPECT_EQ(SaveLine(Save(7), "x"), "Handhacking error occurs");
  EXPECT_TRUE(WritesStarting("RO").empty());

  // The third piece short: the first two stay in the file.
  bridge.ClearRecord();
  scriptOneSegment(4);
  EXPECT_EQ(Save(7).end, TransferEnd::kFailed);
  EXPECT_EQ(file, std::vector<uint8_t>(object.begin(), object.begin() + 64));

  // Cancelled after the first piece.
  bridge.ClearRecord();
  file.clear();
  scriptOneSegment(0);
  // The failed save left its positions in the record. With them still there, the limit of 2 would
  // be passed at the first call instead of after the first piece.
  progress.positions.clear();
  progress.stopAfter = 2;  // the segment's start, then its first piece
  const SaveResult cancelled = Save(7);
  EXPECT_EQ(cancelled.end, TransferEnd::kCancelled);
  EXPECT_EQ(SaveLine(cancelled, "x"), "Save cancelled, transferred bytes: 32");
  EXPECT_EQ(WritesStarting("RO").size(), 1u);

  // A start selector of 0 saves nothing, successfully.
  bridge.ClearRecord();
  ScriptTable();
  progress.stopAfter = 0;
  EXPECT_EQ(SaveLine(Save(0), "x"), "0 bytes was saved into file x");
}

TEST_F(ObjectFilesTest, BlockSaveReadsRoutedPiecesAndStopsAtAShortReply) {
  const Route core2 = Route::ToCore("02");
  const std::vector<uint8_t> memory = Pattern(40);
  link.SetBlockSize(16);
  link.SetBinaryMode(true);  // RR has only the text form
  // The 40 bytes are read as 16, 16 and 8, with the address moving on by 0x10 from 9A to AA and
  // BA. The start is used as given and not rounded to a block boundary.
  ScriptPhysical(0x123456789A, {memory.begin(), memory.begin() + 16}, 0, core2);
  ScriptPhysical(0x12345678AA, {memory.begin() + 16, memory.begin() + 32}, 0, core2);
  ScriptPhysical(0x12345678BA, {memory.begin() + 32, memory.end()}, 0, core2);
  SaveResult result = SaveBlock(channel, core2, 0x123456789A, 40, sink, progress);
  EXPECT_EQ(SaveLine(result, "block.bin"), "40 bytes was saved into file block.bin");
  EXPECT_EQ(file, memory);
  EXPECT_EQ(Writes(), (std::vector<std::string>{core2.Wrap(PhysicalRequest(0x123456789A, 16)),
                                                core2.Wrap(PhysicalRequest(0x12345678AA, 16)),
                                                core2.Wrap(PhysicalRequest(0x12345678BA, 8))}));

  bridge.ClearRecord();
  file.clear();
  ScriptPhysical(0x1000, {memory.begin(), memory.begin() + 16});
  // This reply lacks its last byte, and then nothing of its piece reaches the file, which keeps
  // the 16 bytes of the first.
  ScriptPhysical(0x1010, {memory.begin() + 16, memory.begin() + 32}, 1);
  result = SaveBlock(channel, Route::Attached(), 0x1000, 40, sink, progress);
  EXPECT_EQ(SaveLine(result, "block.bin"), "Handhacking error occurs");
  EXPECT_EQ(file, std::vector<uint8_t>(memory.begin(), memory.begin() + 16));
  EXPECT_EQ(Writes().size(), 2u) << "nothing is retried or read after the short reply";
}

// Leading zeros do not make the number octal, and a letter refuses the whole text instead of
// ending the number: 12k is not read as 12.
TEST(BlockLength, OnlyADecimalNumberAboveZeroSavesABlock) {
  EXPECT_EQ(BlockLength("4096"), 4096u);
  EXPECT_EQ(BlockLength(" 0012 "), 12u);
  for (const char* refused : {"0", "", "-5", "1F", "12k"}) EXPECT_FALSE(BlockLength(refused)) << refused;
}

}  // namespace
}  // namespace veltrane
