// The monitor's own command line: one command and its answer, or an
// interactive terminal as the main window's console.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <iostream>

#include "session/ConsoleLog.h"
#include "session/ConsoleText.h"
#include "session/Session.h"
#include "cli/CliCommands.h"
#include "common/Cp1251.h"

namespace veltrane::cli {

namespace {

// The most a free-form answer may run to before it is taken as endless.
constexpr size_t kMaxAnswer = 1 << 20;
constexpr char kLeaveKey = 0x1D;  // Ctrl+]
constexpr char kBackspaceKey = 0x08;
constexpr char kDeleteKey = 0x7F;

struct ExecArguments {
  std::vector<std::string> words;
  std::string text;
};

void Exec(CliSession& session, const ExecArguments& a) {
  Channel& channel = session.channel();
  session.PassUnrequested();
  // "Send command...": the text and CR, unrouted unless a core was named.
  const LinkStatus sent = session.options().core.empty()
                              ? channel.ConsoleCommand(a.text)
                              : channel.Send(session.route(), a.text + "\r");
  if (!sent) Fail("command not sent", sent.error());
  std::string answer = ReadMonitorAnswer(channel, a.text + "\r");
  if (answer.empty()) throw Failure("no answer from the monitor to " + a.text);
  // The monitor echoes the line it was sent; the answer follows its LF.
  if (answer.starts_with(a.text + "\r")) answer.erase(0, a.text.size() + 1);
  if (answer.starts_with("\n")) answer.erase(0, 1);
  std::string shown = ConsoleLineBreaks().Convert(answer);
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  session.Print(Cp1251ToUtf8(shown), {{"Answer", Cp1251ToUtf8(shown)}});
}

// The console on a terminal: what the main window's console shows, the same
// line breaks, backspaces and log lines.
class TerminalConsole final : public ConsoleView {
 public:
  explicit TerminalConsole(ConsoleLog* log) : log_(log) {}

  void ConsoleAppend(std::string_view text) override {
    const std::string shown = lineBreaks_.Convert(text);
    if (shown.empty()) return;
    std::cout << Cp1251ToUtf8(shown) << std::flush;
    last_ = shown.back();
    if (log_ != nullptr && !log_->Append(shown, std::chrono::system_clock::now())) {
      throw Failure("console log " + log_->path() + " could not be written");
    }
  }
  std::optional<char> ConsoleLastChar() const override { return last_; }
  void ConsoleRemoveLast() override {
    std::cout << "\b \b" << std::flush;
    lineBreaks_.Reset();
    last_.reset();
    if (log_ != nullptr) log_->RemoveLast();
  }

 private:
  ConsoleLog* log_;
  ConsoleLineBreaks lineBreaks_;
  std::optional<char> last_;
};

// Raw keys while the console runs; Ctrl+C still interrupts.
class RawTerminal {
 public:
  RawTerminal() {
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_lflag |= ISIG;
    raw.c_oflag |= OPOST | ONLCR;
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool raw_ = false;
};

// Keys as the console window sends them: Enter as CR, Backspace as 08, and
// typed characters in Windows-1251. A character the code page lacks is not sent.
class KeyDecoder {
 public:
  // The bytes to send for these keys; `leave` is set by Ctrl+].
  std::string Take(std::string_view keys, bool& leave) {
    std::string out;
    for (char c : keys) {
      if (c == kLeaveKey) {
        leave = true;
        return out;
      }
      if (c == '\n') c = '\r';
      if (c == kDeleteKey) c = kBackspaceKey;
      pending_ += c;
      const auto bytes = Utf8ToCp1251(pending_);
      if (bytes) {
        out += *bytes;
        pending_.clear();
      } else if (pending_.size() >= 3) {
        pending_.clear();
      }
    }
    return out;
  }

