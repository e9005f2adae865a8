// The watch list against the simulated target while its processes run.
#include <gtest/gtest.h>

#include "Cpu.h"
#include "SimBridge.h"
#include "link/HexText.h"
#include "process/PsoLayout.h"
#include "watch/WatchSampler.h"

namespace veltrane {
namespace {

class WatchOnSimTest : public ::testing::Test {
 protected:
  WatchOnSimTest() : channel(link) {
    sim.Open(kSimSerial);
    sim.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    link.UseOpenBridge(sim);
    link.SetCoreList({"Cores", "01", "02"});
  }

  // The PSO of the first process the core runs.
  uint32_t RunningPso() {
    for (const auto& p : Core().Processes()) {
      const uint32_t pso = Core().PsoOf(p.imageSelector);
      if (pso != 0 && Core().IsActive(pso)) return pso;
    }
    return 0;
  }
  sim::TargetCore& Core() { return sim.Target().Core(1); }

  SimBridge sim;
  TargetLink link;
  Channel channel;
  int64_t nowMs = 0;
};

// A running process's code moves its instruction pointer, which the target
// keeps in the top context frame of its PSO: the watch reads it anew each
// tick, without stopping the process.
TEST_F(WatchOnSimTest, ARunningProcessesValueChangesTickByTick) {
  const uint32_t pso = RunningPso();
  ASSERT_NE(pso, 0u) << "the simulated target runs a process";
  const auto context = sim::LoadContext(Core(), pso);
  ASSERT_TRUE(context);
  const uint32_t ipAt = static_cast<uint32_t>(context->frameAt) + kIpOffset;

  WatchSampler sampler(channel, [this] { return nowMs; });
  const ParsedEntry entry = ParseWatchEntry(Hex(pso, 6) + ":" + Hex(ipAt, 8) + ":u32=ip", "01");
  ASSERT_TRUE(entry.entry) << entry.error;
  sampler.SetEntries({*entry.entry});

  for (int tick = 0; tick < 8; ++tick) {
    sim.Manual()->AdvanceUs(500'000);
    nowMs += 500;
    ASSERT_TRUE(sampler.Tick().sampled);
    const WatchState& s = sampler.State(0);
    ASSERT_TRUE(s.current) << "tick " << tick << ": "
                           << (sampler.lastFailure() ? sampler.lastFailure()->Describe() : "");
    EXPECT_EQ(*s.current, sim::LoadContext(Core(), pso)->ip)
        << "tick " << tick << " reads what the target holds";
    if (tick > 0) {
      EXPECT_TRUE(s.changed) << "tick " << tick << " saw no change";
    }
  }
  EXPECT_TRUE(Core().IsActive(pso)) << "watching does not stop the process";
  EXPECT_EQ(sampler.State(0).changes, 7u);
}

}  // namespace
}  // namespace veltrane
