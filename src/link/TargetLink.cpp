/*
 * Holds the state of the connection to the target and tells the observers when it changes. State
 * is stored before Tell runs, so an observer that reads the link sees the new value. The setters
 * for the core list, route, binary mode and block size return early on an equal value, so an
 * observer may set the same value again without starting another round.
 */
#include "link/TargetLink.h"

#include <algorithm>

namespace veltrane {

bool TargetLink::OpenDevice() {
  if (bridge_ == nullptr || !bridge_->Open(deviceSerial_)) return false;
  deviceOpen_ = true;
  // The line is set up before the observers hear of the device, so they may use it at once.
  bridge_->SetBaudRate(kBaudRate);
  bridge_->SetDataCharacteristics(8, 0, 0);
  bridge_->SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
  Tell(LinkChange::DeviceOpened);
  return true;
}

void TargetLink::UseOpenBridge(Bridge& bridge) {
  bridge_ = &bridge;
  deviceOpen_ = true;
  Tell(LinkChange::DeviceOpened);
}

void TargetLink::CloseDevice() {
  if (!deviceOpen_) return;
  bridge_->Close();
  deviceOpen_ = false;
  Tell(LinkChange::DeviceClosed);
}

void TargetLink::LoseDevice() {
  deviceOpen_ = false;
  Tell(LinkChange::DeviceClosed);
}

void TargetLink::SetCoreList(std::vector<std::string> entries) {
  if (entries == coreList_) return;
  coreList_ = std::move(entries);
  Tell(LinkChange::CoreList);
}

void TargetLink::SetCoreIds(const std::vector<std::string>& ids) {
  // The heading takes entry 0, so ids A and B become entries 1 and 2, and SelectCore(2) routes to
  // B.
  std::vector<std::string> entries(1, kCoresLine);
  entries.insert(entries.end(), ids.begin(), ids.end());
  SetCoreList(std::move(entries));
}

bool TargetLink::SelectCore(int index) {
  if (index < 0 || index >= static_cast<int>(coreList_.size())) return false;
  SetRoute(index <= 1 ? Route::Attached() : Route::ToCore(coreList_[static_cast<size_t>(index)]));
  return true;
}

void TargetLink::SetRoute(Route route) {
  if (route == route_) return;
  route_ = std::move(route);
  Tell(LinkChange::Route);
}

void TargetLink::SetBinaryMode(bool on) {
  if (on == binaryMode_) return;
  binaryMode_ = on;
  Tell(LinkChange::BinaryMode);
}

void TargetLink::SetBlockSize(int bytes) {
  if (bytes == blockSize_) return;
  blockSize_ = bytes;
  Tell(LinkChange::BlockSize);
}

void TargetLink::DeliverBreakpoint(const BreakpointEntry& entry) const {
  // Calling an empty std::function would throw.
  if (breakpointReceiver_) breakpointReceiver_(entry);
}

void TargetLink::AddObserver(LinkObserver* observer) {
  // A second registration is ignored, so an observer hears of each change once.
  if (observer != nullptr && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void TargetLink::RemoveObserver(LinkObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// A copy, so an observer may remove itself (or another) while being told.
void TargetLink::Tell(LinkChange change) {
  const std::vector<LinkObserver*> observers = observers_;
  for (LinkObserver* observer : observers) {
    // An observer removed earlier in this round may already be destroyed, so the live list is
    // asked before each call.
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
      observer->LinkChanged(change);
    }
  }
}

}  // namespace veltrane
