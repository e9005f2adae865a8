#include "link/Channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "link/HexText.h"

namespace veltrane {

namespace {

// Characters 6-21 of a list header: the count as 16 hex digits after the
// 4-character echo and its LF.
constexpr size_t kCountField = 5;
constexpr size_t kCountDigits = 16;
constexpr size_t kListHeaderLength = 23;
constexpr size_t kProcessListHeaderLength = 21;
constexpr size_t kGetLengthReply = 26;
constexpr size_t kGetLengthByKeyReply = 28;
constexpr size_t kGetPerformanceReply = 41;
constexpr size_t kStatusReplyLimit = 512;
constexpr size_t kBreakpointEntryLength = 18;
constexpr size_t kDeleteFileWaitLimit = 100;
constexpr int kFlashPauseMs = 500;

std::string ObjectRequest(std::string_view letters, bool binary, uint32_t selector, uint32_t offset,
                          uint16_t count) {
  std::string request(letters);
  request += binary ? " R" : " ";
  request += Hex(selector & 0xFFFFFF, 6) + " " + Hex(offset, 8) + " " + Dec(count) + "\r";
  return request;
}

std::string HexDataText(const uint8_t* data, size_t count) {
  std::string text;
  text.reserve(3 * count);
  for (size_t i = 0; i < count; ++i) text += " " + Hex(data[i], 2);
  return text;
}

}  // namespace

size_t TextDumpReplyLength(size_t requestLength, size_t count) {
  return requestLength + 6 + 3 * count + 2 * ((count + 15) / 16);
}

std::string RouteCommand(std::string_view request, std::string_view prefix) {
  if (prefix.empty()) return std::string(request);
  return std::string(prefix) + Hex(request.size(), 4) + std::string(request);
}

std::string CoreSelectorPrefix(uint32_t key) {
  return key > 0xFFFFFF ? "@" + Hex(key >> 24, 2) : std::string();
}

size_t DecodeHexDump(std::string_view reply, uint8_t* out, size_t count) {
  reply = reply.substr(0, reply.find('\0'));
  if (reply.size() < 2) return 0;
  const std::string anchor = std::string(reply.substr(0, 2)) + "\r\n";
  const size_t at = reply.find(anchor);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = reply.substr(at + anchor.size());
  auto digit = [](unsigned char c) -> unsigned { return c > '9' ? (c - 0x37) & 0x0F : c & 0x0F; };
  size_t produced = 0;
  while (produced < count && rest.size() > 2) {
    const char c = rest.front();
    if (c == ' ' || c == '\r' || c == '\n') {
      rest.remove_prefix(1);
      continue;
    }
    out[produced++] = static_cast<uint8_t>((digit(rest[0]) << 4) | digit(rest[1]));
    rest.remove_prefix(2);
  }
  return produced;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Channel::Channel(TargetLink& link)
    : link_(link), buffer_(kExchangeBufferSize, 0), pause_([](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }) {}

void Channel::Send(std::string_view request, std::string_view prefix) {
  if (!link_.deviceOpen || link_.bridge == nullptr) return;
  link_.bridge->Write(RouteCommand(request, prefix));
}

size_t Channel::ReceiveAt(size_t at, size_t count) {
  size_t got = 0;
  if (at + count < buffer_.size() && link_.deviceOpen && link_.bridge != nullptr) {
    got = link_.bridge->Read(buffer_.data() + at, count);
  }
  buffer_[at + got] = 0;
  return got;
}

size_t Channel::Receive(size_t count) {
  received_ = ReceiveAt(0, count);
  return received_;
}

bool Channel::Exchange(std::string_view request, std::string_view prefix, size_t count) {
  Send(request, prefix);
  return Receive(count) == count;
}

bool Channel::CheckEventMarker(size_t replyLength) {
  if (replyLength == 0 || buffer_[replyLength - 1] != kEventMarker) return false;
  PollBreakpointLog();
  return true;
}

bool Channel::ReadObject(uint32_t selector, uint32_t offset, uint16_t count, std::string_view prefix,
                         uint8_t* out) {
  const bool binary = link_.binaryMode;
  const std::string request = ObjectRequest("RO", binary, selector, offset, count);
  const size_t length = request.size();
  const size_t expected = binary ? length + 4 + count : TextDumpReplyLength(length, count);
  if (!Exchange(request, prefix, expected)) return false;

  // Stray bytes (late console output) may precede the echo: move the reply
  // to the buffer's start and read the bytes it is still owed.
  const std::string_view text(reinterpret_cast<const char*>(buffer_.data()));
  const size_t start = text.find("RO ");
  if (start == std::string_view::npos) return false;
  if (start > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start, expected - start);
    ReceiveAt(expected - start, start);
    received_ = expected;
  }
  buffer_[expected] = 0;

  if (binary) {
    std::memcpy(out, buffer_.data() + length + 3, count);
  } else {
    DecodeHexDump(Reply(), out, count);
  }
  CheckEventMarker(expected);
  return true;
}

bool Channel::WriteData(std::string_view letters, bool isWriteObject, uint32_t selector, uint32_t offset,
                        uint16_t count, std::string_view prefix, const uint8_t* data) {
  const bool binary = link_.binaryMode;
  const std::string request = ObjectRequest(letters, binary, selector, offset, count);
  Send(request, prefix);
  const bool echoed = Receive(request.size() + 3) == request.size() + 3;
  if (isWriteObject) link_.transferErrorCode = 1;
  if (!echoed) return false;

  if (binary) {
    if (!prefix.empty()) link_.bridge->Write(std::string(prefix) + Hex(count, 4));
    link_.bridge->Write(data, count);
  } else {
    link_.bridge->Write(RouteCommand(HexDataText(data, count), prefix));
  }

  const bool acknowledged = Receive(3) == 3;
  if (isWriteObject) link_.transferErrorCode = acknowledged ? 0 : 2;
  if (!acknowledged) return false;
  CheckEventMarker(3);
  return true;
}

bool Channel::WriteObject(uint32_t selector, uint32_t offset, uint16_t count, std::string_view prefix,
                          const uint8_t* data) {
  return WriteData("WO", true, selector, offset, count, prefix, data);
}

bool Channel::WriteBlock(uint32_t selector, uint32_t offset, uint16_t count, std::string_view prefix,
                         const uint8_t* data) {
  return WriteData("WB", false, selector, offset, count, prefix, data);
}

uint32_t Channel::GetObjectLength(std::string_view prefix, uint32_t selector) {
  if (!Exchange("GL " + Hex(selector & 0xFFFFFF, 6) + "\r", prefix, kGetLengthReply)) return 0;
  int64_t length = 0;
  if (!ParseDecimal(Reply().substr(11, 12), length) || length < 0 || length > 0xFFFFFFFF) return 0;
  return static_cast<uint32_t>(length);
}

uint32_t Channel::GetObjectLengthByKey(uint32_t key) {
  if (!Exchange("GL " + Hex(key & 0xFFFFFF, 8) + "\r", CoreSelectorPrefix(key), kGetLengthByKeyReply)) return 0;
  const size_t lineFeed = Reply().find('\n');
  int64_t length = 0;
  const bool number = ParseDecimal(Reply().substr(lineFeed + 1, 12), length) && length >= 0 && length <= 0xFFFFFFFF;
  CheckEventMarker(kGetLengthByKeyReply);
  return number ? static_cast<uint32_t>(length) : 0;
}

bool Channel::ReadPhysical(uint64_t address, uint32_t count, std::string_view prefix, uint8_t* out,
                           size_t* decoded) {
  const std::string request = "RR " + Hex(address, 12) + " " + Dec(count) + "\r";
  if (!Exchange(request, prefix, TextDumpReplyLength(request.size(), count))) return false;
  const size_t produced = DecodeHexDump(Reply(), out, count);
  if (decoded != nullptr) *decoded = produced;
  return true;
}

bool Channel::ProcessCommand(std::string_view letters, uint32_t selector, std::string_view prefix) {
  const std::string request = std::string(letters) + " " + Hex(selector & 0xFFFFFF, 6) + "\r";
  const size_t expected = request.size() + 6;
  if (!Exchange(request, prefix, expected)) return false;
  CheckEventMarker(expected);
  return true;
}

bool Channel::RunProcess(uint32_t key) { return ProcessCommand("RP", key, CoreSelectorPrefix(key)); }

bool Channel::StopProcess(uint32_t key) { return ProcessCommand("SP", key, CoreSelectorPrefix(key)); }

bool Channel::CreateProcess(uint32_t selector, std::optional<uint32_t> parameter, std::string_view prefix) {
  if (!parameter) return ProcessCommand("CP", selector, prefix);
  const std::string request = "CP " + Hex(selector & 0xFFFFFF, 6) + " " + Hex(*parameter, 8) + "\r";
  const size_t expected = request.size() + 6;
  if (!Exchange(request, prefix, expected)) return false;
  CheckEventMarker(expected);
  return true;
}

bool Channel::GetPerformance(uint64_t& first, uint64_t& second, std::string_view prefix) {
  if (!Exchange("GP \r", prefix, kGetPerformanceReply)) return false;
  const std::string_view reply = Reply();
  auto counter = [&](size_t at) {
    return (ParseHex(reply.substr(at, 8)) << 32) | ParseHex(reply.substr(at + 8, 8));
  };
  first = counter(5);
  second = counter(22);
  CheckEventMarker(kGetPerformanceReply);
  return true;
}

std::optional<std::string> Channel::GetStatus(std::string_view prefix) {
  Send("GS 0\r", prefix);
  const size_t got = Receive(kStatusReplyLimit);
  if (got < 7) return std::nullopt;
  return std::string(Reply().substr(6, got - 7));
}

std::optional<std::string> Channel::ListWithHeader(std::string_view request, std::string_view prefix,
                                                   bool countIncludesEnd) {
  if (!Exchange(request, prefix, kListHeaderLength)) return std::nullopt;
  const uint64_t count = ParseHex(Reply().substr(kCountField, kCountDigits));
  if (count == 0) {
    Receive(1);
    return std::string();
  }
  const uint64_t toRead = countIncludesEnd ? count : count + 1;
  if (toRead >= buffer_.size() || Receive(toRead) != toRead) return std::nullopt;
  return std::string(Reply().substr(0, toRead - 1));
}

std::optional<std::vector<std::string>> Channel::ListCores() {
  auto text = ListWithHeader("CL \r", "", true);
  if (!text) return std::nullopt;
  return SplitLines(*text);
}

std::optional<std::vector<std::string>> Channel::ListFiles(std::string_view prefix) {
  auto text = ListWithHeader("GC \r", prefix, false);
  if (!text) return std::nullopt;
  return SplitLines(*text);
}

bool Channel::ListProcesses(std::string_view prefix,
                            const std::function<void(std::string_view record)>& onRecord) {
  if (!Exchange("PL \r", prefix, kProcessListHeaderLength)) return false;
  uint64_t length = ParseHex(Reply().substr(kCountField));
  while (length != 0) {
    if (length >= buffer_.size() || Receive(length) != length) break;
    onRecord(Reply());
    length = Receive(kCountDigits) == kCountDigits ? ParseHex(Reply()) : 0;
  }
  Receive(3);
  return true;
}

void Channel::PollBreakpointLog() {
  const auto& cores = link_.coreList;
  for (size_t i = 1; i < cores.size(); ++i) {
    const std::string prefix = i >= 2 ? "@" + cores[i] : std::string();
    if (!Exchange("RB \r", prefix, kListHeaderLength)) continue;
    const uint64_t entries = ParseHex(Reply().substr(kCountField, kCountDigits));
    if (entries == 0 || entries > (buffer_.size() - 2) / kBreakpointEntryLength) {
      if (entries == 0) Receive(1);
      continue;
    }
    const size_t expected = kBreakpointEntryLength * entries + 1;
    if (Receive(expected) != expected) continue;
    std::string_view text = Reply();
    std::vector<BreakpointEntry> found;
    while (text.size() > 16) {
      BreakpointEntry entry;
      entry.codeOffset = static_cast<uint32_t>(ParseHex(text.substr(0, 8)));
      entry.psoSelector = static_cast<uint32_t>(ParseHex(text.substr(8, 8))) & 0xFFFFFF;
      entry.coreIndex = static_cast<int>(i);
      found.push_back(entry);
      text.remove_prefix(std::min(text.size(), kBreakpointEntryLength));
    }
    // Hand entries out only after the reply is read: the receiver may use the link.
    if (link_.breakpointReceiver) {
      for (const auto& entry : found) link_.breakpointReceiver(entry);
    }
  }
}

std::optional<uint32_t> Channel::CreateObject(uint32_t size, uint8_t attributes, uint16_t taskId,
                                              std::string_view prefix) {
  const std::string request = "CO " + Dec(size) + " " + Hex(attributes, 2) + " " + Hex(taskId, 4) + " \r";
  if (!Exchange(request, prefix, request.size() + 23)) return std::nullopt;
  const size_t lineFeed = Reply().find('\n');
  return static_cast<uint32_t>(ParseHex(Reply().substr(lineFeed + 4, 16)));
}

bool Channel::DeleteObject(uint32_t selector, std::string_view prefix) {
  return ProcessCommand("DO", selector, prefix);
}

bool Channel::LoadFile(std::string_view name, std::string_view prefix) {
  const std::string request = "RF " + std::string(name) + "\r";
  const size_t expected = request.size() - 1;
  if (!Exchange(request, prefix, expected)) return false;
  CheckEventMarker(expected);
  return true;
}

bool Channel::SaveToFlash(uint32_t selector, std::string_view name, std::string_view prefix) {
  const std::string request = "WF " + Hex(selector & 0xFFFFFF, 6) + " " + std::string(name) + "\r";
  const size_t expected = request.size() - 1;
  Send(request, prefix);
  pause_(kFlashPauseMs);
  if (Receive(expected) != expected) return false;
  CheckEventMarker(expected);
  return true;
}

bool Channel::DeleteFile(std::string_view name, std::string_view prefix) {
  const std::string request = "DF " + std::string(name) + "\r";
  if (!Exchange(request, prefix, request.size() - 1)) return false;
  for (size_t i = 0; i < kDeleteFileWaitLimit; ++i) {
    if (Receive(1) != 1) return false;
    if (buffer_[0] == kPlainEndByte) return true;
    if (buffer_[0] == kEventMarker) {
      PollBreakpointLog();
      return true;
    }
  }
  return false;
}

void Channel::EraseFlash(std::string_view securityCode, std::string_view prefix) {
  Send("EA " + std::string(securityCode) + "\r", prefix);
  pause_(kFlashPauseMs);
}

void Channel::ConsoleCommand(std::string_view text) { Send(std::string(text) + "\r", ""); }

void Channel::KeyPress(char c) { Send(std::string_view(&c, 1), ""); }

}  // namespace veltrane
