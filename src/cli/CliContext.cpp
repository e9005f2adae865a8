/*
 * Gives a command what it needs around its own work: the interrupt flag, number arguments,
 * progress on standard error, and a session that owns the settings and the device link. CliSession
 * reads its settings at once but opens the device only on the first call of channel() or route();
 * Open then sets up bridge, link, channel and console, opens the device and picks the core. The
 * signal handler sets the shared interrupt flag, TerminalProgress answers it by refusing further
 * pieces, and CheckInterrupt turns it into an exception. Results go to standard output, progress
 * and by default the monitor's text to standard error.
 */
#include "cli/CliContext.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "common/Cp1251.h"
#include "common/TabText.h"
#include "link/DeviceName.h"
#include "link/HexText.h"
#include "link/SettingsLocation.h"
#include "session/ConsoleText.h"
#include "session/Session.h"
#include "session/qt/DeviceBridges.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane::cli {

namespace {

// Atomic because the signal handler writes it while ordinary code reads it.
std::atomic<bool> gInterrupt{false};

// The reason the console would give, as one of the tool's own lines.
std::string OpenFailureLine(const OpenError& error, const std::string& device) {
  std::string line = DescribeOpenFailure(error, device);
  if (line.empty()) return "cannot open device " + device;
  // The cast matters: tolower is undefined for a negative char. The first letter is lowered
  // because the line is printed after the "veltrane-cli: " prefix.
  line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  return line;
}

void OnInterrupt(int) {
  // exchange returns the earlier value, so the first signal only sets the flag and the second
  // leaves at once. _exit may be called from a signal handler; it runs no destructors and flushes
  // no streams.
  if (gInterrupt.exchange(true)) _exit(kExitInterrupted);
}

// A steady clock, so that setting the system time cannot bend the rate or upset the redraw
// interval.
double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string WithoutHexPrefix(const std::string& text) {
  // A bare "0x" is left as it stands, and HexArgument then refuses it for its x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return text.substr(2);
  return text;
}

std::string Quantity(double bytes) {
  char text[32];
  if (bytes >= 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  } else if (bytes >= 1024.0) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  }
  return text;
}

// The console of a command line: standard error, or nothing with --quiet.
class StderrConsole final : public ConsoleView {
 public:
  explicit StderrConsole(bool quiet) : quiet_(quiet) {}
  void ConsoleAppend(std::string_view text) override {
    const std::string shown = lineBreaks_.Convert(text);
    if (shown.empty()) return;
    // Kept with --quiet too, so ConsoleLastChar answers the same whether or not the text is shown.
    // The early return above keeps back() from an empty string.
    last_ = shown.back();
    if (!quiet_) std::cerr << Cp1251ToUtf8(shown) << std::flush;
  }
  std::optional<char> ConsoleLastChar() const override { return last_; }
  void ConsoleRemoveLast() override {
    // Only one character is remembered, so after a removal the last one is unknown until the next
    // append.
    last_.reset();
    if (!quiet_) std::cerr << "\b \b" << std::flush;
  }

 private:
  bool quiet_;
  ConsoleLineBreaks lineBreaks_;
  std::optional<char> last_;
};

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for the target's reply may end early, and the
  // transfer then stops between its pieces.
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return gInterrupt.load(); }

void RequestInterrupt() { gInterrupt.store(true); }

void ClearInterrupt() { gInterrupt.store(false); }

void CheckInterrupt() {
  if (InterruptRequested()) throw Interrupted();
}

std::string SettingsPath(const GlobalOptions& options) {
  return options.settings.empty() ? FindOwnSettingsFiles().read : options.settings;
}

std::string SettingsLine(const GlobalOptions& options) {
  const std::string path = SettingsPath(options);
  // With an error_code, exists does not throw; a path that cannot be examined counts as absent.
  std::error_code error;
  return "Settings file: " + path +
         (std::filesystem::exists(path, error) ? "" : " (none yet: the defaults apply)");
}

uint64_t HexArgument(const std::string& text, const std::string& what, uint64_t max) {
  const std::string digits = WithoutHexPrefix(text);
  // Sixteen hex digits fill a uint64_t, so length and digits are checked before ParseHex runs.
  // With max FFFFFFFF, "0x1F" gives 31, while "100000000" has valid digits and is refused for its
  // value.
  bool valid = !digits.empty() && digits.size() <= 16;
  for (char c : digits) valid = valid && IsHexDigit(c);
  const uint64_t value = valid ? ParseHex(digits) : 0;
  if (!valid || value > max) {
    throw UsageError(what + " must be a hexadecimal number up to " + Hex(max, 1) + ": " + text);
  }
  return value;
}

