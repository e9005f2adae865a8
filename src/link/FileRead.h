#pragma once

#include <string>

namespace veltrane {

// A file read whole into memory, or why it was not. A file that was opened
// but could not be read (a folder, an I/O error) is told apart from one that
// could not be opened, as the windows end the latter quietly.
struct FileRead {
  enum class Outcome {
    kRead,
    kNotOpened,  // missing, no permission, a path through a file
    kReadFailed,
  };
  Outcome outcome = Outcome::kRead;
  int error = 0;  // errno of the failure
  std::string bytes;

  bool ok() const { return outcome == Outcome::kRead; }
  bool missing() const;  // not opened because nothing is there
  // The system's text for the failure ("Is a directory").
  std::string Reason() const;
};

// Reads the file at `path` (the file system's own bytes) to its end.
FileRead ReadWholeFile(const std::string& path);

}  // namespace veltrane
