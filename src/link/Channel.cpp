#include "link/Channel.h"

#include <algorithm>
#include <array>
#include <cctype>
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
// "GS 0" CR LF and the end byte: the reply of an empty text.
constexpr size_t kShortestStatusReply = 7;
constexpr size_t kBreakpointEntryLength = 18;
constexpr size_t kDeleteFileWaitLimit = 100;
constexpr int kFlashPauseMs = 500;
// The most bytes an exchange passes over in search of its echo, or drains to
// the console before its request: the longest reply that can come late.
constexpr size_t kMaxStrayBytes = kExchangeBufferSize;
// Reads that look for a write's end byte when stray bytes came ahead of it.
constexpr size_t kAcknowledgementSearchLimit = 64;

bool IsEndByte(uint8_t byte) { return byte == kPlainEndByte || byte == kEventMarker; }

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsDumpSeparator(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// The longest start of `echo`, shorter than all of it, that `held` ends with:
// a reply whose echo has only begun to arrive.
size_t PartialEcho(std::string_view held, std::string_view echo) {
  for (size_t k = std::min(held.size(), echo.size() - 1); k > 0; --k) {
    if (held.substr(held.size() - k) == echo.substr(0, k)) return k;
  }
  return 0;
}

// What a reply of `count` bytes to `request` begins with: the echo and its
// LF, or as much of them as the reply holds.
std::string EchoOf(std::string_view request, size_t count) {
  std::string echo(request);
  echo += static_cast<char>(kLF);
  echo.resize(std::min(echo.size(), count));
  return echo;
}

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

// Every core costs an exchange per breakpoint poll: lines that name no core,
// or one already named, are dropped, and the list stops at kMaxCores.
std::vector<std::string> CoreIdsOf(const std::vector<std::string>& lines) {
  auto isHexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::vector<std::string> ids;
  std::array<bool, 256> named{};
  for (const std::string& line : lines) {
    if (ids.size() == kMaxCores) break;
    if (line.size() != 2 || !isHexDigit(line[0]) || !isHexDigit(line[1])) continue;
    const auto id = static_cast<size_t>(ParseHex(line));
    if (named[id]) continue;
    named[id] = true;
    ids.push_back(line);
  }
  return ids;
}

Channel::Channel(TargetLink& link)
    : link_(link),
      buffer_(kExchangeBufferSize, 0),
      pause_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      clockMs_([] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
      }) {}

LinkStatus Channel::Send(const Route& route, std::string_view request) {
  Settle();
  if (!Open()) return LinkError::DeviceNotOpen();
  link_.bridge()->Write(route.Wrap(request));
  return {};
}

void Channel::Settle() {
  if (!Open()) return;
  AwaitOwedReply();
  DrainWaiting();
  PollBreakpointLogIfMarked();
}

// The echo carries no route: a reply that came after its read had timed out
// would pass for the reply to the next request of the same text, which is
// the rule when one request goes to every core in turn. So after a read that
// came up short, the line is read until it has been silent for one read
// timeout before anything else goes out, and what came is the console's.
// Only a failed read costs this wait.
void Channel::AwaitOwedReply() {
  if (!replyOwed_) return;
  replyOwed_ = false;
  const size_t room = buffer_.size() - 1;
  for (size_t drained = 0; drained <= kMaxStrayBytes && Open();) {
    const size_t got = link_.bridge()->Read(buffer_.data(), room);
    HandOver(got, got);
    drained += got;
    if (got < room) break;
  }
}

// A failure after which more of the reply may still arrive.
LinkError Channel::Owing(LinkError error) {
  replyOwed_ = true;
  return error;
}

// What waits before a request is sent belongs to no reply of it: a reply
// that came after its timeout, the rest of a reply read only in part, a
// monitor message. On a clean line nothing waits and this costs one query.
void Channel::DrainWaiting() {
  Bridge& bridge = *link_.bridge();
  uint32_t waiting = 0;
  for (size_t drained = 0; drained < kMaxStrayBytes && bridge.QueueStatus(waiting) && waiting > 0;) {
    const size_t got = bridge.Read(buffer_.data(), std::min<size_t>(waiting, buffer_.size() - 1));
    if (got == 0) break;
    HandOver(got, got);
    drained += got;
  }
  received_ = 0;
  buffer_[0] = 0;
}

