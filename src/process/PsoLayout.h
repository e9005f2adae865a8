#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// A PSO (process state object) as the target's operating system lays it out:
// header, export table, import table, two message queues and a context stack.
// Every decoder here reads only bytes already read from the target and checks
// each target offset and count against them.

inline constexpr uint32_t kPsoHeaderSize = 64;
inline constexpr uint32_t kTableEntrySize = 8;  // export and import entries alike
// The longest PSO the views read whole. The target's PSOs are a few KB, but
// their fields allow far more: 8 MiB holds the header, export and import
// tables of 65,536 entries each, two queues of 65,535 32-byte entries (all
// their 16-bit capacities name) and a context stack of 3,000 X32 frames. It
// bounds each PSO viewer tab's copy; a longer length from the target is
// taken as a lying reply.
inline constexpr uint32_t kMaxPsoLength = 8u << 20;
// The three context stack fields, which the pages that show only the top
// frame read by themselves.
inline constexpr uint32_t kContextStackFieldsOffset = 52;
inline constexpr uint32_t kContextStackFieldsSize = 12;

// Offsets within a context frame of the fields both layouts share.
inline constexpr uint32_t kFrameLengthOffset = 0;
inline constexpr uint32_t kMessageParameterOffset = 4;
inline constexpr uint32_t kCsrOffset = 8;
inline constexpr uint32_t kIpOffset = 16;
// FrameLength, MessageParameter and CSR: what a stack walk needs of a frame.
inline constexpr uint32_t kFrameHeadSize = 16;

// Where a field of a PSO lies and how it reads, for the viewers' "Add to
// watch": `offset` from the start of the PSO for header fields, from the
// start of its entry for table fields.
struct PsoPlace {
  uint32_t offset = 0;
  int width = 4;     // bytes
  bool hex = false;  // offsets, selectors and control bytes read in hex
  int bits = 0;      // nonzero: only the low `bits` bits of the 32-bit word count
  bool operator==(const PsoPlace&) const = default;
};

// The header's fields, in layout order.
enum class PsoField : uint8_t {
  kActivityTimer,
  kAvailableMemory,
  kAvailableObjects,
  kExportTableOffset,
  kExportCount,
  kImportTableOffset,
  kImportCount,
  kSysQueueOffset,
  kSysQueueCapacity,
  kSysQueueRead,
  kSysQueueWrite,
  kRegQueueOffset,
  kRegQueueCapacity,
  kRegQueueRead,
  kRegQueueWrite,
  kContextStackOffset,
  kContextStackLimit,
  kContextStackPointer,
};
inline constexpr std::array<PsoPlace, 18> kPsoHeaderPlaces = {{
    {0, 2},
    {4, 4},
    {8, 4},
    {12, 4, true},
    {16, 4},
    {20, 4, true},
    {24, 4},
    {28, 4, true},
    {32, 2},
    {36, 2},
    {38, 2},
    {40, 4, true},
    {44, 2},
    {48, 2},
    {50, 2},
    {52, 4, true},
    {56, 4},
    {60, 4, true},
}};
constexpr PsoPlace PlaceOf(PsoField field) { return kPsoHeaderPlaces[static_cast<size_t>(field)]; }
static_assert(PlaceOf(PsoField::kContextStackOffset).offset == kContextStackFieldsOffset);

// The fields of an export and an import entry, one per column of the
// viewer's grids, from the start of the entry.
inline constexpr std::array<PsoPlace, 3> kExportEntryPlaces = {{
    {4, 4, true, 24},  // entry code selector: 24 bits
    {0, 4, true},      // entry code offset
    {7, 1, true},      // control byte
}};
inline constexpr std::array<PsoPlace, 2> kImportEntryPlaces = {{
    {0, 4, true},  // PSO selector
    {4, 4},        // export table entry
}};

struct PsoHeader {
  uint16_t activityTimer = 0;    // 0.2 µs units
  uint32_t availableMemory = 0;  // 32-byte units
  uint32_t availableObjects = 0;
  uint32_t exportTableOffset = 0;
  uint32_t exportCount = 0;
  uint32_t importTableOffset = 0;
  uint32_t importCount = 0;
  uint32_t sysQueueOffset = 0;
  uint16_t sysQueueCapacity = 0;  // entries
  uint16_t sysQueueRead = 0;
  uint16_t sysQueueWrite = 0;
  uint32_t regQueueOffset = 0;
  uint16_t regQueueCapacity = 0;
  uint16_t regQueueRead = 0;
  uint16_t regQueueWrite = 0;
  uint32_t contextStackOffset = 0;
  uint32_t contextStackLimit = 0;    // bytes
  uint32_t contextStackPointer = 0;  // top frame, from the start of the context stack

