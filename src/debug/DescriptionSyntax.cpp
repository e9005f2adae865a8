/*
 * Splits lines of an instruction set description into their parts, and turns code bytes into field
 * values and hexadecimal text. No state is kept: callers find a line and test its kind first, so
 * ReadInstructionLine gets lines that passed IsInstructionLine and ReadFieldLine gets lines that
 * FieldLineName accepted. While decoding, LoadWord makes a number of the bytes, FieldValue cuts a
 * field out of it and AppendFieldHex writes that field. Keywords match in upper case only, so
 * lines must come through DescriptionLines.
 */
#include "debug/DescriptionSyntax.h"

#include "common/Tokenizer.h"
#include "debug/InstructionSet.h"

namespace veltrane {

bool FirstTokenIs(std::string_view line, std::string_view word) {
  SkipBlanks(line);
  if (!line.starts_with(word)) return false;
  // A longer word token (ENDOFX) is not the word itself.
  return line.size() == word.size() || IsTokenDelimiter(line[word.size()]);
}

size_t HeaderLineIndex(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (FirstTokenIs(lines[i], "INSTRUCTIONS")) return i;
  }
  // With the last line as header, a loop that starts on the line after it finds no instructions.
  // The 0 for an empty list is no valid index, so callers rule that case out first.
  return lines.empty() ? 0 : lines.size() - 1;
}

HeaderWidth ReadHeaderWidth(std::string_view line) {
  HeaderWidth width;
  const size_t at = line.find("SIZE");
  // substr throws when it starts past the end, so a line that stops right after SIZE leaves here
  // with an invalid width.
  if (at == std::string_view::npos || at + 5 > line.size()) return width;
  std::string_view rest = line.substr(at + 5);
  width.token = NextToken(rest);
  const int32_t bits = DescriptionDecimal(width.token);
  width.valid = bits >= 1 && bits <= 64;
  width.bits = bits;
  return width;
}

bool EndsInstructionBlock(std::string_view line) {
  SkipBlanks(line);
  return line.starts_with("ENDOF");
}

bool IsInstructionLine(std::string_view line) {
  return line.find(';') != std::string_view::npos && line.find('=') != std::string_view::npos;
}

InstructionLineParts ReadInstructionLine(std::string_view line) {
  InstructionLineParts parts;
  const size_t equals = line.find('=');
  const size_t semicolon = line.find(';');
  std::string_view rest = line;
  parts.mnemonic = NextToken(rest);
  const size_t patternAt = line.size() - rest.size();
  // If the first token runs past the "=", the length would wrap around; the pattern stays empty
  // instead.
  if (patternAt <= equals) parts.pattern = line.substr(patternAt, equals - patternAt);
  std::string_view value = line.substr(equals + 1);
  parts.value = DescriptionHex(NextToken(value));
  std::string_view tail = line.substr(semicolon + 1);
  parts.sizeToken = NextToken(tail);
  parts.size = DescriptionDecimal(parts.sizeToken);
  parts.mask = DescriptionHex(NextToken(tail));
  SkipBlanks(tail);
  parts.templ = tail;
  return parts;
}

std::optional<std::string> FieldLineName(std::string_view line) {
  if (NextToken(line) != "FIELD") return std::nullopt;
  return NextToken(line);
}

namespace {

// After a keyword: exactly one separator character, then the number.
int32_t KeywordNumber(std::string_view& rest) {
  if (rest.empty()) return 0;
  rest.remove_prefix(1);
  return DescriptionDecimal(NextToken(rest));
}

}  // namespace

FieldShape ReadFieldLine(std::string_view line) {
  FieldShape shape;
  NextToken(line);  // FIELD
  NextToken(line);  // the name
  for (std::string token = NextToken(line); !token.empty(); token = NextToken(line)) {
    if (token == "SIZE")
      shape.width = KeywordNumber(line);
    else if (token == "POSITION")
      shape.position = KeywordNumber(line);
  }
  return shape;
}

std::optional<FieldSymbol> ReadValueLine(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  FieldSymbol entry;
  std::string_view front = line;
  entry.symbol = NextToken(front);
  std::string_view after = line.substr(equals + 1);
  const std::string token = NextToken(after);
  entry.value = token.find('H') != std::string::npos ? DescriptionHex(token)
                                                     : static_cast<uint64_t>(DescriptionDecimal(token));
  return entry;
}

uint64_t FieldValue(uint64_t word, const FieldShape& shape) {
  // Shifting a 64-bit number by 64 or more is undefined, hence this test and the one on the width.
  // Word 1234H with position 4 and width 8 gives 123H after the shift and 23H after the mask.
  if (shape.position >= 64) return 0;
  const uint64_t shifted = word >> shape.position;
  return shape.width >= 64 ? shifted : shifted & ((uint64_t{1} << shape.width) - 1);
}

void AppendFieldHex(std::string& out, uint64_t value, int32_t width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Width 5 gives (5 + 3) / 4 = 2 digits, width 12 gives 3.
  const int digits = width >= 61 ? 16 : (width + 3) / 4;
  for (int i = digits - 1; i >= 0; --i) out += kDigits[(value >> (4 * i)) & 0x0F];
}

void AppendByteHex(std::string& out, const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
}

uint64_t LoadWord(const uint8_t* bytes, size_t size) {
  uint64_t word = 0;
  // Going from the last byte down puts the first byte lowest: 34H 12H gives 12H, then 1234H.
  for (size_t i = size; i-- > 0;) word = (word << 8) | bytes[i];
  return word;
}

}  // namespace veltrane
