// veltrane-target: the simulated target on a pseudo-terminal. Prints the
// device path on the first line, then serves until killed, until standard
// input closes, or for --exit-after-ms.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PtyServer.h"
#include "common/Version.h"

namespace {

// Stop request shared between the signal handler and the serving loop. main parses the options
// into one PtyServerOptions, installs the handlers, opens the server, prints the device path, then
// hands this flag's address to Serve. SIGTERM and SIGINT set it, so main can still run Close and
// return 0.
std::atomic<bool> gStop{false};

// Does nothing but store to the atomic, because a handler may interrupt any code and so must not
// allocate, lock or print.
void OnSignal(int) { gStop = true; }

// The stream is the caller's choice: stdout when help was asked for, stderr after a bad argument.
// Limits and defaults are plain text here, while main checks some of them against SimTargetOptions
// constants, so a change there needs one here too.
void Usage(FILE* out) {
  std::fprintf(
      out,
      "usage: veltrane-target [--paced] [--latency-us N] [--cores N] [--processes N] [--descriptors N]\n"
      "                       [--error-interval-ms N] [--exit-after-ms N] [--five-character-status]\n"
      "                       [--no-stdin] [--flash-code TEXT] [--catalogue-sizes]\n"
      "                       [--fault KIND[@COMMAND][#N]]... [--fault-rate P] [--seed S] [--fault-kinds K,...]\n"
      "  --paced          pace replies like 921600 baud 8N1 plus the latency\n"
      "  --latency-us N   per-exchange latency when paced (default 1000)\n"
      "  --cores N        number of cores (default 4)\n"
      "  --processes N    processes per core (default 5, at most 250)\n"
      "  --descriptors N  descriptor table entries per core (default 128, 48 to 30720)\n"
      "  --error-interval-ms N  time between error log records of a core (default 5000, 0: none)\n"
      "  --exit-after-ms N  stop after N ms\n"
      "  --five-character-status  answer RP, SP, KP, CP and DO with five status characters\n"
      "  --no-stdin       keep serving when standard input closes\n"
      "  --flash-code TEXT  the security code EA erases the flash with (default ERASE-ALL)\n"
      "  --catalogue-sizes  list each flash file's size after its name in the GC catalogue\n"
      "  --fault KIND[@COMMAND][#N]  the Nth reply (default 1) to COMMAND (two letters; default\n"
      "                   any reply) gets a line fault; repeatable. KIND is one of:\n"
      "                     stray   CR LF and a prompt \"> \" arrive before the reply\n"
      "                     cut     the reply stops half way, the rest never comes\n"
      "                     garble  one hex digit of a text-form dump becomes 'O'\n"
      "                     late    the whole reply arrives 250 ms after the request\n"
      "                     slow    the echo comes at once, the rest 700 ms later\n"
      "                     unplug  the reply stops half way and the device vanishes\n"
      "                   WO and WB answer twice (the line, then the data): both count\n"
      "  --fault-rate P   each reply gets a random fault with probability P (0 to 1)\n"
      "  --seed S         seed of the random faults: the same seed plays the same faults (default 1)\n"
      "  --fault-kinds K,...  kinds the random faults pick from\n"
      "                   (default stray,cut,garble,late,slow; unplug only when named)\n"
      "  Each fault played is told on standard error.\n"
      "  --help           show this text\n"
      "  --version        show the version\n");
}

// Accepts a text only if strtod consumes all of it, so "0.5x" and "" fail. "nan" parses but fails
// both comparisons. value is overwritten even when the result is false.
bool Fraction(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= 0.0 && value <= 1.0;
}

// Whole decimal text only, zero or more: "12" passes, "12ms", "" and "-1" do not. Digits too large
// for long long saturate at its maximum, which options with an upper bound then refuse.
bool Number(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  switch (veltrane::FindStandardOption(argc, argv)) {
    case veltrane::StandardOption::kHelp:
      Usage(stdout);
      return 0;
    case veltrane::StandardOption::kVersion:
      std::printf("%s\n", veltrane::VersionLine("veltrane-target").c_str());
      return 0;
    case veltrane::StandardOption::kNone:
      break;
  }
  veltrane::PtyServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long long value = 0;
    // Tried for every argument, before it is known whether the option takes a number. It consumes
    // nothing: a branch that uses value must step i itself, so in "--paced 5" the 5 is read next
    // as an option and rejected.
    const bool hasValue = i + 1 < argc && Number(argv[i + 1], value);
    if (arg == "--paced") {
      options.paced = true;
    } else if (arg == "--five-character-status") {
      options.content.fiveCharacterStatus = true;
    } else if (arg == "--catalogue-sizes") {
      options.content.catalogueSizes = true;
    } else if (arg == "--no-stdin") {
      options.watchStdin = false;
    } else if (arg == "--flash-code" && i + 1 < argc) {
      // Taken as it stands, even if it begins with dashes.
      options.content.flashSecurityCode = argv[++i];
    } else if (arg == "--latency-us" && hasValue) {
      options.latencyUs = value;
      ++i;
    } else if (arg == "--cores" && hasValue && value >= 1 && value <= 255) {
      options.coreCount = static_cast<int>(value);
      ++i;
    } else if (arg == "--processes" && hasValue && value <= veltrane::SimTargetOptions::kMaxProcesses) {
      options.content.processes = static_cast<int>(value);
      ++i;
    } else if (arg == "--descriptors" && hasValue && value >= veltrane::SimTargetOptions::kMinDescriptors &&
               value <= veltrane::SimTargetOptions::kMaxDescriptors) {
      options.content.descriptors = static_cast<uint32_t>(value);
      ++i;
    } else if (arg == "--error-interval-ms" && hasValue && value <= 86'400'000) {
      // Milliseconds to microseconds: the default 5000 would be 5000000. The bound of one day
      // keeps the product far inside 64 bits, and 0 stays 0, meaning no records.
      options.content.errorIntervalUs = value * 1000;
      ++i;
    } else if (arg == "--fault" && i + 1 < argc) {
      // i advances before the parse, so the message below names the rejected rule and not the
      // option. Rules accumulate over repeated options, whereas a second --fault-kinds replaces
      // the first.
      const auto rule = veltrane::ParseLineFaultRule(argv[++i]);
      if (!rule) {
        std::fprintf(stderr, "veltrane-target: bad fault: %s\n", argv[i]);
        Usage(stderr);
        return 2;
      }
      options.faults.rules.push_back(*rule);
    } else if (arg == "--fault-rate" && i + 1 < argc && Fraction(argv[i + 1], options.faults.rate)) {
      ++i;
    } else if (arg == "--seed" && hasValue) {
      options.faults.seed = static_cast<uint64_t>(value);
      ++i;
    } else if (arg == "--fault-kinds" && i + 1 < argc) {
      const auto kinds = veltrane::ParseLineFaultKinds(argv[++i]);
      if (!kinds) {
        std::fprintf(stderr, "veltrane-target: bad fault kinds: %s\n", argv[i]);
        Usage(stderr);
        return 2;
      }
      options.faults.randomKinds = *kinds;
    } else if (arg == "--exit-after-ms" && hasValue) {
      options.exitAfterMs = value;
      ++i;
    } else {
      // Reached by an unknown option and also by a known one whose value is missing, malformed or
      // out of range, such as "--cores 0", since its condition fails and no later branch matches.
      Usage(stderr);
      return 2;
    }
  }

  // Zeroed, so SA_RESTART is off and an interruptible wait can return with EINTR instead of
  // resuming.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  veltrane::PtyServer server(options);
  if (!options.faults.rules.empty() || options.faults.rate > 0.0) {
    server.Target().SetFaultObserver([](const veltrane::ReplyFault& fault, const std::string& command) {
      // Indexed by the numeric value of fault.kind, so the order must match that enumeration:
      // value 5 prints "cut". A kind added there needs its name here at the same position.
      static const char* const kNames[] = {"short", "late",   "stray", "surplus", "garbage",
                                           "cut",   "garble", "slow",  "unplug"};
      std::fprintf(stderr, "veltrane-target: %s reply to %s\n", kNames[static_cast<int>(fault.kind)],
                   command.empty() ? "typed text" : command.c_str());
    });
  }
  if (!server.Open()) {
    std::fprintf(stderr, "veltrane-target: %s\n", server.Error().c_str());
    return 1;
  }
  std::printf("%s\n", server.SlavePath().c_str());
  // Output to a pipe is fully buffered, so without the flush a program waiting for the path would
  // not see it while Serve runs.
  std::fflush(stdout);
  server.Serve(&gStop);
  server.Close();
  return 0;
}
