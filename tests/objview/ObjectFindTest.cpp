#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Descriptor.h"
#include "MarkedObject.h"
#include "SimBridge.h"
#include "common/Cp1251.h"
#include "link/HexText.h"
#include "objview/ObjectFind.h"
#include "objview/ObjectViewer.h"

namespace veltrane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct PatternCase {
  FindRequest request;
  std::vector<uint8_t> bytes;  // empty: refused
  std::vector<uint8_t> mask;
  std::string refusal;  // a part of the reason
};

FindRequest BytesOf(std::string text) { return {FindKind::kBytes, std::move(text)}; }
FindRequest TextOf(std::string text) { return {FindKind::kText, std::move(text)}; }
FindRequest ValueOf(ValueType type, std::string text) {
  return {FindKind::kValue, std::move(text), false, type};
}

TEST(FindPatternTest, ParsesEachKindAndSaysWhyAPatternIsRefused) {
  const std::vector<PatternCase> cases = {
      {BytesOf("12 ?? 34"), {0x12, 0x00, 0x34}, {0xFF, 0x00, 0xFF}, ""},
      {BytesOf("12??34"), {0x12, 0x00, 0x34}, {0xFF, 0x00, 0xFF}, ""},
      {BytesOf("  aB\tcd "), {0xAB, 0xCD}, {0xFF, 0xFF}, ""},
      {BytesOf("1 23"), {}, {}, "\"1\" is half a byte"},
      {BytesOf("12?"), {}, {}, "\"?\" is half a byte"},
      {BytesOf("12 3G"), {}, {}, "\"3G\" is not a hex byte"},
      {BytesOf("?? ??"), {}, {}, "matches everywhere"},
      {BytesOf(" "), {}, {}, "Give the bytes"},
      {TextOf("Ab\xD0\xAF"), {'A', 'b', 0xDF}, {0xFF, 0xFF, 0xFF}, ""},  // "AbЯ"
      {TextOf("\xE4\xB8\xAD"), {}, {}, "no byte for"},                   // a CJK character
      {TextOf(""), {}, {}, "Give the text"},
      {ValueOf(ValueType::kInt32, "-2"), {0xFE, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, ""},
      {ValueOf(ValueType::kHexWord, "1234"), {0x34, 0x12}, {0xFF, 0xFF}, ""},
      {ValueOf(ValueType::kFloat64, "1"), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, std::vector<uint8_t>(8, 0xFF), ""},
      {ValueOf(ValueType::kInt32, "4294967296"), {}, {}, "is not a Int 32 value"},
  };
  for (const PatternCase& c : cases) {
    const PatternParse parsed = ParsePattern(c.request);
    SCOPED_TRACE("pattern \"" + c.request.text.substr(0, 20) + "\"");
    if (c.bytes.empty()) {
      EXPECT_FALSE(parsed);
      EXPECT_THAT(parsed.refusal, HasSubstr(c.refusal));
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.refusal;
    EXPECT_THAT(parsed.pattern->bytes, ElementsAreArray(c.bytes));
    EXPECT_THAT(parsed.pattern->mask, ElementsAreArray(c.mask));
  }
  std::string tooLong;
  for (size_t i = 0; i <= kMaxPatternBytes; ++i) tooLong += "AB";
  EXPECT_THAT(ParseBytePattern(tooLong).refusal, HasSubstr("longer than 0x1000 (4096) bytes"));
}

TEST(FindPatternTest, IgnoringCaseFoldsCyrillicAndLatinButNotOtherBytes) {
  // "привет ё" as typed, and the object's text in other cases.
  const PatternParse parsed =
      ParseTextPattern("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91", true);
  ASSERT_TRUE(parsed);
  const auto bytes = [](std::string_view utf8) {
    const std::string target = *Utf8ToCp1251(utf8);
    return std::vector<uint8_t>(target.begin(), target.end());
  };
  EXPECT_TRUE(parsed.pattern->MatchesAt(
      bytes("\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x81")));  // "ПРИВЕТ Ё"
  EXPECT_TRUE(parsed.pattern->MatchesAt(
      bytes("\xD0\x9F\xD1\x80\xD0\xB8\xD0\x92\xD0\xB5\xD1\x82 \xD1\x91")));  // "ПриВет ё"
  EXPECT_FALSE(parsed.pattern->MatchesAt(bytes("\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2_\xD0\x81")));
  const PatternParse exact =
      ParseTextPattern("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91", false);
  EXPECT_FALSE(exact.pattern->MatchesAt(bytes("\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x81")));
}

// The first and last match of a brute-force scan over starts [first, last).
std::optional<uint64_t> Naive(const std::vector<uint8_t>& data, const FindPattern& p, uint64_t first,
                              uint64_t last, bool forward) {
  std::optional<uint64_t> found;
  for (uint64_t s = first; s < last && s + p.size() <= data.size(); ++s) {
    if (p.MatchesAt(std::span(data).subspan(s, p.size()))) {
      found = s;
      if (forward) break;
    }
  }
  return found;
}

// Every piece size, with matches that straddle piece edges and the ends of
// the stretch of starts, gives what a plain scan of the whole gives.
TEST(FindMatcherTest, MatchesSpanningPiecesAreFoundInBothDirections) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(97);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random() % 3);  // small alphabet: many near misses
  const FindPattern pattern = *ParseBytePattern("01 ?? 02 01").pattern;
  for (uint64_t first : {0u, 5u, 40u}) {
    for (uint64_t last : {41u, 60u, 94u}) {
      if (first >= last) continue;
      const uint64_t end = std::min<uint64_t>(data.size(), last + pattern.size() - 1);
      for (size_t piece = 1; piece <= 9; ++piece) {
        SCOPED_TRACE("starts " + std::to_string(first) + ".." + std::to_string(last) + " pieces of " +
                     std::to_string(piece));
        ForwardMatcher forward(pattern, first, last);
        std::optional<uint64_t> got;
        for (uint64_t at = first; at < end && !got; at += piece)
          got = forward.Feed(std::span(data).subspan(at, std::min<uint64_t>(piece, end - at)));
        EXPECT_EQ(got, Naive(data, pattern, first, last, true));

        BackwardMatcher backward(pattern, first, last, end);
        got.reset();
        for (uint64_t at = end; at > first && !got;) {
          const uint64_t n = std::min<uint64_t>(piece, at - first);
          at -= n;
          got = backward.Feed(std::span(data).subspan(at, n));
        }
        EXPECT_EQ(got, Naive(data, pattern, first, last, false));
      }
    }
  }
}

