/*
 * Checks the link's state changes, and what it tells its observers, against a scripted bridge in
 * place of real hardware. A link needs its bridge and a device serial before it can open; opening
 * sets up the line, and the core list then gives the indexes that SelectCore accepts. Each real
 * change reaches the registered observers in order, while a call that changes nothing, or is
 * refused, tells them nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScriptBridge.h"
#include "link/TargetLink.h"

namespace veltrane {
namespace {

// Keeps every notice in order, so tests can compare the whole sequence and also see extra or
// repeated ones.
class RecordingObserver : public LinkObserver {
 public:
  void LinkChanged(LinkChange change) override { changes.push_back(change); }
  std::vector<LinkChange> changes;
};

// A link with its device open on cores 01, 02, 03; the observer joins after
// that, so it hears only the change under test.
struct OpenLink {
  OpenLink() {
    // The bridge and the serial must be set before the device is opened. The bridge is also
    // declared before the link, so it outlives the link that was given its address.
    link.SetBridge(&bridge);
    link.SetDeviceSerial("SCRIPT1");
    link.OpenDevice();
    link.SetCoreIds({"01", "02", "03"});
    link.AddObserver(&observer);
  }
  ScriptBridge bridge;
  TargetLink link;
  RecordingObserver observer;
};

TEST(TargetLinkTest, TellsObserversWhatChangedAndOnlyWhenItDid) {
  struct Case {
    const char* name;
    std::function<void(TargetLink&)> change;
    std::vector<LinkChange> told;
  };
  // Closing and losing the device look the same to observers. Of the selections, only core 3
  // changes the route: core 1 is the attached one in use already, and 4 is past the end of the
  // three-core list.
  const std::vector<Case> cases = {
      {"close", [](TargetLink& l) { l.CloseDevice(); }, {LinkChange::DeviceClosed}},
      {"loss", [](TargetLink& l) { l.LoseDevice(); }, {LinkChange::DeviceClosed}},
      {"close and reopen",
       [](TargetLink& l) {
         l.CloseDevice();
         l.OpenDevice();
       },
       {LinkChange::DeviceClosed, LinkChange::DeviceOpened}},
      {"core list", [](TargetLink& l) { l.SetCoreIds({"01"}); }, {LinkChange::CoreList}},
      {"core list cleared", [](TargetLink& l) { l.SetCoreList({}); }, {LinkChange::CoreList}},
      {"same core list",
       [](TargetLink& l) {
         l.SetCoreIds({"01", "02", "03"});
       },
       {}},
      {"select another core", [](TargetLink& l) { l.SelectCore(3); }, {LinkChange::Route}},
      {"select the attached core it has", [](TargetLink& l) { l.SelectCore(1); }, {}},
      {"select outside the list", [](TargetLink& l) { l.SelectCore(4); }, {}},
      {"binary mode", [](TargetLink& l) { l.SetBinaryMode(true); }, {LinkChange::BinaryMode}},
      {"block size", [](TargetLink& l) { l.SetBlockSize(1024); }, {LinkChange::BlockSize}},
      {"same block size", [](TargetLink& l) { l.SetBlockSize(kDefaultBlockSize); }, {}},
  };
  for (const auto& c : cases) {
    // A new link for each row keeps one row's change from deciding whether the next one counts as
    // a change.
    OpenLink open;
    ASSERT_TRUE(open.link.deviceOpen()) << c.name;
    c.change(open.link);
    EXPECT_EQ(open.observer.changes, c.told) << c.name;
  }
}

TEST(TargetLinkTest, SelectingACoreByListIndexSetsItsRoute) {
  OpenLink open;
  struct Case {
    int index;
    // Indexes count from 1, and the first core in the list is the attached one, so 1 gives the
    // attached route and not ToCore("01"). Index 0 means the attached core too.
    Route route;
  } cases[] = {{3, Route::ToCore("03")},
               {2, Route::ToCore("02")},
               {1, Route::Attached()},
               {3, Route::ToCore("03")},
               {0, Route::Attached()}};
  for (const auto& c : cases) {
    EXPECT_TRUE(open.link.SelectCore(c.index)) << c.index;
    EXPECT_EQ(open.link.route(), c.route) << c.index;
  }
  EXPECT_FALSE(open.link.SelectCore(-1));
  EXPECT_FALSE(open.link.SelectCore(4));
  EXPECT_EQ(open.link.route(), Route::Attached()) << "a refused index keeps the route";
}

TEST(TargetLinkTest, RefusedOpenTellsNothingAndLeavesTheLinkClosed) {
  ScriptBridge bridge;
  bridge.RefuseOpen(true);
  TargetLink link;
  RecordingObserver observer;
  // The observer joins before the open attempt here, so it would hear any notice that the refused
  // open or the later close sent.
  link.AddObserver(&observer);
  link.SetBridge(&bridge);
  link.SetDeviceSerial("SCRIPT1");
  EXPECT_FALSE(link.OpenDevice());
  EXPECT_FALSE(link.deviceOpen());
  link.CloseDevice();
  EXPECT_EQ(bridge.closeCount(), 0) << "nothing open to close";
  EXPECT_TRUE(observer.changes.empty());
}

TEST(TargetLinkTest, OpeningSetsUpTheMonitorsLine) {
  // The line is set up as part of opening, which the helper has already done, so the test only
  // reads what the bridge was given.
  OpenLink open;
  EXPECT_EQ(open.bridge.baudRate(), kBaudRate);
  EXPECT_EQ(open.bridge.readTimeoutMs(), kReadTimeoutMs);
  EXPECT_EQ(open.bridge.writeTimeoutMs(), kWriteTimeoutMs);
  EXPECT_EQ(open.bridge.dataBits, 8);
}

TEST(TargetLinkTest, RemovedObserverHearsNoMore) {
  OpenLink open;
  RecordingObserver second;
  open.link.AddObserver(&second);
  // Both observers hear this change. The second one is made after the first observer has left, so
  // only the later arrival hears it and ends with two notices.
  open.link.SetBinaryMode(true);
  open.link.RemoveObserver(&open.observer);
  open.link.SetBinaryMode(false);
  EXPECT_EQ(open.observer.changes, std::vector<LinkChange>{LinkChange::BinaryMode});
  EXPECT_EQ(second.changes, (std::vector<LinkChange>{LinkChange::BinaryMode, LinkChange::BinaryMode}));
}

}  // namespace
}  // namespace veltrane