  bool SysQueueEmpty() const { return sysQueueRead == sysQueueWrite; }
  bool RegQueueEmpty() const { return regQueueRead == regQueueWrite; }
};

// From the first 64 bytes of a PSO; nothing when fewer were read.
std::optional<PsoHeader> ReadPsoHeader(std::span<const uint8_t> bytes);

struct ContextStackFields {
  uint32_t contextStackOffset = 0;
  uint32_t contextStackLimit = 0;
  uint32_t contextStackPointer = 0;
};

// From the 12 bytes at PSO offset 52; nothing when fewer were read.
std::optional<ContextStackFields> ReadContextStackFields(std::span<const uint8_t> bytes);

// Where the top frame begins, from the start of the PSO (64-bit: the sum of
// two target words may not fit 32 bits).
uint64_t TopFrameOffset(const ContextStackFields& fields);
uint64_t TopFrameOffset(const PsoHeader& header);

struct ExportEntry {
  uint32_t entryOffset = 0;
  uint32_t entrySelector = 0;  // 24 bits
  uint8_t entryControl = 0;
};

struct ImportEntry {
  uint32_t targetPso = 0;
  uint32_t exportIndex = 0;
};

// One 8-byte entry at `at`; nothing when it reaches past the bytes read.
std::optional<ExportEntry> ReadExportEntry(std::span<const uint8_t> bytes, uint64_t at = 0);
std::optional<ImportEntry> ReadImportEntry(std::span<const uint8_t> bytes, uint64_t at = 0);

// The tables of a whole PSO held in `pso`: the entries, in order, that lie
// wholly within the bytes read. A count of 0 gives none whatever the offset
// holds; fewer entries than the count means the table runs past the bytes.
std::vector<ExportEntry> ReadExportTable(std::span<const uint8_t> pso, const PsoHeader& header);
std::vector<ImportEntry> ReadImportTable(std::span<const uint8_t> pso, const PsoHeader& header);

enum class EntryType : uint8_t {
  kInterruptHandler = 0,
  kProcedure = 1,
  kSystemMessage = 2,
  kRegularMessage = 3
};

// The control byte of an exported entry (PSO export tables and process image
// export records alike).
struct EntryControl {
  uint8_t entryPl = 0;  // 0 to 3
  EntryType entryType = EntryType::kInterruptHandler;
  bool hwInterrupts = false;
  bool processSwitching = false;
  bool messages = false;
  // CPL and task ID from the caller (source) rather than the code object.
  bool useSenderCplTaskId = false;
};

EntryControl DecodeEntryControl(uint8_t control);
// "Interrupt handler", "Procedure", "System message", "Regular message".
std::string_view EntryTypeName(EntryType type);
// The PSO viewer's "Entry property" cell, e.g. "CPL and TaskID from source,
// Messages enabled, ..., Procedure, Entry PL: 3".
std::string EntryPropertyText(const EntryControl& control);
// The process image export record's texts after the name line, each led by a
// tab: entry PL, the three enables, and where the PL and task ID come from.
std::vector<std::string> ImageEntryControlTexts(const EntryControl& control);

// The two layouts of a context frame: 16 or 32 general registers.
enum class InstructionMode { kX16, kX32 };

// How a view chooses the layout from a frame's CSR. kAnySetRule: X32 when the
// instruction set index (bits 27-31) is not 0 (process tree, debugger).
// kBit27Rule: X32 when bit 27 is set (Active PSO page, PSO viewer). They part
// on even indexes from 2 on.
enum class ModeRule { kAnySetRule, kBit27Rule };

InstructionMode FrameMode(uint32_t csrLow, ModeRule rule);
uint32_t FrameSize(InstructionMode mode);  // 600 or 984 bytes
int RegisterCount(InstructionMode mode);   // 16 or 32

inline constexpr int kAddressRegisterCount = 16;  // in both modes
inline constexpr int kPrivilegeLevels = 4;        // SP and SS for CPL 0 to 3

enum class FrameField { kGprLow, kGprHigh, kAfr, kAdr, kSp, kSs };

