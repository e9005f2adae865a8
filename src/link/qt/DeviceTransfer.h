#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class QIODevice;

namespace veltrane {

// The write and read of the Qt backends (serial port, network socket), with
// the driver's timeout rules.

// Writes count bytes and waits until they have left or writeTimeoutMs ran
// out; the bytes that left.
size_t WriteWithin(QIODevice& device, const uint8_t* data, size_t count, int writeTimeoutMs);

// Reads until count bytes came, the device closed (stillOpen false) or
// readTimeoutMs passed since the last byte that arrived: a long reply that
// keeps flowing is read to its end, one that stops short ends that long
// after. The bytes read.
size_t ReadWithin(QIODevice& device, uint8_t* data, size_t count, int readTimeoutMs,
                  const std::function<bool()>& stillOpen);

}  // namespace veltrane
