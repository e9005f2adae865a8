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

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

void Usage(FILE* out) {
  std::fprintf(
      out,
      "usage: veltrane-target [--paced] [--latency-us N] [--cores N] [--processes N] [--descriptors N]\n"
      "                       [--error-interval-ms N] [--exit-after-ms N] [--five-character-status]\n"
      "                       [--no-stdin] [--flash-code TEXT]\n"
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
      "  --help           show this text\n"
      "  --version        show the version\n");
}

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
    const bool hasValue = i + 1 < argc && Number(argv[i + 1], value);
    if (arg == "--paced") {
      options.paced = true;
    } else if (arg == "--five-character-status") {
      options.content.fiveCharacterStatus = true;
    } else if (arg == "--no-stdin") {
      options.watchStdin = false;
    } else if (arg == "--flash-code" && i + 1 < argc) {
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
      options.content.errorIntervalUs = value * 1000;
      ++i;
    } else if (arg == "--exit-after-ms" && hasValue) {
      options.exitAfterMs = value;
      ++i;
    } else {
      Usage(stderr);
      return 2;
    }
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  veltrane::PtyServer server(options);
  if (!server.Open()) {
    std::fprintf(stderr, "veltrane-target: %s\n", server.Error().c_str());
    return 1;
  }
  std::printf("%s\n", server.SlavePath().c_str());
  std::fflush(stdout);
  server.Serve(&gStop);
  server.Close();
  return 0;
}
