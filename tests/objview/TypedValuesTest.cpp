/*
 * Checks how a page of object bytes turns into cells of text, and how text typed into a cell turns
 * back into bytes. Most tests build a page from a few little-endian bytes, ask it for row or cell
 * texts, and compare these with literal strings. The parsing tests go the other way and expect
 * either exact bytes or a refusal. The two directions meet in the round-trip tests, where the text
 * of a value must parse back to the bytes it came from. The tests share only the two page helpers
 * and no state, so their order does not matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "objview/ObjectViewer.h"
#include "objview/TypedValues.h"

namespace veltrane {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A page over `bytes` from offset 0, read whole, of an object `length` bytes long.
ObjectPage PageOf(const std::vector<uint8_t>& bytes, uint64_t length, ValueType type) {
  // The copy has no bounds check, so `bytes` must not be longer than the page's own array.
  // `length` is independent of it: a test can put bytes on the page that lie past the object's end
  // and check that they are handled as such.
  ObjectPage page;
  std::copy(bytes.begin(), bytes.end(), page.bytes.begin());
  page.objectLength = length;
  page.type = type;
  page.rows.fill(RowFill::kPage);
  return page;
}

// Cell 0 of a row is its address, so the values start at cell 1. `count` must not exceed the
// number of cells after the address, or the copy runs off the row.
TextRow FirstValues(const ObjectPage& page, size_t count) {
  const TextRow row = page.RowTexts(0);
  return TextRow(row.begin() + 1, row.begin() + 1 + static_cast<std::ptrdiff_t>(count));
}

// The bytes 01 to 08 at the start of a page, in every type.
TEST(TypedValuesTest, ExampleBytesInEveryType) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    ValueType type;
    TextRow values;
  };
  // Each list goes one value beyond the eight bytes given, so it also shows that the rest of the
  // page is zero. Multi-byte values are little-endian: 01 02 03 04 reads as 04030201, which as a
  // signed integer is 67305985.
  const Case cases[] = {
      {ValueType::kHexByte, {"01", "02", "03", "04", "05", "06", "07", "08", "00"}},
      {ValueType::kHexWord, {"0201", "0403", "0605", "0807", "0000"}},
      {ValueType::kHexDWord, {"04030201", "08070605", "00000000"}},
      {ValueType::kHexQWord, {"0807060504030201", "0000000000000000"}},
      {ValueType::kInt32, {"67305985", "134678021", "0"}},
      {ValueType::kInt64, {"578437695752307201", "0"}},
      {ValueType::kFloat32, {"1.539989614439558E-0036", "4.063216068939723E-0034", "0"}},
      {ValueType::kFloat64, {"5.447603722011605E-0270", "0"}},
  };
  for (const Case& c : cases) {
    const ObjectPage page = PageOf(bytes, 256, c.type);
    EXPECT_EQ(FirstValues(page, c.values.size()), c.values) << InfoOf(c.type).caption;
    // The address is in hexadecimal and grows by 16 a row: row 15 starts at 15 * 16 = 240, which
    // is F0.
    EXPECT_EQ(page.CellText(15, 0), "000000F0");
    EXPECT_EQ(page.RowTexts(0).size(), static_cast<size_t>(ColumnCount(c.type)));
  }
}

TEST(TypedValuesTest, SignedAndFloatingSpecialValues) {
  struct Case {
    ValueType type;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  // The bytes are in memory order, so 00 00 80 3F is the float 3F800000, or 1. With all exponent
  // bits set, a zero fraction is an infinity and any other fraction is a NaN. The top fraction bit
  // then picks the spelling: set, as in 7FC00000, gives "NAN"; clear, as in 7F800001, gives "NaN".
  const Case cases[] = {
      {ValueType::kInt32, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {ValueType::kInt64, std::vector<uint8_t>(8, 0xFF), "-1"},
      {ValueType::kInt32, {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
      {ValueType::kFloat32, {0x00, 0x00, 0x80, 0x3F}, "1"},
      {ValueType::kFloat32, {0x00, 0x00, 0x80, 0x7F}, "INF"},
      {ValueType::kFloat32, {0x00, 0x00, 0x80, 0xFF}, "-INF"},
      {ValueType::kFloat32, {0x00, 0x00, 0xC0, 0x7F}, "NAN"},
      {ValueType::kFloat32, {0x01, 0x00, 0x80, 0x7F}, "NaN"},  // signalling
      {ValueType::kFloat64, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, "1"},
      {ValueType::kFloat64, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, "INF"},
      {ValueType::kFloat64, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, "NAN"},
      {ValueType::kFloat64, {1, 0, 0, 0, 0, 0, 0xF0, 0x7F}, "NaN"},
      {ValueType::kFloat64, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValueText(c.type, c.bytes), c.text) << InfoOf(c.type).caption << " " << c.text;
  // A row added by scrolling shows floats one digit shorter.
  const std::vector<uint8_t> third = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0x3F};  // 1/3
  // One third never ends in decimal, so the number of digits shown is the limit itself: 16 here
  // and 15 below.
  EXPECT_EQ(ValueText(ValueType::kFloat64, third, kPageFloatDigits), "0.3333333333333333");
  EXPECT_EQ(ValueText(ValueType::kFloat64, third, kScrolledFloatDigits), "0.333333333333333");
}

// Values that start past the end of a 6-byte object are empty; the one that
// starts inside and reaches past it is shown from the bytes held.
TEST(TypedValuesTest, SixByteObjectInHexDWord) {
  // The object ends after 06; AA and BB are on the page but not in the object. The second value
  // starts at offset 4, inside the object, so it is shown whole with those two bytes in it. The
  // third starts at 8 and is blank.
  const ObjectPage page = PageOf({1, 2, 3, 4, 5, 6, 0xAA, 0xBB}, 6, ValueType::kHexDWord);
  EXPECT_THAT(page.RowTexts(0), ElementsAre("00000000", "04030201", "BBAA0605", "", ""));
  for (int row = 1; row < kPageRows; ++row) {
    const TextRow cells = page.RowTexts(row);
    // Rows wholly past the end keep their address cell; only the value cells go blank.
    EXPECT_EQ(cells[0], page.CellText(row, 0));
    EXPECT_THAT(TextRow(cells.begin() + 1, cells.end()), Each(IsEmpty())) << "row " << row;
  }
  // Showing and writing follow different rules. A value is shown if it starts inside the object,
  // but can be written only if it also ends there: column 1 covers bytes 0 to 3 of 6, while column
  // 2 would need bytes 4 to 7.
  EXPECT_EQ(page.WritableOffset(0, 1), 0u);
  EXPECT_EQ(page.WritableOffset(0, 2), std::nullopt) << "would write past the object's end";
}

// The order inside the braces matches the digits below it: {3,2,1,0} stands over 04030201 for the
// bytes 01 02 03 04. The first heading is blank for the address column, and the byte view has one
// more blank heading at the end for its text column.
TEST(TypedValuesTest, HeadingsListTheBytePositionsMostSignificantFirst) {
  EXPECT_THAT(Headings(ValueType::kHexByte), ElementsAre("", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                         "A", "B", "C", "D", "E", "F", ""));
  EXPECT_THAT(Headings(ValueType::kHexWord),
              ElementsAre("", "{1,0}", "{3,2}", "{5,4}", "{7,6}", "{9,8}", "{B,A}", "{D,C}", "{F,E}"));
  EXPECT_THAT(Headings(ValueType::kFloat32),
              ElementsAre("", "{3,2,1,0}", "{7,6,5,4}", "{B,A,9,8}", "{F,E,D,C}"));
  EXPECT_THAT(Headings(ValueType::kInt64), ElementsAre("", "{7,6,5,4,3,2,1,0}", "{F,E,D,C,B,A,9,8}"));
}

// The text column reads the shown bytes as Windows-1251; control codes are
// two blanks; bytes past the object's end are left out.
TEST(TypedValuesTest, TextColumnDecodesWindows1251) {
  // Six bytes are given but the object has five, so the '~' must not appear. Column 17 is the text
  // column, after the address and 16 byte cells.
  const ObjectPage page = PageOf({'A', 0x1F, 0xC0, 0xFF, 0xB9, '~'}, 5, ValueType::kHexByte);
  // The result is UTF-8, so one object byte can become several: C0 gives D0 90 and B9 gives E2 84
  // 96. Its length in bytes therefore says nothing about the number of characters.
  EXPECT_EQ(page.CellText(0, 17), "A  \xD0\x90\xD1\x8F\xE2\x84\x96");  // A, blanks, А, я, №
  EXPECT_EQ(page.CellText(1, 17), "");
}

TEST(TypedValuesTest, ParseValueAcceptsOnlyValuesOfTheType) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    ValueType type;
    const char* text;
    // No value means that the text is refused, which differs from any bytes the parser could
    // return.
    std::optional<Bytes> bytes;
  };
  // Blanks around a number are dropped, but blanks inside it refuse it. Fewer digits than the type
  // holds are fine, so " A " is 0A. A number too large is refused and never cut or turned into an
  // infinity: "100" does not fit a byte, and "1e39" does not fit a float. A NaN may carry its
  // fraction in brackets, which must be nonzero and fit the type: 52 bits for a double, so
  // 0x10000000000000 is one bit too wide, and 23 bits for a float.
  const Case cases[] = {
      {ValueType::kHexByte, "7f", Bytes{0x7F}},
      {ValueType::kHexByte, " A ", Bytes{0x0A}},
      {ValueType::kHexByte, "100", std::nullopt},
      {ValueType::kHexByte, "", std::nullopt},
      {ValueType::kHexWord, "BEEF", Bytes{0xEF, 0xBE}},
      {ValueType::kHexWord, "G1", std::nullopt},
      {ValueType::kHexDWord, "12 34", std::nullopt},
      {ValueType::kHexDWord, "-1", std::nullopt},
      {ValueType::kHexQWord, "0102030405060708", Bytes{8, 7, 6, 5, 4, 3, 2, 1}},
      {ValueType::kInt32, "-1", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
      {ValueType::kInt32, "+2147483647", Bytes{0xFF, 0xFF, 0xFF, 0x7F}},
      {ValueType::kInt32, "2147483648", std::nullopt},
      {ValueType::kInt32, "12a", std::nullopt},
      {ValueType::kInt64, "-9223372036854775808", Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}},
      {ValueType::kInt64, "9223372036854775808", std::nullopt},
      {ValueType::kFloat32, "1", Bytes{0, 0, 0x80, 0x3F}},
      {ValueType::kFloat32, "-INF", Bytes{0, 0, 0x80, 0xFF}},
      {ValueType::kFloat32, "1e39", std::nullopt},
      {ValueType::kFloat32, "1,5", std::nullopt},
      {ValueType::kFloat64, "0.1", Bytes{0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},
      {ValueType::kFloat64, "abc", std::nullopt},
      {ValueType::kFloat64, "+-1", std::nullopt},
      {ValueType::kFloat64, "1.797693134862316E+0308", std::nullopt},  // past the largest double
      {ValueType::kFloat64, "nan", Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
      {ValueType::kFloat64, "-NaN(0X1)", Bytes{1, 0, 0, 0, 0, 0, 0xF0, 0xFF}},
      {ValueType::kFloat64, "NAN(0)", std::nullopt},                 // a zero fraction is an infinity
      {ValueType::kFloat64, "NAN(0x10000000000000)", std::nullopt},  // wider than the fraction
      {ValueType::kFloat64, "NAN(", std::nullopt},
      {ValueType::kFloat64, "NANA", std::nullopt},
      {ValueType::kFloat32, "NAN(0x400000)", Bytes{0, 0, 0xC0, 0x7F}},
      {ValueType::kFloat32, "NAN(0x800000)", std::nullopt},
      {ValueType::kFloat32, "3.4028236e+38", std::nullopt},  // past the largest float
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseValue(c.type, c.text), c.bytes) << InfoOf(c.type).caption << " \"" << c.text << "\"";
}

// What a cell shows, typed back in, gives the bytes it came from.
TEST(TypedValuesTest, ShownTextParsesBackToItsBytes) {
  // -10 as a float, -10.625 as a double; the narrower types take the first bytes.
  const std::vector<uint8_t> narrow = {0x00, 0x00, 0x20, 0xC1};
  // Both numbers are short sums of powers of two, so the rounded cell text is exact and can be
  // parsed back. For a value such as 0.1 + 0.2 the cell text would not be enough.
  const std::vector<uint8_t> wide = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x25, 0xC0};
  for (const ValueTypeInfo& info : ValueTypes()) {
    const std::vector<uint8_t>& bytes = info.width == 8 ? wide : narrow;
    const std::vector<uint8_t> value(bytes.begin(), bytes.begin() + info.width);
    EXPECT_EQ(ParseValue(info.type, ValueText(info.type, value)), value) << info.caption;
  }
}

// An editor starts from a text that reads back to the very bits held, while
// the cell keeps showing the rounded general format.
TEST(TypedValuesTest, EditTextNamesTheExactBits) {
  struct Case {
    ValueType type;
    uint64_t bits;
    const char* edit;
    const char* shown;
  };
  // The first two doubles are neighbours that both show as "0.3", so committing the shown text
  // would change the first one's last bit. The shown text also drops the sign of zero and of a
  // NaN, and for the largest double it rounds up to a number the parser refuses. A NaN's edit text
  // names its fraction unless that is just the top bit: FFC00001 has the fraction 400001, but
  // FFC00000 is plain "-NAN".
  const Case cases[] = {
      {ValueType::kFloat64, 0x3FD3333333333334, "0.30000000000000004", "0.3"},  // 0.1 + 0.2
      {ValueType::kFloat64, 0x3FD3333333333333, "0.3", "0.3"},
      {ValueType::kFloat64, 0x8000000000000000, "-0", "0"},
      {ValueType::kFloat64, 0x7FEFFFFFFFFFFFFF, "1.7976931348623157e+308", "1.797693134862316E+0308"},
      {ValueType::kFloat64, 0xFFEFFFFFFFFFFFFF, "-1.7976931348623157e+308", "-1.797693134862316E+0308"},
      {ValueType::kFloat64, 0x0000000000000001, "5e-324", "4.940656458412465E-0324"},
      {ValueType::kFloat64, 0x000FFFFFFFFFFFFF, "2.225073858507201e-308", "2.225073858507201E-0308"},
      {ValueType::kFloat64, 0xFFF0000000000000, "-INF", "-INF"},
      {ValueType::kFloat64, 0x7FF8000000000000, "NAN", "NAN"},
      {ValueType::kFloat64, 0xFFF8000000000000, "-NAN", "NAN"},
      {ValueType::kFloat64, 0x7FF8000000000ABC, "NAN(0x8000000000ABC)", "NAN"},
      {ValueType::kFloat64, 0xFFF0000000000001, "-NAN(0x1)", "NaN"},  // signalling
      {ValueType::kFloat32, 0x3E99999A, "0.3", "0.300000011920929"},
      {ValueType::kFloat32, 0x80000000, "-0", "0"},
      {ValueType::kFloat32, 0x7F7FFFFF, "3.4028235e+38", "3.402823466385289E+0038"},
      {ValueType::kFloat32, 0x00000001, "1e-45", "1.401298464324817E-0045"},
      {ValueType::kFloat32, 0x007FFFFF, "1.1754942e-38", "1.175494210692441E-0038"},
      {ValueType::kFloat32, 0xFFC00000, "-NAN", "NAN"},
      {ValueType::kFloat32, 0x7F800001, "NAN(0x1)", "NaN"},
      {ValueType::kFloat32, 0xFFC00001, "-NAN(0x400001)", "NAN"},
      {ValueType::kHexQWord, 0x3FD3333333333334, "3FD3333333333334", "3FD3333333333334"},
      {ValueType::kInt32, 0xFFFFFFFE, "-2", "-2"},
  };
  for (const Case& c : cases) {
    const int width = InfoOf(c.type).width;
    std::vector<uint8_t> bytes(static_cast<size_t>(width));
    // Shifting by 8 * i puts the lowest byte first, as the page holds it: 3E99999A becomes 9A 99
    // 99 3E. For the four-byte types only the low 32 bits are used.
    for (int i = 0; i < width; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(c.bits >> (8 * i));
    const ObjectPage page = PageOf(bytes, 256, c.type);
    EXPECT_EQ(page.EditText(0, 1), c.edit) << InfoOf(c.type).caption << " " << std::hex << c.bits;
    EXPECT_EQ(page.CellText(0, 1), c.shown) << InfoOf(c.type).caption << " " << std::hex << c.bits;
    EXPECT_EQ(ParseValue(c.type, c.edit), bytes) << c.edit << " must read back to the bits it came from";
  }
  // The tooltip joins the edit text and the bits in hexadecimal, most significant byte first, so
  // the bytes appear reversed.
  const std::vector<uint8_t> sum = {0x34, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F};
  EXPECT_EQ(ValueToolTip(ValueType::kFloat64, sum), "0.30000000000000004 = 3FD3333333333334");
  const std::vector<uint8_t> signalling = {0x01, 0x00, 0x80, 0x7F};
  EXPECT_EQ(ValueToolTip(ValueType::kFloat32, signalling), "NAN(0x1) = 7F800001");
  EXPECT_EQ(ValueToolTip(ValueType::kHexDWord, signalling), "") << "floats only";
  // An object of length 0 has no value even at offset 0, so there is nothing to edit.
  EXPECT_EQ(PageOf({}, 0, ValueType::kFloat64).EditText(0, 1), "") << "no value past the object's end";
}

// Any bit pattern, opened in an editor and committed unchanged, gives the
// same bytes back: the shown text alone loses bits in about half the doubles.
TEST(TypedValuesTest, EveryBitPatternSurvivesItsEditText) {
  // A fixed seed makes each run draw the same patterns, so a failure can be repeated.
  std::mt19937_64 random(20261215);
  for (const ValueType type : {ValueType::kFloat32, ValueType::kFloat64}) {
    const int width = InfoOf(type).width;
    int lost = 0;
    for (int n = 0; n < 20000; ++n) {
      // The patterns are uniform over the bits, not over the numbers, so huge, tiny and special
      // values all turn up: about one float pattern in 256 has every exponent bit set and is an
      // infinity or a NaN.
      const uint64_t bits = random();
      std::vector<uint8_t> bytes(static_cast<size_t>(width));
      for (int i = 0; i < width; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
      // The count goes up only on a mismatch, since && skips it otherwise. The first five are
      // printed, and the check after the loop reports the total.
      if (ParseValue(type, ValueEditText(type, bytes)) != bytes && ++lost <= 5)
        ADD_FAILURE() << InfoOf(type).caption << " " << ValueEditText(type, bytes) << " loses its bits";
    }
    EXPECT_EQ(lost, 0) << InfoOf(type).caption;
  }
}

TEST(TypedValuesTest, CopyGivesWholeRowsAsShownInOrder) {
  ObjectPage page = PageOf({'H', 'i', 0, 0}, 256, ValueType::kHexWord);
  page.firstOffset = 0x20;
  // The rows are asked for out of order and one of them twice; the copy has each once, in
  // ascending order. Cells are separated by tabs and each row ends with a newline.
  const std::string copied = CopyRows(page, {1, 0, 1});
  EXPECT_EQ(copied,
            "00000020\t6948\t0000\t0000\t0000\t0000\t0000\t0000\t0000\n"
            "00000030\t0000\t0000\t0000\t0000\t0000\t0000\t0000\t0000\n");
  // The page keeps its bytes and only the type changes, so the same memory is now copied as single
  // bytes plus the text column.
  page.type = ValueType::kHexByte;
  // Eighteen characters are the eight-digit address with its tab, then three cells of two digits
  // and a tab each.
  EXPECT_EQ(CopyRows(page, {0}).substr(0, 18), "00000020\t48\t69\t00\t");
  // What follows the last tab is the text column. The 14 zero bytes after "Hi" are control codes
  // of two blanks each, which makes 28.
  EXPECT_EQ(CopyRows(page, {0}).substr(CopyRows(page, {0}).rfind('\t') + 1),
            "Hi" + std::string(28, ' ') + "\n");
}

}  // namespace
}  // namespace veltrane
