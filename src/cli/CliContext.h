#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/JsonOutput.h"
#include "link/Channel.h"
#include "link/Settings.h"
#include "ops/ObjectFiles.h"

namespace veltrane {
class ConsoleView;
class DeviceBridges;
}

namespace veltrane::cli {

// Exit statuses a script can tell apart.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// The device name that opens the in-process simulated target.
inline constexpr const char* kSimDeviceName = "sim";

// An operation that failed: one line on stderr, exit status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure the link gave (a timeout, a short reply, the device lost), as
// against one the target answered; a script tells the two apart.
class LinkFailure : public Failure {
 public:
  using Failure::Failure;
};

// Arguments that do not make a command: the usage line, exit status 2. Thrown
// before anything is sent to the target.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ctrl+C ended the command: exit status 130.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// The options every command takes.
struct GlobalOptions {
  std::string device;
  std::string core;
  bool text = false;
  bool binary = false;
  int blockSize = 0;  // 0: from the settings
  std::string settings;
  bool json = false;
  bool quiet = false;
};

// Ctrl+C: the first asks the running command to stop at its next safe point
// (a transfer between two pieces); a second one ends the program at once.
void InstallInterruptHandler();
bool InterruptRequested();
// Throws Interrupted when Ctrl+C was pressed.
void CheckInterrupt();
// A session's cancel of its running request stops it as Ctrl+C does; the
// next request starts with the request cleared.
void RequestInterrupt();
void ClearInterrupt();

// The settings file: --settings, else the file the windows read.
std::string SettingsPath(const GlobalOptions& options);
// The line --help ends with: the settings file in use.
std::string SettingsLine(const GlobalOptions& options);

// Numbers as the windows take them: hex with an optional 0x; a length in
// decimal or 0x hex. A text that is not such a number is a usage error that
// names `what`.
uint64_t HexArgument(const std::string& text, const std::string& what, uint64_t max);
uint64_t LengthArgument(const std::string& text, const std::string& what, uint64_t max);

// Progress of a long transfer on stderr, only when stderr is a terminal:
// bytes, percent, rate and time left. Ctrl+C stops the transfer between two
// pieces, as the progress window's Cancel does.
class TerminalProgress final : public TransferProgress {
 public:
  explicit TerminalProgress(bool quiet);
  ~TerminalProgress() override;
  void SetRange(uint64_t from, uint64_t to) override;
  bool Moved(uint64_t position, uint64_t moved) override;

 private:
  bool shown_;
  uint64_t from_ = 0;
  uint64_t to_ = 0;
  double startSeconds_ = 0;
  double lastDrawn_ = -1;
  bool drew_ = false;
};

// One command's run: the settings, and the device opened on first use.
class CliSession {
 public:
  explicit CliSession(const GlobalOptions& options);
  ~CliSession();
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;

  const GlobalOptions& options() const { return options_; }
  const MainSettings& settings() const { return settings_; }
  const IniFile& settingsFile() const { return *file_; }

  // Opens the device (once), reads the core list and routes to --core.
  Channel& channel();
  const Route& route();
  // "A snapshot is read-only: ..." when the device is a snapshot that refused
  // a request since the last call; empty otherwise.
  std::string TakeSnapshotRefusal();
  // The device name as given, or from the settings.
  std::string deviceName() const;

  // The core list entry commands go to: 1 for the attached core.
  int selectedCore() const { return selectedCore_; }

  // Passes on what the monitor sent that no request asked for (event lines,
  // prompts): to stderr unless --quiet, never into the data.
  void PassUnrequested();
  // Where the monitor's own output goes from now on; null: standard error.
  void SetConsole(ConsoleView* console);

  // Table output: tab-separated under the headings, or with --json one
  // array of objects keyed by the headings, each cell in its column's form.
  void PrintTable(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<JsonForm>& forms = {});
  // A command's one result: the plain text as it is, or with --json the
  // JSON value, each on standard output.
  void Print(const std::string& plain, const Json& json);

 private:
  void Open();
  void UseSnapshotTransfer();
  void RouteToCore();

  GlobalOptions options_;
  std::unique_ptr<IniFile> file_;
  MainSettings settings_;
  std::unique_ptr<DeviceBridges> bridges_;
  TargetLink link_;
  std::unique_ptr<Channel> channel_;
  std::unique_ptr<ConsoleView> console_;
  ConsoleView* shown_ = nullptr;  // where the monitor's own output goes now
  bool opened_ = false;
  int selectedCore_ = 1;
};

// What a failed exchange says, the same reason text the windows show.
[[noreturn]] void Fail(const std::string& what, const LinkError& error);
// A transfer's console line and, when a reply came short, the link's reason:
// the window's line alone does not say what went wrong.
std::string WithReason(std::string line, const std::optional<LinkError>& error);

}  // namespace veltrane::cli
