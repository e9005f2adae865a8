#pragma once

// Builders of monitor replies for scripted tests: echo, LF, result, last byte.

#include <cstdint>
#include <string>
#include <vector>

#include "link/Channel.h"
#include "link/HexText.h"

namespace veltrane::test {

inline std::string EndByte(bool event) { return std::string(1, static_cast<char>(event ? kEventMarker : kPlainEndByte)); }

// The text hex dump a monitor sends for RO and RR.
inline std::string TextDumpReply(const std::string& request, const std::vector<uint8_t>& data, bool event = false) {
  std::string reply = request + "\n" + request.substr(0, 2);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 16 == 0) reply += "\r\n";
    reply += " " + Hex(data[i], 2);
  }
  return reply + "\r\n" + EndByte(event);
}

inline std::string BinaryDumpReply(const std::string& request, const std::vector<uint8_t>& data, bool event = false) {
  return request + "\n" + request.substr(0, 2) + std::string(data.begin(), data.end()) + EndByte(event);
}

// Replies of RP, SP, KP, CP, DO: echo, LF, four status characters, last byte.
inline std::string SimpleReply(const std::string& request, bool event = false) {
  return request + "\n" + request.substr(0, 2) + "OK" + EndByte(event);
}

// The 23-byte header of CL, GC and RB.
inline std::string CountHeader(const std::string& request, uint64_t count) {
  return request + "\n" + Hex(count, 16) + "\r\n";
}

inline std::string GetLengthReply(const std::string& request, uint32_t length) {
  std::string field = std::to_string(length);
  field.insert(0, 12 - field.size(), ' ');
  return request + "\n" + field + "\r\n" + EndByte(false);
}

inline std::vector<uint8_t> Pattern(size_t count, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

}  // namespace veltrane::test
