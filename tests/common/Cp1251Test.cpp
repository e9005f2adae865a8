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

}  // namespace
}  // namespace veltrane
