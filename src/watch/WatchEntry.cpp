/*
 * Turns watch entries and their values from text to data and back. ParseWatchEntry cuts a typed
 * line into core, selector, offset, type and name, and WatchEntryText writes the line again.
 * DecodeWatchValue widens the target's bytes to a 64-bit value, which the text, number and
 * ordering functions then interpret by the same WatchType, so a value must travel with the type it
 * was decoded by. ParseWatchValue goes the other way, from typed text to the bytes to write.
 */
#include "watch/WatchEntry.h"

#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/TargetBytes.h"
#include "link/HexText.h"
#include "objview/TypedValues.h"

namespace veltrane {
namespace {

struct NamedType {
  const char* name;
  WatchKind kind;
  int width;
};

// Searched by name when parsing and by kind and width when naming, so both must be unique in the
// table. Names are lower case because ParseWatchType lowers its input before comparing.
constexpr std::array<NamedType, 14> kNamedTypes = {{
    {"u8", WatchKind::kUnsigned, 1},
    {"u16", WatchKind::kUnsigned, 2},
    {"u32", WatchKind::kUnsigned, 4},
    {"u64", WatchKind::kUnsigned, 8},
    {"i8", WatchKind::kSigned, 1},
    {"i16", WatchKind::kSigned, 2},
    {"i32", WatchKind::kSigned, 4},
    {"i64", WatchKind::kSigned, 8},
    {"f32", WatchKind::kFloat, 4},
    {"f64", WatchKind::kFloat, 8},
    {"hex8", WatchKind::kHex, 1},
    {"hex16", WatchKind::kHex, 2},
    {"hex32", WatchKind::kHex, 4},
    {"hex64", WatchKind::kHex, 8},
}};
constexpr std::string_view kBitsPrefix = "bits32:";

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The whole text must be a number: "7x" fails because the parse ends before the text does. A minus
// sign is accepted, so the caller checks the range.
std::optional<int> SmallDecimal(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Hex digits only, with an optional 0x; none when it holds anything else or
// does not fit `max`.
std::optional<uint64_t> HexField(std::string_view text, uint64_t max) {
  // std::from_chars does not skip a 0x itself. A bare "0x" keeps its x and fails below, as the
  // parse stops after the 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
    return std::nullopt;
  return value;
}

// The mask is not yet shifted to the field's place: bits 4 to 7 are 4 bits and give 0xF. Shifting
// a 64-bit value by 64 is undefined, hence the separate case.
uint64_t FieldMask(const WatchType& type) {
  const int bits = type.high - type.low + 1;
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// Width 2 gives 0xFFFF; width 8 is a case of its own because the shift would be by 64.
uint64_t WidthMask(int width) { return width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1; }

// Bytes above `width` are dropped, which also narrows a negative number correctly: -2 at width 1
// becomes FE.
std::vector<uint8_t> LittleEndian(uint64_t value, int width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

ValueType FloatValueType(int width) { return width == 4 ? ValueType::kFloat32 : ValueType::kFloat64; }

bool IsCoreId(std::string_view text) {
  // The casts matter: std::isxdigit is undefined for a negative char.
  return text.size() == 2 && std::isxdigit(static_cast<unsigned char>(text[0])) &&
         std::isxdigit(static_cast<unsigned char>(text[1]));
}

}  // namespace

// Case does not matter. "bits32:4-7" misses the table, is cut at the dash and gives a 4-byte type
// with low 4 and high 7.
std::optional<WatchType> ParseWatchType(std::string_view text) {
  const std::string lower = Lower(text);
  for (const NamedType& named : kNamedTypes) {
    if (lower == named.name) return WatchType{named.kind, named.width};
  }
  if (!lower.starts_with(kBitsPrefix)) return std::nullopt;
  // A view into `lower`, which must outlive it.
  const std::string_view range = std::string_view(lower).substr(kBitsPrefix.size());
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto low = SmallDecimal(range.substr(0, dash));
  const auto high = SmallDecimal(range.substr(dash + 1));
  if (!low || !high || *low < 0 || *low > *high || *high > 31) return std::nullopt;
  return WatchType{WatchKind::kBits, 4, *low, *high};
}

std::string WatchTypeName(const WatchType& type) {
  if (type.kind == WatchKind::kBits)
    return std::string(kBitsPrefix) + std::to_string(type.low) + "-" + std::to_string(type.high);
  for (const NamedType& named : kNamedTypes) {
    if (named.kind == type.kind && named.width == type.width) return named.name;
  }
  // A kind and width that the table does not pair, such as a 1-byte float, has no name.
  return {};
}

std::string WatchTypeNames() {
  std::string names;
  for (const NamedType& named : kNamedTypes) names += std::string(named.name) + " ";
  return names + std::string(kBitsPrefix) + "LO-HI";
}

std::string PlaceText(uint32_t selector, uint32_t offset, const WatchType& type) {
  return Hex(selector, 6) + ":" + Hex(offset, 4) + ":" + WatchTypeName(type);
}

// Cuts from the outside in: the name after the first "=", then the core before the first "/", then
// the two colons. As the name goes first, it may itself hold "=", "/" or ":". "01/17:8:f32" gives
// core 01, selector 0x17, offset 8 and the name "01/000017:0008:f32".
ParsedEntry ParseWatchEntry(std::string_view text, std::string_view defaultCore) {
  const auto fail = [&](const std::string& why) {
    return ParsedEntry{std::nullopt, "\"" + std::string(text) + "\": " + why};
  };
  std::string_view place = text;
  std::optional<std::string> name;
  if (const size_t equals = place.find('='); equals != std::string_view::npos) {
    name = std::string(place.substr(equals + 1));
    place = place.substr(0, equals);
    if (name->empty()) return fail("the name after = is empty");
  }
  WatchEntry entry;
  entry.core = std::string(defaultCore);
  bool namesCore = false;
  if (const size_t slash = place.find('/'); slash != std::string_view::npos) {
    const std::string_view core = place.substr(0, slash);
    if (!IsCoreId(core)) return fail("the core is not two hex digits");
    entry.core = std::string(core);
    // One spelling for each core, so that "0a" and "0A" make equal entries.
    for (char& c : entry.core) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    place = place.substr(slash + 1);
    namesCore = true;
  }
  const size_t first = place.find(':');
  // A missing first colon is carried on as npos, so the one test below covers both colons.
  const size_t second = first == std::string_view::npos ? first : place.find(':', first + 1);
  if (second == std::string_view::npos) return fail("not SEL:OFF:TYPE");
  const auto selector = HexField(place.substr(0, first), 0xFFFFFF);
  if (!selector) return fail("the selector is not a hex number of at most 6 digits");
  const auto offset = HexField(place.substr(first + 1, second - first - 1), 0xFFFFFFFF);
  if (!offset) return fail("the offset is not a hex number of at most 8 digits");
  const auto type = ParseWatchType(place.substr(second + 1));
  if (!type) return fail("unknown type (the types: " + WatchTypeNames() + ")");
  entry.selector = static_cast<uint32_t>(*selector);
  entry.offset = static_cast<uint32_t>(*offset);
  entry.type = *type;
  entry.name =
      name ? *name : (namesCore ? entry.core + "/" : "") + PlaceText(entry.selector, entry.offset, *type);
  return {entry, {}};
}

WatchType WatchTypeOf(ValueType type) {
  const ValueTypeInfo& info = InfoOf(type);
  switch (info.kind) {
    case ValueKind::kHex:
      return {WatchKind::kHex, info.width};
    case ValueKind::kSigned:
      return {WatchKind::kSigned, info.width};
    case ValueKind::kFloat:
      return {WatchKind::kFloat, info.width};
  }
  return {};
}

WatchEntry EntryAt(std::string core, uint32_t selector, uint32_t offset, const WatchType& type) {
  return {std::move(core), selector, offset, type, PlaceText(selector, offset, type)};
}

// The name is written even when it is only the place text. The place holds no "=", so the first
// one read back is the one written here.
std::string WatchEntryText(const WatchEntry& entry) {
  return (entry.core.empty() ? "" : entry.core + "/") + PlaceText(entry.selector, entry.offset, entry.type) +
         "=" + entry.name;
}

uint64_t DecodeWatchValue(const WatchType& type, std::span<const uint8_t> bytes) {
  // When LoadLe gives no value the result is 0, the same as for bytes that hold zero.
  const uint64_t raw = LoadLe(bytes, 0, type.width).value_or(0);
  switch (type.kind) {
    case WatchKind::kSigned: {
      // Moves the value's sign bit to bit 63, then shifts back arithmetically to copy it down: an
      // i8 of 0xFE is shifted by 56 and comes back as -2.
      const int shift = 64 - 8 * type.width;
      return static_cast<uint64_t>(static_cast<int64_t>(raw << shift) >> shift);
    }
    case WatchKind::kBits:
      // For bits 4 to 7 of the word 0xAB this gives 0xA, shown as 10.
      return (raw >> type.low) & FieldMask(type);
    default:
      return raw;
  }
}

std::string WatchValueText(const WatchType& type, uint64_t value) {
  switch (type.kind) {
    case WatchKind::kUnsigned:
    case WatchKind::kBits:
      return std::to_string(value);
    case WatchKind::kSigned:
      return std::to_string(static_cast<int64_t>(value));
    case WatchKind::kHex:
      // Two digits a byte keep the leading zeros: a hex16 of 0x1F shows as 001F.
      return Hex(value, 2 * type.width);
    case WatchKind::kFloat: {
      // The value holds the float's raw bits, so they go back to bytes for the formatter.
      const auto bytes = LittleEndian(value, type.width);
      return ValueEditText(FloatValueType(type.width), bytes);
    }
  }
  return {};
}

// Integers beyond 2^53 may be rounded here, as a double has no more exact digits.
double WatchValueNumber(const WatchType& type, uint64_t value) {
  switch (type.kind) {
    case WatchKind::kSigned:
      return static_cast<double>(static_cast<int64_t>(value));
    case WatchKind::kFloat:
      return type.width == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(value)))
                             : std::bit_cast<double>(value);
    default:
      return static_cast<double>(value);
  }
}

// Integers are compared as integers, not through WatchValueNumber: 2^53 and 2^53 + 1 would become
// the same double and neither would be less.
bool WatchValueLess(const WatchType& type, uint64_t a, uint64_t b) {
  switch (type.kind) {
    case WatchKind::kSigned:
      return static_cast<int64_t>(a) < static_cast<int64_t>(b);
    case WatchKind::kFloat:
      return WatchValueNumber(type, a) < WatchValueNumber(type, b);
    default:
      return a < b;
  }
}

std::optional<std::vector<uint8_t>> ParseWatchValue(const WatchType& type, std::string_view text,
                                                    std::span<const uint8_t> held) {
  text = Trimmed(text);
  // std::from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Serves both the unsigned and the signed case: the type of `value` decides whether a minus sign
  // is accepted. A number too large for 64 bits is an error, not a wrapped value.
  const auto decimal = [&](auto& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
  };
  switch (type.kind) {
    case WatchKind::kFloat:
      return ParseValue(FloatValueType(type.width), text);
    case WatchKind::kHex: {
      if (text.size() > static_cast<size_t>(2 * type.width)) return std::nullopt;
      const auto value = HexField(text, WidthMask(type.width));
      if (!value) return std::nullopt;
      return LittleEndian(*value, type.width);
    }
    case WatchKind::kUnsigned: {
      uint64_t value = 0;
      if (!decimal(value) || value > WidthMask(type.width)) return std::nullopt;
      return LittleEndian(value, type.width);
    }
    case WatchKind::kSigned: {
      int64_t value = 0;
      if (!decimal(value)) return std::nullopt;
      // The largest value of the width: 127 for one byte, which makes the lowest -127 - 1 = -128.
      // Written this way, the 8-byte minimum is reached without overflow.
      const int64_t limit =
          type.width >= 8 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (8 * type.width - 1)) - 1;
      if (value > limit || value < -limit - 1) return std::nullopt;
      return LittleEndian(static_cast<uint64_t>(value), type.width);
    }
    case WatchKind::kBits: {
      uint64_t value = 0;
      const auto word = LoadLe(held, 0, 4);
      // Without the held word the bits around the field are unknown, so nothing is returned rather
      // than a word with those bits cleared.
      if (!word || !decimal(value) || value > FieldMask(type)) return std::nullopt;
      const uint64_t mask = FieldMask(type) << type.low;
      // Clears the field, then puts the value in: 10 into bits 4 to 7 of 0x12345678 has the mask
      // 0xF0 and gives 0x123456A8.
      return LittleEndian((*word & ~mask) | (value << type.low), 4);
    }
  }
  return std::nullopt;
}

}  // namespace veltrane
