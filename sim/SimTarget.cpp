/*
 * Turns the bytes a host writes into timed replies from simulated cores. Feed lets the cores catch
 * up with the clock, works out when the input has crossed the wire, and passes each byte through
 * Route and Deliver to a monitor. The answers of one write form one reply, which Send bends by the
 * faults that are due and Queue lays on the wire as chunks with arrival times. No thread moves the
 * bytes: the reading methods compare those times with the clock when called. Header parsing state
 * and the times at which each direction falls free carry over between writes.
 */
#include "SimTarget.h"

#include <algorithm>
#include <stdexcept>

#include "CoreBuilder.h"

namespace veltrane {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr size_t kHeaderDigits = 6;  // two of core id, four of length

}  // namespace

// The core is declared before the monitor because members are built in declaration order and the
// monitor's constructor is handed the finished core.
struct SimTarget::CoreSlot {
  CoreSlot(int id, sim::MonitorServices& services) : core(id), monitor(core, services) {}
  sim::TargetCore core;
  sim::Monitor monitor;
};

int64_t SimTarget::Chunk::ArrivalUs(size_t index) const {
  // Rounds up to whole microseconds so that a byte is not reported early. At 921600 baud a byte
  // takes 10850 ns, so index 0 arrives 11 us after the start and index 1 after 22 us.
  return startUs + (static_cast<int64_t>(index + 1) * byteNs + 999) / 1000;
}

size_t SimTarget::Chunk::ArrivedBy(int64_t nowUs) const {
  if (nowUs < startUs) return 0;
  // An unpaced chunk is there as a whole from its start time; returning here also keeps the
  // division below from dividing by zero.
  if (byteNs == 0) return bytes.size();
  // Rounding down pairs with the rounding up in ArrivalUs: with 10850 ns a byte, 10 us gives none
  // and 11 us gives one. A reader that waits until ArrivalUs of a byte therefore finds it here.
  const int64_t arrived = (nowUs - startUs) * 1000 / byteNs;
  return static_cast<size_t>(std::min<int64_t>(arrived, static_cast<int64_t>(bytes.size())));
}

SimTarget::SimTarget(SimClock& clock, int coreCount, const SimTargetOptions& content)
    : clock_(clock), fiveCharacterStatus_(content.fiveCharacterStatus) {
  // At least one core must exist because Route hands plain bytes to the first slot, and 255 is the
  // highest id two hex digits of a route header can name.
  coreCount = std::clamp(coreCount, 1, 255);
  sim::MonitorServices& services = *this;
  for (int id = 1; id <= coreCount; ++id) {
    cores_.push_back(std::make_unique<CoreSlot>(id, services));
    sim::BuildCore(cores_.back()->core, coreCount, content);
  }
}

// Defaulted here, where CoreSlot is a complete type, because destroying the unique_ptr elements
// needs its definition.
SimTarget::~SimTarget() = default;

sim::TargetCore& SimTarget::Core(int id) {
  if (id < 1 || id > CoreCount()) throw std::out_of_range("no such core");
  return cores_[static_cast<size_t>(id - 1)]->core;
}

std::vector<int> SimTarget::CoreIds() const {
  std::vector<int> ids;
  for (const auto& slot : cores_) ids.push_back(slot->core.Id());
  return ids;
}

bool SimTarget::EventPending() const {
  return std::any_of(cores_.begin(), cores_.end(),
                     [](const auto& slot) { return slot->core.BreakpointCount() > 0; });
}

bool SimTarget::InjectBreakpoint(int coreId, uint32_t codeOffset, uint32_t psoSelector) {
  // Checked before Core is called, which throws for an id out of range; callers get false instead.
  if (coreId < 1 || coreId > CoreCount()) return false;
  return Core(coreId).AddBreakpoint(codeOffset, psoSelector);
}

ReplyFault ReplyFault::Of(LineFaultKind kind) {
  switch (kind) {
    case LineFaultKind::kStray:
      return Stray(std::string(kStrayBytes));
    case LineFaultKind::kCut:
      return Cut();
    case LineFaultKind::kGarble:
      return Garble();
    case LineFaultKind::kLate:
      return Late(kLateDelayUs);
    case LineFaultKind::kSlow:
      return Slow();
    case LineFaultKind::kUnplug:
      return Unplug();
  }
  return Cut();
}

void SimTarget::InjectFault(ReplyFault fault, int afterReplies) {
  faults_.push_back({std::move(fault), std::max(afterReplies, 0), {}});
}

void SimTarget::InjectFault(ReplyFault fault, std::string command, int nth) {
  // nth counts from 1 while the stored number is how many matching replies pass first: 3 lets two
  // go by and hits the third, and 0 or less acts like 1.
  faults_.push_back({std::move(fault), std::max(nth - 1, 0), std::move(command)});
}

