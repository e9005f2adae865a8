/*
 * Turns the bytes of a PSO already read from the target into header values, table entries, context
 * frames and display text. The header is decoded first, because the table readers and the stack
 * walk take their offsets and counts from it. A frame start from the walk is counted from the
 * context stack, so the caller adds the stack's offset before handing it to FrameAt, which picks
 * the layout from the frame's own CSR. Input that is too short gives nothing or a shorter list.
 * The functions share only constant tables, but a ContextFrame views the caller's bytes, which
 * must outlive it.
 */
#include "process/PsoLayout.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

// For a span already checked to hold the field.
uint32_t U32(std::span<const uint8_t> bytes, uint64_t offset) {
  // The optional is dereferenced untested, so a caller must have checked the range with Within;
  // otherwise this is undefined behaviour.
  return static_cast<uint32_t>(*LoadLe(bytes, offset, 4));
}
uint16_t U16(std::span<const uint8_t> bytes, uint64_t offset) {
  return static_cast<uint16_t>(*LoadLe(bytes, offset, 2));
}

bool Bit(uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }

// `count` must stay below 32, since shifting 1u by 32 is undefined; the widest field taken here is
// 16 bits.
uint32_t Bits(uint32_t word, int first, int count) { return (word >> first) & ((1u << count) - 1u); }

// Entries of a table of `count` 8-byte entries from `offset`, as far as the
// bytes go. The count comes from the target, so nothing is sized by it.
template <typename Entry, typename Reader>
std::vector<Entry> ReadTable(std::span<const uint8_t> pso, uint32_t offset, uint32_t count, Reader read) {
  std::vector<Entry> entries;
  // The 64-bit index keeps the position from wrapping: offset 0xFFFFFFF8 with i = 1 gives
  // 0x100000000, which fails the range check, where a 32-bit sum would give 0 and read the header
  // as an entry.
  for (uint64_t i = 0; i < count; ++i) {
    const auto entry = read(pso, offset + i * kTableEntrySize);
    // The first entry that does not fit ends the table, so a huge count costs no more turns than
    // the bytes can fill, and the entries before it are kept.
    if (!entry) break;
    entries.push_back(*entry);
  }
  return entries;
}

// Where each frame field's slots lie: base + perRegisters * N + stride * index,
// for `count` slots (0: one per general register).
struct FieldPlace {
  uint32_t base;
  uint32_t perRegisters;
  uint32_t stride;
  int count;
};

// Indexed by the value of FrameField, so the rows must keep that enum's order. The register banks
// follow one another, which is why the later ones start further on when there are more registers:
// kAdr slot 2 lies at 88 + 24 * 16 + 8 * 2 = 488 in an X16 frame and at 88 + 24 * 32 + 16 = 872 in
// an X32 one.
constexpr FieldPlace kFieldPlaces[] = {
    {88, 0, 8, 0},                       // kGprLow
    {88, 8, 8, 0},                       // kGprHigh
    {88, 16, 8, 0},                      // kAfr
    {88, 24, 8, kAddressRegisterCount},  // kAdr
    {24, 0, 16, kPrivilegeLevels},       // kSp
    {32, 0, 16, kPrivilegeLevels},       // kSs
};

// Eight entries, to match the 3-bit mask in ProcessStateText; a shorter table would let states 6
// and 7 index past its end.
constexpr std::array<std::string_view, 8> kProcessStateTexts = {
    "Main code", "Sleep state", "Error proc.", "Interrupt", "Sys. message", "Reg. message", "", ""};
constexpr std::array<std::string_view, 8> kAddressingModeTexts = {
    "[AR]", "[AR]+R", "[R]", "[AR+R]", "[AR]+os", "[AR]-os", "[AR+R]+os", "[AR+R]-os"};
constexpr std::array<std::string_view, 8> kDataSizeTexts = {"Byte",  "Word",  "DWord", "QWord",
                                                            "OWord", "OWord", "OWord", "No data"};
// The PSO viewer writes data size 7 as "NaN", not "No data".
constexpr std::array<std::string_view, 8> kViewerDataSizeTexts = {"Byte",  "Word",  "DWord", "QWord",
                                                                  "OWord", "OWord", "OWord", "NaN"};
