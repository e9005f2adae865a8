/*
 * Reads a file to its end into one string, or reports at which stage it failed together with the
 * errno. The descriptor is owned by a local object, so each return path closes it. Bytes read
 * before a failure are dropped, because failures are built as a fresh result.
 */
#include "link/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace veltrane {

namespace {

constexpr size_t kPiece = 64 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number twice, the second time perhaps after it was
  // given to another file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

FileRead Failed(FileRead::Outcome outcome, int error) {
  FileRead read;
  read.outcome = outcome;
  read.error = error;
  return read;
}

}  // namespace

bool FileRead::missing() const { return outcome == Outcome::kNotOpened && error == ENOENT; }

std::string FileRead::Reason() const { return error != 0 ? std::strerror(error) : "read"; }

FileRead ReadWholeFile(const std::string& path) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Failed(FileRead::Outcome::kNotOpened, errno);
  struct stat status {};
  // errno is copied into the result before the descriptor's destructor runs, as close may change
  // it.
  if (::fstat(fd.get(), &status) != 0) return Failed(FileRead::Outcome::kReadFailed, errno);
  // Linux opens a folder for reading; only its read fails.
  if (S_ISDIR(status.st_mode)) return Failed(FileRead::Outcome::kReadFailed, EISDIR);
  FileRead read;
  try {
    // A regular file's size is a good first guess, one byte more to see its
    // end in the same read; /proc files report 0 and pipes nothing.
    const bool sized = S_ISREG(status.st_mode) && status.st_size > 0;
    read.bytes.resize(sized ? static_cast<size_t>(status.st_size) + 1 : kPiece);
    size_t held = 0;
    for (;;) {
      // A read with no room left would return 0 and pass for the end of the file, so the buffer
      // grows first. Its size is never 0 here, so doubling always makes room.
      if (held == read.bytes.size()) read.bytes.resize(2 * held);
      const ssize_t got = ::read(fd.get(), read.bytes.data() + held, read.bytes.size() - held);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return Failed(FileRead::Outcome::kReadFailed, errno);
      }
      held += static_cast<size_t>(got);
    }
    // Cuts off the zero-filled tail that no read reached.
    read.bytes.resize(held);
  } catch (const std::bad_alloc&) {
    return Failed(FileRead::Outcome::kReadFailed, ENOMEM);
  } catch (const std::length_error&) {
    return Failed(FileRead::Outcome::kReadFailed, EFBIG);
  }
  return read;
}

}  // namespace veltrane