// Hands the first `count` of the `held` bytes at the buffer's start to the
// console and moves the rest to the start.
void Channel::HandOver(size_t count, size_t held) {
  if (count == 0) return;
  const std::string_view bytes(reinterpret_cast<const char*>(buffer_.data()), count);
  // As the console receive does, the text ends at a zero byte: a marker past
  // it is no part of what the console takes in.
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  if (text.find(static_cast<char>(kEventMarker)) != std::string_view::npos) eventSeen_ = true;
  if (consoleSink_) consoleSink_(bytes);
  std::memmove(buffer_.data(), buffer_.data() + count, held - count);
  buffer_[held - count] = 0;
}

bool Channel::PollBreakpointLogIfMarked() {
  if (!eventSeen_ || polling_) return false;
  PollBreakpointLog();
  return true;
}

size_t Channel::ReceiveAt(size_t at, size_t count, bool untilEndByte) {
  size_t got = 0;
  goneAfterMs_.reset();
  endedAtEndByte_ = false;
  if (at + count < buffer_.size() && Open()) {
    got =
        untilEndByte ? ReadUntilEndByte(at, count) : TimedRead(at, count, link_.readTimeoutMs(), clockMs_());
  }
  buffer_[at + got] = 0;
  return got;
}

// One bridge read under a timeout of limitMs. A read ends short before its
// limit only when the line went away: it then notes how long since sinceMs.
size_t Channel::TimedRead(size_t at, size_t count, int limitMs, int64_t sinceMs) {
  const int64_t startMs = clockMs_();
  const size_t got = link_.bridge()->Read(buffer_.data() + at, count);
  const int64_t nowMs = clockMs_();
  if (got < count && nowMs - startMs < limitMs && !link_.bridge()->ModemStatus()) {
    goneAfterMs_ = static_cast<int>(nowMs - sinceMs);
  }
  return got;
}

// A reply of no length of its own (the status text) ends with an end byte,
// but the text may hold that byte too. So the read ends early only when the
// last byte that came is an end byte and the line then stays quiet for
// kEndByteQuietMs; otherwise it waits, as a plain read does, until the line
// has been silent for the read timeout. A USB bridge hands bytes on in
// packets and sends one that is not full only when its latency timer (up to
// 16 ms) runs out: text that goes on after an end byte can thus reach the
// host up to 16 ms after it, and 25 ms leaves room on top of that for the
// host's USB polling and scheduling.
size_t Channel::ReadUntilEndByte(size_t at, size_t count) {
  Bridge& bridge = *link_.bridge();
  bridge.SetTimeouts(kEndByteQuietMs, kWriteTimeoutMs);
  const int64_t startMs = clockMs_();
  size_t got = 0;
  for (int quietMs = 0; got < count && quietMs < link_.readTimeoutMs() && !goneAfterMs_;) {
    const size_t piece = TimedRead(at + got, count - got, kEndByteQuietMs, startMs);
    got += piece;
    quietMs = piece > 0 ? kEndByteQuietMs : quietMs + kEndByteQuietMs;
    if (piece > 0 && got < count && IsEndByte(buffer_[at + got - 1])) {
      endedAtEndByte_ = true;
      break;
    }
  }
  if (Open()) bridge.SetTimeouts(link_.readTimeoutMs(), kWriteTimeoutMs);
  return got;
}

LinkError Channel::ShortRead(size_t got, size_t count, int limitMs) const {
  if (goneAfterMs_) return LinkError::LineGone(got, count, *goneAfterMs_);
  return LinkError::Timeout(got, count, limitMs);
}

LinkResult<size_t> Channel::Receive(size_t count) {
  received_ = ReceiveAt(0, count);
  if (count >= buffer_.size()) return LinkError::CountRefused(count);
  if (!Open()) return LinkError::DeviceNotOpen();
  return received_;
}

