#pragma once

#include <QString>
#include <memory>

#include "common/TargetWindows.h"
#include "link/Channel.h"
#include "link/Settings.h"

namespace veltrane {

class TPMonForm;
class TPSOForm;

// The tool's windows beside the main window, created once at start and hidden
// until asked for. This is where a new window module plugs in: a member here,
// its TargetWindows calls forwarded to it, and a line in CloseAll.
class ToolWindows final : public TargetWindows {
 public:
  explicit ToolWindows(Channel& channel);
  ~ToolWindows() override;

  void ViewAsPso(uint32_t key) override;
  // The main window's settings file and selectors, once it has read them;
  // they must outlive the windows.
  void UseSettings(const QString& path, const SystemSelectors& selectors);
  void ShowPerformanceMonitor();
  // The performance monitor's sampling timer, which the page refresh stops.
  bool SamplingTimerRunning() const;
  void SetSamplingTimer(bool running);
  // When the bridge is lost, and when the main window closes.
  void CloseAll();

 private:
  std::unique_ptr<TPSOForm> psoForm_;
  std::unique_ptr<TPMonForm> pmonForm_;
};

}  // namespace veltrane
