#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug/DescriptionSyntax.h"

namespace veltrane {

struct Disassembly;

// A description built for decoding: its instruction lines and fields read
// once, and an index that finds the first matching line without trying
// every line. The index only narrows the lines to try, always in file
// order, so the first match is the one a scan from the top finds.
class InstructionTable {
 public:
  // The lines must be a description whose header width is valid and whose
  // instruction lines all have a size of at least 1.
  explicit InstructionTable(const std::vector<std::string>& lines);

  void Decode(std::span<const uint8_t> code, Disassembly& out) const;

 private:
  struct Field {
    FieldShape shape;
    std::vector<FieldSymbol> symbols;  // sorted by value, first line of each value only
    // For narrow fields: the symbol of each value, -1 for none.
    std::vector<int32_t> symbolOf;
    const std::string* Symbol(uint64_t value) const;
  };
  struct Operand {
    std::string token;
    int field = -1;  // index into fields_, -1: copied as it stands
  };
  struct Line {
    std::string head;  // mnemonic and two blanks
    std::vector<Operand> operands;
    std::string templ;
    uint32_t size = 0;
  };
  // A line that can match: its mask limited to its size.
  struct Candidate {
    uint64_t mask;
    uint64_t value;
    uint32_t size;
    uint32_t line;
  };

  // The field an operand token names: built from its first FIELD line on
  // first use; -1 when no FIELD line has that name.
  int FieldIndex(const std::vector<std::string>& lines, const std::string& name);
  Field ReadField(const std::vector<std::string>& lines, size_t fieldLine) const;
  void BuildIndex();
  const Candidate* Match(const uint8_t* code, size_t available, uint64_t word) const;
  void Format(const Line& line, uint64_t word, Disassembly& out) const;

  uint32_t defaultSize_ = 1;
  std::vector<Line> lines_;
  std::vector<Field> fields_;
  // While building: the first FIELD line of each name, and the field each
  // operand token already looked up gives.
  std::unordered_map<std::string, size_t> fieldLines_;
  std::unordered_map<std::string, int> fieldOfToken_;
  // Size reported when nothing matches, by bytes available (0 to 8+):
  // that of the last line not skipped, or the default.
  uint32_t noMatchSize_[9] = {};
  std::vector<Candidate> candidates_;  // file order
  // The index: a 16-bit key taken at byte keyOffset_ of the code, and per
  // key the candidates (in file order) whose mask and value allow it.
  int keyOffset_ = -1;
  std::vector<uint32_t> bucketStart_;
  std::vector<uint32_t> buckets_;
};

}  // namespace veltrane