// The order follows the values of EntryType, which EntryTypeName uses as the index.
constexpr std::array<std::string_view, 4> kEntryTypeNames = {"Interrupt handler", "Procedure",
                                                             "System message", "Regular message"};

// The viewer's flag order.
constexpr std::pair<bool AfrFields::*, std::string_view> kFlagTexts[] = {
    {&AfrFields::dbf, "DBF,"}, {&AfrFields::nf, "NF,"}, {&AfrFields::ifFlag, "IF,"},
    {&AfrFields::of, "OF,"},   {&AfrFields::sf, "SF,"}, {&AfrFields::zf, "ZF,"},
};

}  // namespace

std::optional<PsoHeader> ReadPsoHeader(std::span<const uint8_t> bytes) {
  // This one check covers every load below, as the last field starts at 60 and is 4 bytes wide.
  if (!Within(bytes, 0, kPsoHeaderSize)) return std::nullopt;
  PsoHeader h;
  // Offset and width come from kPsoHeaderPlaces, the table that also serves the viewers' watch
  // places, so the two cannot drift apart.
  const auto field = [&](PsoField f) -> uint32_t {
    const PsoPlace place = PlaceOf(f);
    return place.width == 2 ? U16(bytes, place.offset) : U32(bytes, place.offset);
  };
  // Used only for fields whose width in the table is 2, so the narrowing drops no bits.
  const auto field16 = [&](PsoField f) { return static_cast<uint16_t>(field(f)); };
  h.activityTimer = field16(PsoField::kActivityTimer);
  h.availableMemory = field(PsoField::kAvailableMemory);
  h.availableObjects = field(PsoField::kAvailableObjects);
  h.exportTableOffset = field(PsoField::kExportTableOffset);
  h.exportCount = field(PsoField::kExportCount);
  h.importTableOffset = field(PsoField::kImportTableOffset);
  h.importCount = field(PsoField::kImportCount);
  h.sysQueueOffset = field(PsoField::kSysQueueOffset);
  h.sysQueueCapacity = field16(PsoField::kSysQueueCapacity);
  h.sysQueueRead = field16(PsoField::kSysQueueRead);
  h.sysQueueWrite = field16(PsoField::kSysQueueWrite);
  h.regQueueOffset = field(PsoField::kRegQueueOffset);
  h.regQueueCapacity = field16(PsoField::kRegQueueCapacity);
  h.regQueueRead = field16(PsoField::kRegQueueRead);
  h.regQueueWrite = field16(PsoField::kRegQueueWrite);
  // The subspan keeps at least 12 of the 64 checked bytes, so the result holds a value and is
  // dereferenced without a test.
  const auto stack = ReadContextStackFields(bytes.subspan(kContextStackFieldsOffset));
  h.contextStackOffset = stack->contextStackOffset;
  h.contextStackLimit = stack->contextStackLimit;
  h.contextStackPointer = stack->contextStackPointer;
  return h;
}

// Offsets here count from the first context stack field, not from the PSO, so bytes[0] must be the
// byte at PSO offset 52.
std::optional<ContextStackFields> ReadContextStackFields(std::span<const uint8_t> bytes) {
  if (!Within(bytes, 0, kContextStackFieldsSize)) return std::nullopt;
  return ContextStackFields{U32(bytes, 0), U32(bytes, 4), U32(bytes, 8)};
}

// Widening one operand before the addition makes the whole sum 64-bit: 0xFFFFFFF0 + 0x20 stays
// 0x100000010, which a range check can refuse, instead of becoming 0x10.
uint64_t TopFrameOffset(const ContextStackFields& fields) {
  return uint64_t{fields.contextStackOffset} + fields.contextStackPointer;
}

uint64_t TopFrameOffset(const PsoHeader& header) {
  return uint64_t{header.contextStackOffset} + header.contextStackPointer;
}

