/*
 * Turns description text into decode tables and keeps them by position. DescriptionLines splits
 * the text, LoadDescription checks the lines and builds the table only if they pass, and an error
 * found there is stored with the description, so later calls of Get repeat it without reading the
 * file again. A file that cannot be opened or read stores nothing and is tried again. The cache
 * holds two sets of entries, one from the listed files and one from the texts of UseTexts, and Get
 * asks the texts first.
 */
#include "debug/InstructionSet.h"

#include <charconv>

#include "common/Cp1251.h"
#include "debug/DescriptionSyntax.h"
#include "debug/InstructionTable.h"
#include "link/FileRead.h"
#include "link/HexText.h"

namespace veltrane {

std::vector<std::string> DescriptionLines(std::string_view fileText) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < fileText.size()) {
    const size_t end = fileText.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.push_back(Cp1251Upper(fileText.substr(at)));
      break;
    }
    lines.push_back(Cp1251Upper(fileText.substr(at, end - at)));
    at = end + 1;
    // CR LF counts as one break: in "A", CR, LF, "B" the break is found at 1 and reading goes on
    // at 3. Otherwise an empty line would follow each real one and the line numbers in error texts
    // would be off.
    if (fileText[end] == '\r' && at < fileText.size() && fileText[at] == '\n') ++at;
  }
  return lines;
}

int32_t DescriptionDecimal(std::string_view token) {
  // The digit test comes first because from_chars would accept a minus sign. A number that does
  // not fit, such as 2147483648, fails below and gives 0 as well, which callers treat as an
  // unusable width or size.
  if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc() && end == token.data() + token.size() ? value : 0;
}

uint64_t DescriptionHex(std::string_view token) {
  const size_t h = token.find('H');
  return h == std::string_view::npos ? 0 : ParseHex(token.substr(0, h));
}

InstructionSetButtons InstructionSetButtonState(int count, int selected) {
  InstructionSetButtons buttons;
  // A selection outside the list falls back to the first entry, or to -1 if the list is empty. The
  // lines below use this corrected value: 3 files with entry 2 selected allow moving up but not
  // down.
  buttons.selected = selected >= 0 && selected < count ? selected : (count > 0 ? 0 : -1);
  buttons.add = count < kInstructionSetCount;
  buttons.remove = buttons.selected >= 0;
  buttons.moveUp = buttons.selected > 0;
  buttons.moveDown = buttons.selected >= 0 && buttons.selected < count - 1;
  return buttons;
}

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string NotListed(int position) {
  return "Instruction set " + std::to_string(position) + " is not listed in \"Instruction sets\"";
}

std::string Named(int position, const std::string& file) {
  return "Instruction set " + std::to_string(position) + " (" + file + ")";
}

// The faults that would make every decode wrong or make a caller loop: a
// default width that is no number of 1 to 64 bits, and an instruction line
// of size 0 (it would report a size of 0, and the listing and the code
// view advance by the size).
std::optional<DescriptionError> CheckDescription(const std::vector<std::string>& lines, int position,
                                                 const std::string& file) {
  const size_t header = HeaderLineIndex(lines);
  const HeaderWidth width = ReadHeaderWidth(lines[header]);
  if (!width.valid) {
    return DescriptionError{Named(position, file) + ": " + Quoted(width.token) +
                            " is not a valid instruction width (1 to 64 bits)"};
  }
  for (size_t i = header + 1; i < lines.size() && !EndsInstructionBlock(lines[i]); ++i) {
    if (!IsInstructionLine(lines[i])) continue;
    const InstructionLineParts parts = ReadInstructionLine(lines[i]);
    if (parts.size == 0) {
      // DescriptionLines keeps blank lines, so i + 1 is the line's number in the file.
      return DescriptionError{Named(position, file) + ", line " + std::to_string(i + 1) + ": " +
                              Quoted(parts.sizeToken) + " is not a valid instruction size (1 to 8 bytes)"};
    }
  }
  return std::nullopt;
}

}  // namespace

InstructionSetDescription LoadDescription(std::vector<std::string> lines, int position, std::string file) {
  InstructionSetDescription description;
  description.file = std::move(file);
  description.lines = std::move(lines);
  // The check and the table both read the header line by index, so they need at least one line.
  if (description.lines.empty()) return description;
  description.error = CheckDescription(description.lines, position, description.file);
  if (!description.error) description.table = std::make_shared<InstructionTable>(description.lines);
  return description;
}

InstructionSetCache::InstructionSetCache(const InstructionSetFiles& files) : files_(files) {}
InstructionSetCache::~InstructionSetCache() = default;

bool InstructionSetCache::Loaded(int position) const {
  // Looks at the file entries only: a description given by UseTexts does not count, while one kept
  // with its error does.
  return position >= 0 && position < kInstructionSetCount && entries_[position] != nullptr;
}

namespace {

const InstructionSetDescription kEmpty;

// An empty description leaves its position empty, to be read again next time.
bool Build(std::unique_ptr<InstructionSetDescription>& entry, std::string_view text, int position,
           const std::string& file) {
  std::vector<std::string> lines = DescriptionLines(text);
  if (lines.empty()) return false;
  entry = std::make_unique<InstructionSetDescription>(LoadDescription(std::move(lines), position, file));
  return true;
}

DescriptionResult<const InstructionSetDescription*> Usable(const InstructionSetDescription& description) {
  if (description.error) return *description.error;
  return &description;
}

}  // namespace

DescriptionResult<const InstructionSetDescription*> InstructionSetCache::Get(int position) {
  if (position < 0 || position >= kInstructionSetCount) return DescriptionError{NotListed(position)};
  if (const auto given = texts_.find(position); given != texts_.end()) {
    auto& entry = textEntries_[position];
    if (!entry && !Build(entry, given->second.text, position, given->second.file)) return &kEmpty;
    return Usable(*entry);
  }
  auto& entry = entries_[position];
  if (!entry) {
    // The list is consulted only for a position not loaded yet, so a loaded description still
    // answers after the list has become shorter.
    if (position >= static_cast<int>(files_.size())) return DescriptionError{NotListed(position)};
    const std::string& file = files_[position];
    if (file.empty()) return &kEmpty;
    const FileRead read = ReadWholeFile(file);
    if (read.outcome == FileRead::Outcome::kNotOpened) {
      return DescriptionError{"Cannot open instruction set file " + Quoted(file)};
    }
    if (!read.ok())
      return DescriptionError{"Cannot read instruction set file " + Quoted(file) + ": " + read.Reason()};
    if (!Build(entry, read.bytes, position, file)) return &kEmpty;
  }
  return Usable(*entry);
}

void InstructionSetCache::UseTexts(std::map<int, DescriptionText> texts) {
  texts_ = std::move(texts);
  // These entries were built from the former texts. Resetting them destroys the descriptions, so
  // pointers that Get returned for them must no longer be used; entries loaded from files stay.
  for (auto& entry : textEntries_) entry.reset();
}

}  // namespace veltrane
