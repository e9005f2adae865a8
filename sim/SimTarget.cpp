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

struct SimTarget::CoreSlot {
  CoreSlot(int id, sim::MonitorServices& services) : core(id), monitor(core, services) {}
  sim::TargetCore core;
  sim::Monitor monitor;
};

int64_t SimTarget::Chunk::ArrivalUs(size_t index) const {
  return startUs + (static_cast<int64_t>(index + 1) * byteNs + 999) / 1000;
}

size_t SimTarget::Chunk::ArrivedBy(int64_t nowUs) const {
  if (nowUs < startUs) return 0;
  if (byteNs == 0) return bytes.size();
  const int64_t arrived = (nowUs - startUs) * 1000 / byteNs;
  return static_cast<size_t>(std::min<int64_t>(arrived, static_cast<int64_t>(bytes.size())));
}

SimTarget::SimTarget(SimClock& clock, int coreCount, const SimTargetOptions& content)
    : clock_(clock), fiveCharacterStatus_(content.fiveCharacterStatus) {
  coreCount = std::clamp(coreCount, 1, 255);
  sim::MonitorServices& services = *this;
  for (int id = 1; id <= coreCount; ++id) {
    cores_.push_back(std::make_unique<CoreSlot>(id, services));
    sim::BuildCore(cores_.back()->core, coreCount, content);
  }
}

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
  if (coreId < 1 || coreId > CoreCount()) return false;
  return Core(coreId).AddBreakpoint(codeOffset, psoSelector);
}

void SimTarget::InjectFault(ReplyFault fault, int afterReplies) {
  faults_.push_back({std::move(fault), std::max(afterReplies, 0)});
}

// --- Input ---

void SimTarget::Feed(const uint8_t* data, size_t count) {
  const int64_t now = clock_.NowUs();
  const int64_t elapsed = std::max<int64_t>(now - lastRunUs_, 0);
  lastRunUs_ = std::max(lastRunUs_, now);
  const int steps = static_cast<int>(std::min<int64_t>(kStepsPerRequest + elapsed / kUsPerStep, kMaxSteps));
  for (auto& slot : cores_) {
    slot->core.Tick(now);
    slot->core.RunActiveProcesses(steps);
  }
  std::string reply;
  for (size_t i = 0; i < count; ++i) Route(data[i], reply);
  if (!reply.empty()) Send(std::move(reply), count);
}

void SimTarget::Route(uint8_t byte, std::string& out) {
  if (routeLeft_ > 0) {
    --routeLeft_;
    Deliver(routeCore_, byte, out);
    return;
  }
  if (inHeader_) {
    if (HexValue(static_cast<char>(byte)) < 0) {
      // Not a route header after all: the attached core gets it as typed.
      FlushHeader(out);
      Route(byte, out);
      return;
    }
    header_ += static_cast<char>(byte);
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
  if (byte == '@' && !attached.TakesRawBytes()) {
    inHeader_ = true;
    header_.clear();
    return;
  }
  Deliver(1, byte, out);
}

void SimTarget::FlushHeader(std::string& out) {
  inHeader_ = false;
  const std::string held = "@" + header_;
  header_.clear();
  for (char c : held) Deliver(1, static_cast<uint8_t>(c), out);
}

void SimTarget::Deliver(int coreId, uint8_t byte, std::string& out) {
  // Bytes for a core that does not exist go nowhere, and nothing answers.
  if (coreId < 1 || coreId > CoreCount()) return;
  const char c = static_cast<char>(byte);
  cores_[static_cast<size_t>(coreId - 1)]->monitor.Feed(std::string_view(&c, 1), out);
}

// --- Output ---

void SimTarget::Send(std::string reply, size_t requestBytes) {
  int64_t delayUs = 0;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->after > 0) {
      --it->after;
      ++it;
      continue;
    }
    const ReplyFault& f = it->fault;
    switch (f.kind) {
      case ReplyFault::Kind::kGarbage:
        reply = f.bytes.empty() ? std::string(reply.size(), '#') : f.bytes;
        break;
      case ReplyFault::Kind::kShort:
        reply.resize(reply.size() - std::min(f.count, reply.size()));
        break;
      case ReplyFault::Kind::kStray:
        reply.insert(0, f.bytes);
        break;
      case ReplyFault::Kind::kSurplus:
        reply += f.bytes;
        break;
      case ReplyFault::Kind::kLate:
        delayUs += f.delayUs;
        break;
    }
    it = faults_.erase(it);
  }
  ++repliesSent_;
  if (reply.empty()) return;

  const int64_t now = clock_.NowUs();
  Chunk chunk;
  chunk.bytes = std::move(reply);
  chunk.startUs = now + delayUs;
  if (pacing_.enabled) {
    chunk.byteNs = pacing_.ByteNs();
    // The request itself must cross the wire before the target can answer.
    const int64_t requestUs = (static_cast<int64_t>(requestBytes) * chunk.byteNs + 999) / 1000;
    chunk.startUs += requestUs + pacing_.latencyUs;
  }
  // One wire: a reply starts only after the one before it has arrived.
  chunk.startUs = std::max(chunk.startUs, wireFreeUs_);
  wireFreeUs_ = chunk.ArrivalUs(chunk.bytes.size() - 1);
  output_.push_back(std::move(chunk));
}

size_t SimTarget::Available() const {
  const int64_t now = clock_.NowUs();
  size_t n = 0;
  for (const Chunk& c : output_) {
    const size_t arrived = c.ArrivedBy(now);
    n += arrived - std::min(arrived, c.taken);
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
  const Chunk& c = output_.front();
  return c.ArrivalUs(c.taken);
}

std::optional<int64_t> SimTarget::RunEndUs(size_t want) const {
  if (output_.empty() || want == 0) return std::nullopt;
  const Chunk& c = output_.front();
  const size_t last = std::min(c.taken + want, c.bytes.size()) - 1;
  return c.ArrivalUs(last);
}

void SimTarget::DiscardOutput() {
  output_.clear();
  wireFreeUs_ = 0;
}

}  // namespace veltrane
