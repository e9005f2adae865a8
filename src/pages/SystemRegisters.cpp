/*
 * Reads a core's system register block and presents it as numbered rows of label and value.
 * ReadSystemRegisters fetches three pieces into a 128-byte image, DecodeSystemRegisterBlock turns
 * the image into fields, and the page's records then share that one block, each with its own line
 * number. SystemRegisterRow makes a row's text from such a pair by finding the line in the head,
 * link or tail table. The order of the tables is therefore the order of the rows, and a field must
 * be both fetched and decoded before a row can show it.
 */
#include "pages/SystemRegisters.h"

#include "common/NumberText.h"
#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane {

namespace {

using Block = SystemRegisterBlock;
using Value = std::string (*)(const Block&);

struct RowSpec {
  const char* label;
  // A plain function pointer, so the lambdas in the tables cannot capture and must take what they
  // show from the block.
  Value value;
};

std::string EnabledText(bool set) { return FlagText(set, "Enabled", "Disabled"); }
// The state sits in bits 24-26: a CSR of 0x03000000 gives 3, "Interrupt processing".
std::string StateText(uint32_t csr) { return CurrentStateText((csr >> 24) & 7); }
bool Bit(uint64_t value, int bit) { return ((value >> bit) & 1) != 0; }

// The base is held in units of 32 bytes, so 0x100 stands for address 0x2000; 40 bits times 32
// needs 45 bits, which fit the 12 hex digits. Two rows carry the label "Context controller", one
// for bit 2 and one for bit 7, so a label does not identify a row; its line number does.
const RowSpec kHeadRows[] = {
    {"DT Base", [](const Block& b) { return Hex(b.dtBase * 32, 12); }},
    {"DT Limit", [](const Block& b) { return Dec(b.dtLimit); }},
    {"CPU Number", [](const Block& b) { return Dec(b.cpuNumber); }},
    {"Stream controller",
     [](const Block& b) -> std::string { return FlagText(Bit(b.unitStatus, 0), "Running", "Stopped"); }},
    {"Frame Processing Unit",
     [](const Block& b) -> std::string { return FlagText(Bit(b.unitStatus, 1), "Running", "Stopped"); }},
    {"Context controller",
     [](const Block& b) -> std::string { return FlagText(Bit(b.unitStatus, 2), "Ready", "Stopped"); }},
    {"Context controller", [](const Block& b) { return EnabledText(Bit(b.unitStatus, 7)); }},
};

struct LinkRowLayout {
  // Appended directly to the direction's name, hence the leading space in each suffix.
  const char* suffix;
  std::string (*value)(LinkDirectionStatus);
};

// Must keep the order of LinkDirection, since the same index picks the name here and the status
// byte in `links`.
const char* const kDirectionNames[kLinkDirections] = {"North", "East", "South", "West"};

// These rows repeat for each direction. A status byte of 0xD2 shows 2 lanes, a lane width of 32 (8
// shifted left by 2), no errors, an established link and an enabled direction.
const LinkRowLayout kLinkRows[] = {
    {" direction lanes", [](LinkDirectionStatus s) { return Dec(s.Lanes()); }},
    {" direction lane width", [](LinkDirectionStatus s) { return Dec(s.LaneWidth()); }},
    {" direction errors",
     [](LinkDirectionStatus s) -> std::string { return FlagText(s.Errors(), "Detected", "none"); }},
    {" link established",
     [](LinkDirectionStatus s) -> std::string { return FlagText(s.Established(), "Yes", "No"); }},
    {" direction", [](LinkDirectionStatus s) { return EnabledText(s.Enabled()); }},
};

// The lambdas must return exactly std::string to convert to the Value pointer, so those whose text
// may have another type, such as the const char* of PMControlWord::StateText, spell the return
// type out. Free memory is multiplied by 32 to show bytes, and the PM selectors are cut to their
// low 24 bits to fit 6 hex digits.
const RowSpec kTailRows[] = {
    {"CSR Value", [](const Block& b) { return Hex(b.csr, 8); }},
    {"TASK ID", [](const Block& b) { return Hex(b.csr & 0xFFFF, 4); }},
    {"CPL", [](const Block& b) { return Dec((b.csr >> 18) & 3); }},
    {"System error interrupts", [](const Block& b) { return EnabledText(Bit(b.csr, 20)); }},
    {"Hardware interrupts", [](const Block& b) { return EnabledText(Bit(b.csr, 21)); }},
    {"Process switching", [](const Block& b) { return EnabledText(Bit(b.csr, 22)); }},
    {"Message processing", [](const Block& b) { return EnabledText(Bit(b.csr, 23)); }},
    {"Current state", [](const Block& b) { return StateText(b.csr); }},
    {"Current PSO Selector", [](const Block& b) { return Hex(b.currentPso, 6); }},
    {"Process table selector", [](const Block& b) { return Hex(b.processTable, 6); }},
    {"Table pointer", [](const Block& b) { return Dec(b.tablePointer); }},
    {"Table length", [](const Block& b) { return Dec(b.tableLength); }},
    {"Process switching", [](const Block& b) { return EnabledText(Bit(b.processTableFlags, 7)); }},
    {"Total free memory", [](const Block& b) { return Dec(b.totalFreeMemory * 32); }},
    {"Cached free memory", [](const Block& b) { return Dec(b.cachedFreeMemory * 32); }},
    {"Interrupt table selector", [](const Block& b) { return Hex(b.interruptTable, 6); }},
    {"Interrupt table length", [](const Block& b) { return Dec(b.interruptTableLength); }},
    {"Interrupt service", [](const Block& b) { return EnabledText(Bit(b.interruptFlags, 7)); }},
    {"Timer base value", [](const Block& b) { return Dec(b.timerBase); }},
    {"Timer current value", [](const Block& b) { return Dec(b.timerCurrent); }},
    {"Instructions, average", [](const Block& b) { return Dec(b.instructionsAverage); }},
    {"Instructions, minimum", [](const Block& b) { return Dec(b.instructionsMinimum); }},
    {"Instructions, maximum", [](const Block& b) { return Dec(b.instructionsMaximum); }},
    {"PM Code selector", [](const Block& b) { return Hex(b.pmCodeSelector & 0xFFFFFF, 6); }},
    {"PM Process selector", [](const Block& b) { return Hex(b.pmProcessSelector & 0xFFFFFF, 6); }},
    {"PM measure interval", [](const Block& b) { return b.pmControl.IntervalText(); }},
    {"PM monitoring state", [](const Block& b) -> std::string { return b.pmControl.StateText(); }},
    {"PM process switching", [](const Block& b) -> std::string { return b.pmControl.SwitchingText(); }},
};

// 7 head rows, 4 directions of 5 rows and 28 tail rows make 55. Adding or removing a row without
// changing kSystemRegisterRows stops the build here.
static_assert(std::size(kHeadRows) + kLinkDirections * std::size(kLinkRows) + std::size(kTailRows) ==
              kSystemRegisterRows);

// The three pieces of the block the page reads; the rest is not shown.
struct Piece {
  uint32_t offset;
  uint16_t count;
};
// They cover 0x00-0x37, 0x40-0x43 and 0x60-0x7F. A field decoded from outside these ranges would
// show as zero with no error, because the image starts zeroed.
constexpr Piece kPieces[] = {{0x00, 56}, {0x40, 4}, {0x60, 32}};

}  // namespace

