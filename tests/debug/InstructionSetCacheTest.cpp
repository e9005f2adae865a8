/*
 * Decodes real description files through an InstructionSetCache and writes disassembly listings
 * with it, checking both the text and the errors. Each test writes its files into a folder of its
 * own, lists their paths in `files`, and decodes the same two bytes at a position in that list.
 * The cache is built over `files` while it is still empty, so a later assignment to the list
 * changes what a position not yet loaded will read. What a position has already loaded outlives
 * such a change, so the order of decodes and assignments inside a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DescriptionFixture.h"

namespace veltrane {
namespace {

class InstructionSetCacheTest : public ::testing::Test {
 protected:
  InstructionSetCacheTest() {
    // The test's name is part of the folder's name, so tests of one run do not see each other's
    // files. current_test_info() is already set while gtest constructs the fixture.
    dir = std::filesystem::temp_directory_path() /
          ("veltrane-isa-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  ~InstructionSetCacheTest() override { std::filesystem::remove_all(dir); }

  // Replaces a file that is already there. The stream is a temporary, so the text is flushed and
  // the file closed before the path is returned. Binary mode keeps line ends as given.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A missing file reads as an empty string, the same as an empty one, so a test that cares about
  // the difference has to ask the file system.
  std::string Read(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  }

  std::filesystem::path dir;
  // Must stay declared before `cache`, whose initializer takes it: members are built in the order
  // of their declaration.
  InstructionSetFiles files;
  InstructionSetCache cache{files};
  // Under the example description these two bytes read as "MOV  R0,2".
  const std::vector<uint8_t> mov = {0x21, 0x10};
};

TEST_F(InstructionSetCacheTest, ErrorsNameTheFileThePositionOrTheWidth) {
  const std::string missing = (dir / "missing.isa").string();
  files = {missing, Write("bad.isa", "INSTRUCTIONS SIZE=X\n")};

  auto result = Disassemble(cache, mov, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Cannot open instruction set file \"" + missing + "\"");
  // If the failed open counted as loaded, the decode after the file has been written would repeat
  // the old error instead of finding it.
  EXPECT_FALSE(cache.Loaded(0)) << "a file that could not be opened is tried again";
  Write("missing.isa", test::kExampleDescription);
  result = Disassemble(cache, mov, 0);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->text, "MOV  R0,2");

  // The second pass shows that the error is given again and not just at the first decode of the
  // position.
  for (int pass = 0; pass < 2; ++pass) {
    result = Disassemble(cache, mov, 1);
    ASSERT_FALSE(result) << "a width that is no number fails every decode";
    EXPECT_NE(result.error().text.find("\"X\" is not a valid instruction width"), std::string::npos)
        << result.error().text;
  }
  // Two files are listed, so 0 and 1 are the valid positions: 2 is the first past the end and -1
  // lies before the start.
  for (const int position : {2, 31, 32, -1}) {
    result = Disassemble(cache, mov, position);
    ASSERT_FALSE(result) << position;
    EXPECT_EQ(result.error().text,
              "Instruction set " + std::to_string(position) + " is not listed in \"Instruction sets\"");
  }
}

TEST_F(InstructionSetCacheTest, LoadedPositionsKeepTheirDescriptionWhenTheListIsReordered) {
  const std::string example = Write("example.isa", test::kExampleDescription);
  // Describes a width but no instruction, so "MOV  R0,2" can come from example.isa alone,
  // whichever position is asked.
  const std::string bytes = Write("bytes.isa", "INSTRUCTIONS SIZE=8\nENDOF\n");
  files = {example, bytes};
  EXPECT_EQ(Disassemble(cache, mov, 0)->text, "MOV  R0,2");
  files = {bytes, example};
  EXPECT_EQ(Disassemble(cache, mov, 0)->text, "MOV  R0,2") << "position 0 stays as first loaded";
  EXPECT_EQ(Disassemble(cache, mov, 1)->text, "MOV  R0,2") << "position 1 loads from the new order";
}

// A snapshot's descriptions stand in for the listed files at their positions
// while it is open; the files' loaded descriptions come back after it.
TEST_F(InstructionSetCacheTest, GivenTextsStandInForTheirPositionsUntilTakenAway) {
  files = {Write("example.isa", test::kExampleDescription), Write("second.isa", test::kExampleDescription)};
  EXPECT_EQ(Disassemble(cache, mov, 0)->text, "MOV  R0,2");
  std::string renamed = test::kExampleDescription;
  // Puts COPY over the three letters of MOV. The pattern has to occur in the example description,
  // as replace throws when find returns npos.
  renamed.replace(renamed.find("MOV RD,RS"), 3, "COPY");
  cache.UseTexts({{0, {"snapped.isa", renamed}}});
  EXPECT_EQ(Disassemble(cache, mov, 0)->text, "COPY  R0,2") << "the given text, not the loaded file";
  EXPECT_EQ(Disassemble(cache, mov, 1)->text, "MOV  R0,2") << "a position not given reads its file";
  // A new set replaces the one given before. The error must carry the name that came with the
  // text, not the path listed at position 0.
  cache.UseTexts({{0, {"broken.isa", "INSTRUCTIONS SIZE=X\n"}}});
  const auto broken = Disassemble(cache, mov, 0);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text.find("broken.isa"), std::string::npos) << broken.error().text;
  cache.UseTexts({});
  EXPECT_EQ(Disassemble(cache, mov, 0)->text, "MOV  R0,2");
}

// An empty file is a success with no text and size 0, not an error. It does not count as loaded,
// so text written to it later is picked up.
TEST_F(InstructionSetCacheTest, AnEmptyFileGivesEmptyTextAndIsReadAgain) {
  files = {Write("empty.isa", "")};
  const auto result = Disassemble(cache, mov, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "");
  EXPECT_EQ(result->size, 0u);
  EXPECT_FALSE(cache.Loaded(0));
}

TEST_F(InstructionSetCacheTest, ListingWritesOneTextPerInstructionWithCrLf) {
  files = {Write("example.isa", test::kExampleDescription)};
  // LDI, MOV, NOP, then 00 F0 F0 matches nothing and JMP's size carries the
  // position past the end of the file.
  const std::string code = Write("code.bin", std::string("\xFC\x13\x34\x12\x21\x10\x00\x00\x00\xF0\xF0", 11));
  const std::string listing = (dir / "disassm.tst").string();
  // Leftover content shows whether the writer replaces an existing listing or appends to it.
  Write("disassm.tst", "old listing, replaced\r\n");
  const auto outcome = WriteDisassemblyListing(cache, code, listing);
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(*outcome, ListingOutcome::kWritten);
  EXPECT_EQ(Read(listing), "LDI  3,1234;1234,IMMEDIATE\r\nMOV  R0,2\r\nNOP  \r\n00F0\r\nF0\r\n");
}

TEST_F(InstructionSetCacheTest, ListingStopsQuietlyOrWithTheDescriptionsError) {
  const std::string listing = (dir / "disassm.tst").string();
  files = {Write("bad.isa", "INSTRUCTIONS SIZE=0\n")};
  // A code file that is not there is an outcome, not an error, even though the listed description
  // is bad too.
  EXPECT_EQ(*WriteDisassemblyListing(cache, (dir / "none.bin").string(), listing),
            ListingOutcome::kFileNotRead);
  const auto outcome = WriteDisassemblyListing(cache, Write("code.bin", "\x01"), listing);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().text.find("\"0\" is not a valid instruction width"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(listing)) << "no listing after either failure";
}

// A folder opens and fails on its first read; /proc/self/mem fails its read
// for root too. Either is an error that says why, never the end of the tool.
TEST_F(InstructionSetCacheTest, AFileThatOpensButCannotBeReadIsAnErrorThatSaysWhy) {
  const std::string listing = (dir / "disassm.tst").string();
  const std::string example = Write("example.isa", test::kExampleDescription);
  const std::string code = Write("code.bin", "\x21\x10");
  // The reasons are the Linux texts for EISDIR and EIO, which the messages must end with.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{dir.string(), "Is a directory"}, {"/proc/self/mem", "Input/output error"}};
  for (const auto& c : cases) {
    files = {c.path};
    const auto decoded = Disassemble(cache, mov, 0);
    ASSERT_FALSE(decoded) << c.path;
    EXPECT_EQ(decoded.error().text, "Cannot read instruction set file \"" + c.path + "\": " + c.reason);
    EXPECT_FALSE(cache.Loaded(0)) << "tried again at the next decode";

    // The code file must fail before example.isa is loaded. Once loaded, the example would stay at
    // position 0 and the failures expected below and in the next round would turn into successes.
    files = {example};
    const auto listed = WriteDisassemblyListing(cache, c.path, listing);
    ASSERT_FALSE(listed) << c.path;
    EXPECT_EQ(listed.error().text, "Cannot read file \"" + c.path + "\": " + c.reason);
    EXPECT_FALSE(std::filesystem::exists(listing)) << c.path;
    files = {c.path};
    ASSERT_FALSE(WriteDisassemblyListing(cache, code, listing)) << "the description read fails first";
  }
}

}  // namespace
}  // namespace veltrane
