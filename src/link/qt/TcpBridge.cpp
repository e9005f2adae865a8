#include "link/qt/TcpBridge.h"

#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <limits>

#include "link/qt/DeviceTransfer.h"

namespace veltrane {

namespace {

OpenError ConnectError(const QTcpSocket& socket) {
  const std::string detail = socket.errorString().toStdString();
  switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
      return {OpenFailure::HostNotFound, detail, {}};
    case QAbstractSocket::ConnectionRefusedError:
      return {OpenFailure::Refused, detail, {}};
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
      return {OpenFailure::NoAnswer, detail, {}};
    default:
      return {OpenFailure::NetworkError, detail, {}};
  }
}

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds as seconds with at most one decimal, the decimal point whatever
// the locale: "5", "0.2".
std::string SecondsText(int ms) {
  const int tenths = (ms + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
}

}  // namespace

TcpBridge::TcpBridge(int connectWaitMs, std::function<int64_t()> clockMs)
    : socket_(std::make_unique<QTcpSocket>()),
      connectWaitMs_(connectWaitMs),
      clockMs_(clockMs ? std::move(clockMs) : SteadyMs) {}

TcpBridge::~TcpBridge() { Close(); }

bool TcpBridge::isOpen() const { return socket_->state() == QAbstractSocket::ConnectedState; }

bool TcpBridge::Open(const std::string& serial) {
  openError_ = {};
  if (!IsTcpDeviceName(serial)) {
    Close();
    return false;
  }
  const auto address = ParseTcpDevice(serial);
  if (!address) {
    Close();
    openError_ = {OpenFailure::BadAddress, {}, {}};
    return false;
  }
  const bool taken = pending_ == serial;
  if (taken && socket_->state() == QAbstractSocket::UnconnectedState) {
    // The connection an earlier Open started has failed since.
    openError_ = ConnectError(*socket_);
    Close();
    return false;
  }
  if (!taken) {
    // A lost connection keeps its socket until the next open.
    Close();
    pending_ = serial;
    pendingSinceMs_ = clockMs_();
    socket_->connectToHost(QString::fromStdString(address->host), address->port);
  }
  if (connectWaitMs_ > 0) socket_->waitForConnected(connectWaitMs_);
  switch (socket_->state()) {
    case QAbstractSocket::ConnectedState:
      break;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
      if (connectWaitMs_ > 0) {
        GiveUp(serial, connectWaitMs_);
      } else if (clockMs_() - pendingSinceMs_ >= kConnectTimeoutMs) {
        GiveUp(serial, kConnectTimeoutMs);
      }
      return false;  // otherwise still on its way; a later Open takes it up
    default:
      // A wait that ran out has the socket drop the connection itself.
      if (connectWaitMs_ > 0 && socket_->error() == QAbstractSocket::SocketTimeoutError) {
        GiveUp(serial, connectWaitMs_);
        return false;
      }
      openError_ = ConnectError(*socket_);
      Close();
      return false;
  }
  pending_.clear();
  // A request is one small write followed by a wait for its reply: it must
  // leave at once, not wait for more bytes to share a segment.
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  return true;
}

void TcpBridge::GiveUp(const std::string& serial, int waitedMs) {
  const std::string where = serial.substr(kTcpDevicePrefix.size());
  openError_ = {
      OpenFailure::NoAnswer, "no answer from " + where + " within " + SecondsText(waitedMs) + " s", {}};
  Close();
}

void TcpBridge::SetTimeouts(int readMs, int writeMs) {
  readTimeoutMs_ = std::max(0, readMs);
  writeTimeoutMs_ = std::max(0, writeMs);
}

size_t TcpBridge::Write(const uint8_t* data, size_t count) {
  if (!isOpen()) return 0;
  return WriteWithin(*socket_, data, count, writeTimeoutMs_);
}

size_t TcpBridge::Read(uint8_t* data, size_t count) {
  if (!isOpen()) return 0;
  return ReadWithin(*socket_, data, count, readTimeoutMs_, [this] { return isOpen(); });
}

bool TcpBridge::Poll() {
  if (!isOpen()) return false;
  // A zero wait reads what the system holds and notices the far end closing.
  socket_->waitForReadyRead(0);
  return isOpen();
}

bool TcpBridge::QueueStatus(uint32_t& waiting) {
  waiting = 0;
  if (!Poll()) return false;
  waiting = static_cast<uint32_t>(
      std::min<qint64>(socket_->bytesAvailable(), std::numeric_limits<uint32_t>::max()));
  return true;
}

bool TcpBridge::ModemStatus() {
  const bool present = Poll();
  // A closed connection is of no further use; drop it now.
  if (!present) Close();
  return present;
}

void TcpBridge::Close() {
  pending_.clear();
  if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
}

}  // namespace veltrane