// The search over the simulated target, reading through the link.
class ObjectFindTest : public ::testing::Test {
 protected:
  ObjectFindTest() {
    EXPECT_TRUE(sim.Open(kSimSerial));
    link.UseOpenBridge(sim);
    link.SetCoreList({"Cores", "01"});
  }

  // An object of zero bytes with `marks` written at the offsets given.
  uint32_t Object(uint32_t bytes, const test::ObjectMarks& marks) {
    return test::MarkedObject(sim.Target().Core(1).Objects(), bytes, marks);
  }

  FindResult Find(uint32_t selector, uint64_t length, uint64_t from, FindDirection direction,
                  std::string_view pattern, uint32_t block = 16, const FindObserver& observer = {}) {
    const auto parsed = ParseBytePattern(pattern);
    EXPECT_TRUE(parsed) << parsed.refusal;
    return FindInObject(channel, {Route::Attached(), selector, length, from, direction, block},
                        *parsed.pattern, observer);
  }

  // The offsets and counts of the RO requests written since the last clear.
  std::vector<std::string> Reads() {
    std::vector<std::string> reads;
    const std::string& written = sim.Written();
    for (size_t at = written.find("RO "); at != std::string::npos; at = written.find("RO ", at + 1))
      reads.push_back(written.substr(at + 10, written.find('\r', at) - at - 10));
    return reads;
  }

  SimBridge sim;
  TargetLink link;
  Channel channel{link};
};

TEST_F(ObjectFindTest, FindsAcrossReadEdgesAndWrapsAroundTheOrigin) {
  const uint32_t object = Object(128, {{14, {0xDE, 0xAD, 0xBE, 0xEF}}, {98, {0xDE, 0xAD, 0xBE, 0xEF}}});
  struct Case {
    uint64_t from;
    FindDirection direction;
    uint64_t found;
  };
  const Case cases[] = {
      {0, FindDirection::kForward, 14},  // spans the reads at 0 and 16
      {15, FindDirection::kForward, 98},
      {99, FindDirection::kForward, 14},   // wraps: 98 starts before the origin
      {128, FindDirection::kForward, 14},  // from the end: all of it wraps
      {99, FindDirection::kBackward, 98},
      {98, FindDirection::kBackward, 14},
      {14, FindDirection::kBackward, 98},  // wraps from the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.from));
    sim.ClearWritten();
    const FindResult result = Find(object, 128, c.from, c.direction, "DE AD ?? EF");
    EXPECT_EQ(result.end, FindEnd::kFound);
    EXPECT_EQ(result.offset, c.found);
    for (const std::string& read : Reads()) {
      EXPECT_LE(std::stoul(read.substr(read.find(' ') + 1)), 16u) << "a read larger than the block: " << read;
    }
  }
  sim.ClearWritten();
  Find(object, 128, 0, FindDirection::kForward, "DE AD ?? EF");
  EXPECT_THAT(Reads(), ElementsAre("00000000 16", "00000010 16")) << "offsets in hex, counts in decimal";
}

TEST_F(ObjectFindTest, NotFoundOnlyAfterEveryByteWasRead) {
  const uint32_t object = Object(100, {});
  const FindResult result = Find(object, 100, 40, FindDirection::kForward, "AA BB", 32);
  EXPECT_EQ(result.end, FindEnd::kNotFound);
  // Starts 40..98 need bytes 40..99, starts 0..39 bytes 0..40.
  EXPECT_EQ(result.searched, 60u + 41u);
  EXPECT_THAT(Reads(), ElementsAre("00000028 32", "00000048 28", "00000000 32", "00000020 9"));
  EXPECT_EQ(FindStatus(result, 2), "Not found");
  EXPECT_TRUE(link.linkIdle());
}

