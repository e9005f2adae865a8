/*
 * Prepares a description once so that decoding needs neither its lines nor a search for fields.
 * The constructor turns instruction lines into operands and candidates (mask, value, size), reads
 * each field used, and has BuildIndex list the candidates by 16 bits of the code. Decode then
 * loads up to 8 bytes, lets Match find the first fitting candidate and has Format write the text.
 * Each step keeps the order of the lines, because the first match wins and the result must equal
 * that of DisassembleTopDown.
 */
#include "debug/InstructionTable.h"

#include <algorithm>
#include <bit>

#include "common/Tokenizer.h"
#include "debug/Disassembler.h"

namespace veltrane {

namespace {

constexpr int kKeyBits = 16;
constexpr uint32_t kKeyCount = 1u << kKeyBits;
// Beyond this many index entries (masks that leave most key bits free) the
// lines are tried one by one instead.
constexpr uint64_t kMaxIndexEntries = uint64_t{1} << 22;

// A field looks its symbols up in a table of every value only where the
// table is small beside its symbols (register names filling a 4-bit field);
// a sparse field (two names in a 12-bit field) searches its sorted symbols,
// so memory follows the symbols a description has, not the values a field
// could take.
constexpr int32_t kDirectSymbolBits = 12;
constexpr size_t kDirectValuesPerSymbol = 8;

bool WantsDirectTable(int32_t width, size_t symbols) {
  if (symbols == 0 || width <= 0 || width > kDirectSymbolBits) return false;
  // A 4-bit field has 16 values and gets a table from 2 symbols on; a 12-bit field has 4096 and
  // needs 512.
  return (size_t{1} << width) <= kDirectValuesPerSymbol * symbols;
}

// Size 2 gives FFFFH. Size 8 is handled apart because a shift by 64 is undefined.
uint64_t SizeMask(uint32_t size) { return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1; }

}  // namespace

InstructionTable::InstructionTable(const std::vector<std::string>& lines) {
  const size_t header = HeaderLineIndex(lines);
  defaultSize_ = BytesOfBits(ReadHeaderWidth(lines[header]).bits);
  // One pass over the file finds every field; an operand then costs a look-up.
  for (size_t i = 0; i < lines.size(); ++i) {
    // emplace keeps the first line of a repeated name, as FindFieldLine does.
    if (auto name = FieldLineName(lines[i])) fieldLines_.emplace(std::move(*name), i);
  }
  std::vector<uint32_t> sizes;
  for (size_t i = header + 1; i < lines.size() && !EndsInstructionBlock(lines[i]); ++i) {
    if (!IsInstructionLine(lines[i])) continue;
    const InstructionLineParts parts = ReadInstructionLine(lines[i]);
    Line line;
    line.head = parts.mnemonic + "  ";
    std::string_view pattern = parts.pattern;
    for (std::string token = NextToken(pattern); !token.empty(); token = NextToken(pattern)) {
      // The look-up must come before the token is moved into the operand below.
      const int field = FieldIndex(lines, token);
      line.operands.push_back({std::move(token), field});
    }
    line.templ = parts.templ;
    line.size = static_cast<uint32_t>(parts.size);
    // Sizes of lines that can never match are recorded too, because the top-down scan also takes
    // its size from them.
    sizes.push_back(line.size);
    if (line.size <= 8) {
      // Match tests a word that may hold bytes of the next instruction, so mask bits beyond the
      // line's own size are cut off: size 1 turns mask FFFFH into FFH.
      const uint64_t mask = parts.mask & SizeMask(line.size);
      // A value with bits outside the mask never equals a masked word.
      if ((parts.value & ~mask) == 0) {
        // lines_.size() is the index this line gets when it is appended below, so the candidate
        // has to be added first.
        candidates_.push_back({mask, parts.value, line.size, static_cast<uint32_t>(lines_.size())});
      }
    }
    lines_.push_back(std::move(line));
  }
  // For each number of bytes left, the last size in file order that fits wins. Sizes 4 then 2 give
  // 2 when 3 bytes are left, and the default when 1 is left.
  for (uint32_t available = 0; available <= 8; ++available) {
    noMatchSize_[available] = defaultSize_;
    for (const uint32_t size : sizes) {
      if (size <= available) noMatchSize_[available] = size;
    }
  }
  fieldLines_ = {};
  fieldOfToken_ = {};
  BuildIndex();
}

int InstructionTable::FieldIndex(const std::vector<std::string>& lines, const std::string& name) {
  // A token seen before is answered from here, including -1 for plain text, so a field shared by
  // many lines is read once.
  if (const auto known = fieldOfToken_.find(name); known != fieldOfToken_.end()) return known->second;
  int index = -1;
  if (const auto line = fieldLines_.find(name); line != fieldLines_.end()) {
    index = static_cast<int>(fields_.size());
    fields_.push_back(ReadField(lines, line->second));
  }
  fieldOfToken_.emplace(name, index);
  return index;
}

InstructionTable::Field InstructionTable::ReadField(const std::vector<std::string>& lines,
                                                    size_t fieldLine) const {
  Field field;
  field.shape = ReadFieldLine(lines[fieldLine]);
  for (size_t j = fieldLine + 1; j < lines.size() && !FirstTokenIs(lines[j], "ENDOF"); ++j) {
    if (auto entry = ReadValueLine(lines[j])) field.symbols.push_back(std::move(*entry));
  }
  // The first line of a value gives its symbol.
  std::stable_sort(field.symbols.begin(), field.symbols.end(),
                   [](const FieldSymbol& a, const FieldSymbol& b) { return a.value < b.value; });
  // unique keeps the first of equal values, and the stable sort has left that one in file order.
  // The sorted result is also what the binary search in Symbol relies on.
  auto last = std::unique(field.symbols.begin(), field.symbols.end(),
                          [](const FieldSymbol& a, const FieldSymbol& b) { return a.value == b.value; });
  field.symbols.erase(last, field.symbols.end());
  if (WantsDirectTable(field.shape.width, field.symbols.size())) {
    field.symbolOf.assign(size_t{1} << field.shape.width, -1);
    for (size_t s = 0; s < field.symbols.size(); ++s) {
      // A symbol whose value does not fit the field's width can never be looked up, and storing it
      // would write past the table.
      if (field.symbols[s].value < field.symbolOf.size()) {
        field.symbolOf[field.symbols[s].value] = static_cast<int32_t>(s);
      }
    }
  }
  return field;
}

// Picks the 16 bits of the code (two bytes at some offset) that spread the
// lines best over the keys, and lists per key the lines that can match it.
void InstructionTable::BuildIndex() {
  if (candidates_.empty()) return;
  uint64_t bestEntries = UINT64_MAX;
  for (int offset = 0; offset <= 6; ++offset) {
    uint64_t entries = 0;
    for (const Candidate& c : candidates_) {
      const auto keyMask = static_cast<uint32_t>((c.mask >> (8 * offset)) & (kKeyCount - 1));
      // A candidate is listed under each key its free bits allow: a mask that fixes 12 of the 16
      // bits costs 16 entries, one that fixes none costs 65536.
      entries += uint64_t{1} << (kKeyBits - std::popcount(keyMask));
    }
    // On a tie the lower offset stays, which lets Match use the index with fewer bytes left.
    if (entries < bestEntries) {
      bestEntries = entries;
      keyOffset_ = offset;
    }
  }
  // The limit equals 64 candidates with no fixed key bit. An offset of -1 sends Match to the plain
  // scan.
  if (bestEntries > kMaxIndexEntries) {
    keyOffset_ = -1;
    return;
  }
  const int shift = 8 * keyOffset_;
  auto forEachKey = [&](const Candidate& c, auto&& visit) {
    const auto keyMask = static_cast<uint32_t>((c.mask >> shift) & (kKeyCount - 1));
    const auto keyValue = static_cast<uint32_t>((c.value >> shift) & (kKeyCount - 1));
    const uint32_t free = ~keyMask & (kKeyCount - 1);
    uint32_t sub = 0;
    do {
      visit(keyValue | sub);
      // Steps through all subsets of the free bits and returns to 0 after the last. With free = 5
      // (binary 101), sub runs 0, 1, 4, 5; with no free bits the body runs once.
      sub = (sub - free) & free;
    } while (sub != 0);
  };
  bucketStart_.assign(kKeyCount + 1, 0);
  // Counting one place higher makes the running sum below turn counts into starts: counts 2, 0, 3
  // become 0, 2, 2, 5, and a key's entries end where the next key's begin.
  for (const Candidate& c : candidates_) forEachKey(c, [&](uint32_t key) { ++bucketStart_[key + 1]; });
  for (uint32_t key = 0; key < kKeyCount; ++key) bucketStart_[key + 1] += bucketStart_[key];
  buckets_.resize(bucketStart_[kKeyCount]);
  std::vector<uint32_t> fill(bucketStart_.begin(), bucketStart_.end() - 1);
  // Candidates are entered in ascending order, so the first hit within a bucket is also the first
  // matching line of the file.
  for (uint32_t i = 0; i < candidates_.size(); ++i) {
    forEachKey(candidates_[i], [&](uint32_t key) { buckets_[fill[key]++] = i; });
  }
}

const std::string* InstructionTable::Field::Symbol(uint64_t value) const {
  if (!symbolOf.empty()) {
    // A field value always fits its width, so it indexes the table.
    const int32_t s = symbolOf[value];
    return s < 0 ? nullptr : &symbols[static_cast<size_t>(s)].symbol;
  }
  const auto it = std::lower_bound(symbols.begin(), symbols.end(), value,
                                   [](const FieldSymbol& s, uint64_t v) { return s.value < v; });
  return it != symbols.end() && it->value == value ? &it->symbol : nullptr;
}

const InstructionTable::Candidate* InstructionTable::Match(const uint8_t* code, size_t available,
                                                           uint64_t word) const {
  // Near the end of the code the two key bytes may be missing though a shorter instruction still
  // fits; the scan below covers that.
  if (keyOffset_ >= 0 && available >= static_cast<size_t>(keyOffset_) + 2) {
    const uint32_t key = code[keyOffset_] | (uint32_t{code[keyOffset_ + 1]} << 8);
    for (uint32_t at = bucketStart_[key]; at < bucketStart_[key + 1]; ++at) {
      const Candidate& c = candidates_[buckets_[at]];
      // The key covers 16 bits only, so the whole mask is tested again. The size test keeps
      // missing bytes, loaded as 0, from matching.
      if (c.size <= available && (word & c.mask) == c.value) return &c;
    }
    return nullptr;
  }
  for (const Candidate& c : candidates_) {
    if (c.size <= available && (word & c.mask) == c.value) return &c;
  }
  return nullptr;
}

void InstructionTable::Format(const Line& line, uint64_t word, Disassembly& out) const {
  out.text = line.head;
  std::string_view templ = line.templ;
  std::string substituted;
  for (const Operand& operand : line.operands) {
    if (operand.field < 0) {
      out.text += operand.token;
      continue;
    }
    const Field& field = fields_[operand.field];
    if (field.shape.width == 0) continue;
    const uint64_t value = FieldValue(word, field.shape);
    if (!templ.empty() && templ.starts_with(operand.token)) {
      const size_t comma = templ.find(',');
      std::string next;
      AppendFieldHex(next, value, field.shape.width);
      next += comma == std::string_view::npos ? templ : templ.substr(comma);
      // `templ` may still point into `substituted`, so the new text is finished in `next` before
      // the old one is replaced.
      substituted = std::move(next);
      templ = substituted;
    }
    if (const std::string* symbol = field.Symbol(value)) {
      out.text += *symbol;
    } else {
      AppendFieldHex(out.text, value, field.shape.width);
    }
  }
  if (!templ.empty()) {
    out.text += ';';
    out.text += templ;
  }
}

void InstructionTable::Decode(std::span<const uint8_t> code, Disassembly& out) const {
  const size_t available = code.size();
  // The cap at 8 also keeps the index into noMatchSize_ in range.
  const size_t loaded = std::min<size_t>(available, 8);
  uint64_t word = 0;
  if (loaded == 8) {
    for (size_t i = 0; i < 8; ++i) word |= uint64_t{code[i]} << (8 * i);
  } else if (loaded > 0) {
    word = LoadWord(code.data(), loaded);
  }
  if (const Candidate* c = Match(code.data(), available, word)) {
    out.size = c->size;
    // Cutting the word to the instruction's size makes a field that reaches beyond it read zeros
    // rather than bytes of the next instruction.
    Format(lines_[c->line], word & SizeMask(c->size), out);
    return;
  }
  out.size = noMatchSize_[loaded];
  out.text.clear();
  AppendByteHex(out.text, code.data(), std::min<size_t>(out.size, available));
}

}  // namespace veltrane