void SimTarget::SetLineFaults(const LineFaultOptions& options) {
  // Rules are added to the faults already armed, whereas the random rate, kinds and seed replace
  // the earlier ones.
  for (const LineFaultRule& rule : options.rules) InjectFault(ReplyFault::Of(rule.kind), rule.command, rule.nth);
  randomRate_ = std::clamp(options.rate, 0.0, 1.0);
  randomKinds_ = options.randomKinds;
  // splitmix64 wants any state but gives the same run for the same seed.
  randomState_ = options.seed;
}

// --- Input ---

void SimTarget::Feed(const uint8_t* data, size_t count) {
  const int64_t now = clock_.NowUs();
  const int64_t elapsed = std::max<int64_t>(now - lastRunUs_, 0);
  lastRunUs_ = std::max(lastRunUs_, now);
  // A write 1000 us after the last one gives 64 + 20 = 84 steps; the cap of 4096 is reached after
  // 201600 us.
  const int steps = static_cast<int>(std::min<int64_t>(kStepsPerRequest + elapsed / kUsPerStep, kMaxSteps));
  for (auto& slot : cores_) {
    slot->core.Tick(now);
    slot->core.RunActiveProcesses(steps);
  }
  const int64_t arrivedUs = TakeIn(count, now);
  std::string reply;
  // Cleared for each write, since Deliver fills it only while empty and DueFaults matches faults
  // against it.
  replyCommand_.clear();
  for (size_t i = 0; i < count; ++i) Route(data[i], reply);
  // The reply counts from the request's arrival: the time the simulated cores
  // took to run just now is this host's, not the target's.
  if (!reply.empty()) Send(std::move(reply), arrivedUs);
}

// One wire towards the target too: bytes fed while earlier ones are still
// crossing it queue behind them, so a data phase that comes in many pieces
// (each read of a pseudo-terminal) takes the whole phase's wire time.
int64_t SimTarget::TakeIn(size_t count, int64_t nowUs) {
  if (!pacing_.enabled) return nowUs;
  // Example at 10850 ns a byte: 64 bytes fed to an idle wire are through after 695 us, and 64 more
  // fed at the same instant start there and are through after 1390 us.
  const int64_t startUs = std::max(nowUs, inputFreeUs_);
  inputFreeUs_ = startUs + (static_cast<int64_t>(count) * pacing_.ByteNs() + 999) / 1000;
  return inputFreeUs_;
}

void SimTarget::Route(uint8_t byte, std::string& out) {
  // Payload of an open route is tested first, so an '@' or a hex digit inside it reaches the
  // routed core as plain data.
  if (routeLeft_ > 0) {
    --routeLeft_;
    Deliver(routeCore_, byte, out);
    return;
  }
  if (inHeader_) {
    if (HexValue(static_cast<char>(byte)) < 0) {
      // Not a route header after all: the attached core gets it as typed.
      FlushHeader(out);
      // The recursion goes one level deep: FlushHeader has ended the header and no routed bytes
      // are left. The byte is judged afresh, so an '@' here can open a new header.
      Route(byte, out);
      return;
    }
    header_ += static_cast<char>(byte);
    // The digits "020010" after '@' send the next 16 bytes to core 2. A length of zero leaves no
    // payload, and the following byte is judged as ordinary input.
    if (header_.size() == kHeaderDigits) {
      inHeader_ = false;
      routeCore_ = HexValue(header_[0]) * 16 + HexValue(header_[1]);
      routeLeft_ = 0;
      for (size_t i = 2; i < kHeaderDigits; ++i)
        routeLeft_ = routeLeft_ * 16 + static_cast<size_t>(HexValue(header_[i]));
      header_.clear();
    }
    return;
  }
  sim::Monitor& attached = cores_.front()->monitor;
  // While the attached monitor reports that it takes raw bytes, an '@' is part of its data and
  // must not open a header.
  if (byte == '@' && !attached.TakesRawBytes()) {
    inHeader_ = true;
    header_.clear();
    return;
  }
  Deliver(1, byte, out);
}

void SimTarget::FlushHeader(std::string& out) {
  inHeader_ = false;
  // The '@' was not kept in header_, so it is put back in front. The held bytes go straight to
  // core 1, because Route would take that '@' for a new header.
  const std::string held = "@" + header_;
  header_.clear();
  for (char c : held) Deliver(1, static_cast<uint8_t>(c), out);
}