uint64_t LengthArgument(const std::string& text, const std::string& what, uint64_t max) {
  // Only the prefix makes a length hexadecimal: "200" is 200, "0x200" is 512.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return HexArgument(text, what, max);
  }
  int64_t value = 0;
  const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // Eighteen nines still fit an int64_t, so the size limit rules out overflow, and the digits-only
  // test has ruled out a sign before the cast to unsigned.
  if (!digitsOnly || text.size() > 18 || !ParseDecimal(text, value) || static_cast<uint64_t>(value) > max) {
    throw UsageError(what + " must be a decimal number (or 0x hex) up to " + Dec(max) + ": " + text);
  }
  return static_cast<uint64_t>(value);
}

[[noreturn]] void Fail(const std::string& what, const LinkError& error) {
  throw LinkFailure(what + ": " + error.Describe());
}

std::string WithReason(std::string line, const std::optional<LinkError>& error) {
  if (error) line += " (" + error->Describe() + ")";
  return line;
}

// --- Progress ---

TerminalProgress::TerminalProgress(bool quiet) : shown_(!quiet && isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
  // Ends the line that was redrawn in place, so later output starts on a fresh one.
  if (drew_) std::fputs("\n", stderr);
}

void TerminalProgress::SetRange(uint64_t from, uint64_t to) {
  from_ = from;
  to_ = to;
  startSeconds_ = NowSeconds();
}

bool TerminalProgress::Moved(uint64_t position, uint64_t moved) {
  // Tested before shown_, so Ctrl+C also stops a transfer that draws nothing.
  if (InterruptRequested()) return false;
  if (!shown_) return true;
  const double now = NowSeconds();
  const bool last = position >= to_;
  // A few redraws a second are enough to read, and cost the link nothing.
  if (!last && lastDrawn_ >= 0 && now - lastDrawn_ < 0.2) return true;
  lastDrawn_ = now;
  // Positions are absolute, the display is relative to from_. From 0x1000 to 0x3000 at position
  // 0x1800, span is 8192 and done 2048: "2.0 KiB of 8.0 KiB", 25%. An empty range counts as span
  // 1, so the percentage never divides by zero.
  const double span = to_ > from_ ? static_cast<double>(to_ - from_) : 1.0;
  const double done = position > from_ ? static_cast<double>(position - from_) : 0.0;
  const double elapsed = now - startSeconds_;
  const double rate = elapsed > 0 ? static_cast<double>(moved) / elapsed : 0.0;
  const double left = rate > 0 && done < span ? (span - done) / (done / elapsed) : 0.0;
  // The carriage return redraws in place; the trailing spaces cover what a longer earlier line
  // left behind.
  std::fprintf(stderr, "\r%s of %s  %3.0f%%  %s/s  %.0f s left   ", Quantity(done).c_str(),
               Quantity(span).c_str(), 100.0 * done / span, Quantity(rate).c_str(), left);
  std::fflush(stderr);
  drew_ = true;
  return true;
}

// --- Session ---

CliSession::CliSession(const GlobalOptions& options) : options_(options) {
  file_ = std::make_unique<IniFile>(SettingsPath(options));
  if (const FileRead read = file_->Load(); !read.ok()) {
    throw Failure("settings file " + file_->path() + " could not be read: " + read.Reason());
  }
  settings_ = ReadMainSettings(*file_, WindowPosition{});
}

CliSession::~CliSession() {
  if (opened_) {
    PassUnrequested();
    link_.CloseDevice();
  }
}

Channel& CliSession::channel() {
  if (!opened_) Open();
  return *channel_;
}

const Route& CliSession::route() {
  channel();
  return link_.route();
}

std::string CliSession::deviceName() const {
  return options_.device.empty() ? settings_.device : options_.device;
}

std::string CliSession::TakeSnapshotRefusal() {
  return bridges_ ? bridges_->snapshot.TakeRefusal() : std::string();
}

