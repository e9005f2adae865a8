#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::sim {

class TargetCore;

// What a core's monitor needs from the whole target.
class MonitorServices {
 public:
  virtual ~MonitorServices() = default;
  // A breakpoint log entry waits on some core: replies end with the event marker.
  virtual bool EventPending() const = 0;
  virtual std::vector<int> CoreIds() const = 0;
  virtual int64_t NowUs() const = 0;
  // RP, SP, KP, CP and DO answer with five status characters instead of four.
  virtual bool FiveCharacterStatus() const = 0;
};

inline constexpr uint8_t kMonitorEndByte = 0x9B;
inline constexpr uint8_t kMonitorEventMarker = 0xBB;

// The text command monitor of one core. It echoes what is typed while it reads
// a command line, answers each line with LF, a result and one end byte, and
// after a WO or WB line takes the data that follows: three characters per byte
// in text form, raw bytes in binary form.
class Monitor {
 public:
  Monitor(TargetCore& core, MonitorServices& services) : core_(core), services_(services) {}

  // Bytes the host sent to this core; the monitor's answer is appended to out.
  void Feed(std::string_view bytes, std::string& out);
  // In a binary data phase every byte is data, route headers included.
  bool TakesRawBytes() const { return mode_ == Mode::kBinaryData; }
  bool InDataPhase() const { return mode_ != Mode::kLine; }
  // Counts the command lines and data phases this monitor has answered; the
  // letters of the last one ("" for a blank line). A WO or WB is answered
  // twice: its line, then its data.
  uint64_t Answered() const { return answered_; }
  const std::string& LastAnswered() const { return lastAnswered_; }

  // A data phase is dropped when its data stops coming for this long: the host
  // sends the data at once or, after a failed exchange, never.
  static constexpr int64_t kDataTimeoutUs = 100'000;
  static constexpr size_t kMaxLine = 255;

  struct Command {
    std::string letters;            // upper case
    std::vector<std::string> args;  // split at blanks
    std::string rest;               // everything after the letters and a blank, trimmed
    size_t length = 0;              // L: the line with its CR
  };

 private:
  enum class Mode { kLine, kTextData, kBinaryData };
  using Handler = void (Monitor::*)(const Command&, std::string&);
  struct Entry {
    const char* letters;
    Handler handler;
    const char* help;
  };
  static std::span<const Entry> Commands();

  void LineByte(uint8_t c, std::string& out);
  void Execute(std::string& out);
  void DataByte(uint8_t c, std::string& out);
  void FinishWrite(std::string& out);

  uint8_t EndByte() const;
  // LF, text, end byte.
  void Answer(std::string_view text, std::string& out) const;
  // LF, a line of free text for the console, end byte.
  void Message(std::string_view text, std::string& out) const;

  void ReadObject(const Command& c, std::string& out);
  void WriteObject(const Command& c, std::string& out);
  void GetLength(const Command& c, std::string& out);
  void ReadPhysical(const Command& c, std::string& out);
  void Status(const Command& c, std::string& out);
  void Performance(const Command& c, std::string& out);
  void ListCores(const Command& c, std::string& out);
  void ListFiles(const Command& c, std::string& out);
  void ListProcesses(const Command& c, std::string& out);
  void ReadBreakpoints(const Command& c, std::string& out);
  void ProcessControl(const Command& c, std::string& out);
  void CreateObject(const Command& c, std::string& out);
  void DeleteObject(const Command& c, std::string& out);
  void LoadFile(const Command& c, std::string& out);
  void SaveFile(const Command& c, std::string& out);
  void DeleteFile(const Command& c, std::string& out);
  void EraseFlash(const Command& c, std::string& out);
  void Help(const Command& c, std::string& out);
  // The status of RP, SP, KP, CP and DO: "OK" or "ER", then CR LF.
  void StatusAnswer(bool ok, std::string& out) const;

  TargetCore& core_;
  MonitorServices& services_;
  Mode mode_ = Mode::kLine;
  std::string line_;
  bool greeted_ = false;
  uint64_t answered_ = 0;
  std::string lastAnswered_;
  // The write waiting for its data.
  std::string writeLetters_;
  uint32_t writeSelector_ = 0;
  uint32_t writeOffset_ = 0;
  size_t writeCount_ = 0;
  std::string data_;
  int64_t lastDataUs_ = 0;
};

// A hex dump as the monitor prints it: the letters, then per line of up to 16
// bytes CR LF and " XX" per byte, then CR LF.
void AppendDump(std::string& out, std::string_view letters, const uint8_t* bytes, size_t count);

}  // namespace veltrane::sim