LinkStatus Channel::ExpectAll(size_t got, size_t count) {
  if (got == count) return {};
  return Owing(ShortRead(got, count, link_.readTimeoutMs()));
}

// The last byte of an empty list, which carries no data of its own.
void Channel::ReadEndByte() {
  if (Receive(1).value_or(0) != 1) replyOwed_ = true;
}

// Reads the reply that begins with `echo` to the buffer's start: count bytes,
// or with upTo whatever came of them before the line fell silent or the
// reply ended on an end byte (ReadUntilEndByte). Bytes ahead
// of the echo go to the console and the bytes the reply still owes are read
// after them; no read asks for more than the reply can still owe, so a clean
// line costs one read.
LinkResult<size_t> Channel::ReadReply(std::string_view echo, size_t count, bool upTo) {
  received_ = 0;
  if (count >= buffer_.size()) return LinkError::CountRefused(count);
  if (!Open()) return LinkError::DeviceNotOpen();
  size_t got = ReceiveAt(0, count, upTo);
  bool filled = got == count;
  bool silent = !filled && !endedAtEndByte_;
  size_t skipped = 0;
  for (;;) {
    const std::string_view held(reinterpret_cast<const char*>(buffer_.data()), got);
    const size_t at = held.find(echo);
    if (at != std::string_view::npos) {
      HandOver(at, got);
      got -= at;
      // The echo holds no end byte: one that ended the read came after it.
      if (at > 0 && filled) got += ReceiveAt(got, count - got, upTo);
      received_ = got;
      if (!upTo && got < count) return Owing(ShortRead(got, count, link_.readTimeoutMs()));
      return got;
    }
    const size_t keep = PartialEcho(held, echo);
    HandOver(got - keep, got);
    skipped += got - keep;
    got = keep;
    if (silent || skipped > kMaxStrayBytes) {
      received_ = got;
      if (keep == 0 && skipped > 0) return Owing(LinkError::NoAnchor());
      return Owing(ShortRead(got, count, link_.readTimeoutMs()));
    }
    const size_t more = ReceiveAt(got, count - got, upTo);
    filled = more == count - got;
    silent = !filled && !endedAtEndByte_;
    got += more;
  }
}

LinkStatus Channel::Exchange(const Route& route, std::string_view request, size_t count) {
  if (LinkStatus sent = Send(route, request); !sent) return sent;
  const LinkResult<size_t> got = ReadReply(EchoOf(request, count), count, false);
  if (!got) return got.error();
  return {};
}

// The data of a text-form dump (RO, RR) whose letters start at `at` of an
// aligned reply of replyLength bytes: the letters and CR LF, then count bytes
// as pairs of hex digits between blanks and line breaks, then nothing but line
// breaks before the reply's last byte. Anything else is a failed read.
LinkStatus Channel::DecodeDump(size_t at, std::string_view letters, size_t replyLength, uint8_t* out,
                               size_t count) {
  const std::string_view reply(reinterpret_cast<const char*>(buffer_.data()), replyLength);
  const std::string anchor = std::string(letters) + "\r\n";
  if (reply.substr(at, anchor.size()) != anchor) return LinkError::NoAnchor();
  const size_t end = replyLength - 1;  // the last byte is no part of the dump
  size_t produced = 0;
  for (size_t i = at + anchor.size(); i < end; ++i) {
    if (IsDumpSeparator(reply[i])) continue;
    if (produced == count) return LinkError::NotHexDigit(i + 1);
    if (i + 1 >= end) break;
    const int high = HexDigit(static_cast<unsigned char>(reply[i]));
    const int low = HexDigit(static_cast<unsigned char>(reply[i + 1]));
    if (high < 0) return LinkError::NotHexDigit(i + 1);
    if (low < 0) return LinkError::NotHexDigit(i + 2);
    out[produced++] = static_cast<uint8_t>(high << 4 | low);
    ++i;
  }
  if (produced < count) return LinkError::ShortData(produced, count);
  return {};
}

