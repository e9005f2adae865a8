#pragma once

// A core of the simulated target as the host sees it: read over the monitor
// with the commands the pages use and decoded with the host's own decoders,
// so that a check on it is a check that the two sides agree.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SimFixture.h"
#include "SimTarget.h"
#include "link/HexText.h"
#include "pages/DescriptorTable.h"
#include "pages/InterruptTable.h"
#include "pages/ProcessLists.h"

namespace veltrane::test {

class HostView {
 public:
  HostView(SimTarget& target, int core) : target_(target), core_(core) { Load(); }

  // One exchange with this core, routed when it is not the first.
  std::string Ask(std::string_view request) {
    std::string bytes(request);
    if (core_ != 1) bytes = "@" + Hex(static_cast<uint64_t>(core_), 2) + Hex(request.size(), 4) + bytes;
    target_.Feed(bytes);
    return target_.TakeAvailable();
  }

  // GL: 0 for no object.
  uint64_t Length(uint32_t selector) {
    const std::string request = "GL " + Hex(selector, 6) + "\r";
    const std::string field = Ask(request).substr(request.size() + 1, 12);
    const size_t digits = field.find_first_not_of(' ');
    return digits == std::string::npos ? 0 : std::stoull(field.substr(digits));
  }

  // Binary RO; nothing unless the whole range was answered.
  std::optional<std::vector<uint8_t>> Read(uint32_t selector, uint64_t offset, size_t count) {
    const std::string request = "RO R" + Hex(selector, 6) + " " + Hex(offset, 8) + " " + Dec(count) + "\r";
    const std::string reply = Ask(request);
    if (reply.size() != request.size() + 3 + count + 1 || reply.compare(request.size(), 3, "\nRO") != 0) {
      return std::nullopt;
    }
    return std::vector<uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(request.size() + 3),
                                reply.end() - 1);
  }

  // The whole object by GL, then RO in pieces.
  std::vector<uint8_t> ReadAll(uint32_t selector) {
    const uint64_t length = Length(selector);
    std::vector<uint8_t> bytes;
    for (uint64_t at = 0; at < length; at += kPiece) {
      const auto piece = Read(selector, at, static_cast<size_t>(std::min<uint64_t>(kPiece, length - at)));
      if (!piece) return {};
      bytes.insert(bytes.end(), piece->begin(), piece->end());
    }
    return bytes;
  }

  const DescriptorEntry* Entry(uint32_t selector) const {
    return selector < table.size() ? &table[selector] : nullptr;
  }
  bool IsObject(uint32_t selector) const {
    const DescriptorEntry* e = Entry(selector);
    return e && (e->Type() == 2 || e->Type() == 3);
  }
  const ProcessRecord* ProcessByPso(uint32_t pso) const {
    for (const ProcessRecord& p : processes) {
      if (pso != 0 && p.psoSelector == pso) return &p;
    }
    return nullptr;
  }
  const ProcessRecord* ProcessByName(const std::string& name) const {
    for (const ProcessRecord& p : processes) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
  bool InProcessTable(uint32_t pso) const {
    return std::find(processTable.begin(), processTable.end(), pso) != processTable.end();
  }
  // A PSO the process table or the process list knows.
  bool KnownPso(uint32_t pso) const { return pso == kSystemPso || ProcessByPso(pso) || InProcessTable(pso); }
  // The bytes of a PSO listed by PL, read once.
  const std::vector<uint8_t>& Pso(uint32_t pso) {
    auto it = psos_.find(pso);
    if (it == psos_.end()) it = psos_.emplace(pso, ReadAll(pso)).first;
    return it->second;
  }

  static constexpr uint32_t kSystemPso = 0x08;

  std::vector<uint8_t> registers;
  std::vector<DescriptorEntry> table;
  std::vector<ProcessRecord> processes;
  std::vector<uint32_t> processTable;
  std::vector<InterruptEntry> interrupts;

 private:
  static constexpr uint64_t kPiece = 32768;

  void Load() {
    registers = *Read(3, 0, 128);
    // The descriptor table by physical address, as its page reads it.
    const auto head = Undump(Ask("RR 1FFFFFFFFF80 8\r"));
    const uint64_t base = LittleEndian(head, 0, 5) * 32;
    const uint64_t limit = LittleEndian(head, 5, 3);
    std::vector<uint8_t> bytes;
    for (uint64_t at = 0; at < limit * 32; at += 4096) {
      const uint64_t count = std::min<uint64_t>(4096, limit * 32 - at);
      const auto piece = Undump(Ask("RR " + Hex(base + at, 12) + " " + Dec(count) + "\r"));
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    for (size_t i = 0; i + 32 <= bytes.size(); i += 32)
      table.push_back(DecodeDescriptorEntry(std::span(bytes).subspan(i).first<kDescriptorEntrySize>()));

    const std::string list = Ask("PL \r");
    for (const std::string& r : ProcessRecords(list)) processes.push_back(ParseProcessRecord(r));

    const uint32_t tableSelector = static_cast<uint32_t>(LittleEndian(registers, 0x18, 3));
    const uint64_t tableLength = LittleEndian(registers, 0x1E, 2);
    if (const auto slots = Read(tableSelector, 0, tableLength * 4)) {
      for (size_t i = 0; i < tableLength; ++i)
        processTable.push_back(static_cast<uint32_t>(LittleEndian(*slots, 4 * i, 4)));
    }
    const uint32_t interruptSelector = static_cast<uint32_t>(LittleEndian(registers, 0x30, 3));
    const uint64_t interruptCount = LittleEndian(registers, 0x34, 2);
    if (const auto entries = Read(interruptSelector, 0, interruptCount * 8)) {
      for (size_t i = 0; (i + 1) * kInterruptEntrySize <= entries->size(); ++i)
        interrupts.push_back(DecodeInterruptEntry(
            std::span(*entries).subspan(i * kInterruptEntrySize).first<kInterruptEntrySize>()));
    }
  }

  SimTarget& target_;
  int core_;
  std::map<uint32_t, std::vector<uint8_t>> psos_;
};

}  // namespace veltrane::test
