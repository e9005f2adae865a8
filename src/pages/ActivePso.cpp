/*
 * Fills the page's grid from a PSO read over the channel: the header in rows 0 to 17, the top
 * context frame from row 18, then a section for each non-empty table of exports and imports. The
 * page keeps its rows between clicks while places_ is rebuilt, so a failed read leaves older texts
 * on show with no place behind them for FieldAt. The three reads go in a fixed order, because the
 * header gives the tables' locations and the frame's mode settles where the sections start. The
 * free PSOBoxClick wraps the page's own and holds the sampling timer off meanwhile.
 */
#include "pages/ActivePso.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>

#include "common/TargetBytes.h"
#include "link/HexText.h"
#include "process/PsoLayout.h"

namespace veltrane {
namespace {

constexpr std::array<const char*, 30> kLabels = {
    "Process timer",
    "Allowable memory for a process",
    "Allowable objects for a process",
    "Exported table offset",
    "Exported table count",
    "Imported table offset",
    "Imported table count",
    "System queue offset",
    "System queue length",
    "System queue read pointer",
    "System queue write pointer",
    "Regular queue offset",
    "Regular queue length",
    "Regular queue read pointer",
    "Regular queue write pointer",
    "Context stack offset",
    "Context stack limit",
    "Context stack pointer",
    "PSO Length",
    "Message parameter",
    "CSR",
    "IP",
    "SP for CPL0",
    "SS for CPL0",
    "SP for CPL1",
    "SS for CPL1",
    "SP for CPL2",
    "SS for CPL2",
    "SP for CPL3",
    "SS for CPL3",
};

// The two rows after the 30 labels, which take rows 0 to 29.
constexpr size_t kBlankRow = 30;
constexpr size_t kHeadingRow = 31;

std::string Hex8h(uint64_t value) { return Hex(value & 0xFFFFFFFF, 8) + "h"; }

// Eighteen values in the order of kLabels: ReadHeader puts value n into row n. The memory figure
// is widened before it is multiplied, since 0x08000000 units already make 4294967296 bytes, one
// more than 32 bits hold.
std::vector<std::string> HeaderValues(const PsoHeader& h) {
  return {
      Dec(h.activityTimer),       Dec(uint64_t{h.availableMemory} * 32),  // 32-byte units, shown as bytes
      Dec(h.availableObjects),    Hex8h(h.exportTableOffset),
      Dec(h.exportCount),         Hex8h(h.importTableOffset),
      Dec(h.importCount),         Hex8h(h.sysQueueOffset),
      Dec(h.sysQueueCapacity),    Dec(h.sysQueueRead),
      Dec(h.sysQueueWrite),       Hex8h(h.regQueueOffset),
      Dec(h.regQueueCapacity),    Dec(h.regQueueRead),
      Dec(h.regQueueWrite),       Hex8h(h.contextStackOffset),
      Hex8h(h.contextStackLimit), Hex8h(h.contextStackPointer),
  };
}

// Rows 18-29 of a complete frame.
std::vector<std::string> FrameValues(const ContextFrame& frame) {
  std::vector<std::string> values = {Dec(*frame.FrameLength()), Hex8h(*frame.MessageParameter()),
                                     Hex8h(*frame.Csr()), Hex8h(*frame.Ip())};
  for (int cpl = 0; cpl < kPrivilegeLevels; ++cpl) {
    values.push_back(Hex8h(*frame.Field(FrameField::kSp, cpl)));
    values.push_back(Hex8h(*frame.Field(FrameField::kSs, cpl)));
  }
  return values;
}

// Address register n: the odd ones hold selectors (32 bits shown), the even
// ones offsets (40 bits shown).
std::string AddressCell(const ContextFrame& frame, int n) {
  const auto adr = frame.Field(FrameField::kAdr, n);
  if (!adr) return "";
  return n % 2 == 0 ? Hex(*adr & 0xFFFFFFFFFFull, 10) : Hex(*adr & 0xFFFFFFFF, 8);
}

TextRow RegisterRow(const ContextFrame& frame, int n) {
  return {Dec(n) + ":  " + *frame.RegisterText(n), Hex(*frame.Field(FrameField::kAfr, n) & 0xFFFFFFFF, 8),
          AddressCell(frame, n)};
}

TextRow ExportRow(const ExportEntry& e) {
  return {Hex8h(e.entryOffset), Hex(e.entrySelector, 6) + "h", Hex(e.entryControl, 2) + "h"};
}

TextRow ImportRow(const ImportEntry& e) { return {Hex(e.targetPso, 6) + "h", Dec(e.exportIndex), ""}; }

// True when `count` bytes from `offset` can be named by an RO command.
bool Addressable(uint64_t offset, uint64_t count) { return offset + count <= (uint64_t{1} << 32); }

// The range check comes first, so the cast to 32 bits loses nothing: 16 bytes at 0xFFFFFFF0 end
// exactly at 2^32 and are read, 17 are refused without a command. The count must fit 16 bits.
bool ReadPiece(Channel& channel, const Route& route, uint32_t selector, uint64_t offset, uint32_t count,
               uint8_t* out) {
  return Addressable(offset, count) && channel.ReadObject(route, selector, static_cast<uint32_t>(offset),
                                                          static_cast<uint16_t>(count), out);
}

// The CoreSelector of `selector` as `route` reaches it: the attached core's
// carry no core number.
uint32_t CoreSelectorOf(const Route& route, uint32_t selector) {
  if (route.attached()) return selector;
  // The core number is the hexadecimal text after the prefix's first character and goes into bits
  // 24 to 31: core 2 and selector 0x123 give 0x02000123. The selector must have those bits clear,
  // as PsoBoxSelector leaves them.
  return static_cast<uint32_t>((ParseHex(route.prefix().substr(1)) & 0xFF) << 24) | selector;
}

static_assert(kPsoHeaderPlaces.size() == kPsoGridHeaderRows, "one header row per field");

using RowPlaces = std::array<std::optional<PsoPlace>, kPsoGridColumns>;

struct TableSection {
  const char* heading;
  const char* entries;  // what the page's status calls them
  RowPlaces fields;     // each column's field, from the start of its entry
  std::function<std::optional<TextRow>(std::span<const uint8_t> bytes, uint64_t at)> row;
};

// The places of an entry's fields, the entry `at` bytes into the PSO (an
// offset a read just reached, so within 32 bits).
RowPlaces EntryPlaces(const RowPlaces& fields, uint64_t at) {
  RowPlaces places = fields;
  for (auto& place : places) {
    if (place) place->offset += static_cast<uint32_t>(at);
  }
  return places;
}

}  // namespace

std::optional<uint32_t> PsoBoxSelector(const std::vector<uint32_t>& selectors, int selected) {
  if (selectors.empty()) return std::nullopt;
  // No choice (-1) or one past the end falls back to the first PSO; the mask then drops bits 24 to
  // 31, so 0x02000123 becomes 0x000123.
  const size_t index = selected >= 0 && static_cast<size_t>(selected) < selectors.size() ? selected : 0;
  return selectors[index] & 0xFFFFFF;
}

void ActivePsoPage::SetRowCount(size_t count) {
  // Rows that stay keep their texts and added ones are blank; both arrays get the same length, so
  // a row index is good for either.
  rows_.resize(count, TextRow(kPsoGridColumns));
  places_.resize(count);
}

void ActivePsoPage::WriteLabels() {
  for (size_t row = 0; row < kLabels.size(); ++row) rows_[row][0] = kLabels[row];
  rows_[kBlankRow] = TextRow(kPsoGridColumns);
  rows_[kHeadingRow] = {"GPR", "AFR", "ADR"};
}

bool ActivePsoPage::PSOBoxClick(Channel& channel, const Route& route, std::optional<uint32_t> selector) {
  cut_.clear();
  // With the places cleared first, the SetRowCount below rebuilds them empty, while rows_ keeps
  // its texts up to kPsoGridRows and loses the sections and X32 rows of the last PSO.
  places_.clear();
  if (!selector) {
    rows_.clear();
    exports_.reset();
    imports_.reset();
    return true;
  }
  SetRowCount(kPsoGridRows);
  if (rows_[0][0].empty()) WriteLabels();
  key_ = CoreSelectorOf(route, *selector);
  // The results are held in three variables and joined at the end, so one failed read does not
  // skip the next.
  const bool header = ReadHeader(channel, route, *selector);
  const bool frame = ReadTopFrame(channel, route, *selector);
  const bool tables = ReadTables(channel, route, *selector, header);
  return header && frame && tables;
}

bool ActivePsoPage::ReadHeader(Channel& channel, const Route& route, uint32_t selector) {
  std::array<uint8_t, kPsoHeaderSize> bytes{};
  if (!channel.ReadObject(route, selector, 0, kPsoHeaderSize, bytes.data())) return false;
  const PsoHeader header = *ReadPsoHeader(bytes);
  const auto values = HeaderValues(header);
  for (size_t row = 0; row < values.size(); ++row) {
    rows_[row][1] = values[row];
    places_[row] = {kPsoHeaderPlaces[row], kPsoHeaderPlaces[row], std::nullopt};
  }
  // Remembered for later clicks as well: ReadTables uses them even when a later header read fails.
  exports_ = TableLocation{header.exportTableOffset, header.exportCount};
  imports_ = TableLocation{header.importTableOffset, header.importCount};
  return true;
}

bool ActivePsoPage::ReadTopFrame(Channel& channel, const Route& route, uint32_t selector) {
  std::array<uint8_t, kContextStackFieldsSize> fieldBytes{};
  if (!channel.ReadObject(route, selector, kContextStackFieldsOffset, kContextStackFieldsSize,
                          fieldBytes.data())) {
    return false;
  }
  // The stack fields are read here on their own, so the frame can be found even when ReadHeader
  // failed.
  const uint64_t top = TopFrameOffset(*ReadContextStackFields(fieldBytes));

  // Three pieces hold an X16 frame; the CSR in the first tells whether two
  // more follow. Pieces stop at the first that fails: the rows keep their
  // texts either way, and the link has just shown it is not answering.
  std::vector<uint8_t> frameBytes(FrameSize(InstructionMode::kX32), 0);
  std::optional<InstructionMode> mode;
  uint32_t read = 0;
  // The bound is worked out anew at each turn: it is the X16 size until the first piece sets the
  // mode, and then the size of the frame found.
  for (uint32_t at = 0; at < FrameSize(mode.value_or(InstructionMode::kX16)); at += kPsoFramePiece) {
    const uint32_t count = std::min(kPsoFramePiece, FrameSize(InstructionMode::kX32) - at);
    if (!ReadPiece(channel, route, selector, top + at, count, frameBytes.data() + at)) break;
    read = at + count;
    if (at == 0) {
      mode = FrameMode(static_cast<uint32_t>(*LoadLe(frameBytes, kCsrOffset, 4)), ModeRule::kBit27Rule);
      // The extra register rows must exist before ReadTables runs, as it appends its sections at
      // the end of rows_.
      if (*mode == InstructionMode::kX32) SetRowCount(kPsoGridRows + kPsoGridX32ExtraRows);
    }
  }
  if (!mode || read < FrameSize(*mode)) return false;

  const ContextFrame frame(frameBytes, *mode);
  const auto values = FrameValues(frame);
  for (size_t i = 0; i < values.size(); ++i) rows_[kPsoGridFrameRow + i][1] = values[i];
  // Frame rows get no places, so FieldAt answers nothing for them.
  for (int n = 0; n < RegisterCount(*mode); ++n) rows_[kPsoGridRegisterRow + n] = RegisterRow(frame, n);
  return true;
}

bool ActivePsoPage::ReadTables(Channel& channel, const Route& route, uint32_t selector, bool headerRead) {
  bool all = true;
  const TableSection sections[] = {
      {"Exported procedures",
       "exported procedures",
       {kExportEntryPlaces[1], kExportEntryPlaces[0], kExportEntryPlaces[2]},
       [](std::span<const uint8_t> bytes, uint64_t at) -> std::optional<TextRow> {
         const auto entry = ReadExportEntry(bytes, at);
         if (!entry) return std::nullopt;
         return ExportRow(*entry);
       }},
      {"Imported procedures",
       "imported procedures",
       {kImportEntryPlaces[0], kImportEntryPlaces[1], std::nullopt},
       [](std::span<const uint8_t> bytes, uint64_t at) -> std::optional<TextRow> {
         const auto entry = ReadImportEntry(bytes, at);
         if (!entry) return std::nullopt;
         return ImportRow(*entry);
       }},
  };
  const std::optional<TableLocation> locations[] = {exports_, imports_};
  for (size_t s = 0; s < std::size(sections); ++s) {
    const TableSection& section = sections[s];
    // What rows 3 to 6 show is the page's memory of the header: after a
    // failed header read it may be an earlier PSO's, or nothing (no section).
    if (!locations[s] || locations[s]->count <= 0) continue;
    // Bounds the rows and reads that a large count could ask for; cut_ tells what was left out.
    const int64_t count = std::min<int64_t>(locations[s]->count, kMaxActivePsoTableEntries);
    if (count < locations[s]->count) {
      cut_ += std::string(cut_.empty() ? "" : "; ") + "the first " + Dec(count) + " of " +
              Dec(locations[s]->count) + " " + section.entries;
    }
    uint64_t offset = locations[s]->offset;

    const size_t r = rows_.size();
    // One blank row, one heading, then the entries: with 64 rows and 3 entries the grid grows to
    // 69, the heading at 65 and the entries at 66 to 68.
    SetRowCount(r + static_cast<size_t>(count) + 2);
    rows_[r + 1][0] = section.heading;
    size_t next = r + 2;
    for (uint32_t remaining = static_cast<uint32_t>(count); remaining > 0;) {
      const uint32_t c = std::min(remaining, kPsoTableChunk);
      std::vector<uint8_t> chunk(c * kTableEntrySize);
      if (ReadPiece(channel, route, selector, offset, c * kTableEntrySize, chunk.data())) {
        for (uint32_t i = 0; i < c; ++i, ++next) {
          rows_[next] = *section.row(chunk, i * kTableEntrySize);
          // A row's place is its entry's own, also where a failed chunk
          // moved the later entries up; entries found by an earlier PSO's
          // header are this PSO's bytes, but not its entries.
          if (headerRead) places_[next] = EntryPlaces(section.fields, offset + i * kTableEntrySize);
        }
      } else {
        all = false;
      }
      // Moves on after a failure too, so the next chunk is read from its own place; in 64 bits the
      // sum does not wrap, and Addressable refuses what lies beyond 2^32.
      offset += c * kTableEntrySize;
      remaining -= c;
    }
  }
  return all;
}

std::optional<ActivePsoPage::Field> ActivePsoPage::FieldAt(size_t row, size_t column) const {
  // Headings, blank rows and rows whose read failed have no place and answer nothing, as does a
  // cell outside the grid.
  if (row >= places_.size() || column >= kPsoGridColumns || !places_[row][column]) return std::nullopt;
  return Field{key_, *places_[row][column]};
}

bool PSOBoxClick(RefreshHost& host, ActivePsoPage& page, Channel& channel, const Route& route,
                 std::optional<uint32_t> selector) {
  struct Restore {
    RefreshHost& host;
    bool wasRunning;
    ~Restore() { host.SetSamplingTimer(wasRunning); }
  };
  const bool sampling = host.SamplingTimerRunning();
  // Built before the timer is stopped, so the timer returns to its earlier state on the way out,
  // however the read ends.
  Restore restore{host, sampling};
  if (sampling) {
    host.SetSamplingTimer(false);
    // Events queued before the stop, such as a last tick, are handled here, ahead of the page's
    // reads.
    host.ProcessPendingEvents();
  }
  return page.PSOBoxClick(channel, route, selector);
}

}  // namespace veltrane
