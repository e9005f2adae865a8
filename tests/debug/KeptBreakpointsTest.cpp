// Breakpoints kept in the settings file between sessions: what a save reads
// back as, what a hand-edited file gives, and the code checksum.

#include <gtest/gtest.h>

#include <vector>

#include "debug/KeptBreakpoints.h"

namespace veltrane {
namespace {

// A breakpoint with nothing set but its offset.
KeptBreakpoint At(uint32_t offset) { return {offset, "", {}, "", true}; }

// Saves into one IniFile and reads from a second one loaded with the first one's text, so quoting
// and escapes are really exercised. An image that does not read comes back as an empty KeptImage,
// which then differs from the one saved.
KeptImage ThroughText(const KeptImage& image, const char* name) {
  IniFile written("unused.ini");
  written.LoadText("[Debugger]\nPass limit=5\n");
  WriteKeptBreakpoints(written, name, image);
  IniFile read("unused.ini");
  read.LoadText(written.Text());
  EXPECT_EQ(read.GetInt("Debugger", "Pass limit", 0), 5) << "another section was lost";
  return ReadKeptBreakpoints(read, name).value_or(KeptImage{});
}

TEST(KeptBreakpointsTest, EveryFieldReadsBackAsItWasSaved) {
  using K = HitRule::Kind;
  // The offsets include both ends of the 32-bit range. The texts hold what an ini file could take
  // for its own syntax: semicolons, equals signs, quotes, backslashes, line breaks, brackets and
  // outer blanks.
  const KeptImage image{0xDEADBEEF,
                        {{0x310, "R1 == 2", {}, "", true},
                         {0x00000000, "R1 >= 0x10 && u32[003C:10] != 0", {K::kOnly, 3}, "", false},
                         {0xFFFFFFFC, "", {K::kFrom, 7}, "loop R1={R1} head={u32[003C:10]}", true},
                         {0x20, "R2 == 1", {K::kEveryNth, 3}, "a=b; c==d;e {R1 == 1}", true},
                         {0x24, "", {}, "  blanks kept  ", true},
                         {0x28, "", {}, "back\\slash \"quoted\" \\n not a line end", true},
                         {0x2C, "", {}, "two\nlines\r", true},
                         {0x30, "; not a comment", {K::kOnly, 0}, "[not a section]", true}}};
  EXPECT_EQ(ThroughText(image, "LOOP.PRG"), image);
}

TEST(KeptBreakpointsTest, ImagesAreKeptApartAndASaveReplacesTheEarlierOne) {
  IniFile file("unused.ini");
  // Three breakpoints are saved first and one later, so entries left over from the longer list
  // would show up as 0x14 and 0x18.
  WriteKeptBreakpoints(file, "A", {1, {At(0x10), At(0x14), At(0x18)}});
  WriteKeptBreakpoints(file, "B", {2, {At(0x20)}});
  WriteKeptBreakpoints(file, "A", {3, {At(0x40)}});
  EXPECT_EQ(ReadKeptBreakpoints(file, "A"), (KeptImage{3, {At(0x40)}}));
  // Saved as "B" and found as "b": the case of an image's name does not matter.
  EXPECT_EQ(ReadKeptBreakpoints(file, "b"), (KeptImage{2, {At(0x20)}}));
  EXPECT_EQ(ReadKeptBreakpoints(file, "C"), std::nullopt);
}

TEST(KeptBreakpointsTest, AHandEditedBreakpointThatDoesNotReadIsDroppedAlone) {
  IniFile file("unused.ini");
  // Offsets are hexadecimal without a prefix, so 310 reads as 0x310. Entry 2 has no hex number,
  // entry 3 an unknown rule and entry 4 a condition without quotes, and each costs just its own
  // breakpoint.
  file.LoadText(
      "[Breakpoints P]\nChecksum=0000ABCD\nCount=4\n"
      "1 Offset=310\n"
      "2 Offset=zz\n"
      "3 Offset=320\n3 Hit rule=sometimes\n"
      "4 Offset=330\n4 Condition=unquoted\n");
  EXPECT_EQ(ReadKeptBreakpoints(file, "P"), (KeptImage{0xABCD, {At(0x310)}}));
  // Loading replaces the earlier content, otherwise the old checksum would still be found.
  file.LoadText("[Breakpoints P]\nCount=1\n1 Offset=310\n");
  EXPECT_EQ(ReadKeptBreakpoints(file, "P"), std::nullopt) << "no checksum: nothing to compare the code with";
}

TEST(KeptBreakpointsTest, ChecksumCoversTheFirst256BytesOnly) {
  // 300 bytes leave 44 beyond the part that is covered.
  std::vector<uint8_t> code(300, 0x5A);
  const uint32_t base = CodeChecksum(code);
  // The standard check value of CRC-32 for the digits 1 to 9, which also shows that code shorter
  // than 256 bytes is accepted.
  EXPECT_EQ(CodeChecksum(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  // First, middle and last covered byte. A CRC-32 changes with any single flipped bit, so the
  // comparison cannot fail by chance.
  for (const size_t at : {size_t{0}, size_t{128}, size_t{255}}) {
    std::vector<uint8_t> changed = code;
    changed[at] ^= 1;
    EXPECT_NE(CodeChecksum(changed), base) << at;
  }
  // Index 256 is the first byte outside the covered part.
  code[256] ^= 1;
  EXPECT_EQ(CodeChecksum(code), base);
}

}  // namespace
}  // namespace veltrane
