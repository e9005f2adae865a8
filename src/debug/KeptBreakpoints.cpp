/*
 * Turns an image's breakpoints into the text keys of one settings section and back. Reading takes
 * the section's checksum and count, then calls ReadOne per number, whose fields pass through
 * strict parsers that refuse a value they cannot read whole. Writing sends the same fields through
 * the opposite helpers, so a text form must change on both sides at once. CodeChecksum works apart
 * from this, on the code bytes alone.
 */
#include "debug/KeptBreakpoints.h"

#include <array>
#include <charconv>

#include "link/HexText.h"

namespace veltrane {

namespace {

// Each entry is one byte value reduced bit by bit, lowest bit first: for n = 128 seven shifts
// bring c down to 1, and the eighth step gives 0xEDB88320.
constexpr std::array<uint32_t, 256> CrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

struct RuleName {
  HitRule::Kind kind;
  const char* name;
};
constexpr RuleName kRuleNames[] = {{HitRule::Kind::kEvery, "every hit"},
                                   {HitRule::Kind::kOnly, "only"},
                                   {HitRule::Kind::kFrom, "from"},
                                   {HitRule::Kind::kEveryNth, "every"}};

std::string RuleText(const HitRule& rule) {
  for (const RuleName& r : kRuleNames) {
    if (r.kind != rule.kind) continue;
    if (rule.kind == HitRule::Kind::kEvery) return r.name;
    return std::string(r.name) + " " + std::to_string(rule.n);
  }
  return "every hit";
}

// The whole text must be digits of the base: a sign, a blank, a leftover such as the x of "0x10"
// or a value beyond 32 bits gives nothing.
std::optional<uint32_t> Number(std::string_view text, int base) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<HitRule> ParseRule(std::string_view text) {
  for (const RuleName& r : kRuleNames) {
    const std::string_view name = r.name;
    if (r.kind == HitRule::Kind::kEvery) {
      if (text == name) return HitRule{};
      continue;
    }
    // A blank and at least one more character must follow the name. In "every 3" the blank is at
    // index 5 and Number reads the 3; "every hit" has already returned at the kEvery row.
    if (text.size() <= name.size() + 1 || text.substr(0, name.size()) != name || text[name.size()] != ' ')
      continue;
    if (const auto n = Number(text.substr(name.size() + 1), 10)) return HitRule{r.kind, *n};
  }
  return std::nullopt;
}

// The file trims values and ends a value at its line's end: a text is kept
// in quotes, with backslash, CR and LF escaped.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out + "\"";
}

std::optional<std::string> Unquoted(std::string_view value) {
  // Quotes inside the text need no escape, as only the outermost pair is cut off. The size test
  // keeps a lone quote from counting as both.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // A backslash in last place has nothing to escape, so the value is refused before the index
    // runs past its end.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string Key(size_t n, const char* field) { return std::to_string(n) + " " + field; }

std::optional<KeptBreakpoint> ReadOne(const IniFile& file, const std::string& section, size_t n) {
  const auto offset = Number(file.GetText(section, Key(n, "Offset"), ""), 16);
  const auto rule = ParseRule(file.GetText(section, Key(n, "Hit rule"), "every hit"));
  const auto condition = Unquoted(file.GetText(section, Key(n, "Condition"), "\"\""));
  const auto log = Unquoted(file.GetText(section, Key(n, "Log"), "\"\""));
  // A missing Offset arrives as empty text, which Number refuses; the other fields have defaults
  // that read.
  if (!offset || !rule || !condition || !log) return std::nullopt;
  return KeptBreakpoint{*offset, *condition, *rule, *log, file.GetBool(section, Key(n, "Enabled"), true)};
}

}  // namespace

uint32_t CodeChecksum(std::span<const uint8_t> code) {
  static constexpr auto kTable = CrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  // first() must not be asked for more bytes than the span has, hence the min. Without code the
  // loop does nothing and the result is 0.
  for (uint8_t byte : code.first(std::min<size_t>(code.size(), kKeptChecksumBytes)))
    crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string KeptSectionName(std::string_view imageName) { return "Breakpoints " + std::string(imageName); }

std::optional<KeptImage> ReadKeptBreakpoints(const IniFile& file, std::string_view imageName) {
  const std::string section = KeptSectionName(imageName);
  const auto checksum = Number(file.GetText(section, "Checksum", ""), 16);
  if (!checksum) return std::nullopt;
  KeptImage image{*checksum, {}};
  const int64_t count = file.GetInt(section, "Count", 0);
  // Numbers start at 1, as they are written. At most 64 are tried however large the count is, and
  // a negative count reads none.
  for (int64_t n = 1; n <= std::min<int64_t>(count, 64); ++n) {
    if (auto kept = ReadOne(file, section, static_cast<size_t>(n))) image.breakpoints.push_back(*kept);
  }
  return image;
}

void WriteKeptBreakpoints(IniFile& file, std::string_view imageName, const KeptImage& image) {
  const std::string section = KeptSectionName(imageName);
  file.SetText(section, "Checksum", Hex(image.checksum, 8));
  // Keys of breakpoints beyond the count may stay from an earlier save; the
  // count says which are read.
  file.SetInt(section, "Count", static_cast<int64_t>(image.breakpoints.size()));
  size_t n = 0;
  for (const KeptBreakpoint& b : image.breakpoints) {
    ++n;
    file.SetText(section, Key(n, "Offset"), Hex(b.offset, 8));
    file.SetBool(section, Key(n, "Enabled"), b.enabled);
    file.SetText(section, Key(n, "Hit rule"), RuleText(b.rule));
    file.SetText(section, Key(n, "Condition"), Quoted(b.condition));
    file.SetText(section, Key(n, "Log"), Quoted(b.log));
  }
}

}  // namespace veltrane
