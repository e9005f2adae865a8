/*
 * Checks how device names are told apart and parsed, and how a failed open is worded. One test
 * runs names through ParseTcpDevice, which gives a host and port or nothing, then asks
 * IsTcpDeviceName the looser question of the prefix alone. The other passes OpenError values to
 * DescribeOpenFailure and searches the text it returns.
 */
#include <gtest/gtest.h>

#include "link/DeviceName.h"

namespace veltrane {
namespace {

struct NameCase {
  const char* name;
  std::optional<TcpAddress> address;
};

TEST(TcpDeviceName, TakesHostAndPortAndRefusesWhatCannotBeConnected) {
  // A port must be 1 to 65535 and digits to the end of the name, so 30x1 and 3001/ are refused. An
  // IPv6 host needs brackets, which are stripped: [::1] gives ::1.
  const NameCase cases[] = {
      {"tcp://rack1:3001", TcpAddress{"rack1", 3001}},
      {"TCP://10.0.0.7:65535", TcpAddress{"10.0.0.7", 65535}},
      {"tcp://[::1]:2000", TcpAddress{"::1", 2000}},
      {"tcp://rack1", std::nullopt},
      {"tcp://rack1:", std::nullopt},
      {"tcp://:3001", std::nullopt},
      {"tcp://rack1:0", std::nullopt},
      {"tcp://rack1:65536", std::nullopt},
      {"tcp://rack1:30x1", std::nullopt},
      {"tcp://rack1:3001/", std::nullopt},
      {"tcp://::1:2000", std::nullopt},
      {"tcp://[::1]2000", std::nullopt},
      {"/dev/ttyUSB0", std::nullopt},
  };
  for (const NameCase& c : cases) EXPECT_EQ(ParseTcpDevice(c.name), c.address) << c.name;
  EXPECT_TRUE(IsTcpDeviceName("Tcp://rack1")) << "a malformed network name is still not a serial port";
  EXPECT_FALSE(IsTcpDeviceName("FT4ABCDE"));
  // One slash short of the prefix, so it does not count as a network name.
  EXPECT_FALSE(IsTcpDeviceName("tcp:/"));
}

TEST(OpenFailureText, NamesTheDeviceAndWhatTheUserCanDo) {
  struct Case {
    OpenError error;
    // Fragments that must all occur in the text; the wording around them may change without
    // breaking the test.
    std::vector<const char*> words;
  };
  const Case cases[] = {
      {{OpenFailure::NoSuchPort, {}, {}}, {"\"PORT\"", "no such port", "plugged in"}},
      {{OpenFailure::Busy, "Device or resource busy", {}}, {"another program", "Device or resource busy"}},
      {{OpenFailure::NoPermission, {}, "dialout"},
       {"permission denied", "\"dialout\" group", "adduser $USER dialout"}},
      {{OpenFailure::NoPermission, {}, "uucp"}, {"\"uucp\" group", "adduser $USER uucp"}},
      {{OpenFailure::NoPermission, {}, {}}, {"the group that owns the port", "adduser $USER dialout"}},
      {{OpenFailure::BadAddress, {}, {}}, {"tcp://HOST:PORT"}},
      {{OpenFailure::HostNotFound, "Host not found", {}}, {"host not found", "host name"}},
      {{OpenFailure::Refused, {}, {}}, {"refused", "ser2net"}},
      {{OpenFailure::OtherError, "Input/output error", {}}, {"Input/output error"}},
  };
  for (const Case& c : cases) {
    const std::string text = DescribeOpenFailure(c.error, "PORT");
    for (const char* word : c.words)
      EXPECT_NE(text.find(word), std::string::npos) << text << " lacks " << word;
  }
  EXPECT_EQ(DescribeOpenFailure({}, "PORT"), "") << "nothing to tell when the backend gave no reason";
}

}  // namespace
}  // namespace veltrane
