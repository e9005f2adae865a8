#include "snapshot/CaptureBridge.h"

#include <cstdlib>

#include "link/Channel.h"
#include "snapshot/SnapshotRequests.h"

namespace veltrane {

void CaptureBridge::Keep(size_t begin, bool ok) {
  if (!ok && begin < exchanges_.size()) exchanges_.resize(begin);
  recording_ = false;
}

size_t CaptureBridge::Write(const uint8_t* data, size_t count) {
  std::string request(reinterpret_cast<const char*>(data), count);
  if (!IsReadOnlyRequest(request)) {
    refused_.push_back(std::move(request));
    recording_ = false;
    return count;
  }
  const size_t written = device_.Write(data, count);
  exchanges_.push_back({{std::move(request), {}}, false});
  recording_ = true;
  return written;
}

size_t CaptureBridge::Read(uint8_t* data, size_t count) {
  const size_t got = device_.Read(data, count);
  if (recording_ && !exchanges_.empty()) {
    exchanges_.back().exchange.reply.append(reinterpret_cast<const char*>(data), got);
    if (got < count) exchanges_.back().cut = true;
  }
  return got;
}

bool CaptureBridge::Whole(const Held& held) const {
  const std::string& request = held.exchange.request;
  const std::string letters = RequestLetters(request);
  // The status text has no length: its read ends with a silence, and its
  // reader says itself when the text was cut.
  if (letters == "GS") return true;
  if (held.cut) return false;
  if (!textDumps_ || (letters != "RO" && letters != "RR")) return true;
  // The echo carries no route header; the count is the request's last field.
  const std::string echo = request.substr(request.find(letters));
  const size_t at = held.exchange.reply.find(echo);
  if (at == std::string::npos) return false;
  const size_t lastSpace = echo.rfind(' ');
  const size_t count = static_cast<size_t>(std::strtoul(echo.c_str() + lastSpace + 1, nullptr, 10));
  const std::string_view reply = std::string_view(held.exchange.reply).substr(at);
  std::vector<uint8_t> bytes(count);
  if (DecodeHexDump(reply, bytes.data(), count) != count) return false;
  // The decoder takes any character for a digit; the dump between its
  // letters line and the end byte holds only digits, blanks and line breaks.
  const size_t anchor = reply.find(letters + "\r\n", echo.size());
  if (anchor == std::string_view::npos || reply.size() < anchor + 5) return false;
  const std::string_view body = reply.substr(anchor + 4, reply.size() - anchor - 5);
  return body.find_first_not_of("0123456789ABCDEFabcdef \r\n") == std::string_view::npos;
}

std::vector<SnapshotExchange> CaptureBridge::TakeExchanges() {
  std::vector<SnapshotExchange> whole;
  for (Held& held : exchanges_) {
    if (Whole(held)) whole.push_back(std::move(held.exchange));
  }
  exchanges_.clear();
  return whole;
}

}  // namespace veltrane
