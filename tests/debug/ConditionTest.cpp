// Breakpoint conditions and log texts: what parses, what a parse error
// points at, and the values they compute.

#include <gtest/gtest.h>

#include <map>

#include "debug/Condition.h"

namespace veltrane {
namespace {

// R1 = 3, R2 = 0xFFFF, R3.ZF = 1, IP = 0x310; memory: u32[3C:10] = 0x80000001.
ValueSource Fixture() {
  // Static, so the lambdas can use it without a capture after Fixture returns; std::less<> lets
  // find take the string_view directly. The keys are upper case and the lookup is exact, so "r1"
  // is found only because the condition asks for names in upper case.
  static const std::map<std::string, uint64_t, std::less<>> names = {
      {"R1", 3}, {"R2", 0xFFFF}, {"R3.ZF", 1}, {"IP", 0x310}, {"MAR0.SEL", 0x3C}, {"CPL", 2}};
  return {[](std::string_view name) -> ValueSource::Value {
            const auto found = names.find(name);
            // The string alternative of a Value is the reason for a failure, which Evaluate and
            // Format pass on.
            if (found == names.end()) return std::string("no ") + std::string(name);
            return found->second;
          },
          [](const MemoryRef& ref) -> ValueSource::Value {
            // Every other address fails, so a test can tell whether a read took place at all.
            if (ref.selector != 0x3C || ref.offset != 0x10) return std::string("the read failed");
            const uint64_t word = 0x80000001;
            // Sign extension of the 32-bit word: 0x80000001 becomes 0xFFFFFFFF80000001, which is
            // -2147483647 in 64 bits.
            if (ref.bytes == 4) return ref.isSigned ? word | 0xFFFFFFFF00000000ull : word;
            return word & 0xFF;
          }};
}

TEST(ConditionTest, ExpressionsComputeAsCWouldOnUnsignedSixtyFourBitValues) {
  // Arithmetic wraps: 0 - 1 is 0xFFFFFFFFFFFFFFFF and therefore greater than 0. Selector and
  // offset in brackets are hex without a prefix, so 003C and 3c name the same selector.
  const struct {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"R1 == 3", 1},
      {"r1 != 3", 0},
      {"R1 + 2 * 3", 9},
      {"(R1 + 2) * 3", 15},
      {"R2 & 0xF0 | 1", 0xF1},
      {"R2 ^ 0xFF", 0xFF00},
      {"1 << 4 >> 2", 4},
      {"R1 < 4 && R3.ZF", 1},
      {"R1 > 4 || !R3.ZF", 0},
      {"R1 <= 3 && R1 >= 3", 1},
      {"0 - 1 > 0", 1},  // unsigned
      {"-1 == 0xFFFFFFFFFFFFFFFF", 1},
      {"~0 == -1", 1},
      {"u32[003C:10] == 0x80000001", 1},
      {"i32[3c:10] == -2147483647", 1},
      {"u8[3C:10]", 1},
      {"IP == 0x310 && MAR0.SEL == 0x3C && CPL == 2", 1},
      {"0 && u32[1:0]", 0},  // the right side is not read
  };
  for (const auto& c : cases) {
    auto parsed = Condition::Parse(c.text);
    // Must be an ASSERT: std::get on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<Condition>(parsed)) << c.text;
    const auto value = std::get<Condition>(parsed).Evaluate(Fixture());
    ASSERT_TRUE(std::holds_alternative<uint64_t>(value)) << c.text << ": " << std::get<std::string>(value);
    EXPECT_EQ(std::get<uint64_t>(value), c.value) << c.text;
  }
}

TEST(ConditionTest, TextThatDoesNotParseIsRefusedAtItsCharacter) {
  const struct {
    const char* text;
    // Counted from 0. It is the text's length when the input ends too early, as 5 for "R1 ==", and
    // the start of the word for an unknown name, but the offending digit itself inside a number.
    size_t at;
    const char* message;
  } cases[] = {
      {"R1 ==", 5, "Expected a value"},
      {"R1 = 2", 3, "Expected an operator"},
      {"(R1 + 2", 7, "Expected \")\""},
      {"R32 == 0", 0, "Unknown name \"R32\""},
      {"R3.XF", 0, "Unknown name \"R3.XF\""},
      {"MAR8.SEL", 0, "Unknown name \"MAR8.SEL\""},
      {"0x1G", 3, "Not a hex digit"},
      {"12a", 2, "Not a decimal digit"},
      {"u24[3C:10]", 0, "Unknown memory type \"U24\" (u8, u16, u32, u64, i8, i16, i32, i64)"},
      {"u32[3C 10]", 7, "Expected \":\""},
      {"u32[1000000:0]", 4, "Expected a selector of up to 6 hex digits"},
      {"", 0, "Expected a value"},
      {"99999999999999999999", 0, "The number does not fit in 64 bits"},
  };
  for (const auto& c : cases) {
    auto parsed = Condition::Parse(c.text);
    ASSERT_TRUE(std::holds_alternative<Condition::Error>(parsed)) << c.text;
    const auto& error = std::get<Condition::Error>(parsed);
    EXPECT_EQ(error.at, c.at) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
  }
  // People count from 1, so position 3 is reported as character 4, with three blanks before the
  // caret.
  EXPECT_EQ(DescribeError("R1 = 2", {3, "Expected an operator"}),
            "Expected an operator at character 4:\nR1 = 2\n   ^");
}

TEST(ConditionTest, AValueThatCannotBeHadGivesItsReason) {
  // R1 is 3, so the left side holds and && has to read the right one; the failed read becomes the
  // result instead of counting as false.
  auto parsed = Condition::Parse("R1 == 3 && u32[3D:0] == 1");
  ASSERT_TRUE(std::holds_alternative<Condition>(parsed));
  const auto value = std::get<Condition>(parsed).Evaluate(Fixture());
  ASSERT_TRUE(std::holds_alternative<std::string>(value));
  EXPECT_EQ(std::get<std::string>(value), "the read failed");
}

TEST(ConditionTest, ALogTextFillsInItsExpressions) {
  // A failed expression only replaces its own braces, with the reason in angle brackets; the rest
  // of the line is still written.
  auto parsed = LogText::Parse("loop R1={R1} head={u32[003C:10] & 0xFF} bad={u32[1:0]}");
  ASSERT_TRUE(std::holds_alternative<LogText>(parsed));
  EXPECT_EQ(std::get<LogText>(parsed).Format(Fixture()), "loop R1=3 head=1 bad=<the read failed>");

  auto broken = LogText::Parse("R1={R1 +}");
  ASSERT_TRUE(std::holds_alternative<Condition::Error>(broken));
  // The expression starts at 4 and lacks its value 4 characters on, at the closing brace: 4 + 4 =
  // 8.
  EXPECT_EQ(std::get<Condition::Error>(broken).at, 8u) << "counted in the whole text";
  auto open = LogText::Parse("R1={R1");
  ASSERT_TRUE(std::holds_alternative<Condition::Error>(open));
  // A brace that is never closed is reported where it opens.
  EXPECT_EQ(std::get<Condition::Error>(open).at, 3u);
}

}  // namespace
}  // namespace veltrane
