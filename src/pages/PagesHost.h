#pragma once

#include <cstdint>
#include <string>

namespace veltrane {

// What the main window's pages need from the window that holds them: its
// main timer, the core list's selection, and the performance monitor's
// sampling timer (which the page refresh stops and restores).
class PagesHost {
 public:
  virtual ~PagesHost() = default;
  virtual void StopMainTimer() = 0;
  virtual void StartMainTimer() = 0;
  // The selected entry of the core list; 1 is the attached core.
  virtual int SelectedCoreIndex() const = 0;
  virtual bool SamplingTimerRunning() const = 0;
  virtual void SetSamplingTimer(bool running) = 0;
  // Why the visible page could not be read whole; empty once a refresh read it.
  virtual void ShowPageFailure(const std::string& text) = 0;
};

}  // namespace veltrane
