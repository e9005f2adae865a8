#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::sim {

class TargetCore;

// Process image header (offsets in the image object).
namespace image {
inline constexpr uint32_t kPsoSelector = 72;
inline constexpr uint32_t kStartWord = 76;
inline constexpr uint32_t kStartOffset = 80;
inline constexpr uint32_t kMaxMemory = 84;
inline constexpr uint32_t kMaxObjects = 88;
inline constexpr uint32_t kSystemStackSize = 92;
inline constexpr uint32_t kActivationTimer = 96;
inline constexpr uint32_t kSysQueueLength = 100;
inline constexpr uint32_t kRegQueueLength = 102;
inline constexpr uint32_t kStackSize = 104;  // four 16-bit sizes, 32-byte units
inline constexpr uint32_t kExportRecords = 112;
inline constexpr uint32_t kImportRecords = 114;
inline constexpr uint32_t kRecords = 128;
inline constexpr uint32_t kExportRecordSize = 64;
inline constexpr uint32_t kImportRecordSize = 128;
inline constexpr uint32_t kExportName = 58;  // then object index, control byte, offset
inline constexpr uint32_t kObjectName = 60;  // then selector, record length
inline constexpr uint32_t kObjectRecordHead = 68;
// The code starts on the first 256-byte boundary after the records.
inline constexpr uint32_t kCodeAlign = 256;
}  // namespace image

// PSO header (offsets in the PSO object).
namespace pso {
inline constexpr uint32_t kActivityTimer = 0;
inline constexpr uint32_t kAvailableMemory = 4;
inline constexpr uint32_t kAvailableObjects = 8;
inline constexpr uint32_t kExportTableOffset = 12;
inline constexpr uint32_t kExportCount = 16;
inline constexpr uint32_t kImportTableOffset = 20;
inline constexpr uint32_t kImportCount = 24;
inline constexpr uint32_t kSysQueueOffset = 28;
inline constexpr uint32_t kSysQueueCapacity = 32;
inline constexpr uint32_t kSysQueueRead = 36;
inline constexpr uint32_t kSysQueueWrite = 38;
inline constexpr uint32_t kRegQueueOffset = 40;
inline constexpr uint32_t kRegQueueCapacity = 44;
inline constexpr uint32_t kRegQueueRead = 48;
inline constexpr uint32_t kRegQueueWrite = 50;
inline constexpr uint32_t kContextStackOffset = 52;
inline constexpr uint32_t kContextStackLimit = 56;
inline constexpr uint32_t kContextStackPointer = 60;
inline constexpr uint32_t kHeaderSize = 64;
inline constexpr uint32_t kTableEntrySize = 8;
inline constexpr uint32_t kQueueEntrySize = 32;
inline constexpr uint32_t kX16FrameSize = 600;
inline constexpr uint32_t kX32FrameSize = 984;
// Context frame fields.
inline constexpr uint32_t kFrameLength = 0;
inline constexpr uint32_t kFrameParameter = 4;
inline constexpr uint32_t kFrameCsr = 8;
inline constexpr uint32_t kFrameIp = 16;
inline constexpr uint32_t kFrameSp = 24;  // + 16 per CPL
inline constexpr uint32_t kFrameSs = 32;  // + 16 per CPL
inline constexpr uint32_t kFrameGpr = 88;
}  // namespace pso

// CSR bits of a process: task id 0-15, CPL 18-19, the four enables 20-23,
// state 24-26, instruction set 27-31. An image's start word shares bits 0-23
// and keeps the process's instruction set in bits 27-31 as well.
inline constexpr uint32_t kCsrEnables = 0x00F00000;
inline constexpr uint32_t Csr(uint16_t taskId, int cpl, int state, int instructionSet,
                              uint32_t enables = kCsrEnables) {
  return taskId | (uint32_t(cpl) & 3) << 18 | (enables & kCsrEnables) | (uint32_t(state) & 7) << 24 |
         (uint32_t(instructionSet) & 31) << 27;
}

// Process states of the CSR.
inline constexpr int kStateMain = 0;
inline constexpr int kStateSleep = 1;
inline constexpr int kStateError = 2;
inline constexpr int kStateInterrupt = 3;
inline constexpr int kStateSysMessage = 4;
inline constexpr int kStateRegMessage = 5;

// The target lays a context frame out in X32 mode whenever its CSR names an
// instruction set other than 0, and records that size in FrameLength.
inline constexpr uint32_t FrameSizeFor(int instructionSet) {
  return instructionSet == 0 ? pso::kX16FrameSize : pso::kX32FrameSize;
}
inline constexpr int RegistersFor(int instructionSet) { return instructionSet == 0 ? 16 : 32; }

enum class EntryKind : uint8_t { kInterrupt = 0, kProcedure = 1, kSystemMessage = 2, kRegularMessage = 3 };

