/*
 * Turns console text arriving in pieces of any size into lines stamped with local time, and
 * appends them to a file. Characters gather in current_ until a newline moves them, stamped, into
 * done_, which each append then drains to the file. An unfinished line therefore reaches the file
 * only when its newline comes or Stop ends it.
 */
#include "session/ConsoleLog.h"

#include <ctime>

#include "common/Cp1251.h"

namespace veltrane {

std::string LogTimestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Rounding down keeps the rest within 0 to 999 ms even before the epoch: -0.2 s gives second -1
  // and 800 ms.
  const auto whole = floor<seconds>(at);
  const long millis = static_cast<long>(duration_cast<milliseconds>(at - whole).count());
  const std::time_t stamp = system_clock::to_time_t(whole);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &stamp);
#else
  localtime_r(&stamp, &local);
#endif
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03ld ", millis);
  return text;
}

void ConsoleLogLines::Append(std::string_view text, Clock::time_point now) {
  AppendUtf8(Cp1251ToUtf8(text), now);
}

void ConsoleLogLines::AppendUtf8(std::string_view text, Clock::time_point now) {
  for (char c : text) {
    // The stamp is the time of a line's first character, even if that is the newline of an empty
    // line.
    if (!inLine_) {
      inLine_ = true;
      started_ = now;
    }
    if (c == '\n') {
      EndLine();
    } else {
      current_.push_back(c);
    }
  }
}

void ConsoleLogLines::EndLine() {
  done_ += LogTimestamp(started_);
  done_ += current_;
  done_ += '\n';
  current_.clear();
  inLine_ = false;
}

void ConsoleLogLines::RemoveLast() {
  if (current_.empty()) return;
  // One character: its UTF-8 continuation bytes and its lead byte.
  while (current_.size() > 1 && (static_cast<unsigned char>(current_.back()) & 0xC0) == 0x80) current_.pop_back();
  current_.pop_back();
  // With the line emptied, the next character starts it afresh with its own time.
  if (current_.empty()) inLine_ = false;
}

std::string ConsoleLogLines::TakeLines() {
  std::string lines;
  lines.swap(done_);
  return lines;
}

std::string ConsoleLogLines::TakeAll() {
  if (inLine_) EndLine();
  return TakeLines();
}

ConsoleLog::~ConsoleLog() { Stop(); }

bool ConsoleLog::Start(const std::string& path) {
  Stop();
  // A failed write closes the file but leaves the unfinished line here; it must not run into the
  // new log.
  lines_ = {};
  file_ = std::fopen(path.c_str(), "ab");
  if (file_ == nullptr) return false;
  path_ = path;
  return true;
}

bool ConsoleLog::Append(std::string_view text, ConsoleLogLines::Clock::time_point now) {
  if (!running()) return false;
  lines_.Append(text, now);
  return Write(lines_.TakeLines());
}

bool ConsoleLog::AppendUtf8(std::string_view text, ConsoleLogLines::Clock::time_point now) {
  if (!running()) return false;
  lines_.AppendUtf8(text, now);
  return Write(lines_.TakeLines());
}

bool ConsoleLog::Flush() {
  if (!running()) return false;
  if (std::fflush(file_) == 0 && !std::ferror(file_)) return true;
  Close();
  return false;
}

bool ConsoleLog::Stop() {
  if (!running()) return false;
  // A failed write has already closed file_, so the flush must be skipped; Close accepts null.
  const bool written = Write(lines_.TakeAll()) && Flush();
  Close();
  return written;
}

bool ConsoleLog::Write(const std::string& text) {
  if (text.empty()) return true;
  if (std::fwrite(text.data(), 1, text.size(), file_) == text.size()) return true;
  Close();
  return false;
}

void ConsoleLog::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace veltrane