// Offset within the frame of slot `index` of `field`; nothing for an index the
// mode does not have (a register at or past the register count, an address
// register from 16 on, a CPL from 4 on).
std::optional<uint32_t> FrameFieldOffset(InstructionMode mode, FrameField field, int index);

// A context frame over the bytes that hold it. `firstOffset` is the frame
// offset of bytes[0]: 0 for a whole frame, 8 for the debugger's image, which
// starts at the CSR. Bytes past the frame's size are not part of it; a field
// outside the bytes held reads as nothing.
class ContextFrame {
 public:
  ContextFrame(std::span<const uint8_t> bytes, InstructionMode mode, uint32_t firstOffset = 0);

  InstructionMode mode() const { return mode_; }
  // Every byte of the layout from firstOffset to the frame's end is held.
  bool Complete() const;

  // `width` bytes at frame offset `frameOffset`, within the frame and the bytes held.
  std::optional<uint64_t> Word(uint64_t frameOffset, int width) const;
  std::optional<uint32_t> FrameLength() const;
  std::optional<uint32_t> MessageParameter() const;
  std::optional<uint64_t> Csr() const;
  std::optional<uint64_t> Ip() const;
  std::optional<uint64_t> Field(FrameField field, int index) const;
  // Register n as the views write it: GprHigh then GprLow, 32 hex digits.
  std::optional<std::string> RegisterText(int n) const;

 private:
  std::span<const uint8_t> bytes_;
  InstructionMode mode_;
  uint32_t firstOffset_;
};

// The frame at `position` (from the start of `pso`), its layout chosen by
// `rule` from its own CSR; nothing when its first 16 bytes were not read. The
// frame may still be incomplete (see ContextFrame::Complete).
std::optional<ContextFrame> FrameAt(std::span<const uint8_t> pso, uint64_t position, ModeRule rule);

// How a walk over every frame advances from a frame start s.
// kFrameLength: s + FrameLength, the pointer compared as a signed 32-bit
// number (PSO viewer). kFrameLengthPlus16: s + FrameLength + 16 with
// FrameLength signed (process tree).
enum class StackStep { kFrameLength, kFrameLengthPlus16 };

// Frame starts, counted from the start of the context stack, from 0 while not
// past ContextStackPointer. The walk ends before a frame whose first 16 bytes
// lie past the bytes read, and after a frame whose step would not advance (a
// FrameLength of 0, or one whose signed step is not above 0).
std::vector<uint64_t> WalkContextStack(std::span<const uint8_t> pso, const PsoHeader& header, StackStep step);

struct CsrFields {
  uint16_t taskId = 0;
  uint8_t cpl = 0;
  bool sysErrors = false;
  bool hwInterrupts = false;
  bool processSwitching = false;
  bool messages = false;
  uint8_t processState = 0;    // 0 to 7
  uint8_t instructionSet = 0;  // 0 to 31
};

// From the low 32 bits of a CSR (or a process image's StartWord, whose low 24
// bits share the layout).
CsrFields DecodeCsr(uint32_t csrLow);
// "Main code" ... "Reg. message"; empty for states 6 and 7.
std::string_view ProcessStateText(uint8_t state);

struct AfrFields {
  uint16_t cf = 0;  // carry field; bit 15 is the debugger's CF
  bool zf = false;
  bool sf = false;
  bool of = false;
  bool ifFlag = false;  // IF
  bool nf = false;
  bool dbf = false;
  // Bits 22-31 mean something in X16 frames only.
  uint8_t dataSize = 0;
  uint8_t addressingMode = 0;
  uint8_t lic = 0;
};

AfrFields DecodeAfr(uint32_t afrLow);
// "[AR]", "[AR]+R", "[R]", "[AR+R]", "[AR]+os", "[AR]-os", "[AR+R]+os", "[AR+R]-os".
std::string_view AddressingModeText(uint8_t mode);
// "Byte", "Word", "DWord", "QWord", "OWord" (4 to 6), "No data".
std::string_view DataSizeText(uint8_t size);
// The PSO viewer's flags cell, e.g. "LIC=2,[AR]-os,Word,NF,IF,OF,SF,ZF,CF=8012";
// an X32 frame leaves out LIC, addressing mode and data size.
std::string AfrFlagsText(const AfrFields& afr, InstructionMode mode);

}  // namespace veltrane
