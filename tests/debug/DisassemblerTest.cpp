#include <gtest/gtest.h>

#include "DescriptionFixture.h"

namespace veltrane {
namespace {

using test::Decode;
using test::Describe;
using test::kExampleDescription;

struct Row {
  std::vector<uint8_t> bytes;
  const char* text;
  uint32_t size;
};

TEST(DisassemblerTest, ExampleDescriptionDecodesEveryRowOfItsTable) {
  const auto description = Describe(kExampleDescription);
  const Row rows[] = {
      {{0x21, 0x10}, "MOV  R0,2", 2},
      {{0x10, 0x1F}, "MOV  SP,R1", 2},
      {{0x12, 0x21}, "ADD  R1,[R1]", 2},
      {{0x05, 0x30}, "JMP  05;05,TARGET", 2},
      {{0xFC, 0x13, 0x34, 0x12}, "LDI  3,1234;1234,IMMEDIATE", 4},
      // Only two bytes: the 4-byte LDI is skipped and MOV matches.
      {{0xFC, 0x13}, "MOV  3,F", 2},
      {{0x00, 0x00}, "NOP  ", 2},
      // Nothing matches: the bytes in memory order, the size of JMP.
      {{0x00, 0xF0}, "00F0", 2},
  };
  for (const Row& row : rows) {
    const Disassembly d = Decode(description, row.bytes);
    EXPECT_EQ(d.text, row.text) << "bytes " << testing::PrintToString(row.bytes);
    EXPECT_EQ(d.size, row.size) << row.text;
  }
}

// The header's default size only shows when no instruction line passes the
// size checks: here there are none, so the bytes print in hexadecimal.
TEST(DisassemblerTest, HeaderWidthGivesTheDefaultSizeOrRefusesTheDescription) {
  struct Case {
    const char* header;
    uint32_t size;  // 0: refused
  };
  const Case cases[] = {
      {"INSTRUCTIONS SIZE=16", 2},
      {"instructions size=8", 1},
      {"INSTRUCTIONS SIZE=12", 2},
      {"INSTRUCTIONS SIZE 64", 8},
      {"INSTRUCTIONS SIZE= 24 BITS", 3},
      {"INSTRUCTIONS SIZE = 8", 0},  // the blank is the separator, "=" is read as the width
      {"INSTRUCTIONS SIZE=0", 0},
      {"INSTRUCTIONS SIZE=65", 0},
      {"INSTRUCTIONS SIZE=-8", 0},
      {"INSTRUCTIONS WIDTH=16", 0},
  };
  const std::vector<uint8_t> code = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  for (const Case& c : cases) {
    const auto description = Describe(std::string("TITLE\n") + c.header + "\nENDOF\n");
    if (c.size == 0) {
      ASSERT_TRUE(description.error) << c.header;
      EXPECT_NE(description.error->text.find("is not a valid instruction width"), std::string::npos)
          << description.error->text;
      continue;
    }
    const Disassembly d = Decode(description, code);
    EXPECT_EQ(d.size, c.size) << c.header;
    EXPECT_EQ(d.text, std::string("010203040506070809").substr(0, 2 * c.size)) << c.header;
  }
  // Without an INSTRUCTIONS line the last line is the header and nothing matches.
  const auto headless = Describe("NOP = 0000H ; 2 FFFFH\nFIELD X SIZE=8\n");
  EXPECT_EQ(Decode(headless, {0, 0}).text, "00");
  EXPECT_TRUE(Describe("NOP = 0000H ; 2 FFFFH\nJUST TEXT\n").error);
}

TEST(DisassemblerTest, InstructionLinesMatchInFileOrderWithinTheBytesAvailable) {
  const auto description = Describe(
      "INSTRUCTIONS SIZE=8\n"
      "WIDE = 0H ; 9 0H\n"       // size 9: never matches, even with mask 0
      "LONG = 0AAH ; 4 0FFH\n"   // needs 4 bytes
      "FIRST = 0AAH ; 2 0FFH\n"  // earlier of two lines that match AA
      "SECOND = 0AAH ; 1 0FFH\n"
      "MASKED = 100H ; 1 0FFFFH\n"  // the value needs a bit beyond its one byte
      "TAIL = 0BBH ; 3 0FFH\n"
      "ENDOF\n");
  const Row rows[] = {
      {{0xAA, 1, 2, 3}, "LONG  ", 4},
      {{0xAA, 1, 2}, "FIRST  ", 2},
      {{0xAA}, "SECOND  ", 1},
      // No match: the size of the last line that fits the bytes available.
      {{0x00}, "00", 1},
      {{0x00, 0x01}, "00", 1},
      {{0x00, 0x01, 0x02}, "000102", 3},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, "000102", 3},
  };
  for (const Row& row : rows) {
    const Disassembly d = Decode(description, row.bytes);
    EXPECT_EQ(d.text, row.text) << testing::PrintToString(row.bytes);
    EXPECT_EQ(d.size, row.size) << testing::PrintToString(row.bytes);
  }
  // With no line fitting, the header's default size stands, and only the
  // bytes that are there print.
  EXPECT_EQ(Decode(Describe("INSTRUCTIONS SIZE=16\nX = 0H ; 4 0H\n"), {0x7E}).text, "7E");
  EXPECT_EQ(Decode(Describe("INSTRUCTIONS SIZE=16\nX = 0H ; 4 0H\n"), {0x7E}).size, 2u);
}

TEST(DisassemblerTest, OperandsFieldsTemplatesAndSymbols) {
  struct Case {
    const char* name;
    const char* instruction;  // after "OP" and before "= 0H ; 2 0H"
    const char* templ;
    const char* field;  // the FIELD line of F, value lines follow
    const char* values;
    const char* text;
  };
  // The word is 0x3C5A: F at bit 4 with 4 bits is 5.
  const Case cases[] = {
      {"unknown tokens are copied, blanks dropped", "R7 , [ F + 2 ]", "", "FIELD F SIZE=4 POSITION=4", "",
       "R7,[5+2]"},
      {"separator =", "F", "", "FIELD F SIZE=4 POSITION=4", "", "5"},
      {"separator = with a blank", "F", "", "FIELD F SIZE= 4 POSITION= 4", "", "5"},
      {"separator blank", "F", "", "FIELD F SIZE 4 POSITION 4", "", "5"},
      {"blank then = reads 0: the field disappears", "(F)", "", "FIELD F SIZE =4 POSITION=4", "", "()"},
      {"no POSITION is bit 0", "F", "", "FIELD F SIZE=4", "", "A"},
      {"width 0 disappears", "A,F,B", "F,X", "FIELD F SIZE=0 POSITION=4", "", "A,,B;F,X"},
      {"width 9 prints 3 digits", "F", "", "FIELD F SIZE=9 POSITION=4", "", "1C5"},
      {"width 64 keeps all bits", "F", "", "FIELD F SIZE=64 POSITION=0", "", "0000000000003C5A"},
      {"position 64 gives 0", "F", "", "FIELD F SIZE=8 POSITION=64", "", "00"},
      {"hex value line", "F", "", "FIELD F SIZE=4 POSITION=4", "FIVE = 05H\n", "FIVE"},
      {"decimal value line", "F", "", "FIELD F SIZE=4 POSITION=4", "FIVE = 5\n", "FIVE"},
      {"hex digit without H reads as decimal 0", "F", "", "FIELD F SIZE=4 POSITION=16", "TEN = A\n", "TEN"},
      {"first value line wins", "F", "", "FIELD F SIZE=4 POSITION=4", "ONE = 5\nTWO = 5\n", "ONE"},
      {"value lines end at ENDOF", "F", "", "FIELD F SIZE=4 POSITION=4", "ENDOF\nLATE = 5\n", "5"},
      {"template with comma", "F", "F,OFFSET", "FIELD F SIZE=4 POSITION=4", "", "5;5,OFFSET"},
      {"template without comma keeps the name", "F", "F", "FIELD F SIZE=4 POSITION=4", "", "5;5F"},
      {"template of another word", "F", "JUMP,F", "FIELD F SIZE=4 POSITION=4", "", "5;JUMP,F"},
      {"template substituted once", "F,F", "F,X", "FIELD F SIZE=4 POSITION=4", "", "5,5;5,X"},
      {"template by prefix", "F", "FAR", "FIELD F SIZE=4 POSITION=4", "", "5;5FAR"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("INSTRUCTIONS SIZE=16\nOP ") + c.instruction + " = 0H ; 2 0H " +
                             c.templ + "\nENDOF\n" + c.field + "\n" + c.values + "ENDOF\n";
    EXPECT_EQ(Decode(Describe(text), {0x5A, 0x3C}).text, std::string("OP  ") + c.text) << c.name;
  }
}

TEST(DisassemblerTest, FieldsAreFoundByTheirFirstFieldLineAnywhereOutsideTheBlock) {
  const auto description = Describe(
      "FIELD A SIZE=4 POSITION=0\nLOW = 2\nENDOF\n"
      "INSTRUCTIONS SIZE=8\nOP A,B = 0H ; 1 0H\nENDOF\n"
      "FIELD B SIZE=4 POSITION=4\nHIGH = 1\nENDOF\n"
      "FIELD A SIZE=8 POSITION=0\nLATER = 12H\nENDOF\n");
  EXPECT_EQ(Decode(description, {0x12}).text, "OP  LOW,HIGH");
}

TEST(DisassemblerTest, DescriptionTextIsReadInUpperCaseWhateverItsLineBreaks) {
  // "mov" with a Cyrillic field name (Windows-1251 "рд") and CR, LF, CR LF breaks.
  const auto description = Describe(
      "instructions size=8\r"
      "mov \xF0\xE4,x = 10h ; 1 0f0h \xF0\xE4,t\n"
      "endof\r\n"
      "field \xD0\xC4 size=4 position=0\r\n"
      "\xE0\xEB = 3\r\n"
      "endof");
  EXPECT_EQ(Decode(description, {0x13}).text, "MOV  \xC0\xCB,X;3,T");
}

TEST(DisassemblerTest, AnInstructionLineOfSizeZeroRefusesTheDescription) {
  for (const char* line : {"OP = 0H ; 0 0H", "OP = 0H ; X 0H", "OP = 0H ; -1 0H", "OP = 0H ;"}) {
    const auto description = Describe(std::string("INSTRUCTIONS SIZE=8\n") + line + "\nENDOF\n");
    ASSERT_TRUE(description.error) << line;
    EXPECT_NE(description.error->text.find("line 2"), std::string::npos) << description.error->text;
  }
  // A size-0 line outside the instruction block is no instruction line.
  EXPECT_FALSE(Describe("INSTRUCTIONS SIZE=8\nENDOF\nOP = 0H ; 0 0H\n").error);
}

}  // namespace
}  // namespace veltrane
