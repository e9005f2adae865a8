#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::test {

struct CliResult {
  int status = -1;  // the exit status; 128 + the signal when killed by one
  std::string out;
  std::string err;
};

// The real veltrane-cli as a child process: standard input from a string,
// standard output and error read whole. Standard error can be a terminal
// (a pseudo-terminal), where the tool shows its progress.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& arguments, std::string input = {},
                      bool stderrOnTerminal = false)
      : input_(std::move(input)) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0) return;
    if (stderrOnTerminal) {
      err[0] = posix_openpt(O_RDWR | O_NOCTTY);
      if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) return;
      err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY);
    } else if (pipe(err) != 0) {
      return;
    }
    std::vector<std::string> argv = {VELTRANE_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // A program that ends before it reads its input (a usage error) closes
    // the pipe under our write: that is EPIPE here, not the end of the test.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGPIPE, SIG_DFL);
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    fcntl(inFd_, F_SETFL, O_NONBLOCK);
    if (input_.empty()) CloseInput();
  }
  ~CliProcess() {
    if (pid_ > 0 && !finished_) {
      kill(pid_, SIGKILL);
      Finish();
    }
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Pumps the pipes until standard error (or output) holds `text`; false
  // when the child ended or `timeoutMs` passed first.
  bool WaitForStderr(std::string_view text, int timeoutMs) { return WaitFor(result_.err, text, timeoutMs); }
  bool WaitForStdout(std::string_view text, int timeoutMs) { return WaitFor(result_.out, text, timeoutMs); }

  void Interrupt() { kill(pid_, SIGINT); }

 private:
  bool WaitFor(const std::string& stream, std::string_view text, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stream.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until || !Pump(50))
        return stream.find(text) != std::string::npos;
    }
    return true;
  }

 public:
  // The same for standard output: until it holds `lines` line feeds.
  bool WaitForStdoutLines(size_t lines, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto count = [&] { return static_cast<size_t>(std::count(result_.out.begin(), result_.out.end(), '\n')); };
    while (count() < lines) {
      if (std::chrono::steady_clock::now() > until || !Pump(50)) return count() >= lines;
    }
    return true;
  }

  // Reads everything the child writes until it ends, and its exit status.
  CliResult Finish() {
    while (Pump(1000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    finished_ = true;
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result_;
  }

 private:
  void CloseInput() {
    if (inFd_ >= 0) close(inFd_);
    inFd_ = -1;
  }

  // One round of the pipes; false once both outputs are closed.
  bool Pump(int timeoutMs) {
    if (outFd_ < 0 && errFd_ < 0) return false;
    pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {inFd_, POLLOUT, 0}};
    if (poll(fds, 3, timeoutMs) <= 0) return true;
    std::string* sinks[2] = {&result_.out, &result_.err};
    int* owners[2] = {&outFd_, &errFd_};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      } else {
        // End of a pipe, or EIO once the pty's other side closed.
        close(*owners[i]);
        *owners[i] = -1;
      }
    }
    if (inFd_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put = write(inFd_, input_.data() + written_, input_.size() - written_);
      if (put > 0) written_ += static_cast<size_t>(put);
      if (put < 0 || written_ == input_.size()) CloseInput();
    }
    return true;
  }

  std::string input_;
  size_t written_ = 0;
  pid_t pid_ = -1;
  int inFd_ = -1, outFd_ = -1, errFd_ = -1;
  bool finished_ = false;
  CliResult result_;
};

inline CliResult RunCli(const std::vector<std::string>& arguments, std::string input = {}) {
  return CliProcess(arguments, std::move(input)).Finish();
}

}  // namespace veltrane::test
