#pragma once

#include "link/TargetLink.h"
#include "pages/qt/MainPages.h"

namespace veltrane {

// The main timer is stopped and LinkIdle false for the whole of a transfer;
// both come back however it ends.
class TransferScope {
 public:
  TransferScope(MainPages& pages, TargetLink& link) : pages_(pages), busy_(link) { pages_.StopMainTimer(); }
  ~TransferScope() { pages_.StartMainTimer(); }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  MainPages& pages_;
  LinkBusy busy_;
};

}  // namespace veltrane
