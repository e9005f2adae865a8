#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace veltrane {

// "2024-05-17 14:03:09.042 ": a local time to the millisecond, then a blank.
std::string LogTimestamp(std::chrono::system_clock::time_point at);

// Console text to log lines. The text comes as the console shows it (line
// breaks already made "\n"): the target's as Windows-1251 bytes, the tool's
// own lines as UTF-8. A line is stamped with the time its first character
// arrived and leaves as UTF-8 once its "\n" has come. The line in progress
// can still lose characters to a backspace echo.
class ConsoleLogLines {
 public:
  using Clock = std::chrono::system_clock;

  void Append(std::string_view text, Clock::time_point now);
  void AppendUtf8(std::string_view text, Clock::time_point now);
  // The console lost its last character; only the line in progress can.
  void RemoveLast();
  // The lines completed since the last call.
  std::string TakeLines();
  // Those and the line in progress, ended as a line: the log is closing.
  std::string TakeAll();

 private:
  void EndLine();

  std::string done_;
  std::string current_;  // UTF-8, not yet ended
  Clock::time_point started_{};
  bool inLine_ = false;
};

// The console log file: lines appended as they complete, written out by
// Flush (the window calls it every second) and Stop. A call returns false
// once the file cannot be written; the log is then closed.
class ConsoleLog {
 public:
  ConsoleLog() = default;
  ConsoleLog(const ConsoleLog&) = delete;
  ConsoleLog& operator=(const ConsoleLog&) = delete;
  ~ConsoleLog();

  // Opens `path` for appending; false when it cannot be.
  bool Start(const std::string& path);
  bool running() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  bool Append(std::string_view text, ConsoleLogLines::Clock::time_point now);
  bool AppendUtf8(std::string_view text, ConsoleLogLines::Clock::time_point now);
  void RemoveLast() { lines_.RemoveLast(); }
  bool Flush();
  // Writes the line in progress too and closes the file.
  bool Stop();

 private:
  bool Write(const std::string& text);
  void Close();

  std::FILE* file_ = nullptr;
  std::string path_;
  ConsoleLogLines lines_;
};

}  // namespace veltrane
