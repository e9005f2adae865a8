#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "SimClock.h"
#include "SimTarget.h"

namespace veltrane {

struct PtyServerOptions {
  bool paced = false;        // pace replies like the wire
  int64_t latencyUs = 1000;  // per exchange, when paced
  int coreCount = 4;
  int64_t exitAfterMs = -1;  // serve this long, then stop; < 0: no limit
  bool watchStdin = true;    // stop when standard input closes
  SimTargetOptions content{};
  LineFaultOptions faults{};
};

// How long the server may sleep at nowUs: until the next run of a paced reply
// is due (its end, or the reply's last byte, to the microsecond: a wake-up
// rounded to whole milliseconds would add to every exchange what a real line
// does not), until deadlineUs (< 0: none), or 100 ms at most.
int64_t ServeWaitUs(const SimTarget& target, int64_t nowUs, int64_t deadlineUs);

// How long the server leaves the host's bytes unread at nowUs (0: read now).
// Paced, it takes them in at the wire's speed, a run at a time, so a long
// write waits for the wire as it would on a board, and its answer counts
// from the last byte's arrival; the next run is read while the one before
// is still crossing, so the server's own wake-ups add nothing to the wire.
int64_t InputWaitUs(const SimTarget& target, int64_t nowUs);
// The most the server takes in at once on a paced wire: a run, or what
// fills its lead over the wire again.
size_t InputRunBytes(const SimTarget& target, int64_t nowUs);

// Serves a SimTarget on a pseudo-terminal in raw mode, on the real clock. The
// server keeps a slave descriptor of its own open, so a client closing its end
// never leaves the master hung up; when the server stops, the master closes and
// a client sees its device vanish.
class PtyServer {
 public:
  explicit PtyServer(const PtyServerOptions& options);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the pseudo-terminal; false with a reason in Error().
  bool Open();
  const std::string& SlavePath() const { return slavePath_; }
  const std::string& Error() const { return error_; }

  // Serves until stop becomes true, stdin closes, the time limit passes or an
  // unplug fault cuts the line.
  void Serve(const std::atomic<bool>* stop = nullptr);
  void Close();

  SimTarget& Target() { return *target_; }

 private:
  void FlushOutput();

  PtyServerOptions options_;
  SteadyClock clock_;
  std::unique_ptr<SimTarget> target_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string error_;
  std::string outgoing_;
};

}  // namespace veltrane