std::optional<ExportEntry> ReadExportEntry(std::span<const uint8_t> bytes, uint64_t at) {
  if (!Within(bytes, at, kTableEntrySize)) return std::nullopt;
  // The selector is loaded as 3 bytes, so the control byte at offset 7 does not end up in its top
  // bits.
  return ExportEntry{U32(bytes, at), static_cast<uint32_t>(*LoadLe(bytes, at + 4, 3)), bytes[at + 7]};
}

std::optional<ImportEntry> ReadImportEntry(std::span<const uint8_t> bytes, uint64_t at) {
  if (!Within(bytes, at, kTableEntrySize)) return std::nullopt;
  return ImportEntry{U32(bytes, at), U32(bytes, at + 4)};
}

std::vector<ExportEntry> ReadExportTable(std::span<const uint8_t> pso, const PsoHeader& header) {
  return ReadTable<ExportEntry>(pso, header.exportTableOffset, header.exportCount,
                                [](auto bytes, uint64_t at) { return ReadExportEntry(bytes, at); });
}

std::vector<ImportEntry> ReadImportTable(std::span<const uint8_t> pso, const PsoHeader& header) {
  return ReadTable<ImportEntry>(pso, header.importTableOffset, header.importCount,
                                [](auto bytes, uint64_t at) { return ReadImportEntry(bytes, at); });
}

// For example 0x57 gives entry PL 3, type 1 (procedure), hardware interrupts on, process switching
// off, messages on, and CPL and task ID from the code object.
EntryControl DecodeEntryControl(uint8_t control) {
  EntryControl c;
  c.entryPl = static_cast<uint8_t>(Bits(control, 0, 2));
  c.entryType = static_cast<EntryType>(Bits(control, 2, 2));
  c.hwInterrupts = Bit(control, 4);
  c.processSwitching = Bit(control, 5);
  c.messages = Bit(control, 6);
  c.useSenderCplTaskId = Bit(control, 7);
  return c;
}

// The mask keeps the index inside the table for an EntryType cast from any number.
std::string_view EntryTypeName(EntryType type) { return kEntryTypeNames[static_cast<size_t>(type) & 3]; }

// The parts run from the control byte's top bit down to the entry PL, and each but the last brings
// its own ", ".
std::string EntryPropertyText(const EntryControl& c) {
  auto enabled = [](bool on) { return on ? "enabled, " : "disabled, "; };
  std::string text =
      c.useSenderCplTaskId ? "CPL and TaskID from source, " : "CPL and TaskID from destination, ";
  text += std::string("Messages ") + enabled(c.messages);
  text += std::string("Process switching ") + enabled(c.processSwitching);
  text += std::string("HW interrupts ") + enabled(c.hwInterrupts);
  text += std::string(EntryTypeName(c.entryType)) + ", ";
  text += "Entry PL: " + Dec(c.entryPl);
  return text;
}

// Runs from the low bits up, the reverse of EntryPropertyText, and leaves out the entry type.
std::vector<std::string> ImageEntryControlTexts(const EntryControl& c) {
  auto enabled = [](bool on) { return on ? "Enabled" : "Disabled"; };
  return {
      "\tEntry PL: " + Dec(c.entryPl),
      std::string("\tHardware interrupts: ") + enabled(c.hwInterrupts),
      std::string("\tProcess switching: ") + enabled(c.processSwitching),
      std::string("\tMessage processing: ") + enabled(c.messages),
      c.useSenderCplTaskId ? "\tPL and TaskID passed from caller"
                           : "\tPL and TaskID extracted from code object",
  };
}

InstructionMode FrameMode(uint32_t csrLow, ModeRule rule) {
  // For instruction set index 2 the word holds 0x10000000: kAnySetRule finds a bit and picks X32,
  // while kBit27Rule finds none and picks X16, so the same frame is read as 984 or 600 bytes.
  const uint32_t x32Bits = rule == ModeRule::kAnySetRule ? 0xF8000000u : 0x08000000u;
  return (csrLow & x32Bits) != 0 ? InstructionMode::kX32 : InstructionMode::kX16;
}

// Both sizes are where the 16 address registers end: 88 + 24 * registers + 8 * 16.
uint32_t FrameSize(InstructionMode mode) { return mode == InstructionMode::kX32 ? 984 : 600; }