// A snapshot answers the requests it was taken with: its transfer form and
// block size, whatever the options and the settings say.
void CliSession::UseSnapshotTransfer() {
  const SnapshotTransfer transfer = SnapshotTransferOf(bridges_->snapshot.content().metadata);
  // A value the snapshot did not record leaves what Open set from the options and settings.
  if (transfer.binary) link_.SetBinaryMode(*transfer.binary);
  if (transfer.blockSize) link_.SetBlockSize(*transfer.blockSize);
  // What the snapshot lacks is said on every open, as the window says it.
  const std::string notRead = NotReadLine(bridges_->snapshot.content().FailedReads());
  if (!notRead.empty() && !options_.quiet)
    std::cerr << "veltrane-cli: " << deviceName().substr(std::string_view(kSnapshotDevicePrefix).size())
              << ": " << notRead << "\n";
}

void CliSession::Open() {
  std::string device = deviceName();
  if (device == kSimDeviceName) device = kSimSerial;
  if (device.empty()) throw Failure("no device: give --device, or choose one in the settings file");
  bridges_ = std::make_unique<DeviceBridges>(PacedSimOptions());
  link_.SetBridge(&bridges_->bridge());
  link_.SetDeviceSerial(device);
  // --binary decides alone, --text overrides a raw setting, and with neither the settings decide.
  link_.SetBinaryMode(options_.binary || (settings_.rawData && !options_.text));
  link_.SetBlockSize(options_.blockSize > 0 ? options_.blockSize : settings_.blockSize);
  // SetConsole needs both the channel and the console, so they come first. It runs before
  // OpenDevice, so the sink is in place when the device opens.
  channel_ = std::make_unique<Channel>(link_);
  console_ = std::make_unique<StderrConsole>(options_.quiet);
  // Bytes that belong to no reply are the monitor's own output.
  SetConsole(nullptr);
  if (!link_.OpenDevice()) throw LinkFailure(OpenFailureLine(link_.bridge()->LastOpenError(), device));
  if (IsSnapshotDevice(device)) UseSnapshotTransfer();
  // Set before the two calls below: PassUnrequested does nothing without it, and if RouteToCore
  // throws, the destructor still closes the device. A failed OpenDevice leaves it false, so the
  // next channel() starts over.
  opened_ = true;
  PassUnrequested();
  RouteToCore();
}

// The core list, as the main window fetches it once the target answers; it
// also tells the breakpoint poll which cores to ask.
void CliSession::RouteToCore() {
  // A core list that could not be read matters only when --core was given; otherwise the command
  // goes on without it.
  const auto cores = channel_->ListCores();
  if (cores) link_.SetCoreIds(*cores);
  if (options_.core.empty()) return;
  if (!cores) Fail("core list not read", cores.error());
  const auto& list = link_.coreList();
  // The search starts at entry 1. Ids are compared as numbers, so "0a" matches "0A".
  for (size_t i = 1; i < list.size(); ++i) {
    if (ParseHex(list[i]) == ParseHex(options_.core)) {
      link_.SelectCore(static_cast<int>(i));
      selectedCore_ = static_cast<int>(i);
      return;
    }
  }
  throw Failure("core " + options_.core + " is not in the core list");
}

void CliSession::PassUnrequested() {
  if (!opened_) return;
  // The condition does the work: it is repeated until no more output is moved.
  while (MoveConsoleOutput(*channel_, *shown_, {})) {
  }
}

void CliSession::SetConsole(ConsoleView* console) {
  ConsoleView* shown = console != nullptr ? console : console_.get();
  shown_ = shown;
  // The sink keeps the bare pointer, so a console passed in must live until SetConsole is called
  // again. channel_ must exist by then, so the device has to be opened first.
  channel_->SetConsoleSink([shown](std::string_view bytes) { ShowMonitorText(*shown, bytes, {}); });
}

void CliSession::PrintTable(const std::vector<std::string>& headings,
                            const std::vector<std::vector<std::string>>& rows,
                            const std::vector<JsonForm>& forms) {
  if (!options_.json) {
    std::cout << TabSeparated(headings, rows);
    return;
  }
  std::cout << JsonText(JsonRows(headings, rows, forms)) << "\n";
}

void CliSession::Print(const std::string& plain, const Json& json) {
  if (options_.json) {
    std::cout << JsonText(json) << "\n";
  } else {
    std::cout << plain;
  }
}

}  // namespace veltrane::cli
