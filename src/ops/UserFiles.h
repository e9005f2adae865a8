#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace veltrane {

// The largest object CO can create: its size travels as a 32-bit number.
inline constexpr uint64_t kMaxObjectBytes = 0xFFFFFFFF;

// A file to load into a new object, read once into memory.
struct LoadFile {
  enum class Outcome {
    kRead,
    kNotOpened,  // the operation ends without a word, as for every user file
    kTooLarge,   // larger than an object can be
    kNoMemory,   // the host could not hold it
    kReadFailed,
  };
  Outcome outcome = Outcome::kRead;
  std::vector<uint8_t> bytes;
  uint64_t size = 0;    // as the file system gave it
  std::string problem;  // the line that says why, for every outcome but kRead and kNotOpened
};

// Reads the file at `path` (the file system's own bytes) straight into the
// one buffer the load sends from. A file that is too large is refused before
// anything is allocated; an allocation that fails is a reported outcome.
LoadFile ReadLoadFile(const std::string& path, const std::string& shownName);

// A file written from target memory. It is created anew, replacing one that
// exists; Finish says whether every byte reached the file, and a file that
// did not finish is removed again, so no partial file passes for a whole one.
class SaveFile {
 public:
  // `path` in the file system's own bytes.
  explicit SaveFile(std::string path);
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  // Removes the file unless Finish succeeded.
  ~SaveFile();

  bool Create();
  bool Write(const uint8_t* data, size_t count);
  // Flushes, closes, and checks both; false when any byte was lost.
  bool Finish();
  // Closes and removes the file (a cancelled or failed save).
  void Discard();

  // The system's text for the first failure, empty while there was none.
  const std::string& error() const { return error_; }

 private:
  void Fail();

  std::string path_;
  std::FILE* file_ = nullptr;
  bool created_ = false;
  bool finished_ = false;
  std::string error_;
};

}  // namespace veltrane
