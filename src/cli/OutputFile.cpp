/*
 * Creates the destination on construction, so a bad path fails before any byte is produced, then
 * takes bytes through Sink and settles them in Keep, which has to come last.
 */
#include "cli/OutputFile.h"

#include <unistd.h>

#include <iostream>

#include "cli/CliContext.h"

namespace veltrane::cli {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_ == kStandardStream) {
    // What the program printed before goes first.
    std::cout.flush();
    file_ = std::make_unique<SaveFile>(STDOUT_FILENO);
  } else {
    file_ = std::make_unique<SaveFile>(path_);
  }
  if (!file_->Create()) throw Failure("cannot create file " + path_ + ": " + file_->error());
}

FileSink OutputFile::Sink() {
  // The sink holds a bare this, so it must not outlive the OutputFile.
  return [this](const uint8_t* data, size_t count) { return file_->Write(data, count); };
}

void OutputFile::Keep() {
  if (!file_->Finish()) {
    const std::string what = path_ == kStandardStream ? "standard output" : "File " + path_;
    throw Failure(what + " could not be written: " + file_->error());
  }
}

}  // namespace veltrane::cli
