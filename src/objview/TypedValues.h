#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// The object viewer's ways of showing a page's bytes: hexadecimal of 1, 2, 4
// and 8 bytes, signed decimal of 4 and 8, floating point of 4 and 8. Every
// type differs only in the fields of its table entry.
enum class ValueType : uint8_t {
  kHexByte,
  kHexWord,
  kHexDWord,
  kHexQWord,
  kInt32,
  kInt64,
  kFloat32,
  kFloat64
};

enum class ValueKind : uint8_t { kHex, kSigned, kFloat };

struct ValueTypeInfo {
  ValueType type;
  const char* name;     // the Radix item's object name
  const char* caption;  // the Radix item's text
  int width;            // bytes per value
  ValueKind kind;
  const char* sample;  // a value cell is as wide as this text, plus 4 pixels
};

inline constexpr int kValueTypeCount = 8;
const std::array<ValueTypeInfo, kValueTypeCount>& ValueTypes();
const ValueTypeInfo& InfoOf(ValueType type);

inline constexpr int kRowBytes = 16;
inline constexpr int kPageRows = 16;
inline constexpr int kPageBytes = kRowBytes * kPageRows;
inline constexpr int kOffsetColumn = 0;
// Significant digits of a floating-point cell: a row added by scrolling is
// formatted one digit shorter than a page shown whole.
inline constexpr int kPageFloatDigits = 16;
inline constexpr int kScrolledFloatDigits = 15;

int ValuesPerRow(ValueType type);
// The offset column, the value columns and, for single bytes, the text column.
int ColumnCount(ValueType type);
// The text column of the single-byte view, none for the other types.
std::optional<int> TextColumn(ValueType type);
// Row 0: empty over the offsets, each value column's byte positions most
// significant first ("{3,2,1,0}", or one digit for single bytes), empty over
// the text column.
std::vector<std::string> Headings(ValueType type);

// The text of one value of `type` from its little-endian bytes (exactly the
// type's width).
std::string ValueText(ValueType type, std::span<const uint8_t> bytes, int floatDigits = kPageFloatDigits);

// The text a value's editor starts from: one that reads back to the same
// bytes. Hexadecimal and decimal as shown; a float as the shortest text that
// reads back to its bits ("0.30000000000000004", "-0", "1e-45"), a NaN as
// "NAN" or "-NAN" when its fraction is the quiet bit alone, otherwise with its
// whole fraction field in hexadecimal: "NAN(0x1)" is the signalling NaN whose
// fraction is 1.
std::string ValueEditText(ValueType type, std::span<const uint8_t> bytes);

// The tooltip of a float cell: the exact text and the raw bits in hex
// ("0.30000000000000004 = 3FD3333333333334"); empty for the other kinds.
std::string ValueToolTip(ValueType type, std::span<const uint8_t> bytes);

// A byte as the text column shows it (UTF-8): its Windows-1251 character, or
// two blanks for a control code.
std::string ByteGlyph(uint8_t byte);

// Text typed into a value cell as the bytes to write (little-endian, the
// type's width); none when the text is not a value of the type: hexadecimal
// of at most the width's digits, a signed decimal in range, a number (or INF,
// -INF, or a NaN in the form ValueEditText writes) that the float type holds.
// Every text ValueEditText writes reads back to its bytes.
std::optional<std::vector<uint8_t>> ParseValue(ValueType type, std::string_view text);

}  // namespace veltrane
