/*
 * Runs the veltrane-disasm executable through the shell and checks its exit status, standard
 * output and error text. A test writes its input files into its own directory, calls Run, then
 * looks at the captured out and err files through Read. Run overwrites both files, so checks on
 * one call must come before the next. Some expected texts come from calling the library in the
 * test process, which holds the tool to the library's own listing and error words.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DescriptionFixture.h"
#include "common/Version.h"

namespace veltrane {
namespace {

// veltrane-disasm run as a script would: its output, error text and status.
class DisasmToolTest : public ::testing::Test {
 protected:
  DisasmToolTest() {
    // The test's name is part of the path, so tests of this fixture do not overwrite each other's
    // out and err files.
    dir = std::filesystem::temp_directory_path() /
          ("veltrane-disasm-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  ~DisasmToolTest() override { std::filesystem::remove_all(dir); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Read(const std::filesystem::path& path) {
    std::stringstream s;
    // An empty file inserts no characters and sets the fail bit on s, but str() still returns "",
    // which the checks for no output rely on.
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  }
  // Runs the tool with these arguments, each quoted for the shell.
  int Run(const std::vector<std::string>& arguments) {
    std::string command = std::string("'") + VELTRANE_BUILD_DIR + "/veltrane-disasm'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not an exit code. If the shell did not exit normally the
    // result is -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path dir;
};

TEST_F(DisasmToolTest, PrintsTheListingWithLineFeedsOrAsTheFileHoldsIt) {
  const std::string description = Write("example.isa", test::kExampleDescription);
  // The length is given because the ninth byte is zero, where a plain C string would end and lose
  // the last row. That row is the word F000H, which no instruction line matches, so it prints as
  // hexadecimal.
  const std::string code = Write("code.bin", std::string("\xFC\x13\x34\x12\x05\x30\x12\x21\x00\xF0", 10));
  ASSERT_EQ(Run({description, code}), 0) << Read(dir / "err");
  EXPECT_EQ(Read(dir / "out"), "LDI  3,1234;1234,IMMEDIATE\nJMP  05;05,TARGET\nADD  R1,[R1]\n00F0\n");
  EXPECT_EQ(Read(dir / "err"), "");

  InstructionSetFiles files = {description};
  InstructionSetCache cache(files);
  const std::string listing = (dir / "disassm.tst").string();
  ASSERT_EQ(*WriteDisassemblyListing(cache, code, listing), ListingOutcome::kWritten);
  EXPECT_EQ(Read(listing), "LDI  3,1234;1234,IMMEDIATE\r\nJMP  05;05,TARGET\r\nADD  R1,[R1]\r\n00F0\r\n")
      << "the listing file keeps CR LF";
  ASSERT_EQ(Run({"--crlf", description, code}), 0) << Read(dir / "err");
  EXPECT_EQ(Read(dir / "out"), Read(listing));
}

TEST_F(DisasmToolTest, AnswersHelpAndVersionAndRefusesWhatItDoesNotKnow) {
  ASSERT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(Read(dir / "out"), VersionLine("veltrane-disasm") + "\n");
  ASSERT_EQ(Run({"--help"}), 0);
  EXPECT_NE(Read(dir / "out").find("--crlf"), std::string::npos) << Read(dir / "out");
  // Two file arguments follow, so the count is right and the refusal comes from the option. Status
  // 2 is for wrong usage, 1 for input that cannot be read or loaded.
  EXPECT_EQ(Run({"--lf", "a", "b"}), 2);
  EXPECT_NE(Read(dir / "err").find("unknown option --lf"), std::string::npos) << Read(dir / "err");
  EXPECT_EQ(Run({"only-one"}), 2);
  EXPECT_EQ(Read(dir / "out"), "");
}

TEST_F(DisasmToolTest, ADescriptionThatFailsPrintsItsErrorAndExitsWithOne) {
  const std::string code = Write("code.bin", "\x01\x02");
  const std::string missing = (dir / "missing.isa").string();
  // This file does have an INSTRUCTIONS line, but WIDE is not a number and so gives no width.
  const std::string headerless = Write("bad.isa", "INSTRUCTIONS SIZE=WIDE\n");
  for (const std::string& description : {missing, headerless}) {
    EXPECT_EQ(Run({description, code}), 1) << description;
    InstructionSetFiles files = {description};
    InstructionSetCache cache(files);
    EXPECT_EQ(Read(dir / "err"), DisassemblyListing(cache, std::vector<uint8_t>{1, 2}).error().text + "\n");
    EXPECT_EQ(Read(dir / "out"), "");
  }
}

// A folder, or a file that opens and cannot be read, as either argument.
TEST_F(DisasmToolTest, AnArgumentThatCannotBeReadPrintsWhyAndExitsWithOne) {
  const std::string description = Write("example.isa", test::kExampleDescription);
  const std::string code = Write("code.bin", "\x21\x10");
  const std::string folder = (dir / "folder").string();
  std::filesystem::create_directory(folder);
  // Each case breaks one argument and keeps the other valid. On Linux a folder can be opened for
  // reading but fails at the read itself, and /proc/self/mem fails at offset 0 because nothing is
  // mapped there.
  const struct {
    std::string description, code, err;
  } cases[] = {
      {folder, code, "Cannot read instruction set file \"" + folder + "\": Is a directory\n"},
      {description, folder, "Cannot read file \"" + folder + "\": Is a directory\n"},
      {description, "/proc/self/mem", "Cannot read file \"/proc/self/mem\": Input/output error\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({c.description, c.code}), 1) << c.description << " " << c.code;
    EXPECT_EQ(Read(dir / "err"), c.err);
    EXPECT_EQ(Read(dir / "out"), "");
  }
}

}  // namespace
}  // namespace veltrane
