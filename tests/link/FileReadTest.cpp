#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "link/FileRead.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

class FileReadTest : public ::testing::Test {
 protected:
  FileReadTest() {
    dir = fs::temp_directory_path() /
          ("veltrane-fileread-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~FileReadTest() override { fs::remove_all(dir); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir;
};

TEST_F(FileReadTest, ReadsEveryByteOfAFileOfAnySize) {
  std::string large(200'000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 256);
  for (const std::string& bytes : {std::string(), std::string("a\0b\r\n", 5), large}) {
    const FileRead read = ReadWholeFile(Write("data.bin", bytes));
    ASSERT_TRUE(read.ok()) << read.Reason();
    EXPECT_EQ(read.bytes, bytes) << bytes.size() << " bytes";
  }
  // /proc files say they are empty and are not.
  const FileRead status = ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.Reason();
  EXPECT_NE(status.bytes.find("Name:"), std::string::npos);
}

// What could not be opened is told apart from what was opened and could not
// be read; each says why. /proc/self/mem opens, and its first page is not
// mapped, so its read fails for root too.
TEST_F(FileReadTest, AFailureSaysWhetherTheFileOpenedAndWhy) {
  const std::string plain = Write("plain.txt", "x");
  const struct Case {
    std::string path;
    FileRead::Outcome outcome;
    int error;
  } cases[] = {
      {(dir / "missing").string(), FileRead::Outcome::kNotOpened, ENOENT},
      {plain + "/inside", FileRead::Outcome::kNotOpened, ENOTDIR},
      {dir.string(), FileRead::Outcome::kReadFailed, EISDIR},
      {"/proc/self/mem", FileRead::Outcome::kReadFailed, EIO},
  };
  for (const Case& c : cases) {
    const FileRead read = ReadWholeFile(c.path);
    EXPECT_EQ(read.outcome, c.outcome) << c.path;
    EXPECT_EQ(read.error, c.error) << c.path << ": " << read.Reason();
    EXPECT_TRUE(read.bytes.empty()) << c.path;
    EXPECT_EQ(read.missing(), c.error == ENOENT) << c.path;
  }
}

}  // namespace
}  // namespace veltrane
