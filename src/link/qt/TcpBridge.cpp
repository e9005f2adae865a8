#include "link/qt/TcpBridge.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <algorithm>
#include <limits>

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

}  // namespace

TcpBridge::TcpBridge(int connectWaitMs)
    : socket_(std::make_unique<QTcpSocket>()), connectWaitMs_(connectWaitMs) {}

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
    socket_->connectToHost(QString::fromStdString(address->host), address->port);
  }
  if (connectWaitMs_ > 0) socket_->waitForConnected(connectWaitMs_);
  switch (socket_->state()) {
    case QAbstractSocket::ConnectedState:
      break;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
      return false;  // still on its way; a later Open takes it up
    default:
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

void TcpBridge::SetTimeouts(int readMs, int writeMs) {
  readTimeoutMs_ = std::max(0, readMs);
  writeTimeoutMs_ = std::max(0, writeMs);
}

size_t TcpBridge::Write(const uint8_t* data, size_t count) {
  if (!isOpen() || count == 0) return 0;
  const qint64 queued = socket_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
  if (queued <= 0) return 0;
  QDeadlineTimer deadline(writeTimeoutMs_);
  while (socket_->bytesToWrite() > 0 && !deadline.hasExpired()) {
    if (!socket_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) break;
  }
  return static_cast<size_t>(std::max<qint64>(0, queued - socket_->bytesToWrite()));
}

// The read timeout counts from the last byte that arrived, as on a serial port.
size_t TcpBridge::Read(uint8_t* data, size_t count) {
  if (!isOpen()) return 0;
  size_t got = 0;
  while (got < count) {
    const qint64 n = socket_->read(reinterpret_cast<char*>(data + got), static_cast<qint64>(count - got));
    if (n < 0) break;
    got += static_cast<size_t>(n);
    if (got >= count || !isOpen()) break;
    if (!socket_->waitForReadyRead(readTimeoutMs_)) break;
  }
  return got;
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