 private:
  std::string pending_;  // an unfinished UTF-8 sequence
};

struct ConsoleArguments {
  std::string log;
};

void Console(CliSession& session, const ConsoleArguments& a) {
  if (session.options().json) throw UsageError("console is interactive: --json does not apply");
  Channel& channel = session.channel();
  ConsoleLog log;
  if (!a.log.empty() && !log.Start(a.log)) throw Failure("cannot open console log " + a.log);
  TerminalConsole view(a.log.empty() ? nullptr : &log);
  // The terminal shows the monitor's own output while it lives, however the console ends.
  session.SetConsole(&view);
  const std::unique_ptr<CliSession, void (*)(CliSession*)> restore(&session,
                                                                    [](CliSession* s) { s->SetConsole(nullptr); });
  RawTerminal raw;
  if (isatty(STDIN_FILENO) == 1) std::cerr << "Connected; Ctrl+] leaves.\r\n";

  KeyDecoder keys;
  bool leave = false;
  bool inputOpen = true;
  auto lastActivity = std::chrono::steady_clock::now();
  auto lastFlush = lastActivity;
  while (!leave) {
    CheckInterrupt();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (inputOpen && poll(&input, 1, 20) > 0) {
      char chunk[256];
      const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) {
        inputOpen = false;
      } else {
        for (char c : keys.Take(std::string_view(chunk, static_cast<size_t>(got)), leave)) {
          if (const LinkStatus sent = channel.KeyPress(c); !sent) Fail("key not sent", sent.error());
        }
      }
      lastActivity = std::chrono::steady_clock::now();
    } else if (!inputOpen) {
      usleep(20000);
    }
    if (MoveConsoleOutput(channel, view, {})) lastActivity = std::chrono::steady_clock::now();
    if (!channel.link().bridge()->ModemStatus()) throw Failure("the device was lost");
    const auto now = std::chrono::steady_clock::now();
    if (log.running() && now - lastFlush > std::chrono::seconds(1)) {
      if (!log.Flush()) throw Failure("console log " + a.log + " could not be written");
      lastFlush = now;
    }
    // Keys from a pipe or file: once they ended, the answers are awaited
    // until the monitor has been quiet for a moment.
    if (!inputOpen && now - lastActivity > std::chrono::milliseconds(3 * kReadTimeoutMs)) break;
  }
  if (log.running() && !log.Stop()) throw Failure("console log " + a.log + " could not be written");
}

}  // namespace

std::string ReadMonitorAnswer(Channel& channel, std::string_view echo) {
  std::string answer;
  size_t echoed = 0;
  while (answer.size() < kMaxAnswer) {
    if (channel.Receive(1).value_or(0) == 0) break;
    const auto byte = static_cast<uint8_t>(channel.Reply()[0]);
    // The echo is the line sent, whatever bytes it holds: an end byte in it
    // ends nothing.
    if (echoed < echo.size() && byte == static_cast<uint8_t>(echo[echoed])) {
      ++echoed;
      answer += static_cast<char>(byte);
      continue;
    }
    echoed = echo.size();
    if (byte == kPlainEndByte) break;
    if (byte == kEventMarker) {
      channel.PollBreakpointLog();
      break;
    }
    answer += static_cast<char>(byte);
  }
  return answer;
}

void AddMonitorCommands(CLI::App& app, CommandLine& line) {
  {
    auto a = Arguments<ExecArguments>();
    auto* c = app.add_subcommand("exec", "Send a command line to the monitor and print its answer.");
    c->add_option("TEXT", a->words, "the command line, its words joined by blanks")->required();
    c->callback([&line, a] {
      a->text.clear();
      for (const std::string& word : a->words) a->text += (a->text.empty() ? "" : " ") + word;
      const auto bytes = Utf8ToCp1251(a->text);
      if (!bytes || a->text.find_first_of("\r\n") != std::string::npos) {
        throw UsageError("TEXT must be one line of text the target's code page can hold");
      }
      a->text = *bytes;
      line.action = [a](CliSession& s) { Exec(s, *a); };
    });
  }
  {
    auto a = Arguments<ConsoleArguments>();
    auto* c = app.add_subcommand(
        "console", "An interactive terminal to the monitor (raw keys, Ctrl+] leaves), as the main window's console.");
    c->add_option("--log", a->log, "append the console's lines, time-stamped, to FILE")->type_name("FILE");
    c->callback([&line, a] { line.action = [a](CliSession& s) { Console(s, *a); }; });
  }
}

}  // namespace veltrane::cli
