// The same request to every core in turn against veltrane-target with random
// line faults, counted per seed: reads that gave the core's own bytes,
// reads that said they failed, and reads that gave other bytes as if they
// were right (silently wrong). The request reads the first 16 bytes of the
// system register block (selector 03 on every core, holding the core's own
// number), which a clean target answers the same every time.
//
// Two ways, each against its own target:
// * veltrane-cli, one process per read: `--core NN read 3 0 16`;
// * one process that keeps the link open, as `veltrane-cli perf` and the
//   windows do, through the same serial backend and channel.
//
// Usage: EveryCoreRun [ROUNDS [SEED...]] (default 25 rounds, seeds 1 to 5).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/Channel.h"
#include "link/HexText.h"
#include "link/qt/SerialBridge.h"

#include "support/ChildProcess.h"

namespace veltrane {
namespace {

using veltrane::bench::kNullDescriptor;
using veltrane::bench::Spawn;
using veltrane::bench::Wait;

constexpr uint32_t kSysRegs = 0x03;
constexpr uint16_t kCount = 16;
constexpr int kCores = 4;

// veltrane-target on a pty until its standard input closes; the faults it
// plays are told on its standard error, which is counted.
struct Target {
  Target(const std::string& program, double rate, uint64_t seed) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    faultLog = "/tmp/EveryCoreRun-" + std::to_string(getpid()) + "-" + std::to_string(seed) + ".log";
    const int log = open(faultLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid = Spawn({program, "--cores", std::to_string(kCores), "--fault-rate", std::to_string(rate), "--seed",
                 std::to_string(seed)},
                in[0], out[1], log);
    close(log);
    close(in[0]);
    close(out[1]);
    stdinPipe = in[1];
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') path += c;
    close(out[0]);
  }
  ~Target() {
    if (stdinPipe >= 0) close(stdinPipe);
    if (pid > 0) Wait(pid);
    std::remove(faultLog.c_str());
  }
  int FaultsPlayed() const {
    int lines = 0;
    if (FILE* f = std::fopen(faultLog.c_str(), "r")) {
      for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
      std::fclose(f);
    }
    return lines;
  }
  pid_t pid = -1;
  int stdinPipe = -1;
  std::string path;
  std::string faultLog;
};

std::string CoreId(int core) { return Hex(static_cast<uint64_t>(core), 2); }

// One read by veltrane-cli: its standard output, or nothing when it failed.
std::optional<std::string> CliRead(const std::string& cli, const std::string& settings, const Target& target,
                                   int core) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const int null = open("/dev/null", O_RDWR);
  const pid_t pid = Spawn({cli, "--settings", settings, "--device", target.path, "--quiet", "--core",
                           CoreId(core), "read", "3", "0", std::to_string(kCount)},
                          null, out[1], null);
  close(out[1]);
  std::string output;
  char chunk[256];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  close(null);
  if (Wait(pid) != 0) return std::nullopt;
  return output;
}

// A link kept open, as one veltrane-cli or window process holds it.
class OpenLink {
 public:
  explicit OpenLink(const Target& target) : channel_(link_) {
    link_.SetBridge(&serial_);
    link_.SetDeviceSerial(target.path);
    open_ = link_.OpenDevice();
  }
  bool open() const { return open_; }
  std::optional<std::string> Read(int core) {
    const Route route = core == 1 ? Route::Attached() : Route::ToCore(CoreId(core));
    std::string bytes(kCount, '\0');
    if (!channel_.ReadObject(route, kSysRegs, 0, kCount, reinterpret_cast<uint8_t*>(bytes.data()))) {
      return std::nullopt;
    }
    return bytes;
  }

 private:
  SerialBridge serial_;
  TargetLink link_;
  Channel channel_;
  bool open_ = false;
};

struct Counts {
  int right = 0, reported = 0, wrong = 0;
  void Add(const std::optional<std::string>& got, const std::string& want) {
    if (!got) {
      ++reported;
    } else if (*got == want) {
      ++right;
    } else {
      ++wrong;
    }
  }
};

}  // namespace
}  // namespace veltrane

int main(int argc, char** argv) {
  using namespace veltrane;
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 25;
  std::vector<uint64_t> seeds;
  for (int i = 2; i < argc; ++i) seeds.push_back(std::strtoull(argv[i], nullptr, 10));
  if (seeds.empty()) seeds = {1, 2, 3, 4, 5};
  const std::string build = VELTRANE_BUILD_DIR;
  const std::string targetProgram = build + "/veltrane-target", cli = build + "/veltrane-cli";
  const std::string settings = "/tmp/EveryCoreRun-" + std::to_string(getpid()) + ".ini";

  // What a clean target answers, core by core (the port is held by one process at a time).
  std::map<int, std::string> clean;
  {
    Target target(targetProgram, 0.0, 1);
    {
      OpenLink link(target);
      for (int core = 1; core <= kCores && link.open(); ++core) {
        if (const auto got = link.Read(core)) clean[core] = *got;
      }
    }
    const auto again = CliRead(cli, settings, target, 2);
    if (clean.size() != kCores || !again || *again != clean[2]) {
      std::fprintf(stderr, "a clean target did not answer every core the same way\n");
      return 1;
    }
  }

  std::printf("%d rounds of a read of every core (%d cores), fault rate 0.05\n", rounds, kCores);
  std::printf("%-6s %-22s %6s %6s %9s %7s\n", "seed", "how", "faults", "right", "reported", "WRONG");
  int wrong = 0;
  for (const uint64_t seed : seeds) {
    {
      Target target(targetProgram, 0.05, seed);
      Counts counts;
      for (int round = 0; round < rounds; ++round) {
        for (int core = 1; core <= kCores; ++core)
          counts.Add(CliRead(cli, settings, target, core), clean[core]);
      }
      std::printf("%-6llu %-22s %6d %6d %9d %7d\n", static_cast<unsigned long long>(seed),
                  "veltrane-cli per read", target.FaultsPlayed(), counts.right, counts.reported,
                  counts.wrong);
      wrong += counts.wrong;
    }
    {
      Target target(targetProgram, 0.05, seed);
      OpenLink link(target);
      Counts counts;
      // Reads on an open link are cheap: four times the rounds.
      for (int round = 0; round < 4 * rounds && link.open(); ++round) {
        for (int core = 1; core <= kCores; ++core) counts.Add(link.Read(core), clean[core]);
      }
      std::printf("%-6llu %-22s %6d %6d %9d %7d\n", static_cast<unsigned long long>(seed), "one open link",
                  target.FaultsPlayed(), counts.right, counts.reported, counts.wrong);
      wrong += counts.wrong;
    }
  }
  std::remove(settings.c_str());
  return wrong == 0 ? 0 : 1;
}
