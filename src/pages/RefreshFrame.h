#pragma once

#include <functional>

#include "pages/MainPageIndex.h"

namespace veltrane {

// What the page refresh stops and restores around a reader.
class RefreshHost {
 public:
  virtual ~RefreshHost() = default;
  virtual void SetBusyCursor(bool busy) = 0;
  virtual void StopMainTimer() = 0;
  virtual void StartMainTimer() = 0;
  virtual bool SamplingTimerRunning() const = 0;  // the performance monitor's timer
  virtual void SetSamplingTimer(bool running) = 0;
  virtual void ProcessPendingEvents() = 0;
  virtual bool PageControlEnabled() const = 0;
  virtual int VisiblePage() const = 0;
  virtual void RunReader(int page) = 0;
};

// The frame around every page refresh: busy cursor, both timers stopped for
// the reader's whole run and restored on every way out. A refresh asked for
// while one runs (from the event processing of the frame, or from inside a
// reader) is not interleaved on the link: it runs once, right after the
// running one, for the page then visible.
class RefreshFrame {
 public:
  explicit RefreshFrame(RefreshHost& host) : host_(host) {}

  void MainPageChange();
  bool running() const { return running_; }

 private:
  void RunOnce();

  RefreshHost& host_;
  bool running_ = false;
  bool pending_ = false;
};

}  // namespace veltrane
