#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "ops/ObjectFiles.h"
#include "ops/UserFiles.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

class UserFilesTest : public ::testing::Test {
 protected:
  UserFilesTest() {
    dir = fs::temp_directory_path() /
          ("veltrane-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~UserFilesTest() override { fs::remove_all(dir); }

  std::string Path(const char* name) const { return (dir / name).string(); }
  // A file of `size` bytes that takes no room on the disk.
  std::string SparseFile(const char* name, uint64_t size) const {
    const std::string path = Path(name);
    std::ofstream(path).close();
    fs::resize_file(path, size);
    return path;
  }

  fs::path dir;
};

// A save that hands the file `bytes` bytes and ends as `end` says.
std::function<SaveResult(const FileSink&)> Saving(size_t bytes, TransferEnd end = TransferEnd::kDone) {
  return [bytes, end](const FileSink& sink) {
    SaveResult result;
    const std::vector<uint8_t> data(bytes, 0x5A);
    if (!sink(data.data(), data.size())) {
      result.end = TransferEnd::kFileFailed;
      return result;
    }
    result.bytes = bytes;
    result.end = end;
    return result;
  };
}

TEST_F(UserFilesTest, ASaveIsKeptWholeOrAfterALinkFailureAndRemovedWhenCancelled) {
  struct Case {
    TransferEnd end;
    bool kept;
  };
  for (const Case c : {Case{TransferEnd::kDone, true}, Case{TransferEnd::kFailed, true},
                       Case{TransferEnd::kCancelled, false}}) {
    const std::string path = Path("out.bin");
    SaveFile file(path);
    ASSERT_TRUE(file.Create());
    const SaveResult result = SaveIntoFile(file, Saving(600, c.end));
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(fs::exists(path), c.kept) << static_cast<int>(c.end);
    if (c.kept) {
      EXPECT_EQ(fs::file_size(path), 600u) << "every byte reached the file";
    }
  }
}

TEST_F(UserFilesTest, AFullDeviceIsAReportedFailureNotASave) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  SaveFile file("/dev/full");
  ASSERT_TRUE(file.Create());
  const SaveResult result = SaveIntoFile(file, Saving(600));
  EXPECT_EQ(result.end, TransferEnd::kFileFailed) << "the bytes only fail when they are flushed";
  EXPECT_FALSE(result.fileError.empty());
  const std::string line = SaveLine(result, "/dev/full");
  EXPECT_EQ(line, "File /dev/full could not be written (" + result.fileError + "); nothing was saved.");
  EXPECT_TRUE(fs::exists("/dev/full")) << "a device is never removed";
}

TEST_F(UserFilesTest, ARegularFileThatCannotTakeEveryByteIsRemoved) {
  const std::string path = Path("limited.bin");
  // In a child: the file size limit is the process's, like a disk that fills up.
  auto saveOverTheLimit = [&path] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    SaveFile file(path);
    if (!file.Create()) return 2;
    const SaveResult result = SaveIntoFile(file, Saving(10000));
    return result.end == TransferEnd::kFileFailed && !fs::exists(path) ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(saveOverTheLimit()), ::testing::ExitedWithCode(0), "");
}

TEST_F(UserFilesTest, ALoadFileIsReadOnceOrRefusedWithAReason) {
  const std::string path = Path("in.bin");
  std::ofstream(path, std::ios::binary) << "\x01\x02\x03";
  LoadFile load = ReadLoadFile(path, "in.bin");
  EXPECT_EQ(load.outcome, LoadFile::Outcome::kRead);
  EXPECT_EQ(load.bytes, (std::vector<uint8_t>{1, 2, 3}));

  EXPECT_EQ(ReadLoadFile(Path("missing.bin"), "missing.bin").outcome, LoadFile::Outcome::kNotOpened);

  load = ReadLoadFile(SparseFile("huge.bin", kMaxObjectBytes + 1), "huge.bin");
  EXPECT_EQ(load.outcome, LoadFile::Outcome::kTooLarge);
  EXPECT_EQ(load.problem, "File huge.bin is too large for an object: 4294967296 bytes, at most 4294967295");
  EXPECT_TRUE(load.bytes.empty());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define VELTRANE_ADDRESS_LIMIT_WORKS 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define VELTRANE_ADDRESS_LIMIT_WORKS 1
#endif
#endif

TEST_F(UserFilesTest, AFileTheHostCannotHoldIsRefusedAndTheProgramGoesOn) {
#ifndef VELTRANE_ADDRESS_LIMIT_WORKS
  GTEST_SKIP() << "the address sanitizer reserves more than the limit allows";
#else
  const std::string path = SparseFile("big.bin", kMaxObjectBytes);
  // In a child with 1 GiB of address space: a 4 GiB buffer cannot be had.
  auto loadInLittleSpace = [&path] {
    const rlimit limit{1ull << 30, 1ull << 30};
    setrlimit(RLIMIT_AS, &limit);
    const LoadFile load = ReadLoadFile(path, "big.bin");
    return load.outcome == LoadFile::Outcome::kNoMemory &&
                   load.problem == "File big.bin was not loaded: no memory for 4294967295 bytes"
               ? 0
               : 1;
  };
  EXPECT_EXIT(std::_Exit(loadInLittleSpace()), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace veltrane
