#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objview/TypedValues.h"

namespace veltrane {

// How a watched place's bytes are read: unsigned and signed integers and
// floats shown in decimal, hexadecimal to the full width, or an unsigned bit
// field of a 32-bit word. All little-endian, as all target data.
enum class WatchKind : uint8_t { kUnsigned, kSigned, kFloat, kHex, kBits };

struct WatchType {
  WatchKind kind = WatchKind::kUnsigned;
  int width = 4;  // bytes read
  int low = 0;    // kBits: the field's lowest and highest bit
  int high = 31;
  bool operator==(const WatchType&) const = default;
};

// "u32", "f64", "hex16", "bits32:4-7"; none for an unknown type or a bit
// range that is not LO-HI with LO <= HI <= 31.
std::optional<WatchType> ParseWatchType(std::string_view text);
std::string WatchTypeName(const WatchType& type);
// Every type name a user may give, for help texts: "u8 u16 ... bits32:LO-HI".
std::string WatchTypeNames();

// The watch type of an object viewer page's value type: hex of the same
// width, signed decimal, float.
WatchType WatchTypeOf(ValueType type);

// One watched place: a core (its CoreId), a selector, an offset, a type and
// the name the user gave it.
struct WatchEntry {
  std::string core;  // CoreId ("01"); empty: the core the list was made for
  uint32_t selector = 0;
  uint32_t offset = 0;
  WatchType type;
  std::string name;
  // The end of the entry's bytes, past its last one.
  uint64_t End() const { return uint64_t{offset} + static_cast<uint64_t>(type.width); }
  bool operator==(const WatchEntry&) const = default;
};

// "SEL:OFF:TYPE" with the selector as 6 hex digits and the offset as at
// least 4: the name an entry gets when none is given ("000017:0008:f32").
std::string PlaceText(uint32_t selector, uint32_t offset, const WatchType& type);

// An entry as a user types it: [NN/]SEL:OFF:TYPE[=NAME], selector and offset
// in hex (a 0x before them allowed). Without NN/ the core is `defaultCore`.
// The name defaults to the place text, with "NN/" before it when the entry
// names its core. On failure the text says what is wrong.
struct ParsedEntry {
  std::optional<WatchEntry> entry;
  std::string error;
};
ParsedEntry ParseWatchEntry(std::string_view text, std::string_view defaultCore);
// An entry named by its place, as the viewers add them.
WatchEntry EntryAt(std::string core, uint32_t selector, uint32_t offset, const WatchType& type);
// The text ParseWatchEntry reads back: "NN/SEL:OFF:TYPE=NAME".
std::string WatchEntryText(const WatchEntry& entry);

// The value an entry's bytes hold, widened to 64 bits: the raw bits for
// floats and hex, the sign-extended value for signed types, the field for
// bit fields. `bytes` holds exactly the type's width.
uint64_t DecodeWatchValue(const WatchType& type, std::span<const uint8_t> bytes);
// The value as the list shows it: decimal, upper-case hex to the full width,
// a float as the shortest text that reads back to its bits ("0.1", "INF",
// "NAN").
std::string WatchValueText(const WatchType& type, uint64_t value);
// The value as a number for the graph and for ordering; NaN for a float NaN.
double WatchValueNumber(const WatchType& type, uint64_t value);
// Orders two values of the type (floats by their number, NaN never less).
bool WatchValueLess(const WatchType& type, uint64_t a, uint64_t b);

// A value typed into the list as the bytes to write at the entry's offset:
// the type's width, little-endian. For a bit field the whole word is
// written: `held` (the word as last read) with the field replaced. None when
// the text is not a value of the type (a number out of range included).
std::optional<std::vector<uint8_t>> ParseWatchValue(const WatchType& type, std::string_view text,
                                                    std::span<const uint8_t> held = {});

}  // namespace veltrane
