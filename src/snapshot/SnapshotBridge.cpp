#include "snapshot/SnapshotBridge.h"

#include <algorithm>
#include <utility>

#include "snapshot/SnapshotRequests.h"

namespace veltrane {

bool SnapshotBridge::Open(const std::string& serial) {
  lastError_ = {};
  openErrorText_.clear();
  const std::string prefix = kSnapshotDevicePrefix;
  if (serial.rfind(prefix, 0) != 0) return false;
  Close();
  const std::string path = serial.substr(prefix.size());
  SnapshotLoad load = ReadSnapshotFile(path);
  if (!load.content) {
    openErrorText_ = load.error;
    lastError_ = {OpenFailure::OtherError, load.error, {}};
    return false;
  }
  content_ = std::move(*load.content);
  for (const auto& [read, exchange] : content_.exchanges) {
    replies_.emplace(exchange.request, exchange.reply);
    memory_.Add(read, exchange.request, exchange.reply);
  }
  path_ = path;
  open_ = true;
  return true;
}

size_t SnapshotBridge::Write(const uint8_t* data, size_t count) {
  if (!open_) return 0;
  const std::string request(reinterpret_cast<const char*>(data), count);
  if (!IsReadOnlyRequest(request)) {
    refusal_ = "A snapshot is read-only: " + RequestLetters(request) + " was not sent";
    return count;
  }
  const auto reply = replies_.find(request);
  if (reply != replies_.end()) {
    waiting_.insert(waiting_.end(), reply->second.begin(), reply->second.end());
  } else if (const auto answer = memory_.Answer(request)) {
    waiting_.insert(waiting_.end(), answer->begin(), answer->end());
  }
  return count;
}

size_t SnapshotBridge::Read(uint8_t* data, size_t count) {
  const size_t got = std::min(count, waiting_.size());
  std::copy_n(waiting_.begin(), got, data);
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(got));
  return got;
}

bool SnapshotBridge::QueueStatus(uint32_t& waiting) {
  waiting = static_cast<uint32_t>(waiting_.size());
  return open_;
}

void SnapshotBridge::Close() {
  open_ = false;
  replies_.clear();
  memory_ = {};
  waiting_.clear();
  content_ = {};
}

std::string SnapshotBridge::TakeRefusal() { return std::exchange(refusal_, {}); }

std::string SnapshotBridge::Caption() const { return SnapshotCaption(path_, content_.metadata); }

}  // namespace veltrane
