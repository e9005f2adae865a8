/*
 * Exercises saving to and loading from user files on the real file system, with links, FIFOs,
 * devices and process limits. A save opens a SaveFile with Create(), then SaveIntoFile() runs a
 * callback from Saving() that hands bytes to a sink and reports how the transfer ended; the tests
 * compare that end and what the folder holds afterwards. A load goes through ReadLoadFile() for a
 * path or ReadLoadStream() for a descriptor, and gives an outcome, the bytes and a problem text.
 * Tests that lower a process limit do so in a child process, because the limit would otherwise
 * stay in force for the tests that follow.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ops/ObjectFiles.h"
#include "ops/UserFiles.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder named after the test, so that files of one test cannot disturb
// the listing another one checks. The folder is removed before use as well as after it, since a
// run that was killed leaves its folder behind.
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
    // The file has to exist before resize_file can extend it. The added range is a hole that reads
    // as zeros, so a 4 GiB case costs next to nothing.
    const std::string path = Path(name);
    std::ofstream(path).close();
    fs::resize_file(path, size);
    return path;
  }

  // A file that cannot be opened gives an empty string, the same as an empty file, so callers that
  // care check for existence separately.
  std::string Contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    // A directory iterator gives its entries in no set order; sorting lets a test compare the
    // whole list with a literal one.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

// A save that hands the file `bytes` bytes and ends as `end` says.
std::function<SaveResult(const FileSink&)> Saving(size_t bytes, TransferEnd end = TransferEnd::kDone) {
  // Captures by value, so the returned callback stays valid after Saving() returns. The byte 0x5A
  // is the letter Z, which is why the tests expect strings of Z. When the sink refuses the data
  // the result is kFileFailed whatever `end` asked for, and the byte count is set only after the
  // sink accepts.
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

TEST_F(UserFilesTest, ASaveIsKeptWholeOrAfterALinkFailureAndACancelLeavesAnOlderFileAsItWas) {
  struct Case {
    TransferEnd end;
    bool older;        // a file of that name exists before
    const char* held;  // what the name holds after; null: nothing
  };
  const std::string saved(600, 'Z');
  // A failed link keeps the 600 bytes that arrived, replacing the older file just as a finished
  // save does. A cancel keeps none of them: the older text survives, or the name stays absent.
  const Case cases[] = {
      {TransferEnd::kDone, false, saved.c_str()},  {TransferEnd::kDone, true, saved.c_str()},
      {TransferEnd::kFailed, true, saved.c_str()}, {TransferEnd::kCancelled, true, "an older file"},
      {TransferEnd::kCancelled, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "end " << static_cast<int>(c.end) << (c.older ? ", over a file" : ""));
    // Each case starts from an empty folder; otherwise the out.bin of the case before would still
    // be there when `older` is false.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = Path("out.bin");
    if (c.older) std::ofstream(path, std::ios::binary) << "an older file";
    {
      // The inner block ends the SaveFile's life before the folder is examined, so the checks also
      // cover what its destructor does.
      SaveFile file(path);
      ASSERT_TRUE(file.Create());
      EXPECT_EQ(SaveIntoFile(file, Saving(600, c.end)).end, c.end);
    }
    EXPECT_EQ(fs::exists(path), c.held != nullptr);
    if (c.held != nullptr) {
      EXPECT_EQ(Contents(path), c.held);
    }
    EXPECT_EQ(Names(), c.held != nullptr ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{})
        << "no partial file stays beside it";
  }
}

TEST_F(UserFilesTest, ASaveReplacesOnlyARegularFileAndWritesIntoWhatElseThePathNames) {
  // A link stays a link; the file it leads to takes the bytes, and keeps its permissions.
  const std::string target = Path("target.bin");
  std::ofstream(target, std::ios::binary) << "old";
  // Under the usual umask a new file gets wider permissions than these, so replacing the target
  // with a new file would show in the check below.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  // The link text is relative and resolves against the link's own folder, not the working
  // directory of the test.
  fs::create_symlink("target.bin", Path("link.bin"));
  // A link that leads nowhere yet makes the file it names.
  fs::create_symlink("made.bin", Path("dangling.bin"));
  // A FIFO is written into: the reader gets the bytes, the FIFO stays.
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader has to be open before the save, because opening a FIFO for writing waits for a
  // reader or fails without one. O_NONBLOCK lets this open return although no writer exists yet.
  // The 600 bytes then wait in the pipe buffer until the read below, so one thread can play both
  // sides.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  for (const char* name : {"link.bin", "dangling.bin", "pipe"}) {
    SCOPED_TRACE(name);
    SaveFile file(Path(name));
    ASSERT_TRUE(file.Create()) << file.error();
    EXPECT_EQ(SaveIntoFile(file, Saving(600)).end, TransferEnd::kDone);
  }
  EXPECT_TRUE(fs::is_symlink(Path("link.bin")));
  EXPECT_EQ(Contents(target), std::string(600, 'Z'));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(Path("dangling.bin")));
  EXPECT_EQ(Contents(Path("made.bin")), std::string(600, 'Z'));
  EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO was not replaced";
  // The buffer is larger than the 600 bytes expected, so surplus bytes would raise the count
  // instead of going unnoticed.
  std::string piped(1000, '\0');
  const ssize_t got = ::read(reader, piped.data(), piped.size());
  ::close(reader);
  EXPECT_EQ(got, 600);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"dangling.bin", "link.bin", "made.bin", "pipe", "target.bin"}));
}

TEST_F(UserFilesTest, AFullDeviceIsAReportedFailureNotASave) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  SaveFile file("/dev/full");
  ASSERT_TRUE(file.Create());
  // Writes to /dev/full fail for lack of space. Saving() reports kDone once the sink has accepted
  // its bytes, so SaveIntoFile() has to turn a failure at the flush into kFileFailed itself.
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
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    SaveFile file(path);
    if (!file.Create()) return 2;
    const SaveResult result = SaveIntoFile(file, Saving(10000));
    // The SaveFile is still alive when the path is checked, so the removal must have happened
    // inside SaveIntoFile() and not in the destructor. Exit code 2 means the file could not be
    // created, 1 a wrong end or a file left behind.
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

  // One byte over the bound: kMaxObjectBytes is 4294967295, so the file has 4294967296 bytes. The
  // message uses the second argument as the name, not the full path.
  load = ReadLoadFile(SparseFile("huge.bin", kMaxObjectBytes + 1), "huge.bin");
  EXPECT_EQ(load.outcome, LoadFile::Outcome::kTooLarge);
  EXPECT_EQ(load.problem, "File huge.bin is too large for an object: 4294967296 bytes, at most 4294967295");
  EXPECT_TRUE(load.bytes.empty());
}

TEST_F(UserFilesTest, OnlyARegularFileIsLoadedAndTheOthersSayWhatTheyAre) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer holds the FIFO open with bytes waiting: a read would take them
  // as the file (or wait for more), and its size says 0.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  struct Case {
    std::string path;
    const char* kind;
  };
  const Case cases[] = {{fifo, "a FIFO"}, {"/dev/zero", "a character device"}, {dir.string(), "a directory"}};
  for (const Case& c : cases) {
    const LoadFile load = ReadLoadFile(c.path, "X");
    EXPECT_EQ(load.outcome, LoadFile::Outcome::kNotRegular) << c.path;
    EXPECT_EQ(load.problem,
              std::string("File X is ") + c.kind + ", not a regular file: only a file's bytes are loaded");
    EXPECT_TRUE(load.bytes.empty());
  }
  ::close(writer);
}

TEST_F(UserFilesTest, AStreamIsReadToItsEndAndRefusedAsSoonAsItHoldsMoreThanAnObject) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "0123456789", 10), 10);
  ::close(pipeEnds[1]);
  // Ten bytes against a bound of 10: a stream of exactly the bound is accepted. The write end is
  // already closed, so the reader can meet the end of the stream.
  LoadFile load = ReadLoadStream(pipeEnds[0], "(standard input)", 10);
  ::close(pipeEnds[0]);
  EXPECT_EQ(load.outcome, LoadFile::Outcome::kRead);
  EXPECT_EQ(std::string(load.bytes.begin(), load.bytes.end()), "0123456789");

  // The writer stays open, as /dev/zero never ends: the bound, not the end, stops the read.
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Eleven bytes are one past the bound. The problem text says "more than 10 bytes" because a
  // stream, unlike a file, has no size to quote.
  ASSERT_EQ(::write(pipeEnds[1], std::string(11, 'x').data(), 11), 11);
  load = ReadLoadStream(pipeEnds[0], "(standard input)", 10);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  EXPECT_EQ(load.outcome, LoadFile::Outcome::kTooLarge);
  EXPECT_EQ(load.problem, "File (standard input) is too large for an object: more than 10 bytes");
  EXPECT_TRUE(load.bytes.empty());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
// The test for the sanitizer is split in two because a compiler without __has_feature could not
// parse a call to it, even behind a defined() check in the same condition.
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
  // Exactly the largest size allowed, so the file passes the size check and the load gets as far
  // as asking for memory.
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
  // Exit code 0 needs both the kNoMemory outcome and its text. A failed allocation that ended the
  // child would give another status.
  EXPECT_EXIT(std::_Exit(loadInLittleSpace()), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace veltrane
