// veltrane-cli: every operation of the tool from a shell, over the same core,
// bridges, settings file and wire traffic as the windows.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/CliCommands.h"
#include "cli/OutputFile.h"
#include "common/Version.h"
#include "link/FileRead.h"
#include "link/HexText.h"
#include "link/TargetLink.h"

namespace veltrane::cli {

namespace {

// A command on a snapshot that would have changed the target fails with the
// snapshot's own reason rather than the missing reply's, also when the
// command only wrote.
void RunOn(CliSession& session, const std::function<void(CliSession&)>& action) {
  try {
    action(session);
  } catch (const Failure&) {
    // LinkFailure derives from Failure and is caught here too, so a missing reply gives way to the
    // refusal. UsageError and Interrupted do not derive from it and pass through unchanged.
    if (const std::string refusal = session.TakeSnapshotRefusal(); !refusal.empty()) throw Failure(refusal);
    throw;
  }
  if (const std::string refusal = session.TakeSnapshotRefusal(); !refusal.empty()) throw Failure(refusal);
}

// The options are bound to the fields by reference, so the structure must outlive the parse.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
  app.add_option("--device", options.device,
                 "the bridge's serial number, a port path, sim for the in-process simulated target, or "
                 "snapshot:FILE for a snapshot taken earlier "
                 "(default: the device of the settings file)")
      ->type_name("DEV");
  app.add_option("--core", options.core, "send the commands to core NN (its id in the core list, hex)")
      ->type_name("NN")
      ->check([](const std::string& text) -> std::string {
        // "01" passes; "1" and "0x1" do not. The casts keep isxdigit defined for bytes above 127.
        const bool ok = text.size() == 2 && std::isxdigit(static_cast<unsigned char>(text[0])) &&
                        std::isxdigit(static_cast<unsigned char>(text[1]));
        return ok ? std::string() : "a core id is two hex digits";
      });
  auto* text = app.add_flag("--text", options.text, "move object memory as hex text");
  auto* binary = app.add_flag("--binary", options.binary, "move object memory as raw bytes");
  // Giving both fails the parse, so CliSession::Open never has to weigh one against the other.
  text->excludes(binary);
  app.add_option("--block-size", options.blockSize, "the largest piece one command moves, 1 to 32768 bytes")
      ->check(CLI::Range(1, kMaxBlockSize))
      ->type_name("N");
  app.add_option("--settings", options.settings,
                 "the settings file (default: the one the windows use, named below)")
      ->type_name("FILE");
  app.add_flag(
      "--json", options.json,
      "print JSON instead of text: tables as arrays of objects keyed by the column headings, numbers "
      "as numbers, hex as strings as the windows show it");
  app.add_flag("--quiet", options.quiet, "no progress, and the monitor's unrequested output is dropped");
  app.set_version_flag("--version", veltrane::VersionLine("veltrane-cli"));
}

// The deepest subcommand the line named, for its usage line.
const CLI::App* ChosenCommand(const CLI::App& app) {
  const CLI::App* chosen = &app;
  // Without arguments, get_subcommands returns the subcommands that were parsed, so each round
  // goes one level down. If none was named, the result is the app itself, which UsageLine tests
  // for.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const CLI::App* sub : chosen->get_subcommands()) {
      chosen = sub;
      deeper = true;
      break;
    }
  }
  return chosen;
}

std::string CommandPath(const CLI::App* command) {
  std::string path;
  // Climbs from the command towards the root, putting each name in front of the path. The root has
  // no parent and is left out, because UsageLine writes the program's name itself.
  for (; command != nullptr && command->get_parent() != nullptr; command = command->get_parent()) {
    path = command->get_name() + (path.empty() ? "" : " " + path);
  }
  return path;
}

std::string UsageLine(const CLI::App& app) {
  const CLI::App* command = ChosenCommand(app);
  if (command == &app) return "usage: veltrane-cli [options] COMMAND [arguments]; veltrane-cli --help lists them";
  std::string usage = CLI::Formatter().make_usage(command, "veltrane-cli [options] " + CommandPath(command));
  while (!usage.empty() && usage.back() == '\n') usage.pop_back();
  // Brings the formatter's text in line with the lower-case "usage: " of the general line above; 7
  // is the length of the replaced prefix.
  if (usage.starts_with("Usage: ")) usage.replace(0, 7, "usage: ");
  return usage;
}

int Usage(const CLI::App& app, const std::string& message) {
  std::cerr << "veltrane-cli: " << message << "\n" << UsageLine(app) << "\n";
  return kExitUsage;
}

