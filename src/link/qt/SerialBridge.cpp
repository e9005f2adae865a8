#include "link/qt/SerialBridge.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <algorithm>
#include <limits>

#include "link/qt/DeviceTransfer.h"

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#endif

namespace veltrane {

namespace {

// The port's system location for a USB serial number, a port name or a path.
QString FindPort(const std::string& wanted) {
  const QString text = QString::fromStdString(wanted);
  // A path names its port: no need to ask the system for the list of ports,
  // which takes longer than opening one.
  if (text.startsWith('/') && QFileInfo::exists(text)) return text;
  const auto ports = QSerialPortInfo::availablePorts();
  for (const QSerialPortInfo& info : ports) {
    if (!info.serialNumber().isEmpty() && info.serialNumber() == text) return info.systemLocation();
  }
  for (const QSerialPortInfo& info : ports) {
    if (info.portName() == text || info.systemLocation() == text) return info.systemLocation();
  }
  return {};
}

// The group that owns the port, named in the advice to join it.
std::string OwningGroup([[maybe_unused]] const QString& location) {
#ifdef Q_OS_UNIX
  struct stat info {};
  if (stat(location.toLocal8Bit().constData(), &info) != 0) return {};
  if (const group* owner = getgrgid(info.st_gid)) return owner->gr_name;
#endif
  return {};
}

// Why the port at `location` did not open. The port reports a lock held by
// another program and a refused open alike; whether this user may read and
// write the device at all tells the two apart.
OpenError PortOpenError(const QSerialPort& port, const QString& location) {
  const std::string detail = port.errorString().toStdString();
  switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
      return {OpenFailure::NoSuchPort, detail, {}};
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
      if (access(location.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return {OpenFailure::NoPermission, detail, OwningGroup(location)};
#endif
      return {OpenFailure::Busy, detail, {}};
    case QSerialPort::OpenError:
      return {OpenFailure::Busy, detail, {}};
    default:
      return {OpenFailure::OtherError, detail, {}};
  }
}

#ifdef Q_OS_LINUX
// The driver may batch received bytes for several milliseconds; at 921600 baud
// with a reply per request that costs more than the bytes themselves.
void AskLowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &serial);
}

// A removed USB bridge hangs its tty up; every modem ioctl then fails with
// EIO (or ENXIO/ENODEV while the driver unbinds). A pseudo-terminal has no
// modem lines at all (ENOTTY/EINVAL), so there the hang-up shows in poll().
bool TtyPresent(int fd) {
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) == 0) return true;
  if (errno != ENOTTY && errno != EINVAL) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// Received bytes the kernel still holds; -1 when the tty refuses.
long long OsQueued(int fd) {
  int queued = 0;
  if (ioctl(fd, FIONREAD, &queued) != 0) return -1;
  return queued;
}
#endif

QSerialPort::DataBits ToDataBits(int bits) {
  switch (bits) {
    case 5:
      return QSerialPort::Data5;
    case 6:
      return QSerialPort::Data6;
    case 7:
      return QSerialPort::Data7;
    default:
      return QSerialPort::Data8;
  }
}

// The driver's codes: stop bits 0 = one, 1 = one and a half, 2 = two; parity
// 0 none, 1 odd, 2 even, 3 mark, 4 space.
QSerialPort::StopBits ToStopBits(int code) {
  switch (code) {
    case 1:
      return QSerialPort::OneAndHalfStop;
    case 2:
      return QSerialPort::TwoStop;
    default:
      return QSerialPort::OneStop;
  }
}

QSerialPort::Parity ToParity(int code) {
  switch (code) {
    case 1:
      return QSerialPort::OddParity;
    case 2:
      return QSerialPort::EvenParity;
    case 3:
      return QSerialPort::MarkParity;
    case 4:
      return QSerialPort::SpaceParity;
    default:
      return QSerialPort::NoParity;
  }
}

}  // namespace

SerialBridge::SerialBridge() : port_(std::make_unique<QSerialPort>()) {}

