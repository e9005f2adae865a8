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
    kNotOpened,   // the operation ends without a word, as for every user file
    kNotRegular,  // a FIFO, a device or a directory: no end or no bytes to load
    kTooLarge,    // larger than an object can be
    kNoMemory,    // the host could not hold it
    kReadFailed,
  };
  Outcome outcome = Outcome::kRead;
  std::vector<uint8_t> bytes;
  uint64_t size = 0;    // as the file system gave it
  // The line that says why, for every outcome but kRead (the windows show
  // none for kNotOpened).
  std::string problem;
};

// Reads the file at `path` (the file system's own bytes) straight into the
// one buffer the load sends from. Only a regular file is read: the file is
// opened without waiting (a FIFO with no writer would hold the window) and
// anything else is refused with its kind. A file that is too large is
// refused before anything is allocated; an allocation that fails is a
// reported outcome.
LoadFile ReadLoadFile(const std::string& path, const std::string& shownName);

// Reads an open stream (standard input) to its end, refusing it as soon as
// it holds more than `maxBytes`, so that an endless stream ends the read.
LoadFile ReadLoadStream(int descriptor, const std::string& shownName, uint64_t maxBytes = kMaxObjectBytes);

// A file written from target memory. A regular file, or a name that does not
// exist yet, is written through a partial file beside it that becomes the
// file only when Finish succeeds (keeping the old file's permissions), so a
// failed save leaves no partial file and an older file as it was. A symbolic
// link stays a link: the file it leads to is the one replaced. Anything else
// that exists (a FIFO, a device, a descriptor's link such as /dev/stdout) is
// written into, never replaced or removed.
class SaveFile {
 public:
  // `path` in the file system's own bytes.
  explicit SaveFile(std::string path);
  // Writes into an open descriptor (standard output), which stays open.
  explicit SaveFile(int descriptor);
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  // Removes the partial file unless Finish succeeded.
  ~SaveFile();

  bool Create();
  bool Write(const uint8_t* data, size_t count);
  // Flushes, closes, checks both, and puts the file in place; false when any
  // byte was lost.
  bool Finish();
  // Closes and removes the partial file (a cancelled or failed save).
  void Discard();

  // The system's text for the first failure, empty while there was none.
  const std::string& error() const { return error_; }

 private:
  void Fail();
  int OpenForWriting();

  std::string path_;
  int descriptor_ = -1;
  std::string target_;   // where the bytes end up
  std::string partial_;  // empty when writing into the target itself
  std::FILE* file_ = nullptr;
  bool finished_ = false;
  std::string error_;
};

}  // namespace veltrane
