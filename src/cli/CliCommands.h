#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "cli/CliContext.h"

namespace veltrane {
struct VerifyResult;
}

namespace veltrane::cli {

// What parsing the command line chose: the options and the command to run.
// A command group's parse callback checks its arguments (a usage error is
// thrown there, before the device is opened) and sets `action`.
struct CommandLine {
  GlobalOptions options;
  std::function<void(CliSession&)> action;
  // A command that needs no device (disasm) runs without a session.
  std::function<void()> offlineAction;
};

// Each group adds its subcommands to the program. One unit each.
void AddPageCommands(CLI::App& app, CommandLine& line);
void AddObjectCommands(CLI::App& app, CommandLine& line);
void AddProcessCommands(CLI::App& app, CommandLine& line);
void AddFlashCommands(CLI::App& app, CommandLine& line);
void AddMonitorCommands(CLI::App& app, CommandLine& line);
void AddPerformanceCommands(CLI::App& app, CommandLine& line);
// Every command above, as the command line and a serve session take them.
void AddCommands(CLI::App& app, CommandLine& line);
// serve: one session that takes those commands as JSON lines.
void AddServeCommand(CLI::App& app, CommandLine& line);
// Commands that report as they go (a line per tick or stop): the command line
// only, until a serve session passes their lines on as events.
void AddWatchCommands(CLI::App& app, CommandLine& line);
void AddDebugCommands(CLI::App& app, CommandLine& line);
// snapshot save and diff: the command line only, over their own links.
void AddSnapshotCommands(CLI::App& app, CommandLine& line);

// Arguments a subcommand's options write into, kept alive with the program.
template <typename T>
std::shared_ptr<T> Arguments() {
  return std::make_shared<T>();
}

// The monitor's free-form answer after a request: the bytes up to its end
// byte (polling the breakpoint log on an event marker), or up to a read
// timeout when none comes. The answer's first bytes that repeat `echo` (the
// line sent) are read through, end bytes among them included.
std::string ReadMonitorAnswer(Channel& channel, std::string_view echo = {});

// The flash files by name: `flash list`, and `files` as the page's name.
void ListFlashFiles(CliSession& session);

// --verify: what was written is read back and compared; a difference or a
// failed read-back fails the command with one line naming it.
inline constexpr const char* kVerifyHelp =
    "read back what was written and fail, naming the first differing offset, when it differs";
// How a verify ended: a line on stderr when equal (unless --quiet), else the
// failure (a link failure when the read-back came short) or Ctrl+C.
void EndVerify(CliSession& session, const VerifyResult& result, const std::string& what);
// The bytes just written at `offset` of `selector`, read back as they were written.
void VerifyObject(CliSession& session, uint32_t selector, uint32_t offset, const std::vector<uint8_t>& bytes);

// The man page of the program from its own help texts.
std::string ManPage(const CLI::App& app);

// Bytes of a file, or of standard input for "-"; a failure names the file.
std::vector<uint8_t> ReadInputFile(const std::string& path);
// The bytes a load or a write sends: a regular file (a FIFO, a device or a
// directory is refused with its kind), or standard input for "-", refused as
// soon as it holds more than `max` bytes; empty only when `empty` says it
// may be. Refusals are usage errors, before anything is sent.
enum class EmptyInput { kRefused, kAllowed };
std::vector<uint8_t> ReadLoadInput(const std::string& path, uint64_t max,
                                   EmptyInput empty = EmptyInput::kRefused);
// Writes bytes to the named file as OutputFile does, or to standard output
// when path is empty or "-".
void WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace veltrane::cli