struct EntryFlags {
  bool hwInterrupts = false;
  bool processSwitching = false;
  bool messages = false;
  bool fromCaller = false;  // CPL and task id of the caller, not of the code object
};

// The control byte of an exported entry.
inline constexpr uint8_t EntryControlByte(int pl, EntryKind kind, EntryFlags f = {}) {
  return static_cast<uint8_t>((pl & 3) | static_cast<int>(kind) << 2 | (f.hwInterrupts ? 0x10 : 0) |
                              (f.processSwitching ? 0x20 : 0) | (f.messages ? 0x40 : 0) |
                              (f.fromCaller ? 0x80 : 0));
}

// What a process image is made of.
struct ImageExport {
  std::string name;
  uint8_t control = 0;
  uint8_t objectIndex = 0;  // the object record that holds the procedure
  // From the start of that object; for the image's own code record, from the
  // start of the code, wherever CreateImage puts it.
  uint32_t offset = 0;
};

struct ImageImport {
  std::string process;
  std::string entry;
};

struct ImageObject {
  std::string name;
  uint32_t selector = 0;    // 0: the image itself
  uint32_t spareUnits = 0;  // 32-byte units the record carries past its fixed part
};

struct ImageSpec {
  std::string name;
  std::vector<uint8_t> code;
  uint16_t taskId = 0;
  uint8_t startCpl = 3;
  uint8_t instructionSet = 0;
  uint32_t maxSegmentUnits = 0;  // > 0 lays the image out as a chain of segments
  uint32_t maxObjects = 16;
  uint16_t queueLength = 8;  // both message queues
  std::vector<ImageExport> exports;
  std::vector<ImageImport> imports;
  // Empty: one record, "<name>.code", for the image itself.
  std::vector<ImageObject> objects;
};

// Lays out a process image object and records the process; returns its selector.
std::optional<uint32_t> CreateImage(TargetCore& core, const ImageSpec& wanted);
// Where an image's code starts.
std::optional<uint32_t> ImageCodeOffset(const TargetCore& core, uint32_t imageSelector);

// Creates the PSO of a process from its image: export and import tables from
// the image's records, empty message queues, a program stack object owned by
// the PSO, and one context frame at the image's start offset carrying
// parameter. Records the PSO in the image.
std::optional<uint32_t> CreatePso(TargetCore& core, uint32_t imageSelector, uint32_t parameter,
                                  uint32_t maxSegmentUnits = 0);

struct SystemExport {
  uint8_t control = 0;
  uint32_t selector = 0;
  uint32_t offset = 0;
};
// A PSO that belongs to no image (the system PSO), at a fixed selector.
std::optional<uint32_t> CreateBarePso(TargetCore& core, uint32_t at, uint32_t csr,
                                      const std::vector<SystemExport>& exports = {});

// Rewrites the PSO's import table from its image's import records: each names
// a process and an entry, which become that process's PSO (0 while it has
// none) and the entry's index in its export records.
bool ResolveImports(TargetCore& core, uint32_t imageSelector);

// A saved context, pushed on top of a PSO's context stack.
struct FrameSpec {
  uint32_t csr = 0;
  uint64_t ip = 0;
  uint32_t parameter = 0;
  uint32_t codeSelector = 0;
  uint32_t dataSelector = 0;
  uint32_t stackSelector = 0;
  std::array<uint64_t, 4> sp{};
  uint32_t seed = 0;  // register contents
};
bool PushFrame(TargetCore& core, uint32_t psoSelector, const FrameSpec& frame);
// The top frame, as far as a frame pushed over it inherits it (selectors, stacks).
std::optional<FrameSpec> TopFrame(const TargetCore& core, uint32_t psoSelector);

// A message queue entry: the receiving entry (selector, offset, control byte
// as an export entry carries them), the message parameter and the sender's
// CSR and PSO.
struct QueueMessage {
  uint32_t entrySelector = 0;
  uint32_t entryOffset = 0;
  uint8_t control = 0;
  uint32_t parameter = 0;
  uint64_t sourceCsr = 0;
  uint32_t sourcePso = 0;
};
namespace queue {
inline constexpr uint32_t kEntryOffset = 0;
inline constexpr uint32_t kEntrySelector = 4;  // 24 bits, control byte at 7
inline constexpr uint32_t kParameter = 8;
inline constexpr uint32_t kSourcePso = 12;
inline constexpr uint32_t kSourceCsr = 16;
}  // namespace queue
// Appends at the write pointer; false when the queue is full.
bool PostMessage(TargetCore& core, uint32_t psoSelector, bool systemQueue, const QueueMessage& message);
// Moves the read pointer past the oldest message; false when the queue is empty.
bool TakeMessage(TargetCore& core, uint32_t psoSelector, bool systemQueue);

// Sets AvailableMemory and AvailableObjects from the image's maxima less what
// the PSO owns.
void RefreshAllowance(TargetCore& core, uint32_t imageSelector);

}  // namespace veltrane::sim
