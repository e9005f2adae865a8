#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/TargetLink.h"

namespace veltrane {

inline constexpr uint8_t kCR = 0x0D;
inline constexpr uint8_t kLF = 0x0A;
inline constexpr uint8_t kEventMarker = 0xBB;
inline constexpr uint8_t kPlainEndByte = 0x9B;

// Reply length of a text-form hex dump (RO, RR) of count bytes after an echo of
// requestLength characters; binary RO replies are requestLength + 4 + count.
size_t TextDumpReplyLength(size_t requestLength, size_t count);

// Room for the longest reply (a text-form RO of the largest block, its echo and
// framing) plus the zero byte stored after every reply.
inline constexpr size_t kExchangeBufferSize = 3 * 32768 + 2 * (32768 / 16) + 64 + 6 + 1;

// The request as written: unchanged for an empty prefix, else prefix, the
// request's length in 4 hex digits, then the request.
std::string RouteCommand(std::string_view request, std::string_view prefix);
// Prefix of a CoreSelector: "@" + hex2(core) above 0xFFFFFF, else empty.
std::string CoreSelectorPrefix(uint32_t key);

// Hex dump reply to bytes; fills at most count bytes of out and leaves out
// untouched when the dump's anchor is missing. Returns the bytes produced.
size_t DecodeHexDump(std::string_view reply, uint8_t* out, size_t count);

// The command channel: each call writes one request and reads its whole reply
// before returning. Link failures are results: false, 0 or an empty optional.
class Channel {
 public:
  explicit Channel(TargetLink& link);

  TargetLink& link() { return link_; }
  const TargetLink& link() const { return link_; }
  // Pauses the monitor needs (WF, EA); tests replace it to keep time simulated.
  void SetPause(std::function<void(int ms)> pause) { pause_ = std::move(pause); }

  // --- Raw exchange, for readers that walk a reply piece by piece ---
  // Routes and writes a request in one write.
  void Send(std::string_view request, std::string_view prefix);
  // Reads up to count bytes into the exchange buffer from its start and stores
  // a zero byte after them. Counts larger than the buffer are refused (0).
  size_t Receive(size_t count);
  // The bytes of the last Receive.
  std::string_view Reply() const { return {reinterpret_cast<const char*>(buffer_.data()), received_}; }
  const uint8_t* ReplyBytes() const { return buffer_.data(); }
  size_t BufferSize() const { return buffer_.size(); }
  // Send, then Receive(count); true when all count bytes arrived.
  bool Exchange(std::string_view request, std::string_view prefix, size_t count);

  // --- Object memory (RO, WO, WB, GL) ---
  bool ReadObject(uint32_t selector, uint32_t offset, uint16_t count, std::string_view prefix, uint8_t* out);
  bool WriteObject(uint32_t selector, uint32_t offset, uint16_t count, std::string_view prefix, const uint8_t* data);
  bool WriteBlock(uint32_t selector, uint32_t offset, uint16_t count, std::string_view prefix, const uint8_t* data);
  // Length in bytes; 0 when the reply was short or not a number.
  uint32_t GetObjectLength(std::string_view prefix, uint32_t selector);
  // The PSO viewer's form: "GL " hex8 routed by a CoreSelector.
  uint32_t GetObjectLengthByKey(uint32_t key);

  // --- Physical memory (RR) ---
  // True when the whole reply arrived; `decoded`, if given, receives the
  // number of bytes its dump actually gave.
  bool ReadPhysical(uint64_t address, uint32_t count, std::string_view prefix, uint8_t* out,
                    size_t* decoded = nullptr);

  // --- Processes (RP, SP, KP, CP) ---
  bool RunProcess(uint32_t key);
  bool StopProcess(uint32_t key);
  // The same commands routed by a given prefix with a 24-bit selector.
  bool ProcessCommand(std::string_view letters, uint32_t selector, std::string_view prefix);
  bool CreateProcess(uint32_t selector, std::optional<uint32_t> parameter, std::string_view prefix);

  // --- Lists and status ---
  bool GetPerformance(uint64_t& first, uint64_t& second, std::string_view prefix);
  std::optional<std::string> GetStatus(std::string_view prefix);           // GS
  std::optional<std::vector<std::string>> ListCores();                      // CL
  std::optional<std::vector<std::string>> ListFiles(std::string_view prefix);  // GC
  // PL: each process record text in reply order; a short read ends the list
  // and keeps the records read so far. False when the header was short.
  bool ListProcesses(std::string_view prefix, const std::function<void(std::string_view record)>& onRecord);
  void PollBreakpointLog();

  // --- Objects and flash (CO, DO, RF, WF, DF, EA) ---
  std::optional<uint32_t> CreateObject(uint32_t size, uint8_t attributes, uint16_t taskId, std::string_view prefix);
  bool DeleteObject(uint32_t selector, std::string_view prefix);
  bool LoadFile(std::string_view name, std::string_view prefix);
  bool SaveToFlash(uint32_t selector, std::string_view name, std::string_view prefix);
  bool DeleteFile(std::string_view name, std::string_view prefix);
  void EraseFlash(std::string_view securityCode, std::string_view prefix);

  // --- Console ---
  void ConsoleCommand(std::string_view text);  // the text and CR, unrouted, nothing read
  void KeyPress(char c);                       // one byte, unrouted, nothing read

 private:
  size_t ReceiveAt(size_t at, size_t count);
  bool CheckEventMarker(size_t replyLength);
  bool WriteData(std::string_view letters, bool isWriteObject, uint32_t selector, uint32_t offset,
                 uint16_t count, std::string_view prefix, const uint8_t* data);
  std::optional<std::string> ListWithHeader(std::string_view request, std::string_view prefix,
                                            bool countIncludesEnd);

  TargetLink& link_;
  std::vector<uint8_t> buffer_;
  size_t received_ = 0;
  std::function<void(int ms)> pause_;
};

// Splits list text at CR LF (or a lone LF) into lines; an empty text has none.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace veltrane
