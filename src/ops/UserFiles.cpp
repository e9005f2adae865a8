#include "ops/UserFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "link/HexText.h"

namespace veltrane {

namespace {

std::string SystemError(int code) { return std::strerror(code); }

// Only a regular file is removed: a save to a device (a pipe, /dev/null)
// leaves the device alone.
void RemoveRegularFile(const std::string& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) std::remove(path.c_str());
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

LoadFile ReadLoadFile(const std::string& path, const std::string& shownName) {
  LoadFile load;
  auto failed = [&load](LoadFile::Outcome outcome, std::string problem) {
    load.outcome = outcome;
    load.problem = std::move(problem);
    load.bytes.clear();
    load.bytes.shrink_to_fit();
    return std::move(load);
  };
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return failed(LoadFile::Outcome::kNotOpened, {});
  struct stat status{};
  if (::fstat(fileno(file.get()), &status) != 0) {
    return failed(LoadFile::Outcome::kReadFailed, "File " + shownName + " could not be read: " + SystemError(errno));
  }
  load.size = static_cast<uint64_t>(status.st_size);
  if (load.size > kMaxObjectBytes) {
    return failed(LoadFile::Outcome::kTooLarge, "File " + shownName + " is too large for an object: " +
                                                    Dec(load.size) + " bytes, at most " + Dec(kMaxObjectBytes));
  }
  try {
    load.bytes.resize(static_cast<size_t>(load.size));
  } catch (const std::bad_alloc&) {
    return failed(LoadFile::Outcome::kNoMemory,
                  "File " + shownName + " was not loaded: no memory for " + Dec(load.size) + " bytes");
  }
  if (std::fread(load.bytes.data(), 1, load.bytes.size(), file.get()) != load.bytes.size()) {
    const int code = std::ferror(file.get()) ? errno : 0;
    return failed(LoadFile::Outcome::kReadFailed,
                  "File " + shownName + " could not be read" + (code != 0 ? ": " + SystemError(code) : ""));
  }
  return load;
}

SaveFile::SaveFile(std::string path) : path_(std::move(path)) {}

SaveFile::~SaveFile() {
  if (!finished_) Discard();
}

bool SaveFile::Create() {
  file_ = std::fopen(path_.c_str(), "wb");
  created_ = file_ != nullptr;
  if (!created_) Fail();
  return created_;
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
  finished_ = error_.empty();
  if (!finished_) Discard();
  return finished_;
}

void SaveFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (created_) RemoveRegularFile(path_);
  created_ = false;
}

void SaveFile::Fail() {
  if (error_.empty()) error_ = SystemError(errno);
}

}  // namespace veltrane
