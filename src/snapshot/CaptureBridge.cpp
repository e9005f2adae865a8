#include "snapshot/CaptureBridge.h"

#include "snapshot/SnapshotRequests.h"

namespace veltrane {

void CaptureBridge::Keep(size_t begin, bool ok) {
  if (!ok && begin < exchanges_.size()) exchanges_.resize(begin);
  recording_ = false;
}

size_t CaptureBridge::Write(const uint8_t* data, size_t count) {
  std::string request(reinterpret_cast<const char*>(data), count);
  if (!IsReadOnlyRequest(request)) {
    refused_.push_back(std::move(request));
    recording_ = false;
    return count;
  }
  const size_t written = device_.Write(data, count);
  exchanges_.push_back({std::move(request), {}});
  recording_ = true;
  return written;
}

size_t CaptureBridge::Read(uint8_t* data, size_t count) {
  const size_t got = device_.Read(data, count);
  if (recording_ && !exchanges_.empty()) exchanges_.back().reply.append(reinterpret_cast<const char*>(data), got);
  return got;
}

}  // namespace veltrane
