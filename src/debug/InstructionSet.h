#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Tokenizer.h"  // NextToken, SkipBlanks: the descriptions' tokenizer

namespace veltrane {

// Instruction set descriptions: plain-text files, one per instruction set,
// that tell the disassembler how code words read. Position n of the list is
// instruction set n, the index a process's CSR reports.
inline constexpr int kInstructionSetCount = 32;

// The description files in list order, full paths; at most 32. The settings
// file keeps them under "Instruction sets" as SET0..SET31 (MainSettings).
using InstructionSetFiles = std::vector<std::string>;

// The buttons of the "Instruction sets" dialog for a list of `count` files
// with entry `selected` (-1: none). With entries and none selected the first
// one is selected.
struct InstructionSetButtons {
  int selected = -1;
  bool add = false;
  bool remove = false;
  bool moveUp = false;
  bool moveDown = false;
};
InstructionSetButtons InstructionSetButtonState(int count, int selected);

// Why a description could not be used: the text the error dialog shows.
struct DescriptionError {
  std::string text;
};

template <typename T>
class DescriptionResult {
 public:
  DescriptionResult(T value) : value_(std::move(value)) {}                 // NOLINT: implicit by design
  DescriptionResult(DescriptionError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  const DescriptionError& error() const { return *error_; }

 private:
  std::optional<T> value_;
  std::optional<DescriptionError> error_;
};

// --- Reading description text ---

// A description's lines as the disassembler reads them: split at CR LF, LF or
// CR and upper-cased (Windows-1251 letters included).
std::vector<std::string> DescriptionLines(std::string_view fileText);
// Decimal: a word of digits that fits a 32-bit signed integer; anything else is 0.
int32_t DescriptionDecimal(std::string_view token);
// Hexadecimal: the digits before the token's first H; a token without H is 0.
uint64_t DescriptionHex(std::string_view token);

class InstructionTable;

// One loaded description: its lines and the table built from them once.
// A description that loaded but cannot decode (a header width that is not a
// number of 1 to 64 bits, an instruction line without a usable size) keeps
// its error: every decode with it reports the same error.
struct InstructionSetDescription {
  std::string file;
  std::vector<std::string> lines;
  std::shared_ptr<const InstructionTable> table;  // null when `error` is set or the lines are empty
  std::optional<DescriptionError> error;
};

// Builds the decode table of `lines`; `position` and `file` name the
// description in error texts.
InstructionSetDescription LoadDescription(std::vector<std::string> lines, int position, std::string file);

// A description given as text rather than read from its file: a snapshot's,
// which keeps the texts in use when it was taken.
struct DescriptionText {
  std::string file;
  std::string text;
};

// The 32 descriptions, each loaded from its file the first time a decode asks
// for it, then kept until the tool exits: reordering the list later changes
// only positions not yet loaded. A file that cannot be opened leaves its
// position empty, so the next decode tries again.
class InstructionSetCache {
 public:
  // `files` is the live list (the dialog edits it); the cache reads it on each load.
  explicit InstructionSetCache(const InstructionSetFiles& files);
  ~InstructionSetCache();
  InstructionSetCache(const InstructionSetCache&) = delete;
  InstructionSetCache& operator=(const InstructionSetCache&) = delete;

  // The description at `position`, loading it when needed.
  DescriptionResult<const InstructionSetDescription*> Get(int position);
  bool Loaded(int position) const;

  // Texts by position that stand in for the listed files while they are
  // set; a position they lack still reads its file. None: the files again.
  void UseTexts(std::map<int, DescriptionText> texts);

 private:
  using Entries = std::array<std::unique_ptr<InstructionSetDescription>, kInstructionSetCount>;

  const InstructionSetFiles& files_;
  Entries entries_;
  std::map<int, DescriptionText> texts_;
  Entries textEntries_;
};

}  // namespace veltrane
