/*
 * Pins the text forms of a watch: an entry such as 17:8:f32 parsed into core, selector, offset,
 * type and name, raw bytes decoded and shown as text, and typed text turned back into bytes to
 * write. Each test walks a table and puts the row's text or type in its failure messages. An
 * ASSERT that fails ends the whole test, so the rows after it do not run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "watch/WatchEntry.h"

namespace veltrane {
namespace {

TEST(WatchEntryTest, EntriesReadTheirPlaceCoreTypeAndName) {
  struct Case {
    const char* text;
    const char* core;
    uint32_t selector;
    uint32_t offset;
    WatchType type;
    const char* name;
  };
  // Selectors and offsets are hexadecimal with or without 0x, and an entry without a core takes
  // the default passed to the parser. Without a name, the entry is named by its normalised text,
  // with the selector padded to six digits and the offset to at least four: 17:8:f32 becomes
  // 000017:0008:f32. Only the first = separates the name, so =a=b gives a=b.
  const Case cases[] = {
      {"17:8:f32", "01", 0x17, 8, {WatchKind::kFloat, 4}, "000017:0008:f32"},
      {"0x17:0x10:U16=speed", "01", 0x17, 0x10, {WatchKind::kUnsigned, 2}, "speed"},
      {"02/FFFFFF:FFFFFFFC:i32",
       "02",
       0xFFFFFF,
       0xFFFFFFFC,
       {WatchKind::kSigned, 4},
       "02/FFFFFF:FFFFFFFC:i32"},
      {"0a/5:0:hex64=a=b", "0A", 5, 0, {WatchKind::kHex, 8}, "a=b"},
      {"5:4:bits32:4-7", "01", 5, 4, {WatchKind::kBits, 4, 4, 7}, "000005:0004:bits32:4-7"},
      {"5:4:bits32:31-31", "01", 5, 4, {WatchKind::kBits, 4, 31, 31}, "000005:0004:bits32:31-31"},
  };
  for (const Case& c : cases) {
    const ParsedEntry parsed = ParseWatchEntry(c.text, "01");
    ASSERT_TRUE(parsed.entry) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.entry->core, c.core) << c.text;
    EXPECT_EQ(parsed.entry->selector, c.selector) << c.text;
    EXPECT_EQ(parsed.entry->offset, c.offset) << c.text;
    EXPECT_EQ(parsed.entry->type, c.type) << c.text;
    EXPECT_EQ(parsed.entry->name, c.name) << c.text;
    // The default core is now 03, which no row uses, so equality also proves that the saved text
    // carries its own core.
    const ParsedEntry again = ParseWatchEntry(WatchEntryText(*parsed.entry), "03");
    ASSERT_TRUE(again.entry) << "the saved text of " << c.text << " reads back";
    EXPECT_EQ(*again.entry, *parsed.entry) << c.text;
  }
}

TEST(WatchEntryTest, BadEntriesSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* says;
  };
  // The numbers sit just past their limits: 1000000 is one more than the largest selector FFFFFF,
  // and 100000000 needs 33 bits. A bit range must be written low to high and end at 31 or below.
  const Case cases[] = {
      {"17:8", "not SEL:OFF:TYPE"},
      {"1000000:0:u8", "selector"},
      {"17:100000000:u8", "offset"},
      {"17:zz:u8", "offset"},
      {"17:0:u24", "unknown type"},
      {"17:0:bits32:7-4", "unknown type"},
      {"17:0:bits32:0-32", "unknown type"},
      {"17:0:bits32:3", "unknown type"},
      {"1/17:0:u8", "core"},
      {"17:0:u8=", "name"},
  };
  for (const Case& c : cases) {
    const ParsedEntry parsed = ParseWatchEntry(c.text, "01");
    EXPECT_FALSE(parsed.entry) << c.text;
    // Only a fragment of the message is matched, so its wording can change around that word.
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << c.text << " gave: " << parsed.error;
  }
}

TEST(WatchEntryTest, ValuesShowAsTheirTypeReadsThem) {
  struct Case {
    const char* type;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // Bytes are little-endian: 34 12 is 0x1234, or 4660. Hex values are padded to the full width of
  // their type, and floats show the shortest digits that give the same value back at their own
  // precision, so 0.1 as f32 does not show as 0.100000001. Bits 4-7 of A5 are 0xA, shown as 10.
  const Case cases[] = {
      {"u8", {0xFF}, "255"},
      {"i8", {0xFF}, "-1"},
      {"u16", {0x34, 0x12}, "4660"},
      {"i16", {0x00, 0x80}, "-32768"},
      {"u32", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {"i64", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-2"},
      {"u64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615"},
      {"hex8", {0x0A}, "0A"},
      {"hex16", {0xAB, 0x00}, "00AB"},
      {"hex64", {1, 2, 3, 4, 5, 6, 7, 8}, "0807060504030201"},
      {"f32", {0x00, 0x00, 0x80, 0x3F}, "1"},
      {"f32", {0xCD, 0xCC, 0xCC, 0x3D}, "0.1"},
      {"f32", {0x00, 0x00, 0x80, 0x7F}, "INF"},
      {"f32", {0x00, 0x00, 0xC0, 0x7F}, "NAN"},
      {"f64", {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.1"},
      {"f64", {0x34, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F}, "0.30000000000000004"},
      {"bits32:4-7", {0xA5, 0x00, 0x00, 0x00}, "10"},
      {"bits32:28-31", {0x00, 0x00, 0x00, 0xF0}, "15"},
      {"bits32:0-31", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
  };
  for (const Case& c : cases) {
    const auto type = ParseWatchType(c.type);
    ASSERT_TRUE(type) << c.type;
    EXPECT_EQ(WatchValueText(*type, DecodeWatchValue(*type, c.bytes)), c.text) << c.type;
  }
}

TEST(WatchEntryTest, TypedValuesBecomeTheirExactBytesAndOutOfRangeIsRefused) {
  struct Case {
    const char* type;
    const char* text;
    // The entry's bytes as last read; empty when there are none.
    std::vector<uint8_t> held;
    // nullopt means that the text must be refused.
    std::optional<std::vector<uint8_t>> bytes;
  };
  // Limits are tested on both sides: 255 fits u8 and 256 does not, and 1e39 is beyond the largest
  // f32. For bits 4-7, writing 3 over a low byte of FF gives 3F; 16 needs a fifth bit, and without
  // held bytes the other bits are unknown, so both are refused.
  const Case cases[] = {
      {"u8", "255", {}, std::vector<uint8_t>{0xFF}},
      {"u8", "256", {}, std::nullopt},
      {"i8", "-128", {}, std::vector<uint8_t>{0x80}},
      {"i8", "128", {}, std::nullopt},
      {"i16", " -2 ", {}, std::vector<uint8_t>{0xFE, 0xFF}},
      {"u32", "-1", {}, std::nullopt},
      {"hex16", "ab", {}, std::vector<uint8_t>{0xAB, 0x00}},
      {"hex16", "12345", {}, std::nullopt},
      {"f32", "0.1", {}, std::vector<uint8_t>{0xCD, 0xCC, 0xCC, 0x3D}},
      {"f32", "1e39", {}, std::nullopt},
      {"u16", "x", {}, std::nullopt},
      // A bit field keeps the other bits of its word as last read.
      {"bits32:4-7", "3", {0xFF, 0x12, 0x34, 0x56}, std::vector<uint8_t>{0x3F, 0x12, 0x34, 0x56}},
      {"bits32:4-7", "16", {0xFF, 0x12, 0x34, 0x56}, std::nullopt},
      {"bits32:4-7", "3", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto type = ParseWatchType(c.type);
    ASSERT_TRUE(type) << c.type;
    EXPECT_EQ(ParseWatchValue(*type, c.text, c.held), c.bytes) << c.type << " " << c.text;
  }
}

}  // namespace
}  // namespace veltrane
