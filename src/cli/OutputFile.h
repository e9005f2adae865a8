#pragma once

#include <memory>
#include <string>

#include "ops/ObjectFiles.h"
#include "ops/UserFiles.h"

namespace veltrane::cli {

// The name every output takes for standard output, as inputs take it for
// standard input.
inline constexpr const char* kStandardStream = "-";

// A file a command writes into: FILE as the windows' save writes it (a
// regular file through a partial file that becomes FILE only when Keep is
// called, so a failed or interrupted command leaves no partial file and an
// older FILE as it was; a FIFO or a device written into, never replaced), or
// standard output for "-".
class OutputFile {
 public:
  // Throws Failure when FILE cannot be created.
  explicit OutputFile(std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FileSink Sink();
  // The command finished: FILE takes the bytes. Throws Failure when any was lost.
  void Keep();

 private:
  std::string path_;
  std::unique_ptr<SaveFile> file_;
};

}  // namespace veltrane::cli
