#pragma once

#include <memory>

#include "common/TargetWindows.h"
#include "debug/InstructionSet.h"
#include "link/Channel.h"

namespace veltrane {

class TDebugForm;
class TPSOForm;

// The tool's windows beside the main window, created once at start and hidden
// until asked for. This is where a new window module plugs in: a member here,
// its TargetWindows calls forwarded to it, and a line in CloseAll.
class ToolWindows final : public TargetWindows {
 public:
  explicit ToolWindows(Channel& channel);
  ~ToolWindows() override;

  void ViewAsPso(uint32_t key) override;
  // "Debug process": the debugger opens on the process image `key`.
  void DebugProcess(uint32_t key);
  // The descriptions the debugger decodes with (the main window owns them).
  void UseInstructionSets(InstructionSetCache& cache);
  TDebugForm& Debugger() { return *debugForm_; }
  // The performance monitor, once the tool has one.
  void ShowPerformanceMonitor() {}
  // When the bridge is lost, and when the main window closes.
  void CloseAll();

 private:
  std::unique_ptr<TPSOForm> psoForm_;
  std::unique_ptr<TDebugForm> debugForm_;
};

}  // namespace veltrane
