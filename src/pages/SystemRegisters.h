#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/PageRows.h"
#include "link/Channel.h"

namespace veltrane {

// The system registers object's selector as the pages read it (a fixed number,
// not the settings' selector).
inline constexpr uint32_t kSystemRegistersSelector = 3;
inline constexpr size_t kSystemRegisterBlockSize = 128;
inline constexpr size_t kSystemRegisterRows = 55;

// Text of a 3-bit processing state (the CSR's current state, the performance
// monitor's monitoring state).
const char* CurrentStateText(uint32_t state);

// The performance monitoring unit's control word, offset 0x78 of the block.
struct PMControlWord {
  uint32_t raw = 0;

  uint32_t MeasureInterval() const { return raw & 0x1FFFF; }  // units of 10 ns
  uint32_t MonitoringState() const { return (raw >> 28) & 7; }
  bool SwitchingIncluded() const { return (raw >> 31) != 0; }
  // The interval in microseconds, up to 5 significant digits, then "µs".
  std::string IntervalText() const;
  const char* StateText() const { return CurrentStateText(MonitoringState()); }
  const char* SwitchingText() const { return SwitchingIncluded() ? "included" : "excluded"; }
};

// A link direction's status byte.
struct LinkDirectionStatus {
  uint8_t raw = 0;

  uint32_t Lanes() const { return raw & 7; }
  uint32_t LaneWidth() const { return 8u << ((raw >> 3) & 3); }
  bool Errors() const { return (raw & 0x20) != 0; }
  bool Established() const { return (raw & 0x40) != 0; }
  bool Enabled() const { return (raw & 0x80) != 0; }
};

enum LinkDirection { kNorth, kEast, kSouth, kWest, kLinkDirections };

// The first 128 bytes of a core's system registers object, decoded. The
// 40-bit quantities stay in units of 32 bytes.
struct SystemRegisterBlock {
  uint64_t dtBase = 0;
  uint32_t dtLimit = 0;
  uint8_t cpuNumber = 0;
  uint8_t unitStatus = 0;
  std::array<LinkDirectionStatus, kLinkDirections> links{};
  uint32_t csr = 0;
  uint32_t currentPso = 0;
  uint32_t processTable = 0;
  uint8_t processTableFlags = 0;
  uint16_t tablePointer = 0;
  uint16_t tableLength = 0;
  uint64_t totalFreeMemory = 0;
  uint64_t cachedFreeMemory = 0;
  uint32_t interruptTable = 0;
  uint8_t interruptFlags = 0;
  uint16_t interruptTableLength = 0;
  uint16_t timerBase = 0;
  uint16_t timerCurrent = 0;
  uint32_t instructionsAverage = 0;
  uint32_t instructionsMinimum = 0;
  uint32_t instructionsMaximum = 0;
  uint32_t pmCodeSelector = 0;
  uint32_t pmProcessSelector = 0;
  PMControlWord pmControl;
};

SystemRegisterBlock DecodeSystemRegisterBlock(const std::array<uint8_t, kSystemRegisterBlockSize>& image);

// One of the page's 55 rows: the block read and the row's number.
struct SystemRegisterLine {
  std::shared_ptr<const SystemRegisterBlock> block;
  size_t line = 0;
};

// Row `line` (below kSystemRegisterRows) of the "System registers" page: label, value.
TextRow SystemRegisterRow(const SystemRegisterBlock& block, size_t line);
inline TextRow SystemRegisterRow(const SystemRegisterLine& row) {
  return SystemRegisterRow(*row.block, row.line);
}
// All 55 rows.
std::vector<TextRow> SystemRegisterRows(const SystemRegisterBlock& block);

// Reads offsets 0x00 (56 bytes), 0x40 (4) and 0x60 (32) of selector 3; any
// failed read gives a page with `read` false. Rows start at row 0.
RecordPage<SystemRegisterLine> ReadSystemRegisters(Channel& channel, const Route& route);

// The "System status" page: the monitor's GS text without its echo, line
// break and last byte; fails when the reply was short or cut, and then
// `cut` (when given) gets the text of a cut reply that came.
LinkResult<std::string> ReadSystemStatus(Channel& channel, const Route& route, std::string* cut = nullptr);

}  // namespace veltrane
