#pragma once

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
  // How long one Open waits for the connection, for callers that block (the
  // command line, tests). A wait that runs out gives up the connection.
  static constexpr int kDefaultConnectWaitMs = 3000;
  // Open never waits: it starts the connection and the event loop carries it
  // on; a later Open of the same name takes up the connection or its failure.
  // The window's main timer retries opens every tick, and must not hang the
  // window on a host that does not answer.
  static constexpr int kInBackground = 0;

  explicit TcpBridge(int connectWaitMs = kDefaultConnectWaitMs);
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
  std::string pending_;  // the name a background connection is for
  int connectWaitMs_;
  int readTimeoutMs_ = kReadTimeoutMs;
  int writeTimeoutMs_ = kWriteTimeoutMs;
  OpenError openError_;
};

}  // namespace veltrane
