#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

// A serial port served over the network (ser2net's raw tcp accepter or
// anything that speaks the same): the device name "tcp://HOST:PORT". An IPv6
// host goes in brackets: "tcp://[::1]:3000".
inline constexpr std::string_view kTcpDevicePrefix = "tcp://";

struct TcpAddress {
  std::string host;
  uint16_t port = 0;
  bool operator==(const TcpAddress&) const = default;
};

// True when `device` names a network port, well formed or not: such a name is
// never looked for among the serial ports.
bool IsTcpDeviceName(std::string_view device);
// The host and port of a well-formed "tcp://HOST:PORT" (port 1..65535).
std::optional<TcpAddress> ParseTcpDevice(std::string_view device);

// Why a device could not be opened, as the user can act on it.
enum class OpenFailure {
  None,
  NoSuchPort,    // no port, USB bridge serial or path of that name
  Busy,          // another program holds the port
  NoPermission,  // the user may not open it
  BadAddress,    // "tcp://" without a usable HOST:PORT
  HostNotFound,  // the host name does not resolve
  Refused,       // nothing listens on that port
  NoAnswer,      // the host did not answer in time
  NetworkError,  // any other network failure
  OtherError,    // any other failure of the port
};

// What a backend knows about its last failed open.
struct OpenError {
  OpenFailure failure = OpenFailure::None;
  std::string detail;  // the system's own words, may be empty
  std::string group;   // the group that owns the port, for the permission advice
  bool operator==(const OpenError&) const = default;
};

// The console line that says why `device` did not open; empty for None.
std::string DescribeOpenFailure(const OpenError& error, std::string_view device);

}  // namespace veltrane
