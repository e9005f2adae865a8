/*
 * Plays the far end of a serial line from a script. Write compares each whole request with the
 * script lines and puts the matching reply into the input queue, or holds it back as the late
 * reply. Read serves that queue and is the one call that moves the clock, which in turn releases
 * the bytes scheduled for later. Closed or unplugged, both return 0, and such a read still goes
 * into the record.
 */
#include "ScriptBridge.h"

#include <algorithm>
#include <utility>

namespace veltrane {

ScriptBridge::ScriptBridge(std::vector<std::string> serials) : serials_(std::move(serials)) {}

void ScriptBridge::OnWrite(std::string request, std::string reply) {
  script_.push_back({std::move(request), std::move(reply), false});
}

void ScriptBridge::OnEveryWrite(std::string request, std::string reply) {
  script_.push_back({std::move(request), std::move(reply), true});
}

void ScriptBridge::OnWriteLate(std::string request, std::string reply) {
  script_.push_back({std::move(request), std::move(reply), false, true});
}

void ScriptBridge::Arrive(std::string bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }

void ScriptBridge::ArriveAfterTimeouts(int timeouts, std::string bytes) {
  ArriveAfterMs(int64_t{timeouts} * Timeout(), std::move(bytes));
}

void ScriptBridge::ArriveAfterMs(int64_t ms, std::string bytes) {
  later_.push_back({nowMs_ + ms, std::move(bytes)});
}

std::optional<int64_t> ScriptBridge::NextDueMs() const {
  std::optional<int64_t> next;
  if (!late_.empty()) next = lateDueMs_;
  for (const Later& l : later_) next = std::min(next.value_or(l.dueMs), l.dueMs);
  return next;
}

void ScriptBridge::ArriveDue() {
  if (!late_.empty() && lateDueMs_ <= nowMs_) Arrive(std::exchange(late_, {}));
  for (auto it = later_.begin(); it != later_.end();) {
    if (it->dueMs > nowMs_) {
      ++it;
      continue;
    }
    Arrive(std::move(it->bytes));
    it = later_.erase(it);
  }
}

std::string ScriptBridge::AllWrites() const {
  std::string all;
  for (const auto& w : writes_) all += w;
  return all;
}

// Forgets only the record. Script lines, bytes waiting in the queue, scheduled bytes and the clock
// stay as they were.
void ScriptBridge::ClearRecord() {
  writes_.clear();
  readCounts_.clear();
  readTimeouts_ = 0;
}

int ScriptBridge::DeviceCount() { return unplugged_ ? 0 : static_cast<int>(serials_.size()); }

bool ScriptBridge::DeviceSerialAt(int index, std::string& serial) {
  if (unplugged_ || index < 0 || index >= static_cast<int>(serials_.size())) return false;
  serial = serials_[index];
  return true;
}

bool ScriptBridge::Open(const std::string& serial) {
  if (unplugged_ || refuseOpen_ || std::find(serials_.begin(), serials_.end(), serial) == serials_.end()) {
    return false;
  }
  open_ = true;
  ++openCount_;
  return true;
}

void ScriptBridge::SetDataCharacteristics(int bits, int stop, int par) {
  dataBits = bits;
  stopBits = stop;
  parity = par;
}

void ScriptBridge::SetTimeouts(int readMs, int writeMs) {
  readTimeoutMs_ = readMs;
  writeTimeoutMs_ = writeMs;
}

size_t ScriptBridge::Write(const uint8_t* data, size_t count) {
  if (!open_ || unplugged_) return 0;
  std::string text(reinterpret_cast<const char*>(data), count);
  writes_.push_back(text);
  // A late reply still held back goes in ahead of this write's reply, whatever its due time, so it
  // meets the reads of the next request.
  if (!late_.empty()) Arrive(std::exchange(late_, {}));
  for (auto it = script_.begin(); it != script_.end(); ++it) {
    if (it->request != text) continue;
    if (it->late) {
      late_ = it->reply;
      // One past the deadline of a read starting now: at clock 0 with a timeout of 100 it is due
      // at 101, the first read gives up at 100, and the next one gets it.
      lateDueMs_ = nowMs_ + Timeout() + 1;
    } else {
      Arrive(it->reply);
    }
    // Erasing invalidates the iterator, so the loop has to end here.
    if (!it->repeat) script_.erase(it);
    break;
  }
  return count;
}

size_t ScriptBridge::Read(uint8_t* data, size_t count) {
  readCounts_.push_back(count);
  if (!open_ || unplugged_) return 0;
  int64_t deadlineMs = nowMs_ + Timeout();
  // The comparison is strict: bytes due exactly at the deadline miss this read and are queued
  // below for the next one, which makes a delay of one timeout cost one short read.
  for (auto next = NextDueMs(); input_.size() < count && next && *next < deadlineMs; next = NextDueMs()) {
    nowMs_ = std::max(nowMs_, *next);
    ArriveDue();
    deadlineMs = nowMs_ + Timeout();
  }
  const size_t got = std::min(count, input_.size());
  std::copy_n(input_.begin(), got, data);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(got));
  if (got < count) {
    ++readTimeouts_;
    nowMs_ = deadlineMs;
    ArriveDue();
  }
  return got;
}

bool ScriptBridge::QueueStatus(uint32_t& waiting) {
  if (!open_ || unplugged_) return false;
  waiting = static_cast<uint32_t>(input_.size());
  return true;
}

bool ScriptBridge::ModemStatus() { return open_ && !unplugged_; }

void ScriptBridge::Close() {
  open_ = false;
  ++closeCount_;
}

}  // namespace veltrane