// Works in two stages. Parsing runs the command callbacks, which check the arguments and store an
// action in line; the second stage runs that action. A bad argument found by a callback is
// therefore reported before a session exists.
int Run(int argc, char** argv) {
  CLI::App app("Veltrane from a shell: the target's pages, objects, processes, flash, monitor and performance.",
               "veltrane-cli");
  CommandLine line;
  AddGlobalOptions(app, line.options);
  std::string manPage;
  // An empty group name hides the option from the help.
  app.add_option("--man-page", manPage, "write the man page to FILE")->group("");
  AddCommands(app, line);
  AddWatchCommands(app, line);
  AddDebugCommands(app, line);
  AddServeCommand(app, line);
  AddSnapshotCommands(app, line);
  app.footer(
      "Numbers: SELECTOR, OFFSET and ADDRESS in hex (an optional 0x), LENGTH in decimal (or 0x hex).\n"
      "Exit status: 0 success, 1 the operation failed, 2 usage error, 130 interrupted by Ctrl+C.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Told here, not in the man page: the file depends on where the tool runs.
    app.footer(app.get_footer() + "\n" + SettingsLine(line.options));
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The help and version calls derive from ParseError as well, so their handlers have to stand
    // before this one.
    return Usage(app, e.what());
  } catch (const UsageError& e) {
    // Raised by callbacks for arguments that CLI11 accepted but the command does not, such as a
    // number out of range.
    return Usage(app, e.what());
  } catch (const Failure& e) {
    // An input file is read while the line is taken apart.
    std::cerr << "veltrane-cli: " << e.what() << "\n";
    return kExitFailed;
  }

  try {
    // Comes before the actions, so with --man-page no command is run and no settings file is read.
    if (!manPage.empty()) {
      std::ofstream out(manPage, std::ios::binary);
      out << ManPage(app);
      // The flush brings out a write error, such as a full disk, while it can still be reported;
      // the stream's destructor would drop it.
      if (!out.flush()) throw Failure("cannot write " + manPage);
      return kExitOk;
    }
    if (line.offlineAction) {
      // Runs without a CliSession, so Run neither reads the settings nor opens a device for it.
      line.offlineAction();
    } else if (line.action) {
      // A Ctrl+C that came after the command had done its work changes
      // nothing: the command stops itself at its safe points.
      CliSession session(line.options);
      RunOn(session, line.action);
    } else {
      return Usage(app, "no command given");
    }
  } catch (const UsageError& e) {
    // An action can still find a wrong argument once it runs, for instance an unknown debug
    // session id; the exit status is the same as for one found while parsing.
    return Usage(app, e.what());
  } catch (const Failure& e) {
    std::cerr << "veltrane-cli: " << e.what() << "\n";
    // A wait for the target that Ctrl+C cut short fails; the user stopped it.
    return InterruptRequested() ? kExitInterrupted : kExitFailed;
  } catch (const Interrupted&) {
    std::cerr << "veltrane-cli: interrupted\n";
    return kExitInterrupted;
  }
  // Buffered output may fail only when it is flushed, so the status is taken from the stream
  // afterwards. A command whose output was lost does not report success.
  std::cout << std::flush;
  return std::cout.good() ? kExitOk : kExitFailed;
}

}  // namespace

void AddCommands(CLI::App& app, CommandLine& line) {
  AddPageCommands(app, line);
  AddObjectCommands(app, line);
  AddProcessCommands(app, line);
  AddFlashCommands(app, line);
  AddMonitorCommands(app, line);
  AddPerformanceCommands(app, line);
}

std::vector<uint8_t> ReadInputFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  // "-" stands for standard input, which is read to its end.
  if (path == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return bytes;
  }
  const FileRead read = ReadWholeFile(path);
  // A path that cannot be opened counts as a wrong argument, exit status 2; a file that opens but
  // cannot be read through is a failed operation, exit status 1.
  if (read.outcome == FileRead::Outcome::kNotOpened) throw UsageError("cannot open file " + path);
  if (!read.ok()) throw Failure("cannot read file " + path + ": " + read.Reason());
  bytes.assign(read.bytes.begin(), read.bytes.end());
  return bytes;
}

void WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
  // An empty path means standard output. The bytes go out as they are, without a newline, and the
  // flush comes before the test so that a buffered error is seen.
  if (path.empty()) {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (!std::cout) throw Failure("standard output could not be written");
    return;
  }
  OutputFile file(path);
  // A write that failed shows again when the file is kept.
  file.Sink()(bytes.data(), bytes.size());
  file.Keep();
}

}  // namespace veltrane::cli

int main(int argc, char** argv) {
  // Installed first, so that Ctrl+C is already caught while the arguments are parsed and input
  // files are read.
  veltrane::cli::InstallInterruptHandler();
  return veltrane::cli::Run(argc, argv);
}
