/*
 * Pins down how numbers are written as text and how command text is split into tokens. The
 * formatting tests compare exact strings, down to exponent width and trailing zeros. The tokenizer
 * tests share one string_view that each call shortens from the front, so the order of the calls is
 * part of what they check.
 */
#include <gtest/gtest.h>

#include "common/NumberText.h"
#include "common/Tokenizer.h"

namespace veltrane {
namespace {

TEST(NumberTextTest, GeneralFormat) {
  // Precision counts significant digits, and rounding comes before the choice of form: 99999.7 at
  // 5 digits rounds to 100000, which needs six, so it becomes 1E+0005. On the small side 0.00001
  // stays plain and 0.0000099 takes an exponent.
  struct Case {
    double value;
    int precision;
    const char* text;
  } cases[] = {
      {100, 5, "100"},
      {0.01, 5, "0.01"},
      {1310.71, 5, "1310.7"},
      {1310.75, 5, "1310.8"},
      {0, 5, "0"},
      {-0.0, 5, "0"},
      {12345, 5, "12345"},
      {123456, 5, "1.2346E+0005"},
      {99999.7, 5, "1E+0005"},
      {0.00001, 5, "0.00001"},
      {0.0000099, 5, "9.9E-0006"},
      {-2.5, 5, "-2.5"},
      {1.5e20, 3, "1.5E+020"},
      {1e-7, 1, "1E-7"},
      {0.000123456, 3, "0.000123"},
      {7, 1, "7"},
      {15, 1, "2E+1"},
      {1234567.0, 15, "1234567"},
      {0.1, 15, "0.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GeneralFormat(c.value, c.precision), c.text) << c.value << " P" << c.precision;
}

TEST(NumberTextTest, FixedFormatKeepsItsDecimals) {
  // Unlike GeneralFormat, trailing zeros stay, and the second argument counts decimals instead of
  // significant digits.
  EXPECT_EQ(FixedFormat(2.0, 2), "2.00");
  EXPECT_EQ(FixedFormat(1.005, 1), "1.0");
  EXPECT_EQ(FixedFormat(1234.5678, 0), "1235");
  EXPECT_EQ(FixedFormat(-0.125, 3), "-0.125");
}

TEST(TokenizerTest, TakesWordsAndDelimitersOneAtATime) {
  std::string_view text = " \tshell 1F 00000123,A:=[x]{y}<a?b_c~\\> -5\x7F\xC3\xA9 ";
  std::vector<std::string> tokens;
  for (std::string token = NextToken(text); !token.empty(); token = NextToken(text)) tokens.push_back(token);
  const std::vector<std::string> expected = {
      "shell", "1F", "00000123", ",", "A", ":",          "=", "[",
      "x",     "]",  "{",        "y", "}", "<a?b_c~\\>", "-", "5\x7F\xC3\xA9"};
  EXPECT_EQ(tokens, expected);
  // The call that returned the empty token also consumed the trailing blank.
  EXPECT_TRUE(text.empty());
}

TEST(TokenizerTest, ControlCharactersAreTokensAndBlanksAreSkippedOnly) {
  std::string_view text = "\r\nAB";
  EXPECT_EQ(NextToken(text), "\r");
  EXPECT_EQ(NextToken(text), "\n");
  EXPECT_EQ(NextToken(text), "AB");
  EXPECT_EQ(NextToken(text), "");

  std::string_view blanks = " \t \t";
  EXPECT_EQ(NextToken(blanks), "");
  std::string_view rest = " \t x y";
  SkipBlanks(rest);
  EXPECT_EQ(rest, "x y");
  // A carriage return is no blank, so the skip stops before it and the blank behind it stays too.
  std::string_view lineBreak = "\r x";
  SkipBlanks(lineBreak);
  EXPECT_EQ(lineBreak, "\r x");
}

TEST(NumberText, OnlyAPointBetweenDigitsTakesTheLocalesSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.01\xC2\xB5s", "0,01\xC2\xB5s"},
      {"Activation timer:\t2469.4 \xC2\xB5s", "Activation timer:\t2469,4 \xC2\xB5s"},
      {"1.5E-05 and 2.25", "1,5E-05 and 2,25"},
      {"Go to... done. .5 5. v.2", "Go to... done. .5 5. v.2"},
      {"", ""},
  };
  for (const auto& [point, comma] : cases) EXPECT_EQ(WithDecimalSeparator(point, ","), comma) << point;
  // The expected literal is split because a hex escape takes every hex digit that follows: \xAB
  // directly before 14 would be read as one escape.
  EXPECT_EQ(WithDecimalSeparator("3.14", "\xD9\xAB"),
            "3\xD9\xAB"
            "14")
      << "a separator of more than one byte";
}

}  // namespace
}  // namespace veltrane
