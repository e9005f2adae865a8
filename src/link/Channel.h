#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/LinkResult.h"
#include "link/Route.h"
#include "link/TargetLink.h"

namespace veltrane {

inline constexpr uint8_t kCR = 0x0D;
inline constexpr uint8_t kLF = 0x0A;
inline constexpr uint8_t kEventMarker = 0xBB;
inline constexpr uint8_t kPlainEndByte = 0x9B;
// How long the line must stay quiet after an end byte for a reply of no
// length of its own (the status text) to be whole.
inline constexpr int kEndByteQuietMs = 25;

// Reply length of a text-form hex dump (RO, RR) of count bytes after an echo of
// requestLength characters; binary RO replies are requestLength + 4 + count.
size_t TextDumpReplyLength(size_t requestLength, size_t count);

// Room for the longest reply (a text-form RO of the largest block, its echo and
// framing) plus the zero byte stored after every reply.
inline constexpr size_t kExchangeBufferSize = 3 * 32768 + 2 * (32768 / 16) + 64 + 6 + 1;

// Hex dump reply to bytes; fills at most count bytes of out and leaves out
// untouched when the dump's anchor is missing. Returns the bytes produced.
size_t DecodeHexDump(std::string_view reply, uint8_t* out, size_t count);

// The most records one process list may hold: as many as the process table's
// 16-bit length can name.
inline constexpr size_t kMaxProcessListRecords = 65535;

// The most cores a core list may name: one per two-digit id.
inline constexpr size_t kMaxCores = 255;

// Whether a reply's event marker has the breakpoint log polled at once. A
// command that the next one of the same sequence follows leaves it to the
// last: the target marks every reply while an entry waits.
enum class MarkerCheck { kExamine, kLeaveToLast };

// The two counters of a GP reply.
struct PerformanceCounters {
  uint64_t first = 0;
  uint64_t second = 0;
};

// The command channel: each call writes one request and reads its whole reply
// before returning. Link failures are results that say why. Every call takes
// the route first, then the object or address, offset, count and buffer.
class Channel {
 public:
  explicit Channel(TargetLink& link);

  TargetLink& link() { return link_; }
  const TargetLink& link() const { return link_; }
  // Pauses the monitor needs (WF, EA); tests replace it to keep time simulated.
  void SetPause(std::function<void(int ms)> pause) { pause_ = std::move(pause); }
  // Waits as the monitor's pauses do: for the flash to finish an erase or a program.
  void Pause(int ms) { pause_(ms); }
  // The clock that times a read the line ended early; tests give their own.
  void SetClock(std::function<int64_t()> nowMs) { clockMs_ = std::move(nowMs); }
  // Where bytes that belong to no reply go: what waited in the bridge before a
  // request went out, and what came ahead of a reply's echo. They are the
  // monitor's console output; the view is valid during the call only. Without
  // a sink they are dropped. An event marker among them has the breakpoint log
  // polled before the next request, or by PollBreakpointLogIfMarked.
  void SetConsoleSink(std::function<void(std::string_view bytes)> sink) { consoleSink_ = std::move(sink); }
  // Polls the breakpoint log when an event marker came among the bytes handed
  // to the console since the last poll; true when it polled.
  bool PollBreakpointLogIfMarked();

  // --- Raw exchange, for readers that walk a reply piece by piece ---
  // Routes and writes a request in one write, after handing whatever already
  // waits in the bridge (a late reply, a monitor message) to the console.
  // After a reply read that came up short it first waits, up to one read
  // timeout of silence, for what that reply still owed.
  LinkStatus Send(const Route& route, std::string_view request);
  // What Send does before it writes, for when another channel is to take the
  // same bridge (a snapshot's save or comparison): the reply this one still
  // owes is waited out and what waits goes to the console, so that the other
  // channel's first reply is its own.
  void Settle();
  // Reads up to count bytes into the exchange buffer from its start and stores
  // a zero byte after them; the bytes received, which may be fewer than count.
  // Counts larger than the buffer are refused.
  LinkResult<size_t> Receive(size_t count);
  // The bytes of the last Receive.
  std::string_view Reply() const { return {reinterpret_cast<const char*>(buffer_.data()), received_}; }
  const uint8_t* ReplyBytes() const { return buffer_.data(); }
  size_t BufferSize() const { return buffer_.size(); }
  // Send, then reads the count bytes of the reply that begins with the
  // request's echo and its LF (of a reply shorter than that, with as much of
  // them as it holds). Bytes ahead of the echo go to the console and the
  // reply's rest is read after them; fails unless the whole reply arrived.
  LinkStatus Exchange(const Route& route, std::string_view request, size_t count);

  // --- Object memory (RO, WO, WB, GL) ---
  // Fails unless the reply's data gave all count bytes: a dump without its
  // anchor, one that gives fewer bytes or holds a character that is no hex
  // digit is a failed read. A failed read may have changed part of out.
  LinkStatus ReadObject(const Route& route, uint32_t selector, uint32_t offset, uint16_t count, uint8_t* out);
  // On failure the error carries the transfer error code (see TransferErrorCode).
  // A routed text-form write longer than one routed data phase can carry goes
  // out as several writes of consecutive pieces; the first failure ends it.
  LinkStatus WriteObject(const Route& route, uint32_t selector, uint32_t offset, uint16_t count,
                         const uint8_t* data);
  LinkStatus WriteBlock(const Route& route, uint32_t selector, uint32_t offset, uint16_t count,
                        const uint8_t* data);
  // Length in bytes; 0 when the reply is not a number.
  LinkResult<uint32_t> GetObjectLength(const Route& route, uint32_t selector);
  // The PSO viewer's form: "GL " hex8 routed by a CoreSelector.
  LinkResult<uint32_t> GetObjectLengthByKey(uint32_t key);

