#pragma once

// Starting and reaping the programs a benchmark times (veltrane-cli,
// veltrane-target) as whole processes.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace veltrane::bench {

// Runs arguments[0] with the given descriptors as its standard input, output
// and error (-1 keeps the benchmark's own; kNullDescriptor drops the stream).
inline constexpr int kNullDescriptor = -2;

inline pid_t Spawn(const std::vector<std::string>& arguments, int in, int out, int err) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto take = [](int from, int to) {
      if (from == kNullDescriptor) from = open("/dev/null", to == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (from >= 0) dup2(from, to);
    };
    take(in, STDIN_FILENO);
    take(out, STDOUT_FILENO);
    take(err, STDERR_FILENO);
    // Nothing else of ours: a pipe end kept open here would never close.
    close_range(3, ~0u, 0);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status, or -1 when the program did not exit by itself.
inline int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// veltrane-target --paced on a pseudo-terminal, serving until its standard
// input (stdinPipe) closes.
struct Target {
  pid_t pid = -1;
  int stdinPipe = -1;
  std::string path;  // the pseudo-terminal it printed
};

inline Target StartPacedTarget(const std::string& program, int err) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  Target target;
  target.pid = Spawn({program, "--paced"}, in[0], out[1], err);
  close(in[0]);
  close(out[1]);
  target.stdinPipe = in[1];
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') target.path += c;
  close(out[0]);
  return target;
}

}  // namespace veltrane::bench
