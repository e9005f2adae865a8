#include "PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace veltrane {

namespace {
constexpr int64_t kMaxWaitUs = 100'000;
// While the client is not taking what was written, look again this often.
constexpr int64_t kBlockedWaitUs = 5'000;
// A paced reply goes out, and the host's bytes come in, in runs of this many
// bytes, as a USB bridge hands them over: about 0.7 ms of the wire at 921600
// baud.
constexpr size_t kRunBytes = 64;
constexpr size_t kUnpacedReadBytes = 4096;
// The host's bytes are taken in up to this many runs ahead of the wire, so a
// wake-up of the server that comes late (a slow or a sanitized build, a
// loaded machine) does not leave the wire idle.
constexpr int64_t kInputRunsAhead = 16;
constexpr auto kHangupPause = std::chrono::milliseconds(20);

timespec Timespec(int64_t us) {
  return {static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000 * 1000)};
}
}  // namespace

int64_t ServeWaitUs(const SimTarget& target, int64_t nowUs, int64_t deadlineUs) {
  int64_t waitUs = kMaxWaitUs;
  if (const auto due = target.RunEndUs(kRunBytes))
    waitUs = std::min(waitUs, std::max<int64_t>(*due - nowUs, 0));
  if (deadlineUs >= 0) waitUs = std::min(waitUs, std::max<int64_t>(deadlineUs - nowUs, 0));
  return waitUs;
}

namespace {

int64_t InputLeadUs(const Pacing& pacing) {
  return kInputRunsAhead * static_cast<int64_t>(kRunBytes) * pacing.ByteNs() / 1000;
}

}  // namespace

int64_t InputWaitUs(const SimTarget& target, int64_t nowUs) {
  const Pacing& pacing = target.GetPacing();
  if (!pacing.enabled) return 0;
  return std::max<int64_t>(target.InputFreeUs() - InputLeadUs(pacing) - nowUs, 0);
}

// A run, or when the server woke late, as much as fills the lead again in one
// read: many small reads cost a slow server more than the wire gives it.
size_t InputRunBytes(const SimTarget& target, int64_t nowUs) {
  const Pacing& pacing = target.GetPacing();
  if (!pacing.enabled) return kUnpacedReadBytes;
  const int64_t roomUs = nowUs + InputLeadUs(pacing) - std::max(nowUs, target.InputFreeUs());
  const int64_t room = roomUs > 0 ? roomUs * 1000 / pacing.ByteNs() : 0;
  return static_cast<size_t>(std::clamp<int64_t>(room, kRunBytes, kUnpacedReadBytes));
}

PtyServer::PtyServer(const PtyServerOptions& options)
    : options_(options), target_(std::make_unique<SimTarget>(clock_, options.coreCount, options.content)) {
  if (options.paced) {
    Pacing pacing;
    pacing.enabled = true;
    pacing.latencyUs = options.latencyUs;
    target_->SetPacing(pacing);
  }
  target_->SetLineFaults(options.faults);
}

PtyServer::~PtyServer() { Close(); }

bool PtyServer::Open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error_ = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    Close();
    return false;
  }
  const char* name = ptsname(master_);
  if (!name) {
    error_ = "no slave name";
    Close();
    return false;
  }
  slavePath_ = name;
  slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) {
    error_ = std::string("cannot open ") + slavePath_ + ": " + std::strerror(errno);
    Close();
    return false;
  }
  // Raw: no echo, no CR/LF translation, bytes as they come. 921600 is what a
  // real port would be set to; a pty ignores the speed.
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B921600);
  cfsetospeed(&tio, B921600);
  tcsetattr(slave_, TCSANOW, &tio);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void PtyServer::Close() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

void PtyServer::FlushOutput() {
  outgoing_ += target_->TakeAvailable();
  while (!outgoing_.empty()) {
    const ssize_t n = ::write(master_, outgoing_.data(), outgoing_.size());
    if (n > 0) {
      outgoing_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // the client is not reading; try again when the master can take more
  }
}

void PtyServer::Serve(const std::atomic<bool>* stop) {
  const int64_t deadlineUs = options_.exitAfterMs >= 0 ? clock_.NowUs() + options_.exitAfterMs * 1000 : -1;
  uint8_t buffer[kUnpacedReadBytes];
  while (master_ >= 0 && !(stop && stop->load())) {
    if (deadlineUs >= 0 && clock_.NowUs() >= deadlineUs) break;
    FlushOutput();
    if (target_->LineLost(clock_.NowUs()) && outgoing_.empty()) {
      // The cut reply is on its way; let the client take it before the device vanishes.
      std::this_thread::sleep_for(kHangupPause);
      break;
    }
    const int64_t nowUs = clock_.NowUs();
    const int64_t inputWaitUs = InputWaitUs(*target_, nowUs);
    const short events =
        static_cast<short>((inputWaitUs == 0 ? POLLIN : 0) | (outgoing_.empty() ? 0 : POLLOUT));
    pollfd fds[2] = {{master_, events, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = options_.watchStdin ? 2 : 1;
    int64_t waitUs = outgoing_.empty() ? ServeWaitUs(*target_, nowUs, deadlineUs) : kBlockedWaitUs;
    if (inputWaitUs > 0) waitUs = std::min(waitUs, inputWaitUs);
    const timespec wait = Timespec(waitUs);
    const int ready = ::ppoll(fds, count, &wait, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, InputRunBytes(*target_, clock_.NowUs())));
      if (n > 0) {
        target_->Feed(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        std::this_thread::sleep_for(kHangupPause);
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // No slave open (cannot happen while ours is): wait, do not spin.
      std::this_thread::sleep_for(kHangupPause);
    }
    if (options_.watchStdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  FlushOutput();
}

}  // namespace veltrane