void SimTarget::Deliver(int coreId, uint8_t byte, std::string& out) {
  // Bytes for a core that does not exist go nowhere, and nothing answers.
  if (coreId < 1 || coreId > CoreCount()) return;
  const char c = static_cast<char>(byte);
  sim::Monitor& monitor = cores_[static_cast<size_t>(coreId - 1)]->monitor;
  // Comparing the monitor's count before and after this one byte shows whether the byte completed
  // a command. The first command answered in a write names the whole reply.
  const uint64_t answered = monitor.Answered();
  monitor.Feed(std::string_view(&c, 1), out);
  if (replyCommand_.empty() && monitor.Answered() != answered) replyCommand_ = monitor.LastAnswered();
}

// --- Output ---

std::vector<ReplyFault> SimTarget::DueFaults() {
  std::vector<ReplyFault> due;
  for (auto it = faults_.begin(); it != faults_.end();) {
    // A fault bound to another command keeps its countdown; replies that do not match are not
    // counted for it.
    if (!it->command.empty() && it->command != replyCommand_) {
      ++it;
    } else if (it->after > 0) {
      --it->after;
      ++it;
    } else {
      // Several faults can fall due on one reply and are returned in the order they were armed.
      // Each is spent here, even if Apply then finds nothing to change.
      due.push_back(std::move(it->fault));
      it = faults_.erase(it);
    }
  }
  if (randomRate_ > 0.0 && !randomKinds_.empty()) {
    // 53 random bits as a fraction of one.
    const double draw = static_cast<double>(NextRandom() >> 11) * 0x1.0p-53;
    // The draw is below 1, so a rate of 1.0 hits each reply. Choosing the kind takes a second
    // number only after a hit, and the random fault is applied after the planned ones.
    if (draw < randomRate_) due.push_back(ReplyFault::Of(randomKinds_[NextRandom() % randomKinds_.size()]));
  }
  return due;
}

