// A script's steps through one veltrane-cli serve session against one
// veltrane-cli process per step, in real time against veltrane-target
// --paced (921600 baud 8N1, 1 ms latency per exchange):
//
// * 200 reads of 16 bytes: 200 processes, then 200 requests in one session,
//   each request sent after the previous answer, as a script waits for it;
// * a 1 MiB binary read at BlockSize 32768 through the session, against the
//   time the payload alone needs at 92160 bytes per second.
//
// Usage: ServeBench [BUILD_DIR] (default: the build it was built in).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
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
// 921600 baud at ten bits a byte (8N1: start, eight data, stop) gives 92160 bytes a second.
constexpr double kWireBytesPerSecond = 92160.0;
constexpr int kReads = 200;
constexpr size_t kPayload = 1 << 20;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A serve child: requests on its stdin, one answer line each.
class Session {
 public:
  // If a pipe can't be made, the members keep -1 and every later Ask returns null, because its
  // write fails.
  explicit Session(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = Spawn(arguments, in[0], out[1], kNullDescriptor);
    // The child holds its own copies of these two ends. With ours closed, a read from out_ reports
    // end of file once the child is gone, instead of blocking forever.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // The order matters: closing in_ gives the child the end of its input, and waiting for it before
  // that could block forever.
  ~Session() {
    close(in_);
    Wait(pid_);
    close(out_);
  }
  // Sends one request line and blocks until a line with an "id" comes back; null means the pipe
  // failed or closed. The id isn't compared with the request's, so requests must go one at a time.
  nlohmann::json Ask(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    for (size_t done = 0; done < line.size();) {
      // A pipe may take only part of a long line, such as the load request of over 1 MiB, so the
      // rest is sent in further rounds.
      const ssize_t put = write(in_, line.data() + done, line.size() - done);
      if (put <= 0) return nullptr;
      done += static_cast<size_t>(put);
    }
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        nlohmann::json answer = nlohmann::json::parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        if (answer.contains("id")) return answer;
        // Lines without an id are dropped. The next one may already be in pending_, so the buffer
        // is searched again before a read that could block.
        continue;
      }
      char chunk[65536];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return nullptr;
      pending_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
};

// Padded Base64. The single byte 0x4D gives group 0x4D0000 and left 1, so k 0 and 1 yield digits
// 19 and 16 and the rest is padding: "TQ==".
std::string Base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    // The casts stop a negative char from spreading its sign bits over the other bytes of the
    // group.
    const uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (left > 1 ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0) |
                           (left > 2 ? static_cast<uint8_t>(bytes[i + 2]) : 0);
    for (size_t k = 0; k < 4; ++k) text += k <= left ? digits[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string build = argc > 1 ? argv[1] : VELTRANE_BUILD_DIR;
  const std::string cli = build + "/veltrane-cli";
  const std::string settings = "/tmp/ServeBench-" + std::to_string(getpid()) + ".ini";
  const Target target = StartPacedTarget(build + "/veltrane-target", kNullDescriptor);
  if (target.path.empty()) {
    std::fprintf(stderr, "veltrane-target did not start\n");
    return 1;
  }
  const std::vector<std::string> base = {cli, "--settings", settings, "--device", target.path, "--quiet"};

  auto start = Clock::now();
  int failed = 0;
  for (int i = 0; i < kReads; ++i) {
    auto read = base;
    read.insert(read.end(), {"read", "3", "0", "16", "-o", "/dev/null"});
    const int null = open("/dev/null", O_RDWR);
    // Counts one failure per process, whether it exited with an error or was ended by a signal
    // (-1).
    failed += Wait(Spawn(read, null, null, kNullDescriptor)) != 0;
    close(null);
  }
  const double processes = Since(start);

  double session = 0;
  {
    Session serve([&] {
      auto line = base;
      line.push_back("serve");
      return line;
    }());
    // Answered before the clock starts, so the session's figure leaves out its start-up, while the
    // processes' figure includes theirs.
    serve.Ask({{"id", 0}, {"cmd", "cores"}});
    start = Clock::now();
    for (int i = 1; i <= kReads; ++i) {
      const auto answer =
          serve.Ask({{"id", i}, {"cmd", "read"}, {"args", {{"selector", 3}, {"offset", 0}, {"length", 16}}}});
      // The null test must come first: a const null value can't be indexed by key.
      failed += answer.is_null() || answer["ok"] != true;
    }
    session = Since(start);
  }
  std::printf(
      "%d reads of 16 bytes: processes %.3f s (%.2f ms each), one session %.3f s (%.2f ms each), %.1fx\n",
      kReads, processes, 1000 * processes / kReads, session, 1000 * session / kReads, processes / session);

  {
    auto line = base;
    line.insert(line.end(), {"--binary", "--block-size", "32768", "serve"});
    Session serve(line);
    std::string payload(kPayload, '\0');
    // The low byte of i * 31 repeats every 256 bytes; i >> 12 adds one per 4096, so no two
    // 4096-byte pieces are alike and a misplaced one shows up in the comparison.
    for (size_t i = 0; i < kPayload; ++i) payload[i] = static_cast<char>(i * 31 + (i >> 12));
    const auto loaded = serve.Ask({{"id", 1}, {"cmd", "load"}, {"args", {{"data", Base64(payload)}}}});
    if (loaded.is_null() || loaded["ok"] != true) {
      std::printf("load failed: %s\n", loaded.dump().c_str());
      failed += 1;
    } else {
      start = Clock::now();
      const auto read = serve.Ask(
          {{"id", 2},
           {"cmd", "read"},
           {"args", {{"selector", loaded["result"]["Selector"]}, {"offset", 0}, {"length", kPayload}}}});
      const double seconds = Since(start);
      // 1048576 / 92160 is about 11.378 s; a read taking 12 s would print +5.47 %.
      const double minimum = kPayload / kWireBytesPerSecond;
      // Compared in encoded form, after the time is taken, so the check itself isn't measured.
      const bool right = !read.is_null() && read["ok"] == true && read["result"]["Bytes"] == Base64(payload);
      failed += !right;
      std::printf("read 1 MiB through serve, binary, 32768  %.3f s   payload minimum %.3f s   %+.2f %%%s\n",
                  seconds, minimum, 100.0 * (seconds - minimum) / minimum, right ? "" : "   WRONG BYTES");
    }
  }
  if (failed > 0) std::printf("%d requests failed\n", failed);
  // Closing its standard input is what ends the target, so this comes before the wait.
  close(target.stdinPipe);
  Wait(target.pid);
  std::remove(settings.c_str());
  return failed == 0 ? 0 : 1;
}