int RegisterCount(InstructionMode mode) { return mode == InstructionMode::kX32 ? 32 : 16; }

std::optional<uint32_t> FrameFieldOffset(InstructionMode mode, FrameField field, int index) {
  const FieldPlace& place = kFieldPlaces[static_cast<size_t>(field)];
  const int registers = RegisterCount(mode);
  const int count = place.count != 0 ? place.count : registers;
  // Without this test a wrong index would read another bank: kGprLow slot 16 in an X16 frame would
  // be offset 216, which is kGprHigh slot 0.
  if (index < 0 || index >= count) return std::nullopt;
  return place.base + place.perRegisters * static_cast<uint32_t>(registers) +
         place.stride * static_cast<uint32_t>(index);
}

ContextFrame::ContextFrame(std::span<const uint8_t> bytes, InstructionMode mode, uint32_t firstOffset)
    : mode_(mode), firstOffset_(firstOffset) {
  const uint32_t size = FrameSize(mode);
  // Tested before subtracting because the operands are unsigned; a first offset at or past the
  // frame's end leaves an empty view, not a huge one.
  const uint64_t inFrame = firstOffset < size ? size - firstOffset : 0;
  // Cuts off what follows the frame, so a lookup cannot run on into the next one. With X16 and a
  // first offset of 8, at most 592 bytes are kept.
  bytes_ = bytes.first(std::min<uint64_t>(bytes.size(), inFrame));
}

bool ContextFrame::Complete() const { return firstOffset_ + bytes_.size() >= uint64_t{FrameSize(mode_)}; }

std::optional<uint64_t> ContextFrame::Word(uint64_t frameOffset, int width) const {
  // Guards the unsigned subtraction below. A view that starts at the CSR therefore has no
  // FrameLength or MessageParameter.
  if (frameOffset < firstOffset_) return std::nullopt;
  return LoadLe(bytes_, frameOffset - firstOffset_, width);
}

std::optional<uint32_t> ContextFrame::FrameLength() const {
  const auto word = Word(kFrameLengthOffset, 4);
  if (!word) return std::nullopt;
  return static_cast<uint32_t>(*word);
}

std::optional<uint32_t> ContextFrame::MessageParameter() const {
  const auto word = Word(kMessageParameterOffset, 4);
  if (!word) return std::nullopt;
  return static_cast<uint32_t>(*word);
}

std::optional<uint64_t> ContextFrame::Csr() const { return Word(kCsrOffset, 8); }

std::optional<uint64_t> ContextFrame::Ip() const { return Word(kIpOffset, 8); }

std::optional<uint64_t> ContextFrame::Field(FrameField field, int index) const {
  const auto offset = FrameFieldOffset(mode_, field, index);
  if (!offset) return std::nullopt;
  return Word(*offset, 8);
}

std::optional<std::string> ContextFrame::RegisterText(int n) const {
  const auto high = Field(FrameField::kGprHigh, n);
  const auto low = Field(FrameField::kGprLow, n);
  // Both halves are required, as they lie in separate banks: R0 of an X16 frame has its low half
  // at 88 and its high half at 216, so a cut-off frame may hold just the low one.
  if (!high || !low) return std::nullopt;
  return Hex(*high, 16) + Hex(*low, 16);
}

std::optional<ContextFrame> FrameAt(std::span<const uint8_t> pso, uint64_t position, ModeRule rule) {
  if (!Within(pso, position, kFrameHeadSize)) return std::nullopt;
  const auto frameBytes = pso.subspan(position);
  // The four CSR bytes at offset 8 lie within the 16 just checked. The span runs to the end of the
  // PSO, and the ContextFrame constructor trims it to the chosen layout.
  const auto csr = static_cast<uint32_t>(*LoadLe(frameBytes, kCsrOffset, 4));
  return ContextFrame(frameBytes, FrameMode(csr, rule));
}