  // --- Physical memory (RR) ---
  // count, once the whole reply arrived and its dump gave every byte; fails
  // as ReadObject does otherwise.
  LinkResult<size_t> ReadPhysical(const Route& route, uint64_t address, uint32_t count, uint8_t* out);

  // --- Processes (RP, SP, KP, CP) ---
  LinkStatus RunProcess(uint32_t key);
  LinkStatus StopProcess(uint32_t key);
  // The same commands routed by a given route with a 24-bit selector.
  LinkStatus ProcessCommand(const Route& route, std::string_view letters, uint32_t selector,
                            MarkerCheck marker = MarkerCheck::kExamine);
  LinkStatus CreateProcess(const Route& route, uint32_t selector, std::optional<uint32_t> parameter,
                           MarkerCheck marker = MarkerCheck::kExamine);

  // --- Lists and status ---
  LinkResult<PerformanceCounters> GetPerformance(const Route& route);  // GP
  // GS; a reply cut before its end byte fails, and `cut` (when given) gets
  // the text that came.
  LinkResult<std::string> GetStatus(const Route& route, std::string* cut = nullptr);
  LinkResult<std::vector<std::string>> ListCores();                    // CL
  LinkResult<std::vector<std::string>> ListFiles(const Route& route);  // GC
  // PL: each process record text in reply order, handed out once the list
  // ended. A short read, a length that is no hex number or one beyond the
  // buffer, other closing bytes, or a list past kMaxProcessListRecords fails
  // after handing out the records that came before the fault.
  LinkStatus ListProcesses(const Route& route, const std::function<void(std::string_view record)>& onRecord);
  // Every listed core's breakpoint log; a core that fails is skipped, and the
  // first such failure is the result.
  LinkStatus PollBreakpointLog();

  // --- Objects and flash (CO, DO, RF, WF, DF, EA) ---
  LinkResult<uint32_t> CreateObject(const Route& route, uint32_t size, uint8_t attributes, uint16_t taskId);
  LinkStatus DeleteObject(const Route& route, uint32_t selector);
  LinkStatus LoadFile(const Route& route, std::string_view name);
  LinkStatus SaveToFlash(const Route& route, uint32_t selector, std::string_view name);
  // Waits for the end byte with up to 100 single-byte reads, each with the
  // read timeout (a flash erase takes its time); the monitor's message that
  // comes before it goes to the console.
  LinkStatus DeleteFile(const Route& route, std::string_view name);
  // Writes only: fails only when no device is open.
  LinkStatus EraseFlash(const Route& route, std::string_view securityCode);

  // --- Console: unrouted, nothing read; fail only when no device is open ---
  LinkStatus ConsoleCommand(std::string_view text);  // the text and CR
  LinkStatus KeyPress(char c);                       // one byte

 private:
  bool Open() const { return link_.deviceOpen() && link_.bridge() != nullptr; }
  // With untilEndByte the read may end once an end byte came (ReadUntilEndByte).
  size_t ReceiveAt(size_t at, size_t count, bool untilEndByte = false);
  size_t TimedRead(size_t at, size_t count, int limitMs, int64_t sinceMs);
  size_t ReadUntilEndByte(size_t at, size_t count);
  LinkStatus ExpectAll(size_t got, size_t count);
  // The failure of a read that gave `got` of `count` bytes.
  LinkError ShortRead(size_t got, size_t count, int limitMs) const;
  LinkError Owing(LinkError error);
  void ReadEndByte();
  void AwaitOwedReply();
  void DrainWaiting();
  void HandOver(size_t count, size_t held);
  LinkResult<size_t> ReadReply(std::string_view echo, size_t count, bool upTo);
  LinkStatus DecodeDump(size_t at, std::string_view letters, size_t replyLength, uint8_t* out, size_t count);
  LinkResult<uint64_t> HexField(size_t at, size_t digits) const;
  LinkStatus ReadAcknowledgement(int wireMs);
  bool CheckEventMarker(size_t replyLength);
  LinkStatus WriteData(const Route& route, std::string_view letters, uint32_t selector, uint32_t offset,
                       uint16_t count, const uint8_t* data);
  LinkStatus WritePiece(const Route& route, std::string_view letters, uint32_t selector, uint32_t offset,
                        uint16_t count, const uint8_t* data);
  LinkStatus SimpleCommand(const Route& route, const std::string& request, size_t expected);
  LinkStatus StatusCommand(const Route& route, const std::string& request, MarkerCheck marker);
  LinkResult<std::string> ListWithHeader(const Route& route, std::string_view request, bool countIncludesEnd);

  TargetLink& link_;
  std::vector<uint8_t> buffer_;
  size_t received_ = 0;
  std::function<void(int ms)> pause_;
  std::function<int64_t()> clockMs_;
  std::optional<int> goneAfterMs_;  // the last read ended when the line went away
  bool endedAtEndByte_ = false;     // the last read ended on an end byte and a quiet line
  std::function<void(std::string_view)> consoleSink_;
  bool eventSeen_ = false;  // an event marker went to the console unpolled
  bool replyOwed_ = false;  // a reply read came up short: its rest may still come
  bool polling_ = false;
};

// Splits list text at CR LF (or a lone LF) into lines; an empty text has none.
std::vector<std::string> SplitLines(std::string_view text);
// The core list's lines that are core ids: two hex digits, each id once, at
// most kMaxCores of them, in the order given.
std::vector<std::string> CoreIdsOf(const std::vector<std::string>& lines);

}  // namespace veltrane
