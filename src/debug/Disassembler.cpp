/*
 * Decodes single instructions and whole listings. The everyday path takes a description from the
 * cache and hands the code to its prebuilt table, while DisassembleTopDown reads the description's
 * lines afresh on each call and serves as the measure for that table. A listing decodes at the
 * front of the remaining code and advances by the size that comes back, so a non-empty text must
 * come with a size above 0. WriteDisassemblyListing adds the file handling and writes in binary
 * mode, which keeps the CR LF ends as they are.
 */
#include "debug/Disassembler.h"

#include <algorithm>
#include <fstream>

#include "common/Tokenizer.h"
#include "debug/DescriptionSyntax.h"
#include "debug/InstructionTable.h"
#include "link/FileRead.h"

namespace veltrane {

void Disassemble(const InstructionSetDescription& description, std::span<const uint8_t> code,
                 Disassembly& out) {
  if (!description.table) {
    // `out` may still hold the previous instruction, so both members are reset.
    out.text.clear();
    out.size = 0;
    return;
  }
  description.table->Decode(code, out);
}

DescriptionResult<Disassembly> Disassemble(InstructionSetCache& cache, std::span<const uint8_t> code,
                                           int set) {
  const auto description = cache.Get(set);
  if (!description) return description.error();
  Disassembly out;
  Disassemble(**description, code, out);
  return out;
}

namespace {

// The line-by-line reading: the FIELD line of `name`, first in the file.
std::optional<size_t> FindFieldLine(const std::vector<std::string>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (FieldLineName(lines[i]) == name) return i;
  }
  return std::nullopt;
}

void AppendOperand(const std::vector<std::string>& lines, const std::string& token, uint64_t word,
                   std::string& templ, std::string& text) {
  const auto fieldLine = FindFieldLine(lines, token);
  if (!fieldLine) {
    text += token;
    return;
  }
  const FieldShape shape = ReadFieldLine(lines[*fieldLine]);
  if (shape.width == 0) return;
  const uint64_t value = FieldValue(word, shape);
  // The value replaces the operand name that leads the template: for "IMM,X", token IMM, width 8
  // and value 2AH the template becomes "2A,X", and the next operand is compared with that.
  if (!templ.empty() && templ.starts_with(token)) {
    const size_t comma = templ.find(',');
    std::string next;
    AppendFieldHex(next, value, shape.width);
    templ = next + (comma == std::string::npos ? templ : templ.substr(comma));
  }
  for (size_t j = *fieldLine + 1; j < lines.size() && !FirstTokenIs(lines[j], "ENDOF"); ++j) {
    const auto entry = ReadValueLine(lines[j]);
    if (entry && entry->value == value) {
      text += entry->symbol;
      return;
    }
  }
  AppendFieldHex(text, value, shape.width);
}

}  // namespace

void DisassembleTopDown(const std::vector<std::string>& lines, std::span<const uint8_t> code,
                        Disassembly& out) {
  out.text.clear();
  out.size = 0;
  if (lines.empty()) return;
  const size_t header = HeaderLineIndex(lines);
  out.size = BytesOfBits(ReadHeaderWidth(lines[header]).bits);
  const size_t available = code.size();
  for (size_t i = header + 1; i < lines.size() && !EndsInstructionBlock(lines[i]); ++i) {
    if (!IsInstructionLine(lines[i])) continue;
    const InstructionLineParts parts = ReadInstructionLine(lines[i]);
    const auto size = static_cast<uint32_t>(parts.size);
    if (size > available || size >= 9) continue;
    // The size is kept even when the line does not match, so an unmatched word takes the size of
    // the last line that fit, or the header's if none did. InstructionTable precomputes the same
    // in noMatchSize_.
    out.size = size;
    const uint64_t word = LoadWord(code.data(), size);
    if ((word & parts.mask) != parts.value) continue;
    out.text = parts.mnemonic + "  ";
    std::string templ(parts.templ);
    std::string_view pattern = parts.pattern;
    for (std::string token = NextToken(pattern); !token.empty(); token = NextToken(pattern)) {
      AppendOperand(lines, token, word, templ, out.text);
    }
    if (!templ.empty()) out.text += ";" + templ;
    return;
  }
  // The size can exceed what is left: with one byte left and size 2, one byte is printed and the
  // listing then steps past the end and stops.
  AppendByteHex(out.text, code.data(), std::min<size_t>(out.size, available));
}

std::string WithLineFeeds(const std::string& crlfListing) {
  std::string lf;
  lf.reserve(crlfListing.size());
  for (size_t i = 0; i < crlfListing.size(); ++i) {
    if (crlfListing[i] == '\r' && i + 1 < crlfListing.size() && crlfListing[i + 1] == '\n') continue;
    lf += crlfListing[i];
  }
  return lf;
}

DescriptionResult<std::string> DisassemblyListing(InstructionSetCache& cache, std::span<const uint8_t> code) {
  std::string listing;
  // Returning before the cache is asked gives an empty file an empty listing even when description
  // 0 is missing or faulty.
  if (code.empty()) return listing;
  const auto description = cache.Get(0);
  if (!description) return description.error();
  Disassembly instruction;
  for (size_t at = 0; at < code.size(); at += instruction.size) {
    Disassemble(**description, code.subspan(at), instruction);
    // An empty description gives size 0, so going on would decode the same position forever.
    if (instruction.text.empty()) break;
    listing += instruction.text;
    listing += "\r\n";
  }
  return listing;
}

DescriptionResult<ListingOutcome> WriteDisassemblyListing(InstructionSetCache& cache, const std::string& file,
                                                          const std::string& listingPath) {
  const FileRead read = ReadWholeFile(file);
  if (read.outcome == FileRead::Outcome::kNotOpened) return ListingOutcome::kFileNotRead;
  if (!read.ok()) return DescriptionError{"Cannot read file \"" + file + "\": " + read.Reason()};
  const std::string& bytes = read.bytes;
  // The listing is complete before the output file is opened, so a decoding error leaves an
  // earlier listing in place.
  const auto listing =
      DisassemblyListing(cache, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!listing) return listing.error();
  std::ofstream outFile(listingPath, std::ios::binary | std::ios::trunc);
  if (!outFile) return ListingOutcome::kListingNotSaved;
  outFile << *listing;
  // Closing flushes the buffer, so a write that fails only then still shows in the test below.
  outFile.close();
  return outFile ? ListingOutcome::kWritten : ListingOutcome::kListingNotSaved;
}

}  // namespace veltrane