const char* CurrentStateText(uint32_t state) {
  static const char* const kTexts[8] = {"Main code processing",
                                        "Sleep state",
                                        "Exception processing",
                                        "Interrupt processing",
                                        "System message processing",
                                        "Regular message processing",
                                        "Undefined",
                                        "Undefined"};
  // The mask keeps the index inside the 8 texts whatever the caller passes.
  return kTexts[state & 7];
}

std::string PMControlWord::IntervalText() const {
  // The interval counts units of 10 ns, so 100 of them make a microsecond: 12345 becomes 123.45.
  // Dividing by 100.0 and not 100 keeps the fraction.
  return GeneralFormat(MeasureInterval() / 100.0, 5) + kMicrosecondSuffix;
}

SystemRegisterBlock DecodeSystemRegisterBlock(const std::array<uint8_t, kSystemRegisterBlockSize>& image) {
  // Fields are little-endian, least significant byte first: bytes 34 12 00 (hex) at 0x14 give a
  // currentPso of 0x001234. Many fields are 3 or 5 bytes wide, with a neighbour packed right
  // behind; dtBase takes bytes 0-4 and dtLimit bytes 5-7.
  auto at = [&](uint64_t offset, int bytes) { return FieldLe(image, offset, bytes); };
  Block b;
  b.dtBase = at(0x00, 5);
  b.dtLimit = static_cast<uint32_t>(at(0x05, 3));
  b.cpuNumber = image[0x08];
  b.unitStatus = image[0x0B];
  // Four status bytes, 0x0C to 0x0F, in the order of LinkDirection.
  for (int d = 0; d < kLinkDirections; ++d) b.links[d].raw = image[0x0C + d];
  b.csr = static_cast<uint32_t>(at(0x10, 4));
  b.currentPso = static_cast<uint32_t>(at(0x14, 3));
  b.processTable = static_cast<uint32_t>(at(0x18, 3));
  b.processTableFlags = image[0x1B];
  b.tablePointer = static_cast<uint16_t>(at(0x1C, 2));
  b.tableLength = static_cast<uint16_t>(at(0x1E, 2));
  b.totalFreeMemory = at(0x20, 5);
  b.cachedFreeMemory = at(0x28, 5);
  b.interruptTable = static_cast<uint32_t>(at(0x30, 3));
  b.interruptFlags = image[0x33];
  b.interruptTableLength = static_cast<uint16_t>(at(0x34, 2));
  b.timerBase = static_cast<uint16_t>(at(0x40, 2));
  b.timerCurrent = static_cast<uint16_t>(at(0x42, 2));
  b.instructionsAverage = static_cast<uint32_t>(at(0x60, 3));
  b.instructionsMinimum = static_cast<uint32_t>(at(0x68, 3));
  b.instructionsMaximum = static_cast<uint32_t>(at(0x6C, 3));
  b.pmCodeSelector = static_cast<uint32_t>(at(0x70, 4));
  b.pmProcessSelector = static_cast<uint32_t>(at(0x74, 4));
  b.pmControl.raw = static_cast<uint32_t>(at(0x78, 4));
  return b;
}

