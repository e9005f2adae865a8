/*
 * Checks that Disassemble and DisassembleTopDown give the same text and size for random
 * descriptions and random code. Text must run before Code, because building the instruction lines
 * records the value and mask pairs that Code later plants in its bytes. All random choices come
 * from one generator per seed, so the seed in a failure message brings the case back with the same
 * build.
 */
#include <gtest/gtest.h>

#include <random>

#include "DescriptionFixture.h"

namespace veltrane {
namespace {

// Random descriptions that mix every construct the format has, decoded by
// the table and by the line-by-line reading on bytes that often match.
class RandomDescription {
 public:
  explicit RandomDescription(uint32_t seed) : rng_(seed) {}

  std::string Text() {
    std::string text;
    const int fieldsBefore = Pick(0, 2);
    for (int i = 0; i < fieldsBefore; ++i) text += FieldBlock();
    text += OneOf({"INSTRUCTIONS SIZE=", "instructions size ", "INSTRUCTIONS SIZE= "}) +
            OneOf({"8", "12", "16", "24", "32", "64"}) + "\n";
    const int lines = Pick(1, 40);
    for (int i = 0; i < lines; ++i)
      text += Pick(0, 9) == 0 ? "COMMENT LINE, NOT AN INSTRUCTION\n" : Instruction();
    text += OneOf({"ENDOF\n", "ENDOF OF BLOCK\n", "  ENDOFX\n"});
    const int fieldsAfter = Pick(0, 5);
    for (int i = 0; i < fieldsAfter; ++i) text += FieldBlock();
    return text;
  }

  // Code that matches one of `values` (under its mask) or is random.
  std::vector<uint8_t> Code() {
    // Lengths from 0 to 12 cover empty input and code shorter than an instruction's size.
    std::vector<uint8_t> code(Pick(0, 12));
    for (uint8_t& b : code) b = static_cast<uint8_t>(Pick(0, 255));
    // The empty check comes first because Pick needs low <= high. Otherwise three codes in four
    // are made to match a recorded line.
    if (!values_.empty() && Pick(0, 3) != 0) {
      const auto& [value, mask] = values_[Pick(0, static_cast<int>(values_.size()) - 1)];
      for (size_t i = 0; i < code.size() && i < 8; ++i) {
        const auto m = static_cast<uint8_t>(mask >> (8 * i));
        // Bits under the mask come from the value, lowest byte first, and the others stay random.
        // With value 1234H and mask FF0FH, the bytes AB CD become A4 12.
        code[i] = static_cast<uint8_t>((code[i] & ~m) | (static_cast<uint8_t>(value >> (8 * i)) & m));
      }
    }
    return code;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  std::string OneOf(std::initializer_list<const char*> options) {
    return *(options.begin() + Pick(0, static_cast<int>(options.size()) - 1));
  }
  std::string Hex(uint64_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "H";
    // Digits go in front of the H from the lowest up, so 252 gives FCH and then 0FCH. The loop
    // body runs at least once, so 0 becomes 00H rather than a text without digits.
    do {
      text.insert(text.begin(), kDigits[value & 15]);
      value >>= 4;
    } while (value != 0);
    return "0" + text;
  }
  uint64_t Bits() {
    uint64_t mask = 0;
    const int runs = Pick(0, 3);
    for (int i = 0; i < runs; ++i) {
      const int width = Pick(1, 16);
      const int at = Pick(0, 63);
      // Runs may overlap, and bits shifted past 63 drop off: width 4 at 62 sets only bits 62 and
      // 63. No runs at all give mask 0.
      mask |= (width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1)) << at;
    }
    return mask;
  }
  // Several names are prefixes of others, such as R, RA and RAB, and one is a comma, to stress how
  // operands and templates are split and looked up.
  std::string Name() { return OneOf({"RA", "RB", "IMM", "DISP", "R", ",", "X", "RAB"}); }

