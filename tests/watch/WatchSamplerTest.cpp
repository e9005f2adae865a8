/*
 * Tests the path from watch entries to values: entries are grouped into reads, reads are cut into
 * pieces that fit the block size, and a sampler carries them out and keeps current, previous,
 * extreme and past values for its entries. The sampler tests script the replies first, then call
 * Tick or WriteValue and compare the recorded writes and the resulting state. No real time passes,
 * since the sampler's clock is a field that the tests set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "watch/WatchList.h"
#include "watch/WatchSampler.h"

namespace veltrane {
namespace {

using ::testing::ElementsAre;

WatchEntry Entry(const std::string& text) {
  const ParsedEntry parsed = ParseWatchEntry(text, "01");
  // EXPECT is used because ASSERT cannot return from a function with a result; on bad text a blank
  // entry comes back and the test is already marked failed.
  EXPECT_TRUE(parsed.entry) << parsed.error;
  return parsed.entry.value_or(WatchEntry{});
}

std::vector<WatchEntry> Entries(std::initializer_list<const char*> texts) {
  std::vector<WatchEntry> entries;
  for (const char* text : texts) entries.push_back(Entry(text));
  return entries;
}

TEST(WatchPlanTest, EntriesOfOneObjectWithinTheGapShareOneRead) {
  struct Case {
    const char* what;
    std::vector<WatchEntry> entries;
    // (core, selector, offset, count) per read
    std::vector<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> reads;
  };
  // Offsets are hexadecimal. In the first row the u16 at 4 ends at 6 and the next entry starts at
  // 0x46, or 70, so the gap is 64 and one read runs to 0x4A. In the second the gap is 69 - 4 = 65,
  // which splits. The last row shows reads in the order in which their objects first appear, not
  // sorted by selector.
  const Case cases[] = {
      {"out of order, gap of 64", Entries({"17:46:u32", "17:0:u8", "17:4:u16"}), {{"01", 0x17, 0, 0x4A}}},
      {"a gap of 65 splits", Entries({"17:0:u32", "17:45:u8"}), {{"01", 0x17, 0, 4}, {"01", 0x17, 0x45, 1}}},
      {"overlapping entries", Entries({"17:0:u64", "17:2:u16", "17:4:bits32:0-3"}), {{"01", 0x17, 0, 8}}},
      {"other objects and cores read apart",
       Entries({"18:0:u8", "17:0:u8", "02/17:0:u8", "17:1:u8"}),
       {{"01", 0x18, 0, 1}, {"01", 0x17, 0, 2}, {"02", 0x17, 0, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> got;
    for (const WatchRead& r : PlanReads(c.entries)) got.emplace_back(r.core, r.selector, r.offset, r.count);
    EXPECT_EQ(got, c.reads) << c.what;
  }
}

TEST(WatchPlanTest, AReadSplitsOnlyWhereTheBlockSizeDemands) {
  // 600 bytes in blocks of 256 make 256 + 256 + 88, and the offset moves on by 0x100 each time.
  const WatchRead read{"01", 0x17, 0x10, 600, {}};
  EXPECT_THAT(ReadPieces(read, 256),
              ElementsAre(std::pair<uint32_t, uint16_t>{0x10, 256}, std::pair<uint32_t, uint16_t>{0x110, 256},
                          std::pair<uint32_t, uint16_t>{0x210, 88}));
  EXPECT_THAT(ReadPieces(read, 1024), ElementsAre(std::pair<uint32_t, uint16_t>{0x10, 600}));
}

class WatchSamplerTest : public test::ScriptedLinkTest {
 protected:
  // The lambda looks nowMs up at each call, so a test moves time by assigning to it before a tick.
  WatchSampler sampler{channel, [this] { return nowMs; }};
  int64_t nowMs = 1000;
  std::vector<uint8_t> object = std::vector<uint8_t>(32, 0);
};

TEST_F(WatchSamplerTest, OneObjectsEntriesCostOneReadAndDecodeFromIt) {
  // The f32 at 0xC ends at 16, so a single read of 16 bytes from offset 0 covers all three
  // entries.
  sampler.SetEntries(Entries({"17:0:u16", "17:8:i8", "17:C:f32"}));
  test::PutLE(object, 0, 2, 0x1234);
  test::PutLE(object, 8, 1, 0xFE);
  test::PutLE(object, 12, 4, 0x3F800000);
  ScriptReadFrom(0x17, object, 0, 16);

  const auto tick = sampler.Tick();
  EXPECT_TRUE(tick.sampled);
  EXPECT_EQ(tick.exchanges, 1);
  EXPECT_THAT(Writes(), ElementsAre(ObjectRequest(0x17, 0, 16)));
  EXPECT_EQ(sampler.State(0).current, 0x1234u);
  EXPECT_EQ(WatchValueText(sampler.entries()[1].type, *sampler.State(1).current), "-2");
  EXPECT_EQ(WatchValueText(sampler.entries()[2].type, *sampler.State(2).current), "1");
}

TEST_F(WatchSamplerTest, ReadsGoRoutedByTheEntrysCoreAndInTheLinksForm) {
  link.SetBinaryMode(true);
  sampler.SetEntries(Entries({"02/17:4:u8"}));
  const std::string request = "RO R000017 00000004 1\r";
  bridge.OnWrite(Route::ToCore("02").Wrap(request), test::BinaryDumpReply(request, {0x2A}));
  sampler.Tick();
  // The routing prefix names core 02 and then 0016, which is 22 in hexadecimal, the length of the
  // request with its carriage return.
  EXPECT_THAT(Writes(), ElementsAre("@020016" + request));
  EXPECT_EQ(sampler.State(0).current, 42u);
}

TEST_F(WatchSamplerTest, ATickWhileTheLinkIsBusyOrItsCoresUnknownSendsNothing) {
  sampler.SetEntries(Entries({"17:0:u8"}));
  {
    // The block ends the busy state before the next part, so the second refused tick is due to the
    // empty core list alone.
    const LinkBusy busy(link);
    EXPECT_FALSE(sampler.Tick().sampled);
  }
  EXPECT_TRUE(Writes().empty()) << "a busy link is left alone";
  EXPECT_EQ(sampler.skippedTicks(), 1u);
  link.SetCoreList({});
  EXPECT_FALSE(sampler.Tick().sampled) << "without the core list no entry's core is known";
  EXPECT_TRUE(Writes().empty());
  EXPECT_FALSE(sampler.State(0).current);
  EXPECT_EQ(sampler.State(0).history.size(), 0u) << "a skipped tick is no sample";
}

TEST_F(WatchSamplerTest, AFailedReadIsNotReadForItsEntriesAndTheNextTickRecovers) {
  sampler.SetEntries(Entries({"17:0:u8", "17:1:u8", "18:0:u8"}));
  ScriptRead(0x17, 0, {5, 6});
  ScriptRead(0x18, 0, {1});
  sampler.Tick();
  ASSERT_EQ(sampler.State(0).current, 5u);

  nowMs = 1500;
  ScriptRead(0x17, 0, {7, 6}, 4);  // cut short
  ScriptRead(0x18, 0, {2});
  const auto failed = sampler.Tick();
  // Reads are counted, not entries: the two entries at 0x17 share one read, so both lose their
  // value through a single failure.
  EXPECT_EQ(failed.failedReads, 1);
  EXPECT_EQ(sampler.failedReads(), 1u);
  EXPECT_FALSE(sampler.State(0).current) << "never the previous value as if it were current";
  EXPECT_FALSE(sampler.State(1).current);
  EXPECT_EQ(sampler.State(0).previous, 5u);
  EXPECT_EQ(sampler.State(2).current, 2u) << "another object's read is not touched by the failure";
  // A failed read still adds a sample, one without a value, unlike a skipped tick, which adds
  // none.
  EXPECT_FALSE(sampler.State(0).history.at(1).value);

  nowMs = 2000;
  ScriptRead(0x17, 0, {7, 6});
  ScriptRead(0x18, 0, {2});
  const auto recovered = sampler.Tick();
  EXPECT_EQ(recovered.failedReads, 0);
  EXPECT_EQ(sampler.State(0).current, 7u);
  // The failed tick does not overwrite previous, so 7 is compared with the 5 of the first tick and
  // counts as one change.
  EXPECT_EQ(sampler.State(0).previous, 5u) << "the last value read before this tick";
  EXPECT_TRUE(sampler.State(0).changed);
  EXPECT_FALSE(sampler.State(1).changed) << "6 then not read then 6 is no change";
  EXPECT_EQ(sampler.State(0).changes, 1u);
  EXPECT_EQ(sampler.State(0).lastChangeMs, 2000);
}

TEST_F(WatchSamplerTest, EachEntryKeepsItsMinimumMaximumChangesAndHistory) {
  sampler.SetEntries(Entries({"17:0:i8"}));
  // Changes are 3 to -5, -5 to 3 and 3 to 9; the first value and the repeated 3 do not count. The
  // last change falls on the fifth tick, at 1000 + 4 * 500 = 3000. Compared as raw bytes, 0xFB
  // would be 251 and come out as the maximum.
  const std::vector<uint8_t> values = {3, 0xFB, 3, 3, 9};  // 3, -5, 3, 3, 9
  for (size_t i = 0; i < values.size(); ++i) {
    nowMs = 1000 + 500 * static_cast<int64_t>(i);
    ScriptRead(0x17, 0, {values[i]});
    sampler.Tick();
  }
  const WatchState& s = sampler.State(0);
  EXPECT_EQ(WatchValueText(sampler.entries()[0].type, *s.minimum), "-5") << "signed order, not the raw bits";
  EXPECT_EQ(WatchValueText(sampler.entries()[0].type, *s.maximum), "9");
  EXPECT_EQ(s.changes, 3u);
  EXPECT_EQ(s.lastChangeMs, 3000);
  ASSERT_EQ(s.history.size(), 5u);
  EXPECT_EQ(s.history.at(1).timeMs, 1500);
}

TEST(WatchHistoryTest, HoldsTheLatestTenThousandSamplesOldestFirst) {
  WatchHistory history;
  // Five samples more than the history holds are added, so times 0 to 4 are pushed out and 5
  // becomes the oldest.
  for (int64_t t = 0; t < static_cast<int64_t>(kWatchHistorySamples) + 5; ++t) history.Add({t, uint64_t(t)});
  ASSERT_EQ(history.size(), kWatchHistorySamples);
  EXPECT_EQ(history.at(0).timeMs, 5);
  EXPECT_EQ(history.at(kWatchHistorySamples - 1).timeMs, static_cast<int64_t>(kWatchHistorySamples) + 4);
}

TEST_F(WatchSamplerTest, AWriteSendsExactlyTheTypedBytesOnlyWhenAllowedAndChanged) {
  sampler.SetEntries(Entries({"17:4:u16"}));
  // This read supplies the value that kUnchanged is judged against: 0x1234 is 4660.
  ScriptRead(0x17, 4, {0x34, 0x12});
  sampler.Tick();
  bridge.ClearRecord();

  EXPECT_EQ(sampler.WriteValue(0, "1", false).result, WatchSampler::Write::kWritingOff);
  EXPECT_EQ(sampler.WriteValue(0, "4660", true).result, WatchSampler::Write::kUnchanged);
  EXPECT_EQ(sampler.WriteValue(0, "65536", true).result, WatchSampler::Write::kNotParsed);
  EXPECT_TRUE(Writes().empty()) << "nothing sent for a refused, unchanged or bad value";

  // The u16 at offset 4 occupies bytes 4 and 5, so a length of 5 is one byte short and the 6 used
  // below fits exactly. The length is asked before any write request goes out.
  ScriptLength(0x17, 5);
  EXPECT_EQ(sampler.WriteValue(0, "258", true).result, WatchSampler::Write::kPastEnd);
  EXPECT_THAT(Writes(), ElementsAre("GL 000017\r")) << "an entry past the object's end is not written";
  bridge.ClearRecord();

  ScriptLength(0x17, 6);
  const std::string request = "WO 000017 00000004 2\r";
  // A write takes two steps: the request is echoed and answered with OK, and then the data follow,
  // low byte first, so 258, or 0x0102, goes out as 02 01. The value is read again afterwards, and
  // that reply sets the current value.
  bridge.OnWrite(request, request + "\nOK");
  bridge.OnWrite(" 02 01", "\r\n" + test::EndByte(false));
  ScriptRead(0x17, 4, {0x02, 0x01});
  EXPECT_EQ(sampler.WriteValue(0, "258", true).result, WatchSampler::Write::kWritten);
  EXPECT_THAT(Writes(), ElementsAre("GL 000017\r", request, " 02 01", ObjectRequest(0x17, 4, 2)));
  EXPECT_EQ(sampler.State(0).current, 258u) << "the value read back";
  EXPECT_TRUE(link.linkIdle());
}

TEST_F(WatchSamplerTest, ALogLineHasTheTimeThenEachValueAndNothingForWhatWasNotRead) {
  sampler.SetEntries(Entries({"17:0:u8=a,b", "18:0:hex16=say \"hi\""}));
  ScriptRead(0x17, 0, {5});  // 0x18 gets no reply
  sampler.Tick();
  // Names holding a comma or a quote are put in quotes, with inner quotes doubled. The line below
  // ends in a bare comma because the second entry has no value, which keeps the columns aligned
  // with the heading.
  EXPECT_EQ(WatchCsvHeading(sampler.entries()), "Time,\"a,b\",\"say \"\"hi\"\"\"\n");
  EXPECT_EQ(WatchCsvLine("12:00:00.250", sampler), "12:00:00.250,5,\n");
}

}  // namespace
}  // namespace veltrane
