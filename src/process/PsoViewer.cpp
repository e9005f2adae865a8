/*
 * Keeps a set of tabs, each with a copy of one PSO read from the target, and turns the selected
 * copy into header lines and grid rows. FormActivate selects the tab of the pending key or adds
 * one, and for a new tab RefreshClick fetches the object block by block. PSOTabChange then decodes
 * the held bytes without using the channel, so a page shows the PSO as of its last complete read.
 * The tab list and the current index are updated together, so that an index that is set names an
 * existing tab.
 */
#include "process/PsoViewer.h"

#include <algorithm>

#include "common/NumberText.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"

namespace veltrane {
namespace {

constexpr uint64_t kLow32 = 0xFFFFFFFFull;

// Shows the low 32 bits only, so an 8-byte field such as CSR or IP loses its upper half:
// 0x123456789 becomes "23456789h".
std::string Hex8h(uint64_t value) { return Hex(value & kLow32, 8) + "h"; }

// Heading row, then the rows, or one blank row when there are none.
std::vector<TextRow> GridRows(const std::vector<std::string>& headings, std::vector<TextRow> rows) {
  // This must come before the heading is inserted, after which the grid would no longer count as
  // empty and would lack its blank row.
  if (rows.empty()) rows.emplace_back(headings.size());
  rows.insert(rows.begin(), headings);
  return rows;
}

// Each row gets its full number of cells at once, which lets RegGridRows assign cells by index.
std::vector<TextRow> BlankRegGrid(size_t rows) {
  return std::vector<TextRow>(rows, TextRow(kRegGridColumns));
}

// A cell of a frame field: empty when the field lies past the bytes held.
template <typename Format>
std::string FieldCell(std::optional<uint64_t> value, Format format) {
  return value ? format(*value) : std::string();
}

}  // namespace

// The two queue pointer lines have no place, since each shows two fields and a PsoPlace names one.
// Available memory is widened before the multiplication: 0x08000000 units are 4294967296 bytes,
// one more than 32 bits can hold.
std::vector<HeaderItem> PsoHeaderItems(const PsoHeader& h) {
  // 0.2 µs units; the unit follows the number without a blank.
  return {
      {"Activity timer: ", GeneralFormat(h.activityTimer * 0.2, 4) + kMicrosecondSuffix,
       PlaceOf(PsoField::kActivityTimer)},
      {"Available memory: ", Dec(uint64_t{h.availableMemory} * 32) + " bytes",
       PlaceOf(PsoField::kAvailableMemory)},
      {"Available objects: ", Dec(h.availableObjects), PlaceOf(PsoField::kAvailableObjects)},
      {"Exported table offset: ", Hex8h(h.exportTableOffset), PlaceOf(PsoField::kExportTableOffset)},
      {"Count of exported procedures: ", Dec(h.exportCount), PlaceOf(PsoField::kExportCount)},
      {"Imported table offset: ", Hex8h(h.importTableOffset), PlaceOf(PsoField::kImportTableOffset)},
      {"Count of imported procedures: ", Dec(h.importCount), PlaceOf(PsoField::kImportCount)},
      {"System queue offset: ", Hex8h(h.sysQueueOffset), PlaceOf(PsoField::kSysQueueOffset)},
      {"System queue capacity: ", Dec(h.sysQueueCapacity), PlaceOf(PsoField::kSysQueueCapacity)},
      {"System queue pointers (read/write): ", Dec(h.sysQueueRead) + "/" + Dec(h.sysQueueWrite),
       std::nullopt},
      {"Regular queue offset: ", Hex8h(h.regQueueOffset), PlaceOf(PsoField::kRegQueueOffset)},
      {"Regular queue capacity: ", Dec(h.regQueueCapacity), PlaceOf(PsoField::kRegQueueCapacity)},
      {"Regular queue pointers (read/write): ", Dec(h.regQueueRead) + "/" + Dec(h.regQueueWrite),
       std::nullopt},
      {"Context stack offset: ", Hex8h(h.contextStackOffset), PlaceOf(PsoField::kContextStackOffset)},
      {"Context stack capacity: ", Dec(h.contextStackLimit) + " bytes",
       PlaceOf(PsoField::kContextStackLimit)},
      {"Context stack pointer: ", Hex8h(h.contextStackPointer), PlaceOf(PsoField::kContextStackPointer)},
  };
}

std::vector<TextRow> RegGridRows(const ContextFrame& frame) {
  const InstructionMode mode = frame.mode();
  const int registers = RegisterCount(mode);
  // The head rows must number at least four, as rows 0 to 3 are filled by index below and the
  // registers start right after the head.
  std::vector<TextRow> rows = BlankRegGrid(kRegGridHeadRows + static_cast<size_t>(registers));
  rows[0] = {
      FieldCell(frame.FrameLength(), [](uint64_t v) { return "Frame length: " + Dec(v); }),
      FieldCell(frame.MessageParameter(), [](uint64_t v) { return "Message parameter: " + Hex8h(v); }),
      FieldCell(frame.Csr(), [](uint64_t v) { return "CSR: " + Hex8h(v); }),
      FieldCell(frame.Ip(), [](uint64_t v) { return "IP: " + Hex8h(v); }),
  };
  for (int cpl = 0; cpl < kPrivilegeLevels; ++cpl) {
    rows[1][cpl] = "SS" + Dec(cpl) + ":SP" + Dec(cpl);
    const auto ss = frame.Field(FrameField::kSs, cpl);
    const auto sp = frame.Field(FrameField::kSp, cpl);
    // SS and SP are shown as a pair or not at all, so a frame cut between them leaves the cell
    // empty.
    if (ss && sp) rows[2][cpl] = Hex(*ss & kLow32, 8) + ":" + Hex(*sp & kLow32, 8);
  }
  rows[3] = {"General purpose", "Flags", "Address", ""};
  for (int n = 0; n < registers; ++n) {
    TextRow& row = rows[kRegGridHeadRows + static_cast<size_t>(n)];
    row[0] = frame.RegisterText(n).value_or("");
    row[1] = FieldCell(frame.Field(FrameField::kAfr, n),
                       [&](uint64_t v) { return AfrFlagsText(DecodeAfr(static_cast<uint32_t>(v)), mode); });
    // Offsets (even) at least 6 digits, selectors (odd) at least 4.
    row[2] =
        FieldCell(frame.Field(FrameField::kAdr, n), [&](uint64_t v) { return Hex(v, n % 2 == 0 ? 6 : 4); });
    // An X32 frame has 32 general but 16 address registers: from R16 on the label drops its AR
    // part, and the address cell is empty because Field returns nothing for that index.
    row[3] = "R" + Dec(n) + " AFR" + Dec(n) + (n < kAddressRegisterCount ? " AR" + Dec(n) : "");
  }
  return rows;
}

// Also the starting point of DecodePsoPage, so whatever cannot be decoded there keeps a blank grid
// of the right shape.
PsoViewerPage EmptyPsoPage() {
  PsoViewerPage page;
  page.regRows = BlankRegGrid(kRegGridHeadRows + static_cast<size_t>(RegisterCount(InstructionMode::kX16)));
  page.exportRows = GridRows(kExportGridHeadings, {});
  page.importRows = GridRows(kImportGridHeadings, {});
  page.sysQueueRows = GridRows(kQueueGridHeadings, {});
  page.regQueueRows = GridRows(kQueueGridHeadings, {});
  return page;
}

PsoViewerPage DecodePsoPage(std::span<const uint8_t> pso) {
  PsoViewerPage page = EmptyPsoPage();
  // Set before the header is tried, so a copy too short for a header still counts as held.
  page.held = true;
  const auto header = ReadPsoHeader(pso);
  if (!header) return page;
  page.headerItems = PsoHeaderItems(*header);

  const auto starts = WalkContextStack(pso, *header, StackStep::kFrameLength);
  for (const uint64_t start : starts) page.frameTabs.push_back("Frame " + Hex(start, 6) + "h");
  // RegGrid shows the last frame listed, the top one; picking a frame tab
  // does not change it.
  if (!starts.empty()) {
    // The walk counts from the start of the context stack and FrameAt from the start of the PSO,
    // hence the added offset.
    if (const auto frame = FrameAt(pso, header->contextStackOffset + starts.back(), ModeRule::kBit27Rule)) {
      page.mode = frame->mode();
      page.regRows = RegGridRows(*frame);
    }
  }

  // Entries are read in order from the table's start, kTableEntrySize apart,
  // and lie within the bytes held: their offsets fit 32 bits.
  const auto entryOffset = [](uint32_t table, size_t index) {
    return static_cast<uint32_t>(uint64_t{table} + uint64_t{kTableEntrySize} * index);
  };
  std::vector<TextRow> exports;
  for (const ExportEntry& e : ReadExportTable(pso, *header)) {
    // Taken before the row is pushed, while exports.size() is still this entry's index; swapping
    // the two statements would put each offset 8 bytes too far. With a table at 0x40 the third
    // entry gets 0x50.
    page.exportEntryOffsets.push_back(entryOffset(header->exportTableOffset, exports.size()));
    exports.push_back({Hex(e.entrySelector, 6), Hex(e.entryOffset, 8),
                       EntryPropertyText(DecodeEntryControl(e.entryControl))});
  }
  page.exportRows = GridRows(kExportGridHeadings, std::move(exports));
  std::vector<TextRow> imports;
  for (const ImportEntry& e : ReadImportTable(pso, *header)) {
    page.importEntryOffsets.push_back(entryOffset(header->importTableOffset, imports.size()));
    imports.push_back({Hex(e.targetPso, 8), Dec(e.exportIndex)});
  }
  page.importRows = GridRows(kImportGridHeadings, std::move(imports));
  // Queue entries are not decoded: both queue pages keep one blank row.
  return page;
}

// Translates a grid cell into a place counted from the start of the PSO. For an export entry at
// 0x50, column 0 is the selector at field offset 4, so the result is 0x54.
std::optional<PsoPlace> PsoViewerPage::TablePlace(Table table, size_t row, size_t column) const {
  const bool isExport = table == Table::kExport;
  const std::vector<uint32_t>& entries = isExport ? exportEntryOffsets : importEntryOffsets;
  const std::span<const PsoPlace> fields = isExport ? std::span<const PsoPlace>(kExportEntryPlaces)
                                                    : std::span<const PsoPlace>(kImportEntryPlaces);
  // Row 0 is the heading.
  if (row == 0 || row > entries.size() || column >= fields.size()) return std::nullopt;
  PsoPlace place = fields[column];
  // Grid rows are one ahead of the offsets because of the heading. The blank row of an empty table
  // is row 1 with no entries, so the check above has already refused it.
  place.offset += entries[row - 1];
  return place;
}

uint32_t CoreSelectorFor(uint32_t selector, const std::vector<std::string>& coreList, int selectedCore) {
  selector &= 0xFFFFFF;
  // The first two list entries, a negative index and one past the list add no core number, leaving
  // the top byte 0.
  if (selectedCore < 2 || static_cast<size_t>(selectedCore) >= coreList.size()) return selector;
  // The core number becomes the top byte: "05" with selector 0x123456 gives 0x05123456.
  return static_cast<uint32_t>((ParseHex(coreList[static_cast<size_t>(selectedCore)]) & 0xFF) << 24) |
         selector;
}

std::string PsoViewerTab::Caption() const { return Hex(key, 8); }

PsoViewer::Activation PsoViewer::FormActivate(Channel& channel) {
  if (pending_ == 0) return Activation::kNothing;
  // The search comes before the limit check, so a PSO that is already open can be selected even
  // when no further tab fits.
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key == pending_) {
      current_ = i;
      return Activation::kSelected;
    }
  }
  if (tabs_.size() >= kPsoViewerTabs) return Activation::kFull;
  tabs_.push_back({pending_, std::nullopt});
  current_ = tabs_.size() - 1;
  // The new tab must be current by now, since RefreshClick works on the current one. Its result is
  // not passed on: after a failed read the tab stays, without bytes, and shows an empty page.
  RefreshClick(channel);
  return Activation::kAdded;
}

