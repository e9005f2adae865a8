// The network bridge's own behaviour against a plain loopback listener.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "link/qt/TcpBridge.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

// The window's main timer retries an open every tick and must never wait on
// the network: a connection goes on between ticks, and the next open takes up
// the finished connection (one, not a second started over it) or its failure.
TEST(TcpBridge, InTheBackgroundAnOpenTakesUpTheConnectionOrItsFailureLater) {
  test::TestApp();
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const std::string device = "tcp://127.0.0.1:" + std::to_string(server.serverPort());
  int accepted = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* peer = server.nextPendingConnection()) {
      ++accepted;
      peer->write("hello");
    }
  });

  TcpBridge tcp(TcpBridge::kInBackground);
  EXPECT_FALSE(tcp.Open(device)) << "the first open only starts the connection";
  EXPECT_EQ(tcp.LastOpenError().failure, OpenFailure::None) << "nothing has failed yet";
  ASSERT_TRUE(test::WaitUntil([&] { return accepted > 0; }, 3000));
  ASSERT_TRUE(test::WaitUntil([&] { return tcp.Open(device); }, 3000));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(accepted, 1);
  uint8_t greeting[5] = {};
  EXPECT_EQ(tcp.Read(greeting, sizeof greeting), sizeof greeting);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(greeting), sizeof greeting), "hello");

  tcp.Close();
  server.close();
  EXPECT_FALSE(tcp.Open(device));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return !tcp.Open(device) && tcp.LastOpenError().failure != OpenFailure::None; }, 3000));
  EXPECT_EQ(tcp.LastOpenError().failure, OpenFailure::Refused);
}

}  // namespace
}  // namespace veltrane
