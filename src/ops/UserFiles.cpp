#include "ops/UserFiles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "link/HexText.h"

namespace veltrane {

namespace {

std::string SystemError(int code) { return std::strerror(code); }

struct DescriptorCloser {
  void operator()(const int* descriptor) const {
    ::close(*descriptor);
    delete descriptor;
  }
};
using OwnedDescriptor = std::unique_ptr<int, DescriptorCloser>;

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string NotRegularText(const std::string& shownName, mode_t mode) {
  return "File " + shownName + " is " + KindOf(mode) + ", not a regular file: only a file's bytes are loaded";
}

LoadFile Failed(LoadFile load, LoadFile::Outcome outcome, std::string problem) {
  load.outcome = outcome;
  load.problem = std::move(problem);
  load.bytes.clear();
  load.bytes.shrink_to_fit();
  return load;
}

std::string TooLargeText(const std::string& shownName, uint64_t size, uint64_t max) {
  return "File " + shownName + " is too large for an object: " + Dec(size) + " bytes, at most " + Dec(max);
}

// Reads `count` bytes, going on after a signal; false on an error or an early end.
bool ReadWhole(int descriptor, uint8_t* into, size_t count, int& code) {
  for (size_t done = 0; done < count;) {
    const ssize_t got = ::read(descriptor, into + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      code = got < 0 ? errno : 0;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A link in /proc (/dev/stdout leads to one) names an open descriptor, not a
// file: what it leads to is written into, never replaced.
bool IsDescriptorLink(const std::string& link) {
  // statfs follows links: the folder that holds the link tells where it lives.
  const std::string folder = DirectoryOf(link);
  struct statfs system {};
  return ::statfs(folder.empty() ? "." : folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// How a save reaches its file.
struct SaveTarget {
  std::string path;     // the name to replace, or the path to write into
  bool replace = true;  // through a partial file
  bool append = false;  // a regular file behind a descriptor's link
  mode_t mode = 0;      // the replaced file's permissions; 0 for a new file
};

SaveTarget TargetOf(const std::string& path) {
  SaveTarget target{path};
  struct stat followed {};
  const bool exists = ::stat(path.c_str(), &followed) == 0;
  if (exists && !S_ISREG(followed.st_mode)) {
    target.replace = false;
    return target;
  }
  // Follows the links to the name that holds the file (or will hold it,
  // for a link that leads nowhere yet), so that the links stay links.
  constexpr int kMaxLinks = 40;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat own {};
    if (::lstat(target.path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) break;
    if (IsDescriptorLink(target.path)) {
      target = {path, false, exists};
      return target;
    }
    std::string next(4096, '\0');
    const ssize_t length = ::readlink(target.path.c_str(), next.data(), next.size());
    if (length <= 0 || static_cast<size_t>(length) >= next.size()) break;
    next.resize(static_cast<size_t>(length));
    target.path = next.front() == '/' ? next : DirectoryOf(target.path) + next;
  }
  if (exists) target.mode = followed.st_mode & 07777;
  return target;
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

LoadFile ReadLoadFile(const std::string& path, const std::string& shownName) {
  LoadFile load;
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    return Failed(std::move(load), LoadFile::Outcome::kNotOpened,
                  "File " + shownName + " could not be opened: " + SystemError(errno));
  }
  const OwnedDescriptor file(new int(opened));
  struct stat status{};
  if (::fstat(opened, &status) != 0) {
    return Failed(std::move(load), LoadFile::Outcome::kReadFailed,
                  "File " + shownName + " could not be read: " + SystemError(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return Failed(std::move(load), LoadFile::Outcome::kNotRegular, NotRegularText(shownName, status.st_mode));
  }
  ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  // Files of /proc and /sys report no size but have bytes (or fail to give
  // them): read them as a stream, bounded as one.
  if (status.st_size == 0) return ReadLoadStream(opened, shownName, kMaxObjectBytes);
  load.size = static_cast<uint64_t>(status.st_size);
  if (load.size > kMaxObjectBytes) {
    return Failed(std::move(load), LoadFile::Outcome::kTooLarge,
                  TooLargeText(shownName, load.size, kMaxObjectBytes));
  }
  try {
    load.bytes.resize(static_cast<size_t>(load.size));
  } catch (const std::bad_alloc&) {
    return Failed(std::move(load), LoadFile::Outcome::kNoMemory,
                  "File " + shownName + " was not loaded: no memory for " + Dec(load.size) + " bytes");
  }
  int code = 0;
  if (!ReadWhole(opened, load.bytes.data(), load.bytes.size(), code)) {
    return Failed(std::move(load), LoadFile::Outcome::kReadFailed,
                  "File " + shownName + " could not be read" + (code != 0 ? ": " + SystemError(code) : ""));
  }
  return load;
}

LoadFile ReadLoadStream(int descriptor, const std::string& shownName, uint64_t maxBytes) {
  LoadFile load;
  constexpr size_t kChunk = 1 << 16;
  try {
    for (;;) {
      const size_t at = load.bytes.size();
      load.bytes.resize(at + kChunk);
      const ssize_t got = ::read(descriptor, load.bytes.data() + at, kChunk);
      if (got < 0 && errno == EINTR) {
        load.bytes.resize(at);
        continue;
      }
      if (got < 0) {
        return Failed(std::move(load), LoadFile::Outcome::kReadFailed,
                      "File " + shownName + " could not be read: " + SystemError(errno));
      }
      load.bytes.resize(at + static_cast<size_t>(got));
      if (load.bytes.size() > maxBytes) {
        return Failed(
            std::move(load), LoadFile::Outcome::kTooLarge,
            "File " + shownName + " is too large for an object: more than " + Dec(maxBytes) + " bytes");
      }
      if (got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    return Failed(
        std::move(load), LoadFile::Outcome::kNoMemory,
        "File " + shownName + " was not loaded: no memory for " + Dec(load.bytes.size()) + " bytes");
  }
  load.bytes.shrink_to_fit();
  load.size = load.bytes.size();
  return load;
}

SaveFile::SaveFile(std::string path) : path_(std::move(path)) {}

SaveFile::SaveFile(int descriptor) : descriptor_(descriptor) {}

SaveFile::~SaveFile() {
  if (!finished_) Discard();
}

int SaveFile::OpenForWriting() {
  if (descriptor_ >= 0) return ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  const SaveTarget target = TargetOf(path_);
  target_ = target.path;
  if (!target.replace) {
    return ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (target.append ? O_APPEND : 0));
  }
  partial_ = target_ + ".partial-XXXXXX";
  const int made = ::mkostemp(partial_.data(), O_CLOEXEC);
  if (made < 0) {
    partial_.clear();
    return made;
  }
  ::fchmod(made, target.mode != 0 ? target.mode : NewFileMode());
  return made;
}

bool SaveFile::Create() {
  const int opened = OpenForWriting();
  if (opened >= 0) {
    file_ = ::fdopen(opened, "wb");
    if (file_ == nullptr) ::close(opened);
  }
  if (file_ == nullptr) {
    Fail();
    Discard();
  }
  return file_ != nullptr;
}

bool SaveFile::Write(const uint8_t* data, size_t count) {
  if (file_ == nullptr || !error_.empty()) return false;
  if (std::fwrite(data, 1, count, file_) == count) return true;
  Fail();
  return false;
}

bool SaveFile::Finish() {
  if (file_ == nullptr) return false;
  // A full disk often shows only when the buffer is flushed, a network file
  // system only when the file is closed.
  if (error_.empty() && std::fflush(file_) != 0) Fail();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed && error_.empty()) Fail();
  if (error_.empty() && !partial_.empty()) {
    if (std::rename(partial_.c_str(), target_.c_str()) == 0) {
      partial_.clear();
    } else {
      Fail();
    }
  }
  finished_ = error_.empty();
  if (!finished_) Discard();
  return finished_;
}

void SaveFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!partial_.empty()) ::unlink(partial_.c_str());
  partial_.clear();
}

void SaveFile::Fail() {
  if (error_.empty()) error_ = SystemError(errno);
}

}  // namespace veltrane