// A hex number of `digits` characters at `at` of the last reply; every one
// of them must be a hex digit.
LinkResult<uint64_t> Channel::HexField(size_t at, size_t digits) const {
  const std::string_view field = Reply().substr(at, digits);
  for (size_t i = 0; i < field.size(); ++i) {
    if (HexDigit(static_cast<unsigned char>(field[i])) < 0) return LinkError::NotHexDigit(at + i + 1);
  }
  if (field.size() < digits) return LinkError::ShortData(field.size(), digits);
  return ParseHex(field);
}

bool Channel::CheckEventMarker(size_t replyLength) {
  if (replyLength == 0 || buffer_[replyLength - 1] != kEventMarker) return false;
  PollBreakpointLog();
  return true;
}

LinkStatus Channel::ReadObject(const Route& route, uint32_t selector, uint32_t offset, uint16_t count,
                               uint8_t* out) {
  const bool binary = link_.binaryMode();
  const std::string request = ObjectRequest("RO", binary, selector, offset, count);
  const size_t length = request.size();
  const size_t expected = binary ? length + 4 + count : TextDumpReplyLength(length, count);
  if (LinkStatus exchanged = Exchange(route, request, expected); !exchanged) return exchanged;
  // The echo and its LF, then the letters.
  if (binary) {
    if (Reply().substr(length + 1, 2) != "RO") return LinkError::NoAnchor();
    std::memcpy(out, buffer_.data() + length + 3, count);
  } else if (LinkStatus decoded = DecodeDump(length + 1, "RO", expected, out, count); !decoded) {
    return decoded;
  }
  CheckEventMarker(expected);
  return {};
}

// A routed data phase carries its length in 4 hex digits, and text takes
// three characters a byte: a routed text-form write of more bytes than this
// goes out as several writes at consecutive offsets.
constexpr uint16_t kMaxRoutedTextPiece = 0xFFFF / 3;

LinkStatus Channel::WriteData(const Route& route, std::string_view letters, uint32_t selector,
                              uint32_t offset, uint16_t count, const uint8_t* data) {
  if (link_.binaryMode() || route.attached() || count <= kMaxRoutedTextPiece) {
    return WritePiece(route, letters, selector, offset, count, data);
  }
  for (uint16_t done = 0; done < count;) {
    const auto piece = static_cast<uint16_t>(std::min<int>(count - done, kMaxRoutedTextPiece));
    if (LinkStatus s = WritePiece(route, letters, selector, offset + done, piece, data + done); !s) return s;
    done = static_cast<uint16_t>(done + piece);
  }
  return {};
}

// A WO's failures carry its transfer error code: 1 without the echo, 2
// without the acknowledgement of the data.
LinkStatus Channel::WritePiece(const Route& route, std::string_view letters, uint32_t selector,
                               uint32_t offset, uint16_t count, const uint8_t* data) {
  const bool isWriteObject = letters == "WO";
  if (isWriteObject) link_.SetTransferErrorCode(0);
  auto failed = [this, isWriteObject](const LinkError& error, uint8_t code) -> LinkStatus {
    if (!isWriteObject) return error;
    link_.SetTransferErrorCode(code);
    return error.WithTransferErrorCode(code);
  };
  const bool binary = link_.binaryMode();
  const std::string request = ObjectRequest(letters, binary, selector, offset, count);
  const LinkStatus echoed = Exchange(route, request, request.size() + 3);
  if (!echoed) return failed(echoed.error(), 1);

  size_t sent = 0;
  if (binary) {
    if (!route.attached()) sent += link_.bridge()->Write(route.prefix() + Hex(count, 4));
    sent += link_.bridge()->Write(data, count);
  } else {
    sent += link_.bridge()->Write(route.Wrap(HexDataText(data, count)));
  }

  if (LinkStatus acknowledged = ReadAcknowledgement(WireTimeMs(sent)); !acknowledged) {
    return failed(acknowledged.error(), 2);
  }
  CheckEventMarker(3);
  return {};
}

