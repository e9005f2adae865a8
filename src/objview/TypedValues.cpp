/*
 * Turns the raw bytes of an object's row into cell text for each value type, and typed text back
 * into bytes. One table gives each type its width and kind, and the formatting, parsing and column
 * functions all look their type up there. Going out, bytes become an integer and then hex, decimal
 * or float text; coming in, a parser yields the bit pattern in a 64-bit integer, which is cut to
 * the type's width and stored low byte first. The functions share no mutable state, so they can be
 * called in any order.
 */
#include "objview/TypedValues.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/Cp1251.h"
#include "common/NumberText.h"
#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

// InfoOf indexes this table with the enumerator's value, so the rows must stay in the order of
// ValueType. The width given here also sets how many bytes a value takes when read or parsed.
constexpr std::array<ValueTypeInfo, kValueTypeCount> kTypes = {{
    {ValueType::kHexByte, "Byte1", "HEX Byte", 1, ValueKind::kHex, "WW"},
    {ValueType::kHexWord, "Word1", "HEX Word", 2, ValueKind::kHex, "WWWW"},
    {ValueType::kHexDWord, "DWord1", "HEX DWord", 4, ValueKind::kHex, "WWWWWWWW"},
    {ValueType::kHexQWord, "QWord1", "HEX QWord", 8, ValueKind::kHex, "WWWWWWWWWWWWWWWW"},
    {ValueType::kInt32, "Int321", "Int 32", 4, ValueKind::kSigned, "WWWWWWWW"},
    {ValueType::kInt64, "Int641", "Int 64", 8, ValueKind::kSigned, "WWWWWWWWWWWWWWWW"},
    {ValueType::kFloat32, "Float321", "Float 32", 4, ValueKind::kFloat, "WWWWWWWWWWWWWWWW"},
    {ValueType::kFloat64, "Float641", "Float 64", 8, ValueKind::kFloat, "WWWWWWWWWWWWWWWW"},
}};

// The fields of an IEEE 754 binary float held in `Bits`.
template <typename Float, typename Bits>
struct FloatLayout {
  // The digits constant counts the implied leading 1, which is not stored: a float has 24 digits
  // and so 23 fraction bits, giving a fraction mask of 0x7FFFFF, a quiet bit of 0x400000 and an
  // exponent mask of 0x7F800000.
  static constexpr int kFractionBits = std::numeric_limits<Float>::digits - 1;
  static constexpr Bits kFraction = (Bits{1} << kFractionBits) - 1;
  static constexpr Bits kSign = Bits{1} << (8 * sizeof(Bits) - 1);
  static constexpr Bits kExponent = ~(kSign | kFraction);
  static constexpr Bits kQuietBit = Bits{1} << (kFractionBits - 1);
  static bool IsNan(Bits bits) { return (bits & kExponent) == kExponent && (bits & kFraction) != 0; }
};

// Infinities and quiet not-a-numbers as the formatter writes them; a
// signalling not-a-number, which faults when converted, as "NaN".
template <typename Float, typename Bits>
std::string FloatText(Bits bits, int digits) {
  using Layout = FloatLayout<Float, Bits>;
  // The test works on the integer bits, before any conversion to a float. The sign of a NaN is not
  // shown here; only the edit text carries it.
  if (Layout::IsNan(bits)) return (bits & Layout::kQuietBit) ? "NAN" : "NaN";
  return GeneralFormat(static_cast<double>(std::bit_cast<Float>(bits)), digits);
}

// Writes a text that ParseFloat turns back into the same bits, which the grid's rounded text
// cannot promise.
template <typename Float, typename Bits>
std::string FloatEditText(Bits bits) {
  using Layout = FloatLayout<Float, Bits>;
  const std::string sign = (bits & Layout::kSign) ? "-" : "";
  if (Layout::IsNan(bits)) {
    const Bits fraction = bits & Layout::kFraction;
    // The plain quiet NaN needs no payload; others spell out their fraction. For a float,
    // 0x7FC00000 gives NAN and 0xFF800001 gives -NAN(0x1).
    return sign + "NAN" + (fraction == Layout::kQuietBit ? "" : "(0x" + Hex(fraction, 1) + ")");
  }
  const Float value = std::bit_cast<Float>(bits);
  if (std::isinf(value)) return sign + "INF";
  std::array<char, 64> text{};
  // Without a precision, to_chars writes the shortest text that reads back to exactly this value,
  // and it writes the minus sign itself, also for negative zero.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), written.ptr);
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The rest of a NaN's text after its sign and "NAN": nothing for the quiet
// NaN, or the whole fraction field in parentheses, hexadecimal with an
// optional 0x.
template <typename Float, typename Bits>
std::optional<uint64_t> NanBits(std::string_view rest, bool negative) {
  using Layout = FloatLayout<Float, Bits>;
  uint64_t fraction = Layout::kQuietBit;
  if (!rest.empty()) {
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
    rest = rest.substr(1, rest.size() - 2);
    if (StartsWithNoCase(rest, "0x")) rest.remove_prefix(2);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), fraction, 16);
    // The whole text between the parentheses must be hex digits: "(0x)" leaves nothing and is
    // refused, as is "(12g)", where parsing stops early.
    if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    // A zero fraction is an infinity, not a NaN.
    if (fraction == 0 || fraction > Layout::kFraction) return std::nullopt;
  }
  // The range check above keeps the fraction out of the sign and exponent bits. For a float,
  // "-NAN(0x1)" gives 0xFF800001.
  return (negative ? Layout::kSign : Bits{0}) | Layout::kExponent | static_cast<Bits>(fraction);
}

