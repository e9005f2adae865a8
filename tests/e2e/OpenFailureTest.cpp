// Why a device did not open, from the real backends: what the console tells
// the user comes from these reasons.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "e2e/TargetProcess.h"
#include "session/qt/DeviceBridges.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

TEST(OpenFailure, SerialPortMissingOrHeldByAnotherProgram) {
  test::TestApp();
  test::TargetProcess target;
  ASSERT_FALSE(target.path().empty());
  // Both bridges use one path: while holder keeps the pty open, serial must fail with Busy.
  SerialBridge holder;
  SerialBridge serial;
  ASSERT_TRUE(holder.Open(target.path()));
  EXPECT_FALSE(serial.Open(target.path()));
  EXPECT_EQ(serial.LastOpenError().failure, OpenFailure::Busy) << serial.LastOpenError().detail;
  EXPECT_FALSE(serial.Open("/dev/veltrane-no-such-port"));
  EXPECT_EQ(serial.LastOpenError().failure, OpenFailure::NoSuchPort);
  // Frees the pty, so the same serial object can now open it; that success must also replace its
  // earlier NoSuchPort with None.
  holder.Close();
  EXPECT_TRUE(serial.Open(target.path()));
  EXPECT_EQ(serial.LastOpenError().failure, OpenFailure::None);
}

TEST(OpenFailure, NetworkPortRefusedOrMisnamedIsToldByTheNetworkBackendAlone) {
  test::TestApp();
  quint16 closedPort = 0;
  {
    // Port 0 lets the system pick a free port; the probe stops listening when this block ends, so
    // connecting there is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  DeviceBridges devices;
  struct Case {
    std::string device;
    OpenFailure failure;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:" + std::to_string(closedPort), OpenFailure::Refused},
      {"tcp://127.0.0.1", OpenFailure::BadAddress},
      {"/dev/veltrane-no-such-port", OpenFailure::NoSuchPort},
  };
  // One chain takes the cases in turn, so each failed open must replace the reason before it:
  // Refused, then BadAddress for the missing port, then NoSuchPort.
  for (const Case& c : cases) {
    EXPECT_FALSE(devices.chain.Open(c.device)) << c.device;
    EXPECT_EQ(devices.chain.LastOpenError().failure, c.failure) << c.device;
  }
}

}  // namespace
}  // namespace veltrane