  std::string Instruction() {
    std::string line = OneOf({"MOV", "ADD", "JMP", "LD", "ST"});
    const int operands = Pick(0, 4);
    for (int i = 0; i < operands; ++i) {
      line += " " + (Pick(0, 2) == 0 ? OneOf({"[", "]", "+", "SP", ","}) : Name());
    }
    // One mask in five covers whole low bytes: a shift of 48 leaves FFFFH.
    uint64_t mask = Pick(0, 4) == 0 ? ~uint64_t{0} >> (8 * Pick(0, 7)) : Bits();
    uint64_t value = static_cast<uint64_t>(rng_()) << 32 | rng_();
    if (Pick(0, 5) != 0) value &= mask;  // mostly values that can match
    // Size 9 is a line that can never match. Size 0 is left out because it would make the whole
    // description fail to load.
    const int size = Pick(0, 12) == 0 ? 9 : Pick(1, 8);
    values_.emplace_back(value, mask);
    line += " = " + Hex(value) + " ; " + std::to_string(size) + " " + Hex(mask);
    switch (Pick(0, 3)) {
      case 0:
        line += " " + Name() + ",TEXT";
        break;
      case 1:
        line += " " + Name();
        break;
      case 2:
        line += " OTHER,TEXT";
        break;
      default:
        break;
    }
    return line + "\n";
  }

  std::string FieldBlock() {
    std::string block = "FIELD " + Name();
    // Widths 0 and 64 and position 64 are the edges: a field that vanishes, one that keeps all
    // bits, and one that lies past the word.
    block += " SIZE" + OneOf({"=", "= ", " ", " ="}) + std::to_string(Pick(0, 12) == 0 ? 64 : Pick(0, 12));
    if (Pick(0, 4) != 0) block += " POSITION=" + std::to_string(Pick(0, 12) == 0 ? 64 : Pick(0, 20));
    block += "\n";
    const int values = Pick(0, 6);
    for (int i = 0; i < values; ++i) {
      // Values can repeat within a block or exceed what the field's width can hold, so the choice
      // among value lines is tested too.
      const int v = Pick(0, 15);
      block += OneOf({"S", "T", "U"}) + std::to_string(i) + " = " +
               (Pick(0, 1) == 0 ? std::to_string(v) : Hex(static_cast<uint64_t>(v))) + "\n";
    }
    // Now and then a block runs on without its ENDOF.
    return block + (Pick(0, 9) == 0 ? "" : "ENDOF\n");
  }

  std::mt19937 rng_;
  std::vector<std::pair<uint64_t, uint64_t>> values_;
};

TEST(DisassemblerDifferentialTest, TableAgreesWithTheLineByLineReadingOnEveryTextAndSize) {
  int decoded = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    RandomDescription random(seed);
    const std::string text = random.Text();
    const auto description = test::Describe(text);
    ASSERT_FALSE(description.error) << description.error->text << "\n" << text;
    // Both results are reused for all 300 codes, so text left over from an earlier call would show
    // up as a difference.
    Disassembly fast;
    Disassembly direct;
    for (int i = 0; i < 300; ++i) {
      const std::vector<uint8_t> code = random.Code();
      Disassemble(description, code, fast);
      DisassembleTopDown(description.lines, code, direct);
      ASSERT_EQ(fast.text, direct.text) << "seed " << seed << " code " << testing::PrintToString(code) << "\n"
                                        << text;
      ASSERT_EQ(fast.size, direct.size) << "seed " << seed << " code " << testing::PrintToString(code);
      // Two blanks follow the mnemonic of a matched line, while unmatched bytes print as bare
      // hexadecimal. At least a quarter of the 120000 codes, 30000, must be exceeded by matches.
      if (direct.text.find("  ") != std::string::npos) ++decoded;
    }
  }
  // The random bytes must exercise matches, not only unmatched hex.
  EXPECT_GT(decoded, 400 * 300 / 4);
}

}  // namespace
}  // namespace veltrane
