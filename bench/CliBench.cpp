// veltrane-cli as a script meets it, in real time:
//
// * start-up: from starting the program to its first request arriving on a
//   pseudo-terminal that stands for the device (nothing answers it);
// * a 1 MiB binary `read` and `load` at BlockSize 32768 against veltrane-target
//   --paced (its replies at 921600 baud 8N1, 1 ms latency per exchange), the
//   whole command's wall time against the time the payload alone needs at
//   92160 bytes per second. The target paces both ways: a load's data
//   crosses the pty at the wire's speed too.
//
// Usage: CliBench [BUILD_DIR] (default: the build it was built in).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace {

using veltrane::bench::kNullDescriptor;
using veltrane::bench::Spawn;
using veltrane::bench::StartPacedTarget;
using veltrane::bench::Target;
using veltrane::bench::Wait;

using Clock = std::chrono::steady_clock;
constexpr double kWireBytesPerSecond = 92160.0;
constexpr size_t kPayload = 1 << 20;

// Milliseconds from fork to the first byte the program writes to the device.
double StartupMs(const std::string& cli, const std::string& settings) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  const std::string slave = ptsname(master);
  const int keep = open(slave.c_str(), O_RDWR | O_NOCTTY);  // the pty stays up between runs
  const int null = open("/dev/null", O_RDWR);
  const auto start = Clock::now();
  const pid_t pid = Spawn({cli, "--settings", settings, "--device", slave, "cores"}, null, null, null);
  pollfd p{master, POLLIN, 0};
  double ms = -1;
  if (poll(&p, 1, 5000) == 1) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  kill(pid, SIGKILL);
  Wait(pid);
  close(null);
  close(keep);
  close(master);
  return ms;
}

// Wall time of one command, its standard output kept.
double RunSeconds(const std::vector<std::string>& arguments, std::string& output) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const int null = open("/dev/null", O_RDWR);
  const auto start = Clock::now();
  const pid_t pid = Spawn(arguments, null, out[1], null);
  close(out[1]);
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  const int status = Wait(pid);
  close(null);
  if (status != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(const char* name, double seconds) {
  const double minimum = kPayload / kWireBytesPerSecond;
  std::printf("%-34s %8.3f s   payload minimum %6.3f s   %+6.2f %%\n", name, seconds, minimum,
              100.0 * (seconds - minimum) / minimum);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string build = argc > 1 ? argv[1] : VELTRANE_BUILD_DIR;
  const std::string cli = build + "/veltrane-cli";
  const std::string settings = "/tmp/CliBench-" + std::to_string(getpid()) + ".ini";
  const std::string file = "/tmp/CliBench-" + std::to_string(getpid()) + ".bin";

  std::vector<double> startups;
  for (int i = 0; i < 21; ++i) startups.push_back(StartupMs(cli, settings));
  std::sort(startups.begin(), startups.end());
  std::printf("start-up to the first request     median %.1f ms, fastest %.1f ms, slowest %.1f ms (21 runs)\n",
              startups[10], startups.front(), startups.back());

  {
    std::ofstream out(file, std::ios::binary);
    for (size_t i = 0; i < kPayload; ++i) out.put(static_cast<char>(i * 31 + (i >> 12)));
  }
  const Target target = StartPacedTarget(build + "/veltrane-target", -1);
  if (target.path.empty()) {
    std::fprintf(stderr, "veltrane-target did not start\n");
    return 1;
  }
  const std::vector<std::string> base = {cli,      "--settings", settings, "--device", target.path, "--binary",
                                         "--quiet", "--block-size", "32768"};
  std::string selector;
  auto load = base;
  load.insert(load.end(), {"load", file});
  Report("load 1 MiB, binary, 32768", RunSeconds(load, selector));
  while (!selector.empty() && selector.back() == '\n') selector.pop_back();

  std::string bytes;
  auto read = base;
  read.insert(read.end(), {"read", selector, "0", std::to_string(kPayload)});
  Report("read 1 MiB, binary, 32768", RunSeconds(read, bytes));
  std::ifstream in(file, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes != written) std::printf("read gave different bytes than were loaded\n");

  close(target.stdinPipe);
  Wait(target.pid);
  std::remove(file.c_str());
  std::remove(settings.c_str());
  return 0;
}
