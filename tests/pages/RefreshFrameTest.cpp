/*
 * Checks the frame that surrounds a page refresh: it shows the busy cursor, stops the timers, runs
 * the visible page's reader and puts everything back, even when the reader throws. A fake host
 * logs these calls in order and offers hooks that run while events are processed or a page is
 * read. A refresh asked for during another one is put off until that one ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "pages/RefreshFrame.h"

namespace veltrane {
namespace {

using ::testing::ElementsAre;

struct FakeHost : RefreshHost {
  void SetBusyCursor(bool busy) override { log.push_back(busy ? "busy" : "normal"); }
  void StopMainTimer() override {
    mainTimer = false;
    log.push_back("stop main");
  }
  void StartMainTimer() override {
    mainTimer = true;
    log.push_back("start main");
  }
  bool SamplingTimerRunning() const override { return sampling; }
  void SetSamplingTimer(bool running) override { sampling = running; }
  void ProcessPendingEvents() override {
    log.push_back("events");
    if (onEvents) onEvents();
  }
  bool PageControlEnabled() const override { return enabled; }
  int VisiblePage() const override { return page; }
  // The rule for real readers is checked on each call: neither timer may run while a page is being
  // read.
  void RunReader(int p) override {
    log.push_back("read " + std::to_string(p));
    EXPECT_FALSE(mainTimer);
    EXPECT_FALSE(sampling);
    if (onRead) onRead();
  }

  std::vector<std::string> log;
  bool mainTimer = true;
  bool sampling = false;
  bool enabled = true;
  int page = 3;
  std::function<void()> onEvents;
  std::function<void()> onRead;
};

TEST(RefreshFrameTest, DisabledPageControlTouchesNoPage) {
  FakeHost host;
  host.enabled = false;
  RefreshFrame(host).MainPageChange();
  EXPECT_THAT(host.log, ElementsAre("busy", "stop main", "start main", "normal"));
}

TEST(RefreshFrameTest, SamplingTimerComesBackAsItWas) {
  for (bool sampling : {false, true}) {
    FakeHost host;
    host.sampling = sampling;
    RefreshFrame(host).MainPageChange();
    EXPECT_EQ(host.sampling, sampling);
    EXPECT_TRUE(host.mainTimer);
    // Pending events are let through only if the sampling timer was running, and then once.
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "events"), sampling ? 1 : 0);
  }
}

TEST(RefreshFrameTest, TimersRestoredWhenTheReaderThrowsOrThePageIsUnknown) {
  FakeHost host;
  host.sampling = true;
  host.onRead = [] { throw std::runtime_error("widget"); };
  RefreshFrame frame(host);
  EXPECT_THROW(frame.MainPageChange(), std::runtime_error);
  EXPECT_TRUE(host.mainTimer);
  EXPECT_TRUE(host.sampling);
  EXPECT_EQ(host.log.back(), "normal");

  // Page 8 has no reader, so the frame opens and closes as usual without a read in between.
  FakeHost other;
  other.page = 8;
  RefreshFrame(other).MainPageChange();
  EXPECT_THAT(other.log, ElementsAre("busy", "stop main", "start main", "normal"));
}

// The page changes from 3 to 5 during the events, before the first read, so that read already
// takes page 5. The two nested requests merge into one further refresh, giving two reads rather
// than three.
TEST(RefreshFrameTest, RefreshAskedForDuringARefreshRunsAfterIt) {
  FakeHost host;
  host.sampling = true;
  RefreshFrame frame(host);
  int asked = 0;
  // The user switches page while the frame lets events through.
  host.onEvents = [&] {
    // The repeated refresh lets events through again; without this check each refresh would ask
    // for another and the frame would never finish.
    if (asked++ == 0) {
      host.page = 5;
      frame.MainPageChange();
      frame.MainPageChange();
    }
  };
  frame.MainPageChange();
  std::vector<std::string> reads;
  for (const auto& entry : host.log) {
    if (entry.rfind("read", 0) == 0) reads.push_back(entry);
  }
  EXPECT_THAT(reads, ElementsAre("read 5", "read 5"));
  EXPECT_FALSE(frame.running());
  EXPECT_TRUE(host.mainTimer);
}

}  // namespace
}  // namespace veltrane