SerialBridge::~SerialBridge() { Close(); }

bool SerialBridge::isOpen() const { return port_->isOpen(); }

int SerialBridge::DeviceCount() {
  serials_.clear();
  descriptions_.clear();
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (info.serialNumber().isEmpty()) continue;
    serials_.push_back(info.serialNumber().toStdString());
    QString description = info.portName();
    if (!info.description().isEmpty()) description += ", " + info.description();
    descriptions_.push_back(description.toStdString());
  }
  return static_cast<int>(serials_.size());
}

bool SerialBridge::DeviceSerialAt(int index, std::string& serial) {
  if (index < 0 || index >= static_cast<int>(serials_.size())) return false;
  serial = serials_[static_cast<size_t>(index)];
  return true;
}

std::string SerialBridge::DeviceDescriptionAt(int index) {
  if (index < 0 || index >= static_cast<int>(descriptions_.size())) return {};
  return descriptions_[static_cast<size_t>(index)];
}

bool SerialBridge::Open(const std::string& serial) {
  // A lost device keeps its handle until the next open.
  Close();
  openError_ = {};
  if (IsTcpDeviceName(serial)) return false;
  const QString location = FindPort(serial);
  if (location.isEmpty()) {
    openError_ = {OpenFailure::NoSuchPort, {}, {}};
    return false;
  }
  port_->setPortName(location);
  if (!port_->open(QIODevice::ReadWrite)) {
    openError_ = PortOpenError(*port_, location);
    return false;
  }
#ifdef Q_OS_LINUX
  AskLowLatency(static_cast<int>(port_->handle()));
#endif
  port_->clear(QSerialPort::Input);
  return true;
}

void SerialBridge::SetBaudRate(uint32_t baud) {
  if (isOpen())
    port_->setBaudRate(static_cast<qint32>(std::min<uint32_t>(baud, std::numeric_limits<qint32>::max())));
}

void SerialBridge::SetDataCharacteristics(int dataBits, int stopBits, int parity) {
  if (!isOpen()) return;
  port_->setDataBits(ToDataBits(dataBits));
  port_->setStopBits(ToStopBits(stopBits));
  port_->setParity(ToParity(parity));
  port_->setFlowControl(QSerialPort::NoFlowControl);
}

void SerialBridge::SetTimeouts(int readMs, int writeMs) {
  readTimeoutMs_ = std::max(0, readMs);
  writeTimeoutMs_ = std::max(0, writeMs);
}

size_t SerialBridge::Write(const uint8_t* data, size_t count) {
  if (!isOpen()) return 0;
  return WriteWithin(*port_, data, count, writeTimeoutMs_);
}

size_t SerialBridge::Read(uint8_t* data, size_t count) {
  if (!isOpen()) return 0;
  return ReadWithin(*port_, data, count, readTimeoutMs_, [this] { return isOpen(); });
}

bool SerialBridge::QueueStatus(uint32_t& waiting) {
  waiting = 0;
  if (!isOpen()) return false;
#ifdef Q_OS_LINUX
  const long long os = OsQueued(static_cast<int>(port_->handle()));
  if (os < 0) return false;
#else
  port_->waitForReadyRead(0);
  const long long os = 0;
#endif
  const long long total = port_->bytesAvailable() + os;
  waiting = static_cast<uint32_t>(std::min<long long>(total, std::numeric_limits<uint32_t>::max()));
  return true;
}

bool SerialBridge::ModemStatus() {
  if (!isOpen()) return false;
#ifdef Q_OS_LINUX
  const bool present = TtyPresent(static_cast<int>(port_->handle()));
#else
  const auto error = port_->error();
  const bool present = error == QSerialPort::NoError || error == QSerialPort::TimeoutError;
#endif
  // The handle of a hung-up tty is of no further use; drop it now.
  if (!present) Close();
  return present;
}

void SerialBridge::Close() {
  if (port_->isOpen()) port_->close();
}

}  // namespace veltrane