TEST_F(ObjectFindTest, FailedReadEndsTheSearchAsAFailureNotAsNotFound) {
  const uint32_t object = Object(100, {{90, {0xAA}}});
  sim.InjectFault(ReplyFault::Short(5), 1);
  const FindResult result = Find(object, 100, 0, FindDirection::kForward, "AA");
  EXPECT_EQ(result.end, FindEnd::kReadFailed);
  EXPECT_EQ(result.failedOffset, 16u);
  EXPECT_THAT(FindStatus(result, 1),
              StartsWith("Find stopped: reading 0x10 (16) bytes at 0x00000010 failed: read failed: "));
  EXPECT_EQ(Reads().size(), 2u) << "nothing is read after the failure";
}

TEST_F(ObjectFindTest, CancelStopsAfterTheReadInProgressAndProgressCountsTheReads) {
  const uint32_t object = Object(100, {{90, {0xAA}}});
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  bool cancel = false;
  FindObserver observer;
  observer.progress = [&](uint64_t searched, uint64_t total) {
    progress.emplace_back(searched, total);
    cancel = progress.size() == 2;
  };
  observer.cancelled = [&] { return cancel; };
  const FindResult result = Find(object, 100, 0, FindDirection::kForward, "AA", 32, observer);
  EXPECT_EQ(result.end, FindEnd::kCancelled);
  EXPECT_EQ(result.searched, 64u);
  EXPECT_THAT(progress,
              ElementsAre(std::pair<uint64_t, uint64_t>{32, 100}, std::pair<uint64_t, uint64_t>{64, 100}));
  EXPECT_EQ(Reads().size(), 2u);
  EXPECT_EQ(FindStatus(result, 1), "Find cancelled after 0x40 (64) bytes searched");
}

TEST_F(ObjectFindTest, PatternLongerThanTheObjectReadsNothing) {
  const uint32_t object = Object(3, {});
  const FindResult result = Find(object, 3, 0, FindDirection::kForward, "00 00 00 00");
  EXPECT_EQ(result.end, FindEnd::kTooLong);
  EXPECT_TRUE(Reads().empty());
  EXPECT_EQ(Find(object, 3, 0, FindDirection::kBackward, "00 00 00").offset, 0u)
      << "a pattern as long fits once";
}

// The viewer's find: from the selected cell, past the match it shows, and
// the page moved only when the match is not on it.
class ViewerFindTest : public ObjectFindTest {
 protected:
  const ObjectPage& View(uint32_t key) {
    viewer.SetPendingRequest(key);
    EXPECT_EQ(viewer.FormActivate(channel), ObjectViewer::Activation::kAdded);
    return *viewer.Current();
  }
  FindResult Find(const char* pattern, FindDirection direction, std::optional<std::pair<int, int>> cell) {
    return *viewer.Find(channel, *ParseBytePattern(pattern).pattern, direction, cell);
  }
  ObjectViewer viewer;
};

TEST_F(ViewerFindTest, MatchMovesThePageAndF3GoesOnPastIt) {
  const uint32_t object = Object(4096, {{0x24, {0x5A, 0x5A}}, {0x9F3, {0x5A, 0x5A}}});
  const ObjectPage& page = View(object);
  ASSERT_TRUE(viewer.Find(channel, *ParseBytePattern("5A").pattern, FindDirection::kForward, std::nullopt));
  EXPECT_EQ(page.match->offset, 0x24u);

  sim.ClearWritten();
  FindResult result = Find("5A 5A", FindDirection::kForward, std::pair(2, 5));  // the cell of 0x24
  EXPECT_EQ(result.offset, 0x9F3u);
  EXPECT_EQ(page.firstOffset, 0x9F0u) << "the match's row comes first";
  EXPECT_EQ(page.CellText(0, 4), "5A");
  EXPECT_THAT(page.CellsOf(result.offset, 2), ElementsAre(std::pair(0, 4), std::pair(0, 5)));

  // Shift+F3 on it goes back to the first; F3 there finds the second again.
  result = Find("5A 5A", FindDirection::kBackward, std::pair(0, 4));
  EXPECT_EQ(result.offset, 0x24u);
  EXPECT_EQ(page.firstOffset, 0x20u);
  sim.ClearWritten();
  result = Find("5A 5A", FindDirection::kForward, std::pair(0, 6));  // a cell past the match: from there
  EXPECT_EQ(result.offset, 0x9F3u);
  // A match already on the page is only selected.
  viewer.GoTo(channel, "9E0");
  sim.ClearWritten();
  Find("5A 5A", FindDirection::kBackward, std::pair(15, 1));
  EXPECT_EQ(page.firstOffset, 0x9E0u);
  EXPECT_EQ(page.match->offset, 0x9F3u);
  EXPECT_THAT(Reads(), ElementsAre("000009D1 256")) << "the search's read only, none for the page";
}

}  // namespace
}  // namespace veltrane
