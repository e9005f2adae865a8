/*
 * Runs a page reader through the host with the timers stopped, and folds refreshes asked for
 * meanwhile into one more run of the loop.
 */
#include "pages/RefreshFrame.h"

namespace veltrane {

void RefreshFrame::MainPageChange() {
  if (running_) {
    pending_ = true;
    return;
  }
  running_ = true;
  do {
    // Cleared before the run, so that a request made during it is still seen by the loop test.
    pending_ = false;
    RunOnce();
  } while (pending_);
  running_ = false;
}

void RefreshFrame::RunOnce() {
  // Restores the cursor and both timers however the reader ends, an
  // exception from a widget included.
  struct Restore {
    RefreshHost& host;
    bool samplingWasRunning;
    ~Restore() {
      host.StartMainTimer();
      host.SetSamplingTimer(samplingWasRunning);
      host.SetBusyCursor(false);
    }
  };

  host_.SetBusyCursor(true);
  host_.StopMainTimer();
  const bool sampling = host_.SamplingTimerRunning();
  Restore restore{host_, sampling};
  if (sampling) {
    host_.SetSamplingTimer(false);
    host_.ProcessPendingEvents();
  }
  if (!host_.PageControlEnabled()) return;
  // Asked after the event processing, which may have changed the page.
  const int page = host_.VisiblePage();
  if (page < 0 || page >= kMainPageCount) return;
  host_.RunReader(page);
}

}  // namespace veltrane
