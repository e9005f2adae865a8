#include "link/DeviceName.h"

#include <charconv>

namespace veltrane {

bool IsTcpDeviceName(std::string_view device) {
  if (device.size() < kTcpDevicePrefix.size()) return false;
  for (size_t i = 0; i < kTcpDevicePrefix.size(); ++i) {
    const char c = device[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kTcpDevicePrefix[i]) return false;
  }
  return true;
}

std::optional<TcpAddress> ParseTcpDevice(std::string_view device) {
  if (!IsTcpDeviceName(device)) return std::nullopt;
  std::string_view rest = device.substr(kTcpDevicePrefix.size());
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    // When the bracket is the last character, close + 1 equals the size and substr gives an empty
    // view instead of throwing, so "[::1]" without a port is refused here.
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") return std::nullopt;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // "rack1:3001" gives host "rack1" and port "3001", while "::1:3000" leaves "::1" as host and
    // is refused by the next test.
    host = rest.substr(0, colon);
    // An unbracketed host with a colon of its own is an IPv6 address written
    // without brackets: which colon ends it cannot be told.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    port = rest.substr(colon + 1);
  }
  // A path or trailing slash after the port is not part of a raw connection.
  if (host.empty() || port.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The number must reach the end of the text, so "3001/" is refused, and digits too large for
  // unsigned set the error. The range test is what makes the cast to 16 bits lossless.
  if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
    return std::nullopt;
  return TcpAddress{std::string(host), static_cast<uint16_t>(value)};
}

namespace {

std::string Quoted(std::string_view device) { return "\"" + std::string(device) + "\""; }

// Ends the sentence either way: no detail gives ".", the detail "timed out" gives " (timed out).".
// Advice appended after it therefore begins with a space.
std::string Because(std::string_view detail) {
  return detail.empty() ? std::string(".") : " (" + std::string(detail) + ").";
}

}  // namespace

std::string DescribeOpenFailure(const OpenError& error, std::string_view device) {
  const std::string name = Quoted(device);
  const std::string_view detail = error.detail;
  const std::string_view group = error.group;
  switch (error.failure) {
    case OpenFailure::None:
      return {};
    case OpenFailure::NoSuchPort:
      return "Cannot open " + name +
             ": no such port. Check that the USB bridge is plugged in, or type the port's path "
             "(/dev/ttyUSB0) or tcp://HOST:PORT.";
    case OpenFailure::Busy:
      return "Cannot open " + name + ": another program holds the port" + Because(detail) +
             " Close that program (a terminal, another Veltrane) and Veltrane opens it on its own.";
    case OpenFailure::NoPermission: {
      // The group appears twice, in the sentence and in the command: "uucp" gives both the "uucp"
      // group and "sudo adduser $USER uucp". Without one, the sentence stays general and the
      // command falls back to dialout.
      const std::string who = group.empty() ? std::string("the group that owns the port")
                                            : "the \"" + std::string(group) + "\" group";
      return "Cannot open " + name + ": permission denied. Add yourself to " + who +
             " (on Debian: sudo adduser $USER " +
             (group.empty() ? std::string("dialout") : std::string(group)) + "), then log out and in again.";
    }
    case OpenFailure::BadAddress:
      return "Cannot open " + name +
             ": a network port is named tcp://HOST:PORT, for example tcp://rack1:3001.";
    case OpenFailure::HostNotFound:
      return "Cannot open " + name + ": host not found" + Because(detail) + " Check the host name.";
    case OpenFailure::Refused:
      return "Cannot open " + name + ": the connection was refused" + Because(detail) +
             " Check that ser2net runs on that host and serves this port.";
    case OpenFailure::NoAnswer:
      return "Cannot open " + name + ": the host does not answer" + Because(detail) +
             " Check the network and the host's firewall.";
    case OpenFailure::NetworkError:
      return "Cannot open " + name + ": network error" + Because(detail);
    case OpenFailure::OtherError:
      // Here the detail is the reason itself, not an addition in brackets, so the full stop is
      // added directly.
      return "Cannot open " + name + ": " +
             (detail.empty() ? std::string("the port failed") : std::string(detail)) + ".";
  }
  return {};
}

}  // namespace veltrane