// A write's acknowledgement: three bytes, the last an end byte. Bytes that
// came ahead of it go to the console; the three that end with the first end
// byte are the acknowledgement, at the buffer's start.
//
// A bridge's write may return as soon as the bytes left the host (a network
// took them, a driver buffered them) while the line still carries them for
// wireMs: the target answers only after the last one, so the first wait
// allows that time on top of the read timeout.
LinkStatus Channel::ReadAcknowledgement(int wireMs) {
  constexpr size_t kLength = 3;
  const int limitMs = link_.readTimeoutMs() + wireMs;
  link_.bridge()->SetTimeouts(limitMs, kWriteTimeoutMs);
  const LinkResult<size_t> first = Receive(kLength);
  if (Open()) link_.bridge()->SetTimeouts(link_.readTimeoutMs(), kWriteTimeoutMs);
  if (!first) return first.error();
  size_t got = *first;
  for (size_t reads = 0; got == kLength && !IsEndByte(buffer_[kLength - 1]); ++reads) {
    if (reads == kAcknowledgementSearchLimit) return Owing(LinkError::NoAnchor());
    HandOver(1, got);
    got = kLength - 1 + ReceiveAt(kLength - 1, 1);
  }
  received_ = got;
  if (got == kLength) return {};
  return Owing(ShortRead(got, kLength, *first < kLength ? limitMs : link_.readTimeoutMs()));
}

LinkStatus Channel::WriteObject(const Route& route, uint32_t selector, uint32_t offset, uint16_t count,
                                const uint8_t* data) {
  return WriteData(route, "WO", selector, offset, count, data);
}

LinkStatus Channel::WriteBlock(const Route& route, uint32_t selector, uint32_t offset, uint16_t count,
                               const uint8_t* data) {
  return WriteData(route, "WB", selector, offset, count, data);
}

LinkResult<uint32_t> Channel::GetObjectLength(const Route& route, uint32_t selector) {
  if (LinkStatus s = Exchange(route, "GL " + Hex(selector & 0xFFFFFF, 6) + "\r", kGetLengthReply); !s) {
    return s.error();
  }
  int64_t length = 0;
  if (!ParseDecimal(Reply().substr(11, 12), length) || length < 0 || length > 0xFFFFFFFF) return 0u;
  return static_cast<uint32_t>(length);
}

LinkResult<uint32_t> Channel::GetObjectLengthByKey(uint32_t key) {
  const std::string request = "GL " + Hex(key & 0xFFFFFF, 8) + "\r";
  if (LinkStatus s = Exchange(Route::OfCoreSelector(key), request, kGetLengthByKeyReply); !s) {
    return s.error();
  }
  const size_t lineFeed = Reply().find('\n');
  int64_t length = 0;
  const bool number =
      ParseDecimal(Reply().substr(lineFeed + 1, 12), length) && length >= 0 && length <= 0xFFFFFFFF;
  CheckEventMarker(kGetLengthByKeyReply);
  return number ? static_cast<uint32_t>(length) : 0u;
}

LinkResult<size_t> Channel::ReadPhysical(const Route& route, uint64_t address, uint32_t count, uint8_t* out) {
  const std::string request = "RR " + Hex(address, 12) + " " + Dec(count) + "\r";
  const size_t expected = TextDumpReplyLength(request.size(), count);
  if (LinkStatus s = Exchange(route, request, expected); !s) return s.error();
  if (LinkStatus decoded = DecodeDump(request.size() + 1, "RR", expected, out, count); !decoded) {
    return decoded.error();
  }
  return size_t{count};
}

// A request whose whole reply is `expected` bytes and may end with the event marker.
LinkStatus Channel::SimpleCommand(const Route& route, const std::string& request, size_t expected) {
  if (LinkStatus s = Exchange(route, request, expected); !s) return s;
  CheckEventMarker(expected);
  return {};
}

// RP, SP, KP, CP and DO answer with status characters the host does not read:
// four on some monitors, five on others. L + 6 bytes hold four and the last
// byte; when that byte is no end byte, it was the fifth character and the
// reply's last byte follows it.
LinkStatus Channel::StatusCommand(const Route& route, const std::string& request, MarkerCheck marker) {
  const size_t expected = request.size() + 6;
  if (LinkStatus s = Exchange(route, request, expected); !s) return s;
  const uint8_t last = buffer_[expected - 1];
  size_t replyLength = expected;
  if (last != kPlainEndByte && last != kEventMarker) {
    const size_t fifth = ReceiveAt(expected, 1);
    if (fifth == 0) replyOwed_ = true;
    replyLength += fifth;
    received_ = replyLength;
  }
  if (marker == MarkerCheck::kExamine) CheckEventMarker(replyLength);
  return {};
}

