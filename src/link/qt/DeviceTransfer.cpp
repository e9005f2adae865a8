/*
 * Moves bytes through a Qt device with blocking waits, reporting a timeout as a count shorter than
 * the one asked for.
 */
#include "link/qt/DeviceTransfer.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <algorithm>

namespace veltrane {

size_t WriteWithin(QIODevice& device, const uint8_t* data, size_t count, int writeTimeoutMs) {
  if (count == 0) return 0;
  const qint64 queued = device.write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
  if (queued <= 0) return 0;
  // One deadline covers the whole write, however many waits it takes.
  QDeadlineTimer deadline(writeTimeoutMs);
  while (device.bytesToWrite() > 0 && !deadline.hasExpired()) {
    if (!device.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) break;
  }
  // With 100 bytes queued and 30 still waiting, 70 have left.
  return static_cast<size_t>(std::max<qint64>(0, queued - device.bytesToWrite()));
}

size_t ReadWithin(QIODevice& device, uint8_t* data, size_t count, int readTimeoutMs,
                  const std::function<bool()>& stillOpen) {
  size_t got = 0;
  while (got < count) {
    const qint64 n = device.read(reinterpret_cast<char*>(data + got), static_cast<qint64>(count - got));
    // Zero only means nothing is buffered yet; a negative result is an error.
    if (n < 0) break;
    got += static_cast<size_t>(n);
    if (got >= count || !stillOpen()) break;
    // Each wait gets the full timeout again.
    if (!device.waitForReadyRead(readTimeoutMs)) break;
  }
  return got;
}

}  // namespace veltrane