// A number read straight into the float type, so that the nearest value of
// that type is taken; one beyond the type's range is refused rather than
// turned into an infinity or zero.
template <typename Float, typename Bits>
std::optional<uint64_t> ParseFloat(std::string_view text) {
  // from_chars takes no leading plus, so it is dropped here; "+-1" must then be refused, or it
  // would be read as -1.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  const bool negative = !text.empty() && text.front() == '-';
  // A NaN is assembled as bits and never passes through a float, so its payload is kept exactly.
  if (const std::string_view magnitude = text.substr(negative ? 1 : 0); StartsWithNoCase(magnitude, "nan"))
    return NanBits<Float, Bits>(magnitude.substr(3), negative);
  Float value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::bit_cast<Bits>(value);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Bytes above the width are dropped: 0x1234 at width 2 gives 34 12, and a sign-extended -2 at
// width 4 gives FE FF FF FF.
std::vector<uint8_t> LittleEndian(uint64_t value, int width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

std::optional<uint64_t> ParseHexValue(std::string_view text, int width) {
  // Two digits a byte at most, so the value always fits the width: for a word "1F" is 0x001F and
  // "12345" is refused.
  if (text.empty() || text.size() > static_cast<size_t>(2 * width)) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> ParseSigned(std::string_view text, int width) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars reports overflow only for 64 bits, so the 32-bit range needs its own check:
  // 4294967295 is refused although its bits are those of -1.
  if (width == 4 &&
      (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return static_cast<uint64_t>(value);
}

}  // namespace

const std::array<ValueTypeInfo, kValueTypeCount>& ValueTypes() { return kTypes; }

const ValueTypeInfo& InfoOf(ValueType type) { return kTypes[static_cast<size_t>(type)]; }

int ValuesPerRow(ValueType type) { return kRowBytes / InfoOf(type).width; }

int ColumnCount(ValueType type) { return 1 + ValuesPerRow(type) + (TextColumn(type) ? 1 : 0); }

// Only the hex byte view has a text column; it follows the offset column and one column for each
// byte of the row.
std::optional<int> TextColumn(ValueType type) {
  if (type != ValueType::kHexByte) return std::nullopt;
  return 1 + kRowBytes;
}

std::vector<std::string> Headings(ValueType type) {
  const int width = InfoOf(type).width;
  std::vector<std::string> headings(static_cast<size_t>(ColumnCount(type)));
  for (int k = 0; k < ValuesPerRow(type); ++k) {
    std::string heading;
    // Byte positions run from high to low, the order in which a little-endian value's digits are
    // read: the first two word columns are headed {1,0} and {3,2}. The offset and text columns
    // keep empty headings.
    for (int b = (k + 1) * width - 1; b >= k * width; --b) {
      if (!heading.empty()) heading += ",";
      heading += Hex(static_cast<uint64_t>(b), 1);
    }
    headings[static_cast<size_t>(1 + k)] = width == 1 ? heading : "{" + heading + "}";
  }
  return headings;
}

std::string ValueText(ValueType type, std::span<const uint8_t> bytes, int floatDigits) {
  const ValueTypeInfo& info = InfoOf(type);
  const auto raw = LoadLe(bytes, 0, info.width);
  if (!raw) return {};
  switch (info.kind) {
    case ValueKind::kHex:
      return Hex(*raw, 2 * info.width);
    case ValueKind::kSigned:
      // Narrowing to 32 bits first makes the top bit of the four bytes the sign, so FF FF FF FF
      // shows as -1, not 4294967295.
      return info.width == 4 ? std::to_string(static_cast<int32_t>(*raw))
                             : std::to_string(static_cast<int64_t>(*raw));
    case ValueKind::kFloat:
      return info.width == 4 ? FloatText<float>(static_cast<uint32_t>(*raw), floatDigits)
                             : FloatText<double>(*raw, floatDigits);
  }
  return {};
}

std::string ValueEditText(ValueType type, std::span<const uint8_t> bytes) {
  const ValueTypeInfo& info = InfoOf(type);
  // Hex and integer cell texts are already exact, so only floats need a separate edit form.
  if (info.kind != ValueKind::kFloat) return ValueText(type, bytes);
  const auto raw = LoadLe(bytes, 0, info.width);
  if (!raw) return {};
  return info.width == 4 ? FloatEditText<float>(static_cast<uint32_t>(*raw)) : FloatEditText<double>(*raw);
}

std::string ValueToolTip(ValueType type, std::span<const uint8_t> bytes) {
  const ValueTypeInfo& info = InfoOf(type);
  const auto raw = LoadLe(bytes, 0, info.width);
  if (info.kind != ValueKind::kFloat || !raw) return {};
  // The four bytes 00 00 00 40 as a float give "2 = 40000000".
  return ValueEditText(type, bytes) + " = " + Hex(*raw, 2 * info.width);
}

std::string ByteGlyph(uint8_t byte) {
  // Control codes, tab and line feed among them, become two blanks, so they cannot break up a
  // row's text.
  if (byte < 0x20) return "  ";
  return Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

// Gives exactly as many bytes as the type is wide, or nothing when the trimmed text is not wholly
// a value of that type.
std::optional<std::vector<uint8_t>> ParseValue(ValueType type, std::string_view text) {
  const ValueTypeInfo& info = InfoOf(type);
  text = Trimmed(text);
  std::optional<uint64_t> value;
  switch (info.kind) {
    case ValueKind::kHex:
      value = ParseHexValue(text, info.width);
      break;
    case ValueKind::kSigned:
      value = ParseSigned(text, info.width);
      break;
    case ValueKind::kFloat:
      value = info.width == 4 ? ParseFloat<float, uint32_t>(text) : ParseFloat<double, uint64_t>(text);
      break;
  }
  if (!value) return std::nullopt;
  return LittleEndian(*value, info.width);
}

}  // namespace veltrane
