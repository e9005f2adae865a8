#pragma once

#include <memory>

#include "common/TargetWindows.h"
#include "link/Channel.h"

namespace veltrane {

class TObjForm;
class TPSOForm;

// The tool's windows beside the main window, created once at start and hidden
// until asked for. This is where a new window module plugs in: a member here,
// its TargetWindows calls forwarded to it, and a line in CloseAll.
class ToolWindows final : public TargetWindows {
 public:
  explicit ToolWindows(Channel& channel);
  ~ToolWindows() override;

  void ViewAsPso(uint32_t key) override;
  void ViewObject(uint32_t key) override;
  // The performance monitor, once the tool has one.
  void ShowPerformanceMonitor() {}
  // When the bridge is lost, and when the main window closes.
  void CloseAll();

 private:
  std::unique_ptr<TPSOForm> psoForm_;
  std::unique_ptr<TObjForm> objForm_;
};

}  // namespace veltrane