PsoViewer::Refresh PsoViewer::RefreshClick(Channel& channel) {
  if (!current_) return Refresh::kNoTab;
  PsoViewerTab& tab = tabs_[*current_];
  // A failed query and a length of 0 are treated alike, and both return before the tab's earlier
  // copy is touched.
  const uint32_t length = channel.GetObjectLengthByKey(tab.key).value_or(0);
  // A length past what any PSO may be is a lying reply.
  if (length == 0 || length > kMaxPsoLength) return Refresh::kNoLength;

  // Dropped once the length is accepted, so a read that fails midway leaves no bytes instead of an
  // outdated copy.
  tab.bytes.reset();
  std::vector<uint8_t> bytes(length);
  const Route route = Route::OfCoreSelector(tab.key);
  // The lower bound of 1 keeps the loop advancing, and the cast of `piece` below relies on
  // kMaxBlockSize fitting in 16 bits. A 600-byte object in blocks of 256 is read as 256, 256 and
  // 88.
  const uint32_t block = static_cast<uint32_t>(std::clamp(channel.link().blockSize(), 1, kMaxBlockSize));
  for (uint32_t done = 0; done < length;) {
    const uint32_t piece = std::min(block, length - done);
    // The full key, core byte included, went into the route; the read itself takes the low 24
    // bits.
    if (!channel.ReadObject(route, tab.key & 0xFFFFFF, done, static_cast<uint16_t>(piece),
                            bytes.data() + done)) {
      return Refresh::kReadFailed;
    }
    done += piece;
  }
  // Stored only after the last piece has arrived, so a tab never holds a partly read PSO.
  tab.bytes = std::move(bytes);
  return Refresh::kRead;
}

bool PsoViewer::SelectTab(size_t index) {
  if (index >= tabs_.size()) return false;
  current_ = index;
  return true;
}

PsoViewerPage PsoViewer::PSOTabChange() const {
  if (!current_ || !tabs_[*current_].bytes) return EmptyPsoPage();
  return DecodePsoPage(*tabs_[*current_].bytes);
}

void PsoViewer::CloseTab(size_t index) {
  if (index >= tabs_.size()) return;
  tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(index));
  // Handled first, because stepping back from index 0 would wrap around.
  if (tabs_.empty()) {
    current_.reset();
  } else if (current_ && (*current_ > index || *current_ == tabs_.size())) {
    // Tabs behind the closed one move down by one, and the index follows: with tab 2 current,
    // closing tab 0 makes it 1, still the same PSO. Closing the current tab selects its successor,
    // or the new last tab when it was at the end.
    current_ = *current_ - 1;
  }
}

// The copies go with their tabs, so a PSO opened again later is read from the target anew.
void PsoViewer::FormClose() {
  tabs_.clear();
  current_.reset();
}

}  // namespace veltrane