std::vector<uint64_t> WalkContextStack(std::span<const uint8_t> pso, const PsoHeader& header,
                                       StackStep step) {
  // The viewer compares as signed 32-bit numbers: a pointer above 0x7FFFFFFF
  // lists no frame there.
  const int64_t last = step == StackStep::kFrameLength
                           ? int64_t{static_cast<int32_t>(header.contextStackPointer)}
                           : int64_t{header.contextStackPointer};
  const uint64_t stack = header.contextStackOffset;
  std::vector<uint64_t> starts;
  // Every step advances and every visited head lies in the bytes read, so the
  // walk takes at most pso.size() turns.
  for (int64_t s = 0; s <= last;) {
    const uint64_t position = stack + static_cast<uint64_t>(s);
    if (!Within(pso, position, kFrameHeadSize)) break;
    // Recorded before the length is looked at, so a frame whose length stops the walk is still
    // listed.
    starts.push_back(static_cast<uint64_t>(s));
    const int64_t length = static_cast<int32_t>(U32(pso, position + kFrameLengthOffset));
    // A FrameLength of 0 ends the walk under kFrameLength but moves it on by 16 under the other
    // rule. With a pointer of 600 and a first FrameLength of 600, kFrameLength lists 0 and 600.
    const int64_t advance = step == StackStep::kFrameLength ? length : length + 16;
    if (advance <= 0) break;
    s += advance;
  }
  return starts;
}

// For example 0x08AC0001 gives task ID 1, CPL 3, hardware interrupts and messages on, state 0 and
// instruction set 1. Bits 16 and 17 are not decoded.
CsrFields DecodeCsr(uint32_t csr) {
  CsrFields f;
  f.taskId = static_cast<uint16_t>(Bits(csr, 0, 16));
  f.cpl = static_cast<uint8_t>(Bits(csr, 18, 2));
  f.sysErrors = Bit(csr, 20);
  f.hwInterrupts = Bit(csr, 21);
  f.processSwitching = Bit(csr, 22);
  f.messages = Bit(csr, 23);
  f.processState = static_cast<uint8_t>(Bits(csr, 24, 3));
  f.instructionSet = static_cast<uint8_t>(Bits(csr, 27, 5));
  return f;
}

std::string_view ProcessStateText(uint8_t state) { return kProcessStateTexts[state & 7]; }

// Decodes all the bits whatever the frame's mode, which is not known here; AfrFlagsText leaves out
// the upper fields for X32. For example 0x2A5F8012 gives CF 8012, ZF to NF set, DBF clear, data
// size 1, addressing mode 5 and LIC 2.
AfrFields DecodeAfr(uint32_t afr) {
  AfrFields f;
  f.cf = static_cast<uint16_t>(Bits(afr, 0, 16));
  f.zf = Bit(afr, 16);
  f.sf = Bit(afr, 17);
  f.of = Bit(afr, 18);
  f.ifFlag = Bit(afr, 19);
  f.nf = Bit(afr, 20);
  f.dbf = Bit(afr, 21);
  f.dataSize = static_cast<uint8_t>(Bits(afr, 22, 3));
  f.addressingMode = static_cast<uint8_t>(Bits(afr, 25, 3));
  f.lic = static_cast<uint8_t>(Bits(afr, 28, 4));
  return f;
}

std::string_view AddressingModeText(uint8_t mode) { return kAddressingModeTexts[mode & 7]; }

std::string_view DataSizeText(uint8_t size) { return kDataSizeTexts[size & 7]; }

std::string AfrFlagsText(const AfrFields& afr, InstructionMode mode) {
  std::string text;
  if (mode == InstructionMode::kX16) {
    text = "LIC=" + Dec(afr.lic) + ",";
    text += std::string(AddressingModeText(afr.addressingMode)) + ",";
    text += std::string(kViewerDataSizeTexts[afr.dataSize & 7]) + ",";
  }
  // Each flag text ends in a comma and CF is appended last without one, so an X32 word with no
  // flag set reads just "CF=0000".
  for (const auto& [flag, name] : kFlagTexts) {
    if (afr.*flag) text += name;
  }
  return text + "CF=" + Hex(afr.cf, 4);
}

}  // namespace veltrane
