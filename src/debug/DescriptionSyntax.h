#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// How the lines of an instruction set description read. Both the decode
// table and the line-by-line decode use these, so they read a line alike.

bool FirstTokenIs(std::string_view line, std::string_view word);

// The header: the first line whose first token is INSTRUCTIONS, else the last line.
size_t HeaderLineIndex(const std::vector<std::string>& lines);

// The default width after "SIZE" and exactly one separator character.
struct HeaderWidth {
  bool valid = false;
  int32_t bits = 0;
  std::string token;  // what stood where the width should
};
HeaderWidth ReadHeaderWidth(std::string_view line);
inline uint32_t BytesOfBits(int32_t bits) { return static_cast<uint32_t>((bits - 1) / 8 + 1); }

// The instruction block ends at a line that begins with ENDOF.
bool EndsInstructionBlock(std::string_view line);
bool IsInstructionLine(std::string_view line);

struct InstructionLineParts {
  std::string mnemonic;
  std::string_view pattern;  // the tokens between the mnemonic and the first "="
  uint64_t value = 0;
  std::string sizeToken;
  int32_t size = 0;
  uint64_t mask = 0;
  std::string_view templ;  // the rest after the mask, leading blanks removed
};
InstructionLineParts ReadInstructionLine(std::string_view line);

// The second token of a FIELD line; none when the line is no FIELD line.
std::optional<std::string> FieldLineName(std::string_view line);
struct FieldShape {
  int32_t width = 0;
  int32_t position = 0;
};
FieldShape ReadFieldLine(std::string_view line);

// A value line of a field block: symbol and value; none without "=".
struct FieldSymbol {
  std::string symbol;
  uint64_t value = 0;
};
std::optional<FieldSymbol> ReadValueLine(std::string_view line);

// The bits of the instruction word that a field covers.
uint64_t FieldValue(uint64_t word, const FieldShape& shape);
// A field value in hexadecimal with ceil(width / 4) digits, at most 16.
void AppendFieldHex(std::string& out, uint64_t value, int32_t width);
// Bytes as two upper-case hexadecimal digits each, in memory order.
void AppendByteHex(std::string& out, const uint8_t* bytes, size_t count);
// The first `size` bytes (1 to 8) as an unsigned little-endian number.
uint64_t LoadWord(const uint8_t* bytes, size_t size);

}  // namespace veltrane
