#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LineFaults.h"
#include "Monitor.h"
#include "SimClock.h"
#include "SimTargetOptions.h"
#include "TargetCore.h"

namespace veltrane {

// Wire pacing: 8N1 takes ten bit times a byte, so 921600 baud moves 92160
// bytes a second; each reply also waits latencyUs after its request arrived.
struct Pacing {
  bool enabled = false;
  uint32_t baud = 921600;
  int64_t latencyUs = 1000;
  // Nanoseconds one byte spends on the wire.
  int64_t ByteNs() const { return baud == 0 ? 0 : int64_t{10'000'000'000} / baud; }
};

// A misbehaviour applied to one reply (the bytes the target sends in answer to
// one write of the host).
struct ReplyFault {
  enum class Kind { kShort, kLate, kStray, kSurplus, kGarbage, kCut, kGarble, kSlow, kUnplug };
  Kind kind = Kind::kShort;
  size_t count = 0;     // kShort: bytes dropped from the end; kCut, kUnplug: bytes kept (0: half)
  std::string bytes;    // kStray: sent before; kSurplus: after; kGarbage: instead
  int64_t delayUs = 0;  // kLate: of the whole reply; kSlow: of what follows the echo

  static ReplyFault Short(size_t k) { return {Kind::kShort, k, {}, 0}; }
  // The default delay lets the reply arrive just as a read waiting for it has
  // timed out, so it then waits in the queue.
  static ReplyFault Late(int64_t delayUs = 200'000) { return {Kind::kLate, 0, {}, delayUs}; }
  static ReplyFault Stray(std::string bytes) { return {Kind::kStray, 0, std::move(bytes), 0}; }
  static ReplyFault Surplus(std::string bytes) { return {Kind::kSurplus, 0, std::move(bytes), 0}; }
  // Empty bytes: as many '#' as the reply had.
  static ReplyFault Garbage(std::string bytes = {}) { return {Kind::kGarbage, 0, std::move(bytes), 0}; }
  // The reply stops after `keep` bytes (0: half of it) and the rest never comes.
  static ReplyFault Cut(size_t keep = 0) { return {Kind::kCut, keep, {}, 0}; }
  // The first digit of the dump's middle byte becomes 'O'. A reply without a
  // text-form dump passes unchanged.
  static ReplyFault Garble() { return {Kind::kGarble, 0, {}, 0}; }
  // The echo (up to its CR) comes at once, the rest delayUs later.
  static ReplyFault Slow(int64_t delayUs = kSlowDelayUs) { return {Kind::kSlow, 0, {}, delayUs}; }
  // As Cut, and the line is lost once the kept bytes have arrived.
  static ReplyFault Unplug(size_t keep = 0) { return {Kind::kUnplug, keep, {}, 0}; }
  // The fault a line fault kind plays.
  static ReplyFault Of(LineFaultKind kind);
};

// The simulated target: a few cores, each with its monitor and state, behind
// the attached core's serial line. Bytes from the host go in through Feed;
// route headers ("@", two hex digits of core id, four of length) send the
// bytes that follow to another core. Replies queue up with the time they
// finish arriving at the host.
class SimTarget : private sim::MonitorServices {
 public:
  explicit SimTarget(SimClock& clock, int coreCount = 4, const SimTargetOptions& content = {});
  ~SimTarget() override;
  SimTarget(const SimTarget&) = delete;
  SimTarget& operator=(const SimTarget&) = delete;

  // --- Host to target ---
  void Feed(const uint8_t* data, size_t count);
  void Feed(std::string_view bytes) { Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

  // --- Target to host ---
  // Bytes that have arrived by now and not been taken.
  size_t Available() const;
  size_t Take(uint8_t* out, size_t max);
  std::string TakeAvailable();
  // Every queued byte, also those still on the wire or held back.
  size_t Pending() const;
  // Arrival time of the next byte not yet taken.
  std::optional<int64_t> NextByteUs() const;
  // Arrival time of the byte that completes `want` more bytes, or of the last
  // byte of the reply that holds the next byte, whichever comes first.
  std::optional<int64_t> RunEndUs(size_t want) const;
  void DiscardOutput();

  // --- State ---
  int CoreCount() const { return static_cast<int>(cores_.size()); }
  // Cores are numbered from 1; 1 is the attached core.
  sim::TargetCore& Core(int id);
  std::vector<int> CoreIds() const override;
  bool EventPending() const override;
  bool FiveCharacterStatus() const override { return fiveCharacterStatus_; }
  // Logs a breakpoint hit on a core: replies end with the event marker until
  // an RB on that core has read it.
  bool InjectBreakpoint(int coreId, uint32_t codeOffset, uint32_t psoSelector);

  // --- Faults ---
  // Applies the fault to the reply after afterReplies further replies.
  void InjectFault(ReplyFault fault, int afterReplies = 0);
  // Applies the fault to the nth reply (from 1) to command, counted from now;
  // an empty command counts every reply.
  void InjectFault(ReplyFault fault, std::string command, int nth);
  // Plans the rules and sets the random rate, kinds and seed.
  void SetLineFaults(const LineFaultOptions& options);
  size_t PendingFaults() const { return faults_.size(); }
  void ClearFaults() {
    faults_.clear();
    randomRate_ = 0.0;
  }
  // Faults that changed a reply (a garble of a reply without a dump did not).
  uint64_t FaultsApplied() const { return faultsApplied_; }
  // Told of every fault that changed a reply, with the letters of the
  // command the reply answered ("" for a key echo).
  void SetFaultObserver(std::function<void(const ReplyFault&, const std::string& command)> observer) {
    faultObserver_ = std::move(observer);
  }
  // An unplug fault has cut the line and its last byte has arrived by nowUs:
  // the bridge is gone.
  bool LineLost(int64_t nowUs) const { return hangupUs_ && *hangupUs_ <= nowUs; }
  // When an unplug fault cuts the line, once its reply has been cut.
  std::optional<int64_t> HangupUs() const { return hangupUs_; }
  // A new line: the lost one and whatever was still on it are gone.
  void RestoreLine() {
    hangupUs_.reset();
    inputFreeUs_ = 0;
    DiscardOutput();
  }

  // --- Time ---
  void SetPacing(const Pacing& pacing) { pacing_ = pacing; }
  const Pacing& GetPacing() const { return pacing_; }
  SimClock& Clock() { return clock_; }
  // When the bytes fed so far have all crossed the wire to the target.
  int64_t InputFreeUs() const { return inputFreeUs_; }
  uint64_t RepliesSent() const { return repliesSent_; }

  // --- Execution ---
  // Before each write of the host is taken in, every active process of every
  // core runs: kStepsPerRequest instructions, and one more per kUsPerStep of
  // target time since the last write, at most kMaxSteps in all. So a process
  // released from a breakpoint has moved on by the reply to the next request,
  // also on a clock that stands still.
  static constexpr int kStepsPerRequest = 64;
  static constexpr int64_t kUsPerStep = 50;
  static constexpr int kMaxSteps = 4096;

 private:
  struct CoreSlot;
  struct Chunk {
    std::string bytes;
    int64_t startUs = 0;
    int64_t byteNs = 0;
    size_t taken = 0;
    int64_t ArrivalUs(size_t index) const;  // of byte index (0-based)
    size_t ArrivedBy(int64_t nowUs) const;  // bytes arrived by nowUs
  };
  struct ArmedFault {
    ReplyFault fault;
    int after;            // matching replies to let pass first
    std::string command;  // empty: every reply matches
  };
  // How the faults due shape one reply.
  struct Shaped {
    std::string before;        // the bytes that come at once
    std::string after;         // the bytes that come afterUs later
    int64_t delayUs = 0;       // of the whole reply
    int64_t afterUs = 0;
    bool hangup = false;
  };

  int64_t NowUs() const override { return clock_.NowUs(); }
  void Route(uint8_t byte, std::string& out);
  void Deliver(int coreId, uint8_t byte, std::string& out);
  void FlushHeader(std::string& out);
  // When the last of count bytes fed at nowUs has crossed the wire.
  int64_t TakeIn(size_t count, int64_t nowUs);
  void Send(std::string reply, int64_t requestArrivedUs);
  std::vector<ReplyFault> DueFaults();
  // Applies one fault; false when it found nothing to change.
  static bool Apply(const ReplyFault& fault, Shaped& shaped);
  void Queue(std::string bytes, int64_t startUs);
  uint64_t NextRandom();

  SimClock& clock_;
  std::vector<std::unique_ptr<CoreSlot>> cores_;
  std::deque<Chunk> output_;
  std::vector<ArmedFault> faults_;
  double randomRate_ = 0.0;
  std::vector<LineFaultKind> randomKinds_;
  uint64_t randomState_ = 1;
  uint64_t faultsApplied_ = 0;
  std::function<void(const ReplyFault&, const std::string&)> faultObserver_;
  std::optional<int64_t> hangupUs_;
  std::string replyCommand_;  // letters of the first command answered in this write
  Pacing pacing_;
  uint64_t repliesSent_ = 0;
  bool fiveCharacterStatus_ = false;
  int64_t wireFreeUs_ = 0;   // when the last queued byte arrives
  int64_t inputFreeUs_ = 0;  // when the last byte fed has reached the target
  int64_t lastRunUs_ = 0;    // when the processes last ran
  // Route header parsing.
  bool inHeader_ = false;
  std::string header_;
  int routeCore_ = 0;
  size_t routeLeft_ = 0;
};

}  // namespace veltrane