LinkStatus Channel::ProcessCommand(const Route& route, std::string_view letters, uint32_t selector,
                                   MarkerCheck marker) {
  return StatusCommand(route, std::string(letters) + " " + Hex(selector & 0xFFFFFF, 6) + "\r", marker);
}

LinkStatus Channel::RunProcess(uint32_t key) { return ProcessCommand(Route::OfCoreSelector(key), "RP", key); }

LinkStatus Channel::StopProcess(uint32_t key) {
  return ProcessCommand(Route::OfCoreSelector(key), "SP", key);
}

LinkStatus Channel::CreateProcess(const Route& route, uint32_t selector, std::optional<uint32_t> parameter,
                                  MarkerCheck marker) {
  if (!parameter) return ProcessCommand(route, "CP", selector, marker);
  return StatusCommand(route, "CP " + Hex(selector & 0xFFFFFF, 6) + " " + Hex(*parameter, 8) + "\r", marker);
}

LinkResult<PerformanceCounters> Channel::GetPerformance(const Route& route) {
  if (LinkStatus s = Exchange(route, "GP \r", kGetPerformanceReply); !s) return s.error();
  const LinkResult<uint64_t> first = HexField(5, 16);
  if (!first) return first.error();
  const LinkResult<uint64_t> second = HexField(22, 16);
  if (!second) return second.error();
  CheckEventMarker(kGetPerformanceReply);
  return PerformanceCounters{*first, *second};
}

// The status text has no length of its own: whatever arrives within the
// limit, less the echo and the last byte, and at least those. A reply that
// ended before the limit ends with its end byte, or it was cut short; one
// that ends with it is read as soon as the line stays quiet after it.
LinkResult<std::string> Channel::GetStatus(const Route& route, std::string* cut) {
  const std::string request = "GS 0\r";
  if (LinkStatus sent = Send(route, request); !sent) return sent.error();
  const LinkResult<size_t> got = ReadReply(EchoOf(request, kStatusReplyLimit), kStatusReplyLimit, true);
  if (!got) return got.error();
  if (*got < kShortestStatusReply) {
    return Owing(ShortRead(*got, kShortestStatusReply, link_.readTimeoutMs()));
  }
  const bool ended = IsEndByte(buffer_[*got - 1]);
  // A text that fills the limit may go on: its rest is drained before the next request.
  if (!ended) replyOwed_ = true;
  if (*got < kStatusReplyLimit && !ended) {
    if (cut != nullptr) *cut = std::string(Reply().substr(6, *got - 6));
    return LinkError::NoAnchor();
  }
  return std::string(Reply().substr(6, *got - kShortestStatusReply));
}

LinkResult<std::string> Channel::ListWithHeader(const Route& route, std::string_view request,
                                                bool countIncludesEnd) {
  if (LinkStatus s = Exchange(route, request, kListHeaderLength); !s) return s.error();
  // Without a count it can trust, the list's rest is still to come.
  const LinkResult<uint64_t> announced = HexField(kCountField, kCountDigits);
  if (!announced) return Owing(announced.error());
  const uint64_t count = *announced;
  if (count == 0) {
    ReadEndByte();
    return std::string();
  }
  const uint64_t toRead = countIncludesEnd ? count : count + 1;
  // A lying count is refused before it sizes a read.
  if (toRead >= buffer_.size()) return Owing(LinkError::CountRefused(toRead));
  if (LinkStatus s = ExpectAll(Receive(toRead).value_or(0), toRead); !s) return s.error();
  // The count lands on the reply's last byte, or it was no count of this list.
  if (!IsEndByte(buffer_[toRead - 1])) return Owing(LinkError::NoAnchor());
  return std::string(Reply().substr(0, toRead - 1));
}

