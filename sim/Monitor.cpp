/*
 * Runs the monitor's conversation as a state machine fed one byte at a time. In line mode, bytes
 * are echoed and collected until CR, then the line is parsed and dispatched through the command
 * table. In a data phase, bytes are gathered without echo until the expected count is there, then
 * written to the object in one call. Replies are appended to the caller's string and close with an
 * end byte that tells whether an event is pending.
 */
#include "Monitor.h"

#include <cctype>

#include "TargetCore.h"
#include "link/HexText.h"

namespace veltrane::sim {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kDelete = 0x7F;

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Splits a line two ways: "LF a b " gives args "a" and "b", and rest "a b". The length counts the
// CR, which is not in the line.
Monitor::Command Parse(const std::string& line) {
  Monitor::Command c;
  c.length = line.size() + 1;
  for (size_t i = 0; i < 2 && i < line.size(); ++i) {
    c.letters += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
  }
  // The extra character keeps the letters from equalling a two-letter table entry.
  if (line.size() > 2 && line[2] != ' ') c.letters += '?';  // "ROX" is no command
  size_t start = line.find_first_not_of(' ', 2);
  if (start != std::string::npos && line.size() > 2) {
    const size_t end = line.find_last_not_of(' ');
    c.rest = line.substr(start, end - start + 1);
  }
  for (size_t i = 2; i < line.size();) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t j = line.find(' ', i);
    const size_t stop = j == std::string::npos ? line.size() : j;
    if (stop > i) c.args.push_back(line.substr(i, stop - i));
    i = stop;
  }
  return c;
}

}  // namespace

void Monitor::Feed(std::string_view bytes, std::string& out) {
  const int64_t now = services_.NowUs();
  // A stale data phase is dropped before the new bytes are looked at, so they are read as a
  // command line. The dropped write gets no reply and is not counted.
  if (mode_ != Mode::kLine && now - lastDataUs_ > kDataTimeoutUs) {
    mode_ = Mode::kLine;
    data_.clear();
  }
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    // The mode is tested for each byte because a CR can start a data phase and the last data byte
    // ends it, both within one call.
    if (mode_ == Mode::kLine) {
      LineByte(c, out);
    } else {
      DataByte(c, out);
    }
  }
  // Also stamps the call that opened the phase, so the timeout runs from there.
  if (mode_ != Mode::kLine) lastDataUs_ = now;
}

void Monitor::LineByte(uint8_t c, std::string& out) {
  if (c == kCR) {
    out += static_cast<char>(kCR);
    Execute(out);
    line_.clear();
    return;
  }
  if (c == kBackspace || c == kDelete) {
    if (!line_.empty()) {
      line_.pop_back();
      // Steps back, blanks the character and steps back again; on an empty line nothing is echoed.
      out += "\x08 \x08";
    }
    return;
  }
  // Other control characters, LF among them, are not typed text; bytes above
  // 7F are the code page's letters and signs, end bytes among them.
  if (c < 0x20 || line_.size() >= kMaxLine) return;
  line_ += static_cast<char>(c);
  out += static_cast<char>(c);
}

void Monitor::Execute(std::string& out) {
  // Any first line uses up the greeting, so the banner appears only if that line is blank.
  const bool first = !greeted_;
  greeted_ = true;
  ++answered_;
  lastAnswered_.clear();
  if (line_.find_first_not_of(' ') == std::string::npos) {
    if (first) {
      const auto ids = services_.CoreIds();
      Answer("Veltrane simulated target, monitor version 1.0\r\nCore " +
                 Hex(static_cast<uint64_t>(core_.Id()), 2) + " of " + Dec(ids.size()) +
                 " cores\r\nType HE for the command list\r\n",
             out);
    } else {
      Answer("> ", out);
    }
    return;
  }
  const Command command = Parse(line_);
  // Set before the lookup, so an unknown command is recorded too, "ROX" as "RO?".
  lastAnswered_ = command.letters;
  for (const Entry& e : Commands()) {
    if (command.letters == e.letters) {
      (this->*e.handler)(command, out);
      return;
    }
  }
  Answer("?\r\n", out);
}

void Monitor::DataByte(uint8_t c, std::string& out) {
  data_ += static_cast<char>(c);
  // Text form takes a blank and two hex digits per byte, so 4 bytes need 12 characters. The
  // equality test needs writeCount_ to be at least 1.
  const size_t expected = mode_ == Mode::kTextData ? 3 * writeCount_ : writeCount_;
  if (data_.size() == expected) FinishWrite(out);
}

void Monitor::FinishWrite(std::string& out) {
  std::vector<uint8_t> bytes(writeCount_);
  bool ok = true;
  if (mode_ == Mode::kTextData) {
    for (size_t i = 0; i < writeCount_ && ok; ++i) {
      const auto* t = reinterpret_cast<const uint8_t*>(&data_[3 * i]);
      const int hi = HexDigit(t[1]);
      const int lo = HexDigit(t[2]);
      // The first bad group ends the loop and clears ok, so the write below is skipped whole and
      // no part of the data reaches the object.
      ok = t[0] == ' ' && hi >= 0 && lo >= 0;
      bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  } else {
    bytes.assign(data_.begin(), data_.end());
  }
  mode_ = Mode::kLine;
  data_.clear();
  ++answered_;
  lastAnswered_ = writeLetters_;
  if (ok)
    ok = core_.WriteObject(writeSelector_, writeOffset_, bytes.data(), bytes.size()) == AccessStatus::kOk;
  // The acknowledgement is three bytes whatever happened.
  out += ok ? "OK" : "ER";
  out += static_cast<char>(EndByte());
}

uint8_t Monitor::EndByte() const { return services_.EventPending() ? kMonitorEventMarker : kMonitorEndByte; }

void Monitor::Answer(std::string_view text, std::string& out) const {
  out += static_cast<char>(kLF);
  out += text;
  out += static_cast<char>(EndByte());
}

void Monitor::Message(std::string_view text, std::string& out) const {
  out += static_cast<char>(kLF);
  out += text;
  out += "\r\n";
  out += static_cast<char>(EndByte());
}

// Adds neither the leading LF nor the end byte. With 17 bytes the second line holds one; with
// none, only the letters and CR LF come out.
void AppendDump(std::string& out, std::string_view letters, const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += letters;
  for (size_t i = 0; i < count; ++i) {
    if (i % 16 == 0) out += "\r\n";
    out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  out += "\r\n";
}

}  // namespace veltrane::sim
