#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/Bridge.h"

class QTcpSocket;

namespace veltrane {

// A serial port served over the network, named "tcp://HOST:PORT": a raw TCP
// stream to ser2net's tcp accepter (or anything that passes the bytes through
// unchanged). The far end sets the line; a connection the far end closes is an
// unplug. Nothing is listed: such a device is typed or read from the settings.
class TcpBridge final : public Bridge {
 public:
  // How long a connection may take: a host that has not answered by then
  // is given up, and the open fails with that reason (a host that never
  // answers would otherwise keep the system's own minute or two).
  static constexpr int kConnectTimeoutMs = 5000;
  // How long one Open waits for the connection, for callers that block (the
  // command line, tests). A wait that runs out gives up the connection.
  static constexpr int kDefaultConnectWaitMs = kConnectTimeoutMs;
  // Open never waits: it starts the connection and the event loop carries it
  // on; a later Open of the same name takes up the connection or its failure,
  // or gives it up once kConnectTimeoutMs have passed since it started. The
  // window's main timer retries opens every tick, and must not hang the
  // window on a host that does not answer.
  static constexpr int kInBackground = 0;

  // clockMs: a steady clock in milliseconds, which times a connection made
  // in the background (tests give their own).
  explicit TcpBridge(int connectWaitMs = kDefaultConnectWaitMs, std::function<int64_t()> clockMs = {});
  ~TcpBridge() override;

  int DeviceCount() override { return 0; }
  bool DeviceSerialAt(int, std::string&) override { return false; }
  bool Open(const std::string& serial) override;
  OpenError LastOpenError() const override { return openError_; }
  // The line's settings belong to the serving end.
  void SetBaudRate(uint32_t) override {}
  void SetDataCharacteristics(int, int, int) override {}
  void SetTimeouts(int readMs, int writeMs) override;
  size_t Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* data, size_t count) override;
  bool QueueStatus(uint32_t& waiting) override;
  bool ModemStatus() override;
  void Close() override;
  using Bridge::Write;

  bool isOpen() const;

 private:
  // Takes in what arrived without waiting; false once the connection is gone.
  bool Poll();

  std::unique_ptr<QTcpSocket> socket_;
  // The open of a connection that is still on its way: the host gave no
  // answer within `waitedMs`.
  void GiveUp(const std::string& serial, int waitedMs);

  std::string pending_;  // the name a background connection is for
  int64_t pendingSinceMs_ = 0;
  int connectWaitMs_;
  std::function<int64_t()> clockMs_;
  int readTimeoutMs_ = kReadTimeoutMs;
  int writeTimeoutMs_ = kWriteTimeoutMs;
  OpenError openError_;
};

}  // namespace veltrane