LinkResult<std::vector<std::string>> Channel::ListCores() {
  auto text = ListWithHeader(Route::Attached(), "CL \r", true);
  if (!text) return text.error();
  return CoreIdsOf(SplitLines(*text));
}

LinkResult<std::vector<std::string>> Channel::ListFiles(const Route& route) {
  auto text = ListWithHeader(route, "GC \r", false);
  if (!text) return text.error();
  return SplitLines(*text);
}

LinkStatus Channel::ListProcesses(const Route& route,
                                  const std::function<void(std::string_view record)>& onRecord) {
  // A list cut short gives the records that came, and fails. The records
  // are bounded, so a target that keeps sending gives a failed list rather
  // than an endless one.
  std::vector<std::string> records;
  const LinkStatus listed = [&]() -> LinkStatus {
    if (LinkStatus s = Exchange(route, "PL \r", kProcessListHeaderLength); !s) return s;
    LinkResult<uint64_t> length = HexField(kCountField, kCountDigits);
    while (length && *length != 0) {
      if (*length >= buffer_.size()) return Owing(LinkError::CountRefused(*length));
      if (LinkStatus s = ExpectAll(Receive(*length).value_or(0), *length); !s) return s;
      if (records.size() == kMaxProcessListRecords) {
        return Owing(LinkError::TooManyRecords(kMaxProcessListRecords));
      }
      records.emplace_back(Reply());
      if (LinkStatus s = ExpectAll(Receive(kCountDigits).value_or(0), kCountDigits); !s) return s;
      length = HexField(0, kCountDigits);
    }
    if (!length) return Owing(length.error());
    constexpr size_t kListEnd = 3;
    if (LinkStatus s = ExpectAll(Receive(kListEnd).value_or(0), kListEnd); !s) return s;
    if (!IsEndByte(buffer_[kListEnd - 1])) return Owing(LinkError::NoAnchor());
    return {};
  }();
  for (const std::string& record : records) onRecord(record);
  return listed;
}

LinkStatus Channel::PollBreakpointLog() {
  // One poll reads every core's log: a marker seen while it runs needs none of its own.
  if (polling_) return {};
  polling_ = true;
  eventSeen_ = false;
  struct Done {
    bool& polling;
    ~Done() { polling = false; }
  } done{polling_};
  LinkStatus result;
  auto keepFirst = [&result](LinkStatus status) {
    if (result && !status) result = std::move(status);
  };
  const std::vector<std::string> cores = link_.coreList();
  for (size_t i = 1; i < cores.size(); ++i) {
    const Route route = i >= 2 ? Route::ToCore(cores[i]) : Route::Attached();
    if (LinkStatus s = Exchange(route, "RB \r", kListHeaderLength); !s) {
      keepFirst(s);
      continue;
    }
    const LinkResult<uint64_t> announced = HexField(kCountField, kCountDigits);
    if (!announced) {
      keepFirst(Owing(announced.error()));
      continue;
    }
    const uint64_t entries = *announced;
    if (entries == 0) {
      ReadEndByte();
      continue;
    }
    if (entries > (buffer_.size() - 2) / kBreakpointEntryLength) {
      keepFirst(Owing(LinkError::CountRefused(entries * kBreakpointEntryLength + 1)));
      continue;
    }
    const size_t expected = kBreakpointEntryLength * entries + 1;
    if (LinkStatus s = ExpectAll(Receive(expected).value_or(0), expected); !s) {
      keepFirst(s);
      continue;
    }
    if (!IsEndByte(buffer_[expected - 1])) {
      keepFirst(Owing(LinkError::NoAnchor()));
      continue;
    }
    std::vector<BreakpointEntry> found;
    LinkStatus entriesRead;
    for (size_t at = 0; at + 16 < expected && entriesRead; at += kBreakpointEntryLength) {
      const LinkResult<uint64_t> offset = HexField(at, 8);
      const LinkResult<uint64_t> word = HexField(at + 8, 8);
      if (!offset || !word) {
        entriesRead = !offset ? offset.error() : word.error();
        break;
      }
      BreakpointEntry entry;
      entry.codeOffset = static_cast<uint32_t>(*offset);
      entry.psoSelector = static_cast<uint32_t>(*word) & 0xFFFFFF;
      entry.coreIndex = static_cast<int>(i);
      found.push_back(entry);
    }
    if (!entriesRead) {
      keepFirst(entriesRead);
      continue;
    }
    // Hand entries out only after the reply is read: the receiver may use the link.
    for (const auto& entry : found) link_.DeliverBreakpoint(entry);
  }
  return result;
}