uint64_t SimTarget::NextRandom() {
  uint64_t z = (randomState_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

// The offset of the first digit of the middle byte of the text-form dump that
// follows the echo ("RO" or "RR", then CR LF and " XX" per byte), if any.
std::optional<size_t> MiddleDumpDigit(const std::string& reply) {
  const size_t lf = reply.find('\n');
  if (lf == std::string::npos) return std::nullopt;
  const std::string_view result = std::string_view(reply).substr(lf + 1);
  if (!(result.starts_with("RO\r\n") || result.starts_with("RR\r\n"))) return std::nullopt;
  std::vector<size_t> digits;
  // Scanning starts at the first byte's space: from the echo's LF, two letters, CR and LF take
  // offsets 1 to 4. For " 11 22 33" the three digit positions give index 1, the first '2'.
  for (size_t i = lf + 5; i + 2 < reply.size(); ++i) {
    if (reply[i] == ' ' && HexValue(reply[i + 1]) >= 0 && HexValue(reply[i + 2]) >= 0) digits.push_back(i + 1);
  }
  if (digits.empty()) return std::nullopt;
  return digits[digits.size() / 2];
}

}  // namespace

// Faults work on the same shaped reply one after another, so each sees what the earlier ones left.
// The result decides whether Send counts the fault and tells the observer.
bool SimTarget::Apply(const ReplyFault& f, Shaped& shaped) {
  std::string& reply = shaped.before;
  switch (f.kind) {
    case ReplyFault::Kind::kGarbage:
      reply = f.bytes.empty() ? std::string(reply.size(), '#') : f.bytes;
      return true;
    case ReplyFault::Kind::kShort:
      // The minimum keeps the subtraction from wrapping when more bytes are to be dropped than the
      // reply has; the reply then becomes empty.
      reply.resize(reply.size() - std::min(f.count, reply.size()));
      return f.count > 0;
    case ReplyFault::Kind::kStray:
      reply.insert(0, f.bytes);
      return !f.bytes.empty();
    case ReplyFault::Kind::kSurplus:
      reply += f.bytes;
      return !f.bytes.empty();
    case ReplyFault::Kind::kLate:
      shaped.delayUs += f.delayUs;
      return true;
    case ReplyFault::Kind::kCut:
    case ReplyFault::Kind::kUnplug:
      // With a count of 0, a reply of 9 bytes keeps 4. The outer minimum stops resize from padding
      // a reply shorter than the count.
      reply.resize(std::min(f.count == 0 ? reply.size() / 2 : f.count, reply.size()));
      // An earlier slow fault may have moved the tail here, and a cut reply must not have it
      // arrive later.
      shaped.after.clear();
      shaped.hangup = shaped.hangup || f.kind == ReplyFault::Kind::kUnplug;
      return true;
    case ReplyFault::Kind::kGarble:
      if (const auto at = MiddleDumpDigit(reply)) {
        reply[*at] = 'O';  // looks like a zero, is no hex digit
        return true;
      }
      return false;
    case ReplyFault::Kind::kSlow: {
      // A monitor echoes as it reads; the work, and so the answer, comes later.
      const size_t cr = reply.find('\r');
      // A reply without a CR has no echo to send ahead, so the whole of it is held back.
      const size_t split = cr == std::string::npos ? 0 : cr + 1;
      shaped.after = reply.substr(split) + shaped.after;
      reply.resize(split);
      shaped.afterUs += f.delayUs;
      return true;
    }
  }
  return false;
}

void SimTarget::Send(std::string reply, int64_t requestArrivedUs) {
  Shaped shaped;
  shaped.before = std::move(reply);
  // DueFaults is called once per reply, because each call moves the countdowns on.
  for (const ReplyFault& fault : DueFaults()) {
    if (!Apply(fault, shaped)) continue;
    ++faultsApplied_;
    if (faultObserver_) faultObserver_(fault, replyCommand_);
  }
  ++repliesSent_;

  int64_t startUs = requestArrivedUs + shaped.delayUs;
  if (pacing_.enabled) startUs += pacing_.latencyUs;
  Queue(std::move(shaped.before), startUs);
  // Queue starts this part no earlier than the end of the first, so the held part cannot overtake
  // the echo.
  Queue(std::move(shaped.after), startUs + shaped.afterUs);
  // The line dies just after the kept bytes arrived, so a read waiting for them still gets them.
  if (shaped.hangup) hangupUs_ = std::max(wireFreeUs_, clock_.NowUs()) + 1;
}

void SimTarget::Queue(std::string bytes, int64_t startUs) {
  // An empty chunk has no last byte to take an arrival time from; the index below would wrap.
  if (bytes.empty()) return;
  Chunk chunk;
  chunk.bytes = std::move(bytes);
  // The rate is kept in the chunk, so a later SetPacing does not change the timing of bytes
  // already queued.
  chunk.byteNs = pacing_.enabled ? pacing_.ByteNs() : 0;
  // One wire: a reply starts only after the one before it has arrived.
  chunk.startUs = std::max(startUs, wireFreeUs_);
  wireFreeUs_ = chunk.ArrivalUs(chunk.bytes.size() - 1);
  output_.push_back(std::move(chunk));
}

size_t SimTarget::Available() const {
  const int64_t now = clock_.NowUs();
  size_t n = 0;
  for (const Chunk& c : output_) {
    const size_t arrived = c.ArrivedBy(now);
    // The inner minimum keeps the unsigned difference at zero or above should the clock show fewer
    // bytes arrived than were taken.
    n += arrived - std::min(arrived, c.taken);
    // Later chunks start only after this one has fully arrived, so there is nothing more to count.
    if (arrived < c.bytes.size()) break;
  }
  return n;
}

size_t SimTarget::Take(uint8_t* out, size_t max) {
  const int64_t now = clock_.NowUs();
  size_t n = 0;
  while (n < max && !output_.empty()) {
    Chunk& c = output_.front();
    const size_t arrived = c.ArrivedBy(now);
    const size_t piece = std::min(max - n, arrived - std::min(arrived, c.taken));
    std::copy_n(c.bytes.data() + c.taken, piece, out + n);
    c.taken += piece;
    n += piece;
    // A chunk leaves the queue only when its last byte is taken; until then it blocks those behind
    // it, which keeps the bytes in order.
    if (c.taken < c.bytes.size()) break;
    output_.pop_front();
  }
  return n;
}

std::string SimTarget::TakeAvailable() {
  std::string bytes(Available(), '\0');
  bytes.resize(Take(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
  return bytes;
}

size_t SimTarget::Pending() const {
  size_t n = 0;
  for (const Chunk& c : output_) n += c.bytes.size() - c.taken;
  return n;
}

std::optional<int64_t> SimTarget::NextByteUs() const {
  if (output_.empty()) return std::nullopt;
  // Take removes finished chunks and Queue adds no empty ones, so the front chunk has an untaken
  // byte and the index is valid.
  const Chunk& c = output_.front();
  return c.ArrivalUs(c.taken);
}

std::optional<int64_t> SimTarget::RunEndUs(size_t want) const {
  if (output_.empty() || want == 0) return std::nullopt;
  const Chunk& c = output_.front();
  // With 2 of 4 bytes taken and 5 wanted, this is index 3, the chunk's end. The next chunk may
  // start much later, so a wait does not reach across.
  const size_t last = std::min(c.taken + want, c.bytes.size()) - 1;
  return c.ArrivalUs(last);
}

void SimTarget::DiscardOutput() {
  output_.clear();
  // Without this reset the next reply would still queue behind the bytes just thrown away.
  wireFreeUs_ = 0;
}

}  // namespace veltrane
