// The network bridge's own behaviour against a plain loopback listener.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

#include "link/qt/TcpBridge.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

// A loopback port that never answers a connection: it listens, but its
// queue of connections waiting to be accepted is full and nobody accepts, so
// the system drops every further connection request unanswered.
class SilentPort {
 public:
  SilentPort() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Fill the queue: each of these connections completes or waits forever.
    for (int i = 0; i < 4; ++i) {
      const int client = socket(AF_INET, SOCK_STREAM, 0);
      fcntl(client, F_SETFL, O_NONBLOCK);
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(client);
    }
  }
  ~SilentPort() {
    for (const int client : fillers_) close(client);
    close(listener_);
  }
  std::string device() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  bool ok() const { return port_ != 0; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// A host that never answers is given up after the connection timeout, with
// that as the reason: in the background on the bridge's clock (a test's
// own here), and for a caller that blocks once its wait has run out.
TEST(TcpBridge, AHostThatNeverAnswersIsGivenUpWithTheReason) {
  test::TestApp();
  SilentPort silent;
  ASSERT_TRUE(silent.ok());
  const std::string where = silent.device().substr(6);

  int64_t nowMs = 0;
  TcpBridge background(TcpBridge::kInBackground, [&] { return nowMs; });
  EXPECT_FALSE(background.Open(silent.device()));
  nowMs += TcpBridge::kConnectTimeoutMs - 1;
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(background.Open(silent.device()));
  EXPECT_EQ(background.LastOpenError().failure, OpenFailure::None) << "still within the timeout";
  nowMs += 1;
  EXPECT_FALSE(background.Open(silent.device()));
  EXPECT_EQ(background.LastOpenError(),
            (OpenError{OpenFailure::NoAnswer, "no answer from " + where + " within 5 s", {}}));
  EXPECT_FALSE(background.Open(silent.device()));
  EXPECT_EQ(background.LastOpenError().failure, OpenFailure::None) << "the next open tries again";

  TcpBridge blocking(200);
  EXPECT_FALSE(blocking.Open(silent.device()));
  EXPECT_EQ(blocking.LastOpenError(),
            (OpenError{OpenFailure::NoAnswer, "no answer from " + where + " within 0.2 s", {}}));
  EXPECT_EQ(DescribeOpenFailure(blocking.LastOpenError(), silent.device()),
            "Cannot open \"" + silent.device() + "\": the host does not answer (no answer from " + where +
                " within 0.2 s). Check the network and the host's firewall.");
}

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