TextRow SystemRegisterRow(const SystemRegisterBlock& block, size_t line) {
  if (line < std::size(kHeadRows)) return {kHeadRows[line].label, kHeadRows[line].value(block)};
  line -= std::size(kHeadRows);
  if (line < kLinkDirections * std::size(kLinkRows)) {
    const size_t direction = line / std::size(kLinkRows);
    const LinkRowLayout& layout = kLinkRows[line % std::size(kLinkRows)];
    return {std::string(kDirectionNames[direction]) + layout.suffix, layout.value(block.links[direction])};
  }
  line -= kLinkDirections * std::size(kLinkRows);
  return line < std::size(kTailRows) ? TextRow{kTailRows[line].label, kTailRows[line].value(block)}
                                     : TextRow{};
}

std::vector<TextRow> SystemRegisterRows(const SystemRegisterBlock& block) {
  std::vector<TextRow> rows;
  rows.reserve(kSystemRegisterRows);
  for (size_t line = 0; line < kSystemRegisterRows; ++line) rows.push_back(SystemRegisterRow(block, line));
  return rows;
}

RecordPage<SystemRegisterLine> ReadSystemRegisters(Channel& channel, const Route& route) {
  std::array<uint8_t, kSystemRegisterBlockSize> image{};
  RecordPage<SystemRegisterLine> page;
  for (const auto& piece : kPieces) {
    // Each piece lands at its own offset in the image, so the decoder can use the block's offsets
    // unchanged.
    if (LinkStatus read = channel.ReadObject(route, kSystemRegistersSelector, piece.offset, piece.count,
                                             image.data() + piece.offset);
        !read) {
      // One failed piece gives up the page, even when earlier pieces arrived: `read` is not set
      // and no records are added, so a half-filled image is never decoded.
      page.why = read.error().Describe();
      return page;
    }
  }
  page.read = true;
  page.complete = true;
  // The records share ownership of one constant block, which lives as long as any of them, also
  // after the page itself is gone.
  const auto block = std::make_shared<const SystemRegisterBlock>(DecodeSystemRegisterBlock(image));
  for (size_t line = 0; line < kSystemRegisterRows; ++line) page.records.push_back({block, line});
  page.rowCount = kSystemRegisterRows;
  return page;
}

LinkResult<std::string> ReadSystemStatus(Channel& channel, const Route& route, std::string* cut) {
  return channel.GetStatus(route, cut);
}

}  // namespace veltrane
