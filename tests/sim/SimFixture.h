#pragma once

// A simulated target on a clock the test owns, and small helpers to talk to it
// the way the host does: one request in, the whole reply out.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SimClock.h"
#include "SimTarget.h"
#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane::test {

inline constexpr char kEnd = '\x9B';
inline constexpr char kEvent = '\xBB';

// Where a default core keeps its named processes' objects; the same on every
// core. Tests that only need "an image" or "a writable object" use these.
inline constexpr uint32_t kShellLibrary = 0x20;
inline constexpr uint32_t kShellImage = 0x21;  // two segments, 0x21 and 0x22
inline constexpr uint32_t kShellPso = 0x23;
inline constexpr uint32_t kShellWork = 0x25;  // 256 bytes, readable and writable
inline constexpr uint32_t kShellStream = 0x26;
inline constexpr uint32_t kLoggerImage = 0x28;  // suspended
inline constexpr uint32_t kDemoImage = 0x30;    // not created

class SimFixture : public ::testing::Test {
 protected:
  // Sends bytes and returns everything the target answered.
  std::string Ask(std::string_view bytes) {
    target_.Feed(bytes);
    return target_.TakeAvailable();
  }
  // The same request behind a route header for core id.
  std::string AskCore(int id, std::string_view request) {
    return Ask("@" + Hex(static_cast<uint64_t>(id), 2) + Hex(request.size(), 4) + std::string(request));
  }
  sim::TargetCore& Core(int id = 1) { return target_.Core(id); }

  ManualClock clock_;
  SimTarget target_{clock_};
};

// The bytes of a text hex dump reply (letters, then CR LF and " XX" lines).
inline std::vector<uint8_t> Undump(std::string_view reply) {
  std::vector<uint8_t> bytes;
  const size_t start = reply.find("\r\n", reply.find('\n') + 1);
  if (start == std::string_view::npos) return bytes;
  for (size_t i = start; i + 2 < reply.size(); ++i) {
    if (reply[i] == ' ') {
      bytes.push_back(static_cast<uint8_t>(ParseHex(reply.substr(i + 1, 2))));
      i += 2;
    }
  }
  return bytes;
}

// The records of a PL reply: after the echo, each record behind its length in
// 16 hex digits, until a length of 0.
inline std::vector<std::string> ProcessRecords(std::string_view reply) {
  std::vector<std::string> records;
  size_t at = 5;
  while (at + 16 <= reply.size()) {
    const uint64_t length = ParseHex(reply.substr(at, 16));
    at += 16;
    if (length == 0 || at + length > reply.size()) break;
    records.emplace_back(reply.substr(at, length));
    at += length;
  }
  return records;
}

// A field the test expects the reply to hold; one past the bytes fails the test.
inline uint64_t LittleEndian(const std::vector<uint8_t>& bytes, size_t at, int width) {
  const auto value = LoadLe(bytes, at, width);
  EXPECT_TRUE(value.has_value()) << width << " bytes at " << at << " of " << bytes.size();
  return value.value_or(0);
}

inline std::string TextData(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) text += " " + Hex(b, 2);
  return text;
}

}  // namespace veltrane::test
