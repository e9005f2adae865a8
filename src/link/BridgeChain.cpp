/*
 * Presents several bridges as one by joining their device lists and passing calls to a single
 * current backend. DeviceCount records how many devices each backend has, and the by-index lookups
 * rely on those numbers, so it must run first. Open picks the current backend, and Close clears
 * it.
 */
#include "link/BridgeChain.h"

#include <algorithm>

namespace veltrane {

// The pointers are not owned. counts_ can take its size from backends_ because backends_ is
// declared, and so initialized, first.
BridgeChain::BridgeChain(std::vector<Bridge*> backends)
    : backends_(std::move(backends)), counts_(backends_.size(), 0) {}

int BridgeChain::DeviceCount() {
  int total = 0;
  for (size_t i = 0; i < backends_.size(); ++i) {
    // A negative count is taken as zero, as it would shift the indexes of the backends after it.
    counts_[i] = std::max(0, backends_[i]->DeviceCount());
    total += counts_[i];
  }
  return total;
}

bool BridgeChain::DeviceSerialAt(int index, std::string& serial) {
  if (index < 0) return false;
  for (size_t i = 0; i < backends_.size(); ++i) {
    if (index < counts_[i]) return backends_[i]->DeviceSerialAt(index, serial);
    // Makes the index relative to the next backend: with counts 2 and 3, index 3 becomes index 1
    // of the second.
    index -= counts_[i];
  }
  return false;
}

std::string BridgeChain::DeviceDescriptionAt(int index) {
  if (index < 0) return {};
  for (size_t i = 0; i < backends_.size(); ++i) {
    if (index < counts_[i]) return backends_[i]->DeviceDescriptionAt(index);
    index -= counts_[i];
  }
  return {};
}

bool BridgeChain::Open(const std::string& serial) {
  current_ = nullptr;
  openError_ = {};
  for (Bridge* backend : backends_) {
    if (backend->Open(serial)) {
      current_ = backend;
      return true;
    }
    // The backend that knows the name's kind tells why; the others know nothing of it.
    if (openError_.failure == OpenFailure::None) openError_ = backend->LastOpenError();
  }
  return false;
}

void BridgeChain::SetBaudRate(uint32_t baud) {
  if (current_) current_->SetBaudRate(baud);
}

void BridgeChain::SetDataCharacteristics(int dataBits, int stopBits, int parity) {
  if (current_) current_->SetDataCharacteristics(dataBits, stopBits, parity);
}

void BridgeChain::SetTimeouts(int readMs, int writeMs) {
  if (current_) current_->SetTimeouts(readMs, writeMs);
}

size_t BridgeChain::Write(const uint8_t* data, size_t count) {
  return current_ ? current_->Write(data, count) : 0;
}

size_t BridgeChain::Read(uint8_t* data, size_t count) { return current_ ? current_->Read(data, count) : 0; }

bool BridgeChain::QueueStatus(uint32_t& waiting) {
  // Gives the caller a defined zero even when no backend is open.
  waiting = 0;
  return current_ && current_->QueueStatus(waiting);
}

bool BridgeChain::ModemStatus() { return current_ && current_->ModemStatus(); }

void BridgeChain::Close() {
  if (current_) current_->Close();
  current_ = nullptr;
}

}  // namespace veltrane
