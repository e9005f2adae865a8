#include "objview/TypedValues.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/Cp1251.h"
#include "common/NumberText.h"
#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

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

// Infinities and quiet not-a-numbers as the formatter writes them; a
// signalling not-a-number, which faults when converted, as "NaN".
template <typename Float, typename Bits>
std::string FloatText(Bits bits, int digits) {
  const Float value = std::bit_cast<Float>(bits);
  if (std::isnan(value)) {
    constexpr Bits kQuietBit = Bits{1} << (std::numeric_limits<Float>::digits - 2);
    return (bits & kQuietBit) ? "NAN" : "NaN";
  }
  return GeneralFormat(static_cast<double>(value), digits);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::vector<uint8_t> LittleEndian(uint64_t value, int width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

std::optional<uint64_t> ParseHexValue(std::string_view text, int width) {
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
  if (width == 4 &&
      (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<uint64_t> ParseFloat(std::string_view text, int width) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (width == 8) return std::bit_cast<uint64_t>(value);
  // A finite number beyond what single precision holds is not turned into INF.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) return std::nullopt;
  return std::bit_cast<uint32_t>(static_cast<float>(value));
}

}  // namespace

const std::array<ValueTypeInfo, kValueTypeCount>& ValueTypes() { return kTypes; }

const ValueTypeInfo& InfoOf(ValueType type) { return kTypes[static_cast<size_t>(type)]; }

int ValuesPerRow(ValueType type) { return kRowBytes / InfoOf(type).width; }

int ColumnCount(ValueType type) { return 1 + ValuesPerRow(type) + (TextColumn(type) ? 1 : 0); }

std::optional<int> TextColumn(ValueType type) {
  if (type != ValueType::kHexByte) return std::nullopt;
  return 1 + kRowBytes;
}

std::vector<std::string> Headings(ValueType type) {
  const int width = InfoOf(type).width;
  std::vector<std::string> headings(static_cast<size_t>(ColumnCount(type)));
  for (int k = 0; k < ValuesPerRow(type); ++k) {
    std::string heading;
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
      return info.width == 4 ? std::to_string(static_cast<int32_t>(*raw))
                             : std::to_string(static_cast<int64_t>(*raw));
    case ValueKind::kFloat:
      return info.width == 4 ? FloatText<float>(static_cast<uint32_t>(*raw), floatDigits)
                             : FloatText<double>(*raw, floatDigits);
  }
  return {};
}

std::string ByteGlyph(uint8_t byte) {
  if (byte < 0x20) return "  ";
  return Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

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
      value = ParseFloat(text, info.width);
      break;
  }
  if (!value) return std::nullopt;
  return LittleEndian(*value, info.width);
}

}  // namespace veltrane
