// veltrane-target as a program: it prints its device path, answers on the
// pseudo-terminal, and its end shows as a hang-up on the client's side; and
// when its server wakes to hand a paced reply over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "PtyServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// veltrane-target with its standard input and output on pipes.
class TargetProcess {
 public:
  explicit TargetProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), VELTRANE_TARGET_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VELTRANE_TARGET_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~TargetProcess() {
    CloseStdin();
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The first line the program prints.
  std::string FirstLine() {
    std::string line;
    char c = 0;
    while (WaitReadable(stdout_, 5000) && read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void CloseStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // Exit status, or -1 when the program is still running after timeoutMs.
  int WaitExit(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      usleep(10'000);
    }
    return -1;
  }
  static bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
};

int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return fd;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

std::string ReadCount(int fd, size_t count, int timeoutMs) {
  std::string bytes;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[256];
  while (bytes.size() < count && Clock::now() < end) {
    if (!TargetProcess::WaitReadable(fd, 50)) continue;
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

TEST(PtyServer, AnswersTheCoreListOnThePrintedDeviceAndStopsWithItsInput) {
  TargetProcess target({});
  ASSERT_GT(target.pid(), 0);
  const std::string path = target.FirstLine();
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
  const int fd = OpenRaw(path);
  ASSERT_GE(fd, 0);

  ASSERT_EQ(write(fd, "CL \r", 4), 4);
  EXPECT_EQ(ReadCount(fd, 38, 2000), std::string("CL \r\n000000000000000F\r\n01\r\n02\r\n03\r\n04\x9B"));
  // A routed request on the same line.
  ASSERT_EQ(write(fd, "@02000AGL 000020\r", 17), 17);
  EXPECT_EQ(ReadCount(fd, 26, 2000), std::string("GL 000020\r\n         512\r\n\x9B"));

  // The client may go away and come back; the server keeps serving.
  close(fd);
  const int again = OpenRaw(path);
  ASSERT_GE(again, 0);
  ASSERT_EQ(write(again, "GL 000003\r", 10), 10);
  EXPECT_EQ(ReadCount(again, 26, 2000).substr(11, 12), "         128");

  target.CloseStdin();
  EXPECT_EQ(target.WaitExit(2000), 0);
  close(again);
}

TEST(PtyServer, ClientSeesTheDeviceVanishWhenTheServerEnds) {
  TargetProcess target({"--exit-after-ms", "300", "--no-stdin"});
  const std::string path = target.FirstLine();
  const int fd = OpenRaw(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(target.WaitExit(3000), 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
  char c = 0;
  EXPECT_LE(read(fd, &c, 1), 0);
  close(fd);
}

// Line faults on the real clock: a reply that comes late, stray bytes before
// the next, and a device that vanishes part way through a reply.
TEST(PtyServer, PlaysTheLineFaultsItsOptionsName) {
  TargetProcess target({"--fault", "late@GL#1", "--fault", "stray@GL#2", "--fault", "unplug@CL"});
  const std::string path = target.FirstLine();
  const int fd = OpenRaw(path);
  ASSERT_GE(fd, 0);
  const std::string length = std::string("GL 000020\r\n         512\r\n\x9B");

  const auto sent = Clock::now();
  ASSERT_EQ(write(fd, "GL 000020\r", 10), 10);
  EXPECT_EQ(ReadCount(fd, 26, 3000), length);
  EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(250));

  ASSERT_EQ(write(fd, "GL 000020\r", 10), 10);
  EXPECT_EQ(ReadCount(fd, 30, 3000), "\r\n> " + length);

  ASSERT_EQ(write(fd, "CL \r", 4), 4);
  EXPECT_EQ(ReadCount(fd, 38, 3000), "CL \r\n00000000000000");  // half of its 38 bytes
  EXPECT_EQ(target.WaitExit(3000), 0);
  char c = 0;
  EXPECT_LE(read(fd, &c, 1), 0);
  close(fd);
}

// A paced target takes in what the host writes at the wire's speed: the
// acknowledgement of a 16 KiB data phase cannot come before its bytes have
// crossed the wire (178 ms), however fast the pseudo-terminal hands them over.
TEST(PtyServer, PacedTakesTheHostsBytesInAtWireSpeed) {
  TargetProcess target({"--paced"});
  const int fd = OpenRaw(target.FirstLine());
  ASSERT_GE(fd, 0);
  const std::string request = "WO R000011 00000000 16384\r";
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ASSERT_EQ(ReadCount(fd, request.size() + 3, 3000), request + "\nWO");
  const std::string data(16384, 'x');
  const auto sent = Clock::now();
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  EXPECT_EQ(ReadCount(fd, 3, 3000), "OK\x9B");
  EXPECT_GE(Clock::now() - sent, std::chrono::microseconds(16384 * 10'850 / 1000));
  close(fd);
}

// The server sleeps until the next run of a paced reply is due, to the
// microsecond: waking on whole milliseconds made every exchange late by up to
// a millisecond at its start and again at its end.
TEST(PtyServerWait, WakesWhenTheNextRunOfAPacedReplyIsDue) {
  struct Case {
    const char* what;
    std::string request;  // none: nothing queued
    int64_t deadlineUs;
    int64_t wantUs;
  };
  const Case cases[] = {
      {"idle", "", -1, 100'000},
      {"idle until its time limit", "", 30'000, 30'000},
      // 4 request bytes (44 us), 1 ms, 38 reply bytes at 10.85 us (413 us).
      {"a short reply: its last byte", "CL \r", -1, 44 + 1000 + 413},
      // 25 request bytes (272 us), 1 ms, then the first 64 bytes (695 us).
      {"a long reply: the end of its first run", "RO R000011 00000000 4096\r", -1, 272 + 1000 + 695},
      {"a time limit before the reply", "CL \r", 700, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veltrane::ManualClock clock;
    veltrane::SimTarget target(clock);
    veltrane::Pacing pacing;
    pacing.enabled = true;
    pacing.latencyUs = 1000;
    target.SetPacing(pacing);
    if (!c.request.empty()) target.Feed(c.request);
    EXPECT_EQ(veltrane::ServeWaitUs(target, clock.NowUs(), c.deadlineUs), c.wantUs);
  }
}

// Paced, the server leaves the host's bytes unread while the wire is more
// than four runs (2777 us) behind, and reads again before it falls idle.
TEST(PtyServerWait, ReadsTheHostsBytesOnlyAsTheWireTakesThem) {
  struct Case {
    const char* what;
    bool paced;
    size_t fed;  // bytes fed at 0
    int64_t atUs;
    int64_t wantUs;
  };
  const Case cases[] = {
      {"unpaced", false, 4096, 0, 0},
      {"paced, nothing fed", true, 0, 0, 0},
      // 4096 bytes take 44442 us of wire.
      {"paced, 4 KiB on the wire", true, 4096, 0, 44442 - 11110},
      {"paced, near its end", true, 4096, 44442 - 2000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veltrane::ManualClock clock;
    veltrane::SimTarget target(clock);
    veltrane::Pacing pacing;
    pacing.enabled = c.paced;
    target.SetPacing(pacing);
    if (c.fed > 0) target.Feed(std::string(c.fed, ' '));
    clock.AdvanceUs(c.atUs);
    EXPECT_EQ(veltrane::InputWaitUs(target, clock.NowUs()), c.wantUs);
  }
}

// Once the first run is handed over, the next wake is the end of the next one,
// and a run already due is handed over at once.
TEST(PtyServerWait, FollowsTheReplyRunByRun) {
  veltrane::ManualClock clock;
  veltrane::SimTarget target(clock);
  veltrane::Pacing pacing;
  pacing.enabled = true;
  target.SetPacing(pacing);
  target.Feed("RO R000011 00000000 4096\r");
  clock.WaitUntilUs(272 + 1000 + 695);
  EXPECT_EQ(target.TakeAvailable().size(), 64u);
  // The 128th byte arrives 1389 us after the reply began.
  EXPECT_EQ(veltrane::ServeWaitUs(target, clock.NowUs(), -1), 1389 - 695);
  clock.AdvanceUs(5'000);
  EXPECT_EQ(veltrane::ServeWaitUs(target, clock.NowUs(), -1), 0);
}

}  // namespace
