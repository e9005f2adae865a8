#include <gtest/gtest.h>

#include "common/Cp1251.h"

namespace veltrane {
namespace {

TEST(Cp1251, DecodesTheTargetsBytesAsTheCodePageDoes) {
  struct Case {
    uint8_t byte;
    char32_t character;
  };
  const Case cases[] = {
      {0x41, U'A'},      {0x7F, 0x7F},      {0x9B, U'\u203A'},  // the monitor's prompt sign
      {0xE9, U'\u0439'}, {0xC0, U'\u0410'}, {0xFF, U'\u044F'}, {0xA8, U'\u0401'},
      {0xB9, U'\u2116'}, {0x88, U'\u20AC'}, {0x98, 0x98},  // unassigned: kept as its C1 control
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1251ToUnicode(c.byte), c.character) << "byte " << int(c.byte);
  }
  EXPECT_EQ(Cp1251ToUtf8("\x9B"), "\u203A");
  EXPECT_EQ(Cp1251ToUtf8("netio\xE9"), "netio\u0439");
}

TEST(Cp1251, EveryByteComesBackAndCharactersOutsideTheCodePageHaveNone) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(UnicodeToCp1251(Cp1251ToUnicode(static_cast<uint8_t>(byte))), byte) << byte;
  }
  EXPECT_EQ(UnicodeToCp1251(U'\u00E9'), std::nullopt) << "Latin-1 e-acute has no byte here";
  EXPECT_EQ(UnicodeToCp1251(U'\u4E2D'), std::nullopt);
}

TEST(Cp1251, Utf8TextBecomesTargetTextOrNothing) {
  std::string everyByte;
  for (int byte = 1; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(everyByte)), everyByte) << "every byte comes back through UTF-8";
  const char* refused[] = {
      "caf\xC3\xA9",      // a character with no byte in the code page
      "\xC3",              // a sequence cut short
      "\xC0\xAF",         // an overlong form
      "\xF0\x9F\x98\x80",  // beyond the code page's plane
      "\xD0\x41",         // a lead byte without its continuation
  };
  for (const char* text : refused) EXPECT_EQ(Utf8ToCp1251(text), std::nullopt) << text;
}

}  // namespace
}  // namespace veltrane
