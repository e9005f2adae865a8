/*
 * Checks that a BridgeChain makes several device backends look like one. Listings are joined in
 * the order of the pointers given to the chain, Open picks the backend that lists the serial, and
 * later calls go to that backend until Close or a failed Open. Each ScriptBridge records its
 * calls, which shows the backend that was reached.
 */
#include <gtest/gtest.h>

#include "ScriptBridge.h"
#include "SimBridge.h"
#include "session/Session.h"
#include "link/BridgeChain.h"

namespace veltrane {
namespace {

class BridgeChainTest : public ::testing::Test {
 protected:
  // The chain holds pointers to both bridges, so they are declared before it and outlive it.
  ScriptBridge first{{"SIM"}};
  ScriptBridge second{{"A1", "A2"}};
  BridgeChain chain{{&first, &second}};
};

TEST_F(BridgeChainTest, ListsEveryBackendsDevicesInOrder) {
  const std::vector<DeviceListing> named = {{"SIM", ""}, {"A1", ""}, {"A2", ""}};
  EXPECT_EQ(ListDevices(chain), named);
  std::string serial;
  EXPECT_FALSE(chain.DeviceSerialAt(3, serial));
  EXPECT_FALSE(chain.DeviceSerialAt(-1, serial));
  // Positions are not fixed: with SIM unplugged, A1 moves from index 1 to index 0.
  first.Unplug();
  EXPECT_EQ(ListDevices(chain), (std::vector<DeviceListing>{{"A1", ""}, {"A2", ""}}));
}

TEST(BridgeChainDescriptions, EachDeviceKeepsItsBackendsDescription) {
  SimBridge sim;
  ScriptBridge script{{"A1"}};
  BridgeChain chain{{&script, &sim}};
  EXPECT_EQ(ListDevices(chain), (std::vector<DeviceListing>{{"A1", ""}, {kSimSerial, "simulated target"}}));
  EXPECT_EQ(chain.DeviceDescriptionAt(2), "");
}

TEST_F(BridgeChainTest, OpensWithTheBackendThatKnowsTheSerialAndForwardsToIt) {
  ASSERT_TRUE(chain.Open("A2"));
  EXPECT_EQ(chain.current(), &second);
  // The owner is found from the listings, so a backend without the serial sees no open attempt.
  EXPECT_EQ(first.openCount(), 0);
  chain.SetBaudRate(921600);
  chain.SetTimeouts(200, 600);
  second.OnWrite("CL \r", "CL \r\n");
  chain.Write(std::string("CL \r"));
  uint32_t waiting = 0;
  ASSERT_TRUE(chain.QueueStatus(waiting));
  EXPECT_EQ(waiting, 5u);
  uint8_t reply[8] = {};
  EXPECT_EQ(chain.Read(reply, 8), 5u);
  EXPECT_TRUE(chain.ModemStatus());
  EXPECT_EQ(second.baudRate(), 921600u);
  EXPECT_EQ(second.readTimeoutMs(), 200);
  EXPECT_EQ(second.writes(), std::vector<std::string>{"CL \r"});
  EXPECT_TRUE(first.writes().empty());
  chain.Close();
  EXPECT_EQ(second.closeCount(), 1);
  EXPECT_EQ(chain.current(), nullptr);
}

TEST_F(BridgeChainTest, FailsEveryCallWhileNoneIsOpen) {
  EXPECT_FALSE(chain.Open("NOPE"));
  // Starts at 7 so that the check for 0 proves a failed QueueStatus overwrites the caller's value.
  uint32_t waiting = 7;
  EXPECT_FALSE(chain.QueueStatus(waiting));
  EXPECT_EQ(waiting, 0u);
  EXPECT_FALSE(chain.ModemStatus());
  EXPECT_EQ(chain.Write(std::string("x")), 0u);
  uint8_t byte = 0;
  EXPECT_EQ(chain.Read(&byte, 1), 0u);
  chain.Close();
  EXPECT_EQ(first.closeCount() + second.closeCount(), 0);
}

TEST_F(BridgeChainTest, AFailedOpenForgetsTheEarlierDevice) {
  ASSERT_TRUE(chain.Open("SIM"));
  second.RefuseOpen(true);
  EXPECT_FALSE(chain.Open("A1"));
  EXPECT_FALSE(chain.ModemStatus());
}

}  // namespace
}  // namespace veltrane