LinkResult<uint32_t> Channel::CreateObject(const Route& route, uint32_t size, uint8_t attributes,
                                           uint16_t taskId) {
  const std::string request = "CO " + Dec(size) + " " + Hex(attributes, 2) + " " + Hex(taskId, 4) + " \r";
  if (LinkStatus s = Exchange(route, request, request.size() + 23); !s) return s.error();
  // The selector's 16 digits start 4 bytes after the echo's LF.
  const LinkResult<uint64_t> selector = HexField(request.size() + 4, 16);
  if (!selector) return selector.error();
  return static_cast<uint32_t>(*selector);
}

LinkStatus Channel::DeleteObject(const Route& route, uint32_t selector) {
  return ProcessCommand(route, "DO", selector);
}

LinkStatus Channel::LoadFile(const Route& route, std::string_view name) {
  const std::string request = "RF " + std::string(name) + "\r";
  return SimpleCommand(route, request, request.size() - 1);
}

LinkStatus Channel::SaveToFlash(const Route& route, uint32_t selector, std::string_view name) {
  const std::string request = "WF " + Hex(selector & 0xFFFFFF, 6) + " " + std::string(name) + "\r";
  const size_t expected = request.size() - 1;
  const LinkStatus sent = Send(route, request);
  pause_(kFlashPauseMs);
  if (!sent) return sent;
  if (const LinkResult<size_t> got = ReadReply(EchoOf(request, expected), expected, false); !got) {
    return got.error();
  }
  CheckEventMarker(expected);
  return {};
}

// The end byte closes a DF reply, after the monitor's message and, while the
// flash erases, after silence: every single-byte read up to the limit, silent
// or not, may still be followed by it. Without it the reply never had its anchor.
LinkStatus Channel::DeleteFile(const Route& route, std::string_view name) {
  const std::string request = "DF " + std::string(name) + "\r";
  if (LinkStatus s = Exchange(route, request, request.size() - 1); !s) return s;
  std::string message;
  std::optional<uint8_t> endByte;
  for (size_t i = 0; i < kDeleteFileWaitLimit && !endByte && Open(); ++i) {
    uint8_t byte = 0;
    if (link_.bridge()->Read(&byte, 1) != 1) continue;
    if (IsEndByte(byte)) {
      endByte = byte;
    } else {
      message += static_cast<char>(byte);
    }
  }
  received_ = 0;
  buffer_[0] = 0;
  if (!message.empty()) {
    std::copy(message.begin(), message.end(), buffer_.begin());
    HandOver(message.size(), message.size());
  }
  if (!Open()) return LinkError::DeviceNotOpen();
  if (!endByte) return Owing(LinkError::NoAnchor());
  if (*endByte == kEventMarker) PollBreakpointLog();
  return {};
}

LinkStatus Channel::EraseFlash(const Route& route, std::string_view securityCode) {
  const LinkStatus sent = Send(route, "EA " + std::string(securityCode) + "\r");
  pause_(kFlashPauseMs);
  return sent;
}

// Console traffic is written as it is: what waits in the bridge is the
// console's anyway, and its receive reads it in order.
LinkStatus Channel::ConsoleCommand(std::string_view text) {
  if (!Open()) return LinkError::DeviceNotOpen();
  link_.bridge()->Write(std::string(text) + "\r");
  return {};
}

LinkStatus Channel::KeyPress(char c) {
  if (!Open()) return LinkError::DeviceNotOpen();
  link_.bridge()->Write(reinterpret_cast<const uint8_t*>(&c), 1);
  return {};
}

}  // namespace veltrane
