/*
 * Builds process images and PSOs byte by byte in the simulated target's objects, then edits them
 * in place. CreateImage writes an image. CreatePso reads that image back through ImageView, plans
 * the PSO with PsoLayout, fills it with PsoBytes and FrameBytes, links it to the image, and then
 * runs ResolveImports and RefreshAllowance, which need that link. PushFrame, TopFrame, PostMessage
 * and TakeMessage work on a finished PSO. Nothing is cached between calls: each one reads its
 * offsets and counts from target memory again, so values rewritten there take effect.
 */
#include "ProcessLayout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Bytes.h"
#include "Descriptor.h"
#include "TargetCore.h"

namespace veltrane::sim {

namespace {

constexpr uint32_t kUnit = 32;
// Bounds on what the target reads back from images and PSOs that the host
// may have rewritten: the operating system refuses larger ones.
constexpr uint64_t kMaxImageBytes = 1 << 20;
// Clips the export count and the import count separately.
constexpr uint32_t kMaxRecords = 255;
constexpr uint32_t kMaxQueueLength = 64;
// In bytes. CreatePso pairs it with a lower bound of one X32 frame, so the first frame fits
// whatever the image asks for.
constexpr uint32_t kMaxContextStack = 16384;
// Per CPL: 1024 units of 32 bytes make at most 32768 bytes for each of the four regions.
constexpr uint32_t kMaxStackUnits = 1024;

// Works for any nonzero unit, not just powers of two: 68 rounded to 32 is 99 / 32 * 32 = 96.
uint32_t RoundUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

// Writes no terminator, so the field must be zeroed beforehand. A longer name is cut to width - 1
// characters, 57 for an export.
void PutName(uint8_t* field, size_t width, const std::string& name) {
  // The last byte of the field stays zero, so every name ends inside it.
  std::memcpy(field, name.data(), std::min(name.size(), width - 1));
}

// Stops at the first zero byte or at the field's end, so a field without a terminator still gives
// a bounded name.
std::string GetName(const uint8_t* field, size_t width) {
  std::string name;
  for (size_t i = 0; i < width && field[i] != 0; ++i) name.push_back(static_cast<char>(field[i]));
  return name;
}

// A field that passes the end of the buffer reads as 0, which callers take as "none" or "empty".
// The result keeps 32 bits even from a wider field.
uint32_t Word(const std::vector<uint8_t>& b, uint64_t at, int width = 4) {
  return at + static_cast<uint64_t>(width) <= b.size() ? static_cast<uint32_t>(LoadLE(&b[at], width)) : 0;
}

// The length is checked before the buffer is allocated, so an oversized object costs nothing.
std::optional<std::vector<uint8_t>> ReadAll(const TargetCore& core, uint32_t selector, uint64_t maxBytes) {
  const auto length = core.Objects().Length(selector);
  if (!length || *length > maxBytes) return std::nullopt;
  std::vector<uint8_t> bytes(*length);
  if (core.Objects().Read(selector, 0, bytes.data(), bytes.size()) != AccessStatus::kOk) return std::nullopt;
  return bytes;
}

// Stores the low `width` bytes of value, little-endian; width may be at most 8, the size of the
// buffer.
bool WriteWord(TargetCore& core, uint32_t selector, uint64_t at, int width, uint64_t value) {
  uint8_t b[8];
  StoreLE(b, width, value);
  return core.Objects().Write(selector, at, b, static_cast<size_t>(width)) == AccessStatus::kOk;
}

// Unlike Word, this keeps a failed read (nullopt) apart from a stored zero.
std::optional<uint32_t> ReadWord(const TargetCore& core, uint32_t selector, uint64_t at, int width = 4) {
  uint8_t b[8];
  if (core.Objects().Read(selector, at, b, static_cast<size_t>(width)) != AccessStatus::kOk)
    return std::nullopt;
  return static_cast<uint32_t>(LoadLE(b, width));
}

// An image as the operating system reads it when it creates a process.
struct ImageView {
  // A snapshot: later writes to the image object do not show here.
  std::vector<uint8_t> bytes;
  uint32_t exports = 0;
  uint32_t imports = 0;

  // Asks for the whole fixed header, 128 bytes, but not for the records behind it; those may be
  // cut off, so each use of a record checks Holds first.
  static std::optional<ImageView> Read(const TargetCore& core, uint32_t selector) {
    auto bytes = ReadAll(core, selector, kMaxImageBytes);
    if (!bytes || bytes->size() < image::kRecords) return std::nullopt;
    ImageView v{std::move(*bytes)};
    v.exports = std::min(Word(v.bytes, image::kExportRecords, 2), kMaxRecords);
    v.imports = std::min(Word(v.bytes, image::kImportRecords, 2), kMaxRecords);
    return v;
  }
  // Export, import and object records follow each other without gaps. With 2 exports and 1 import,
  // exports start at 128, imports at 256 and object records at 384.
  uint64_t ExportAt(uint32_t i) const { return image::kRecords + uint64_t{i} * image::kExportRecordSize; }
  uint64_t ImportAt(uint32_t i) const { return ExportAt(exports) + uint64_t{i} * image::kImportRecordSize; }
  bool Holds(uint64_t at, uint64_t count) const { return at + count <= bytes.size(); }
  std::string ExportName(uint32_t i) const {
    return Holds(ExportAt(i), image::kExportRecordSize) ? GetName(&bytes[ExportAt(i)], image::kExportName)
                                                        : "";
  }
  // The selector in object record `index`, following the record lengths.
  uint32_t ObjectSelector(uint32_t index) const {
    // One past the last import record is where the object records begin. They vary in length, so
    // they can't be indexed and have to be walked.
    uint64_t at = ImportAt(imports);
    for (uint32_t i = 0; i < index; ++i) {
      // A zero length would leave the walk on the same record, so it ends the search. 0 means no
      // selector was found.
      const uint32_t units = Word(bytes, at + image::kObjectName + 4);
      if (units == 0 || !Holds(at, image::kObjectRecordHead)) return 0;
      at += uint64_t{units} * kUnit;
    }
    // Only the low 24 bits of the word are the selector.
    return Holds(at, image::kObjectRecordHead) ? Word(bytes, at + image::kObjectName) & 0xFFFFFF : 0;
  }
};

// Register contents depend on nothing but seed and register number, so the same frame can be built
// again. For seed 5, register 3 holds 3 * 16 + 5 = 53.
uint64_t GprLow(uint32_t seed, int n) {
  // Every fourth register holds a small count, as loop registers do.
  if (n % 4 == 3) return static_cast<uint64_t>(n) * 16 + seed % 16;
  return Mix64(uint64_t{seed} * 131 + static_cast<uint64_t>(n));
}

// Every third register has an empty high half; the others are shifted right by 8, which keeps
// their top byte zero.
uint64_t GprHigh(uint32_t seed, int n) {
  return n % 3 == 0 ? 0 : Mix64(uint64_t{seed} * 257 + static_cast<uint64_t>(n)) >> 8;
}

// The low 22 bits are mixed from the seed, while the X16 fields cycle with the register number:
// register 5 gets 5 in bits 22-24, 2 in bits 25-27 and 5 in bits 28-31.
uint32_t Afr(uint32_t seed, int n, bool x32) {
  const uint64_t m = Mix64(uint64_t{seed} * 17 + static_cast<uint64_t>(n));
  const uint32_t flags = static_cast<uint32_t>(m & 0x3FFFFF);  // carry field and ZF..DBF
  if (x32) return flags;
  // Data size, addressing mode and LIC mean something in X16 frames only.
  return flags | uint32_t(n % 8) << 22 | uint32_t((n / 2) % 8) << 25 | uint32_t(n % 16) << 28;
}

// The instruction set in the top five bits of the CSR decides both the frame size and the register
// count, so the two can't disagree. After the 88 fixed bytes come three blocks of n 8-byte
// registers and 16 address registers: 88 + 24 * 16 + 128 = 600 for X16, 88 + 24 * 32 + 128 = 984
// for X32.
std::vector<uint8_t> FrameBytes(const FrameSpec& wanted) {
  const int isa = static_cast<int>(wanted.csr >> 27);
  const int n = RegistersFor(isa);
  std::vector<uint8_t> f(FrameSizeFor(isa), 0);
  StoreLE(&f[pso::kFrameLength], 4, f.size());
  StoreLE(&f[pso::kFrameParameter], 4, wanted.parameter);
  StoreLE(&f[pso::kFrameCsr], 8, wanted.csr);
  StoreLE(&f[pso::kFrameIp], 8, wanted.ip);
  for (int k = 0; k < 4; ++k) {
    StoreLE(&f[pso::kFrameSp + 16 * k], 8, wanted.sp[static_cast<size_t>(k)]);
    // A zero stack pointer means no stack at that CPL, so its selector stays zero too. TopFrame
    // relies on this when it looks for the stack selector.
    StoreLE(&f[pso::kFrameSs + 16 * k], 8, wanted.sp[static_cast<size_t>(k)] != 0 ? wanted.stackSelector : 0);
  }
  // Block starts in an X16 frame: low halves at 88, high halves at 216, address formats at 344,
  // address registers at 472.
  const uint32_t gprHigh = pso::kFrameGpr + 8 * n;
  const uint32_t afr = pso::kFrameGpr + 16 * n;
  const uint32_t adr = pso::kFrameGpr + 24 * n;
  for (int r = 0; r < n; ++r) {
    StoreLE(&f[pso::kFrameGpr + 8 * r], 8, GprLow(wanted.seed, r));
    StoreLE(&f[gprHigh + 8 * r], 8, GprHigh(wanted.seed, r));
    StoreLE(&f[afr + 8 * r], 8, Afr(wanted.seed, r, n == 32));
  }
  // Address register pairs: offset in 2k, selector in 2k+1. Pair 0 addresses
  // the process's data, pair 1 its stack at the current CPL, pair 6 the code.
  const int cpl = static_cast<int>(wanted.csr >> 18 & 3);
  uint64_t ar[16] = {};
  // The offset is a multiple of 8 from 0x40 to 0x78; without a data object the whole pair stays
  // zero.
  if (wanted.dataSelector != 0) ar[0] = 0x40 + (wanted.seed % 8) * 8;
  ar[1] = wanted.dataSelector;
  ar[2] = wanted.sp[static_cast<size_t>(cpl)];
  ar[3] = wanted.sp[static_cast<size_t>(cpl)] != 0 ? wanted.stackSelector : 0;
  ar[12] = wanted.ip;
  ar[13] = wanted.codeSelector;
  for (int r = 0; r < 16; ++r) StoreLE(&f[adr + 8 * r], 8, ar[r]);
  return f;
}

// Offsets of the PSO's parts in order, the single source for both the object's size and its
// header. With 2 exports, 1 import, queues of 8 and a 4096-byte stack: imports at 80, system queue
// at 96 (88 rounded up), regular queue at 352, context stack at 608, size 4704.
struct PsoLayout {
  uint32_t exportTable = pso::kHeaderSize;
  uint32_t importTable = 0;
  uint32_t sysQueue = 0;
  uint32_t regQueue = 0;
  uint32_t stack = 0;
  uint32_t size = 0;

  PsoLayout(uint32_t exports, uint32_t imports, uint32_t queueLength, uint32_t stackLimit) {
    importTable = exportTable + exports * pso::kTableEntrySize;
    sysQueue = RoundUp(importTable + imports * pso::kTableEntrySize, kUnit);
    regQueue = sysQueue + queueLength * pso::kQueueEntrySize;
    stack = regQueue + queueLength * pso::kQueueEntrySize;
    size = stack + stackLimit;
  }
};

// The PSO's bytes with its header, tables and first frame; queues empty.
std::vector<uint8_t> PsoBytes(const PsoLayout& layout, uint32_t queueLength, uint32_t stackLimit,
                              const std::vector<SystemExport>& exports, uint32_t imports,
                              const FrameSpec& frame) {
  // Zero filling does real work: equal read and write pointers make both queues empty, and import
  // entries start out unresolved.
  std::vector<uint8_t> b(layout.size, 0);
  uint8_t* p = b.data();
  StoreLE(p + pso::kExportTableOffset, 4, layout.exportTable);
  StoreLE(p + pso::kExportCount, 4, exports.size());
  StoreLE(p + pso::kImportTableOffset, 4, layout.importTable);
  StoreLE(p + pso::kImportCount, 4, imports);
  StoreLE(p + pso::kSysQueueOffset, 4, layout.sysQueue);
  StoreLE(p + pso::kSysQueueCapacity, 2, queueLength);
  StoreLE(p + pso::kRegQueueOffset, 4, layout.regQueue);
  StoreLE(p + pso::kRegQueueCapacity, 2, queueLength);
  StoreLE(p + pso::kContextStackOffset, 4, layout.stack);
  StoreLE(p + pso::kContextStackLimit, 4, stackLimit);
  // The pointer is relative to the start of the context stack and names the top frame, not the
  // free space above it; 0 is the first frame.
  StoreLE(p + pso::kContextStackPointer, 4, 0);
  for (size_t i = 0; i < exports.size(); ++i) {
    uint8_t* e = p + layout.exportTable + i * pso::kTableEntrySize;
    StoreLE(e, 4, exports[i].offset);
    // Three bytes only, because the fourth byte of this word is the control byte.
    StoreLE(e + 4, 3, exports[i].selector);
    e[7] = exports[i].control;
  }
  const auto f = FrameBytes(frame);
  // Both callers give a limit of at least one X32 frame. Without a frame the stack would start
  // with length 0, which PushFrame and TopFrame reject.
  if (f.size() <= stackLimit) std::copy(f.begin(), f.end(), b.begin() + layout.stack);
  return b;
}

// Raw header values, not checked against the object's size. The queue fields describe just one of
// the two queues.
struct Header {
  uint32_t stack = 0, limit = 0, pointer = 0;
  uint32_t queue = 0, capacity = 0, read = 0, write = 0;
};

// systemQueue selects which queue's fields are loaded; the context stack fields are the same
// either way, so PushFrame and TopFrame can use the default.
std::optional<Header> ReadHeader(const TargetCore& core, uint32_t psoSelector, bool systemQueue = true) {
  std::vector<uint8_t> h(pso::kHeaderSize);
  if (core.Objects().Read(psoSelector, 0, h.data(), h.size()) != AccessStatus::kOk) return std::nullopt;
  Header r;
  r.stack = Word(h, pso::kContextStackOffset);
  r.limit = Word(h, pso::kContextStackLimit);
  r.pointer = Word(h, pso::kContextStackPointer);
  r.queue = Word(h, systemQueue ? pso::kSysQueueOffset : pso::kRegQueueOffset);
  r.capacity = Word(h, systemQueue ? pso::kSysQueueCapacity : pso::kRegQueueCapacity, 2);
  r.read = Word(h, systemQueue ? pso::kSysQueueRead : pso::kRegQueueRead, 2);
  r.write = Word(h, systemQueue ? pso::kSysQueueWrite : pso::kRegQueueWrite, 2);
  return r;
}

}  // namespace

std::optional<uint32_t> CreateImage(TargetCore& core, const ImageSpec& wanted) {
  const std::vector<ImageObject> objects =
      wanted.objects.empty() ? std::vector<ImageObject>{{wanted.name + ".code", 0, 0}} : wanted.objects;
  const uint32_t exportsAt = image::kRecords;
  const uint32_t importsAt =
      exportsAt + static_cast<uint32_t>(wanted.exports.size()) * image::kExportRecordSize;
  const uint32_t objectsAt =
      importsAt + static_cast<uint32_t>(wanted.imports.size()) * image::kImportRecordSize;
  // Object records take 96 bytes plus their spare units. With 2 exports, 1 import and one plain
  // object record they end at 384 + 96 = 480, so the code starts at 512.
  uint32_t codeAt = objectsAt;
  for (const ImageObject& o : objects)
    codeAt += RoundUp(image::kObjectRecordHead, kUnit) + o.spareUnits * kUnit;
  codeAt = RoundUp(codeAt, image::kCodeAlign);

  // The object has to exist before its bytes are composed, because object records that stand for
  // the image itself carry its selector.
  const auto selector = core.Objects().Create(codeAt + wanted.code.size(), ObjectControl(3, true, true),
                                              wanted.taskId, 0, std::nullopt, wanted.maxSegmentUnits);
  if (!selector) return std::nullopt;

  // The PSO selector field stays zero here until CreatePso fills it in.
  std::vector<uint8_t> b(codeAt + wanted.code.size(), 0);
  uint8_t* p = b.data();
  StoreLE(p + image::kStartWord, 4, Csr(wanted.taskId, wanted.startCpl, kStateMain, wanted.instructionSet));
  StoreLE(p + image::kStartOffset, 4, codeAt);
  StoreLE(p + image::kMaxMemory, 4, 1024);
  StoreLE(p + image::kMaxObjects, 4, wanted.maxObjects);
  StoreLE(p + image::kSystemStackSize, 4, 4096);  // the context stack
  StoreLE(p + image::kActivationTimer, 4, 5000 + 250 * uint32_t{wanted.taskId});
  StoreLE(p + image::kSysQueueLength, 2, wanted.queueLength);
  StoreLE(p + image::kRegQueueLength, 2, wanted.queueLength);
  // The sizes are in units: 256 bytes for each of CPL 0 to 2 and 512 for CPL 3, 1280 in all.
  for (uint32_t cpl = 0; cpl < 4; ++cpl) StoreLE(p + image::kStackSize + 2 * cpl, 2, cpl == 3 ? 16 : 8);
  StoreLE(p + image::kExportRecords, 2, wanted.exports.size());
  StoreLE(p + image::kImportRecords, 2, wanted.imports.size());
  auto selectorOf = [&](size_t index) {
    return index < objects.size() && objects[index].selector != 0 ? objects[index].selector : *selector;
  };
  for (size_t i = 0; i < wanted.exports.size(); ++i) {
    const ImageExport& e = wanted.exports[i];
    uint8_t* r = p + exportsAt + i * image::kExportRecordSize;
    PutName(r, image::kExportName, e.name);
    r[image::kExportName] = e.objectIndex;
    r[image::kExportName + 1] = e.control;
    // Offsets into the image's own code count from the code start, so codeAt is added: 32 becomes
    // 544 when the code is at 512. Offsets into other objects are stored unchanged.
    const bool ownCode = e.objectIndex >= objects.size() || objects[e.objectIndex].selector == 0;
    StoreLE(r + image::kExportName + 2, 4, e.offset + (ownCode ? codeAt : 0));
  }
  for (size_t i = 0; i < wanted.imports.size(); ++i) {
    uint8_t* r = p + importsAt + i * image::kImportRecordSize;
    PutName(r, 64, wanted.imports[i].process);
    PutName(r + 64, 64, wanted.imports[i].entry);
  }
  // Record lengths differ, so a running offset is used. The stored length must equal the step
  // taken here, since ObjectSelector follows it.
  uint32_t at = objectsAt;
  for (size_t i = 0; i < objects.size(); ++i) {
    const uint32_t units = RoundUp(image::kObjectRecordHead, kUnit) / kUnit + objects[i].spareUnits;
    PutName(p + at, image::kObjectName, objects[i].name);
    StoreLE(p + at + image::kObjectName, 4, selectorOf(i));
    StoreLE(p + at + image::kObjectName + 4, 4, units);
    at += units * kUnit;
  }
  std::copy(wanted.code.begin(), wanted.code.end(), b.begin() + codeAt);
  core.Objects().Write(*selector, 0, b.data(), b.size());
  core.Processes().push_back({wanted.name, *selector});
  return selector;
}

// Reads the start offset field, so a value written there after CreateImage is what comes back.
std::optional<uint32_t> ImageCodeOffset(const TargetCore& core, uint32_t imageSelector) {
  return ReadWord(core, imageSelector, image::kStartOffset);
}

// Takes every size from the image object rather than from an ImageSpec, clipped to the bounds
// above. Returns nullopt when the image can't be read or an object can't be created. Only the new
// process's import table is resolved; processes that import from it keep their entries until
// ResolveImports runs for them.
std::optional<uint32_t> CreatePso(TargetCore& core, uint32_t imageSelector, uint32_t parameter,
                                  uint32_t maxSegmentUnits) {
  const auto view = ImageView::Read(core, imageSelector);
  if (!view) return std::nullopt;
  const std::vector<uint8_t>& img = view->bytes;
  const uint32_t startWord = Word(img, image::kStartWord);
  const uint16_t taskId = static_cast<uint16_t>(startWord);
  // One length serves both queues, the smaller of the two in the image.
  const uint32_t queueLength =
      std::min({Word(img, image::kSysQueueLength, 2), Word(img, image::kRegQueueLength, 2), kMaxQueueLength});
  const uint32_t stackLimit =
      std::clamp(Word(img, image::kSystemStackSize), pso::kX32FrameSize, kMaxContextStack);

  // Stops at the first record that is cut off instead of skipping it, so a table index always
  // equals the record index that ResolveImports stores in importers.
  std::vector<SystemExport> exports;
  for (uint32_t i = 0; i < view->exports && view->Holds(view->ExportAt(i), image::kExportRecordSize); ++i) {
    const uint8_t* r = &img[view->ExportAt(i)];
    exports.push_back({r[image::kExportName + 1], view->ObjectSelector(r[image::kExportName]),
                       static_cast<uint32_t>(LoadLE(r + image::kExportName + 2, 4))});
  }
  const PsoLayout layout(static_cast<uint32_t>(exports.size()), view->imports, queueLength, stackLimit);
  const auto selector = core.Objects().Create(layout.size, ObjectControl(0, true, true), taskId, 0,
                                              std::nullopt, maxSegmentUnits);
  if (!selector) return std::nullopt;

  // The program stacks, one region per CPL, in an object the PSO owns.
  std::array<uint64_t, 4> regions{};
  uint64_t stackBytes = 0;
  for (size_t k = 0; k < 4; ++k) {
    regions[k] =
        uint64_t{std::min(Word(img, image::kStackSize + 2 * static_cast<uint32_t>(k), 2), kMaxStackUnits)} *
        kUnit;
    stackBytes += regions[k];
  }
  FrameSpec frame;
  if (stackBytes > 0) {
    // Created after the PSO because it needs the PSO's selector as owner; RefreshAllowance counts
    // it through that owner.
    const auto stack = core.Objects().Create(stackBytes, ObjectControl(3, true, true), taskId, *selector);
    if (!stack) {
      // Undoes the first creation, so a failure leaves no PSO without its stack.
      core.Objects().Delete(*selector);
      return std::nullopt;
    }
    frame.stackSelector = *stack;
    // The regions lie one after the other, and each pointer starts at the end of its own. Sizes of
    // 256, 256, 256 and 512 give 256, 512, 768 and 1280; an empty region gets 0, meaning no stack.
    uint64_t top = 0;
    for (size_t k = 0; k < 4; ++k) {
      top += regions[k];
      frame.sp[k] = regions[k] > 0 ? top : 0;  // stacks grow down from the end of their region
    }
  }
  // Drops bits 24-26, so the process starts in the main state whatever the start word holds there.
  frame.csr = (startWord & 0x00FFFFFF) | (startWord & 0xF8000000);
  frame.ip = Word(img, image::kStartOffset);
  frame.parameter = parameter;
  frame.codeSelector = imageSelector;
  // Gives PSOs with different selectors different register contents.
  frame.seed = *selector;
  const auto bytes = PsoBytes(layout, queueLength, stackLimit, exports, view->imports, frame);
  core.Objects().Write(*selector, 0, bytes.data(), bytes.size());
  // Must come before the next two calls: both are given only the image, look up its PSO and stop
  // when there is none.
  WriteWord(core, imageSelector, image::kPsoSelector, 4, *selector);
  ResolveImports(core, imageSelector);
  RefreshAllowance(core, imageSelector);
  return selector;
}

// The frame has no stacks, code or data selector and starts at offset 0. The context stack of 2400
// bytes takes four X16 frames or two X32 frames. The low 16 bits of csr become the object's task
// id.
std::optional<uint32_t> CreateBarePso(TargetCore& core, uint32_t at, uint32_t csr,
                                      const std::vector<SystemExport>& exports) {
  const uint32_t queueLength = 8;
  const uint32_t stackLimit = 4 * pso::kX16FrameSize;
  const PsoLayout layout(static_cast<uint32_t>(exports.size()), 0, queueLength, stackLimit);
  FrameSpec frame;
  frame.csr = csr;
  const auto bytes = PsoBytes(layout, queueLength, stackLimit, exports, 0, frame);
  const auto selector =
      core.Objects().Create(bytes.size(), ObjectControl(0, true, true), static_cast<uint16_t>(csr), 0, at);
  if (!selector) return std::nullopt;
  core.Objects().Write(*selector, 0, bytes.data(), bytes.size());
  return selector;
}

// Rewrites entries one at a time, so a failed write returns false with the earlier entries already
// updated. A name that isn't found is no failure; its entry becomes zero, even if it was resolved
// before.
bool ResolveImports(TargetCore& core, uint32_t imageSelector) {
  const auto view = ImageView::Read(core, imageSelector);
  const uint32_t psoSelector = core.PsoOf(imageSelector);
  if (!view || psoSelector == 0) return false;
  const auto tableAt = ReadWord(core, psoSelector, pso::kImportTableOffset);
  const auto count = ReadWord(core, psoSelector, pso::kImportCount);
  if (!tableAt || !count) return false;
  const auto processes = core.LiveProcesses();
  // The count in the PSO bounds the loop as well, so an image that now lists more imports can't
  // push writes past the table.
  for (uint32_t i = 0; i < std::min(*count, view->imports); ++i) {
    if (!view->Holds(view->ImportAt(i), image::kImportRecordSize)) break;
    const uint8_t* r = &view->bytes[view->ImportAt(i)];
    const std::string process = GetName(r, 64);
    const std::string entry = GetName(r + 64, 64);
    uint32_t target = 0, index = 0;
    // The first process with a matching name decides. If its image can't be read or lacks the
    // entry, later processes of the same name are not tried.
    for (const ProcessRecord& p : processes) {
      if (p.name != process) continue;
      const auto exporter = ImageView::Read(core, p.imageSelector);
      if (!exporter) break;
      for (uint32_t e = 0; e < exporter->exports; ++e) {
        if (exporter->ExportName(e) == entry) {
          target = core.PsoOf(p.imageSelector);
          index = e;
          break;
        }
      }
      break;
    }
    const uint64_t at = uint64_t{*tableAt} + uint64_t{i} * pso::kTableEntrySize;
    // An import whose exporter has no PSO waits unresolved, index and all.
    if (!WriteWord(core, psoSelector, at, 4, target) ||
        !WriteWord(core, psoSelector, at + 4, 4, target ? index : 0)) {
      return false;
    }
  }
  return true;
}

// Needs an existing top frame, since the new one goes right behind it: with the pointer at 0 and a
// top frame of 984 bytes, the new frame starts at 984. Returns false when it would pass the stack
// limit.
bool PushFrame(TargetCore& core, uint32_t psoSelector, const FrameSpec& frame) {
  const auto h = ReadHeader(core, psoSelector);
  if (!h) return false;
  const auto topLength = ReadWord(core, psoSelector, uint64_t{h->stack} + h->pointer);
  if (!topLength || *topLength == 0) return false;
  const auto bytes = FrameBytes(frame);
  const uint64_t at = uint64_t{h->pointer} + *topLength;
  if (at + bytes.size() > h->limit) return false;
  // The frame goes in before the pointer moves, so a failed write leaves the old frame on top.
  return core.Objects().Write(psoSelector, h->stack + at, bytes.data(), bytes.size()) == AccessStatus::kOk &&
         WriteWord(core, psoSelector, pso::kContextStackPointer, 4, at);
}

std::optional<FrameSpec> TopFrame(const TargetCore& core, uint32_t psoSelector) {
  const auto h = ReadHeader(core, psoSelector);
  if (!h) return std::nullopt;
  const uint64_t top = uint64_t{h->stack} + h->pointer;
  std::vector<uint8_t> f(pso::kX32FrameSize);
  const auto length = ReadWord(core, psoSelector, top);
  // Only the two known sizes are accepted, because the length also decides where the address
  // registers lie.
  if (!length || (*length != pso::kX16FrameSize && *length != pso::kX32FrameSize)) return std::nullopt;
  f.resize(*length);
  if (core.Objects().Read(psoSelector, top, f.data(), f.size()) != AccessStatus::kOk) return std::nullopt;
  const int n = *length == pso::kX32FrameSize ? 32 : 16;
  const uint32_t adr = pso::kFrameGpr + 24 * n;
  FrameSpec wanted;
  wanted.csr = Word(f, pso::kFrameCsr);
  wanted.ip = LoadLE(&f[pso::kFrameIp], 8);
  wanted.parameter = Word(f, pso::kFrameParameter);
  for (size_t k = 0; k < 4; ++k) {
    wanted.sp[k] = LoadLE(&f[pso::kFrameSp + 16 * k], 8);
    // FrameBytes gives every CPL in use the same selector, so keeping the last one found is
    // enough.
    if (wanted.sp[k] != 0) wanted.stackSelector = Word(f, pso::kFrameSs + 16 * k);
  }
  // Words 1 and 13 are the selector halves of pairs 0 and 6, as FrameBytes lays them out. The seed
  // can't be recovered and stays 0.
  wanted.dataSelector = Word(f, adr + 8 * 1);
  wanted.codeSelector = Word(f, adr + 8 * 13);
  return wanted;
}

bool PostMessage(TargetCore& core, uint32_t psoSelector, bool systemQueue, const QueueMessage& m) {
  const auto h = ReadHeader(core, psoSelector, systemQueue);
  // The indices come from target memory and are used to compute an address, so they are checked
  // against the capacity first.
  if (!h || h->capacity == 0 || h->read >= h->capacity || h->write >= h->capacity) return false;
  // Wraps at the end: with capacity 8, index 7 is followed by 0, and at most 7 messages wait at
  // once.
  const uint32_t next = (h->write + 1) % h->capacity;
  if (next == h->read) return false;  // one slot stays free so that full and empty differ
  uint8_t e[pso::kQueueEntrySize] = {};
  StoreLE(e + queue::kEntryOffset, 4, m.entryOffset);
  StoreLE(e + queue::kEntrySelector, 3, m.entrySelector);
  e[queue::kEntrySelector + 3] = m.control;
  StoreLE(e + queue::kParameter, 4, m.parameter);
  StoreLE(e + queue::kSourcePso, 4, m.sourcePso);
  StoreLE(e + queue::kSourceCsr, 8, m.sourceCsr);
  const uint64_t at = uint64_t{h->queue} + uint64_t{h->write} * pso::kQueueEntrySize;
  // The entry is stored before the write pointer moves, so the pointer never covers a slot that
  // was not filled.
  return core.Objects().Write(psoSelector, at, e, sizeof e) == AccessStatus::kOk &&
         WriteWord(core, psoSelector, systemQueue ? pso::kSysQueueWrite : pso::kRegQueueWrite, 2, next);
}

// Moves only the pointer; the entry's bytes stay until a later message overwrites the slot.
bool TakeMessage(TargetCore& core, uint32_t psoSelector, bool systemQueue) {
  const auto h = ReadHeader(core, psoSelector, systemQueue);
  if (!h || h->capacity == 0 || h->read == h->write) return false;
  return WriteWord(core, psoSelector, systemQueue ? pso::kSysQueueRead : pso::kRegQueueRead, 2,
                   (h->read + 1) % h->capacity);
}

// Counts afresh over the whole descriptor table instead of adjusting the old values, so it can be
// repeated at any time. Does nothing when the image has no PSO or its maxima can't be read.
void RefreshAllowance(TargetCore& core, uint32_t imageSelector) {
  const uint32_t psoSelector = core.PsoOf(imageSelector);
  const auto maxMemory = ReadWord(core, imageSelector, image::kMaxMemory);
  const auto maxObjects = ReadWord(core, imageSelector, image::kMaxObjects);
  if (psoSelector == 0 || !maxMemory || !maxObjects) return;
  uint64_t units = 0;
  uint32_t objects = 0;
  const ObjectSpace& space = core.Objects();
  for (uint32_t s = 1; s < space.TableLimit(); ++s) {
    Descriptor d;
    if (!space.Get(s, d) || d.owner != psoSelector) continue;
    if (d.Type() == DescriptorType::kObject) {
      // Each segment of a chain adds its units, but only the one without a lower link counts as an
      // object.
      units += d.Units();
      if ((d.lowerLink & 0xFFFFFF) == 0) ++objects;  // one per chain
    } else if (d.Type() == DescriptorType::kStream) {
      // Here the low 24 bits serve as a last byte offset, converted to whole units rounded up: 63
      // gives 2 units, 64 gives 3.
      units += (uint64_t{d.lowerLink & 0xFFFFFF} + kUnit) / kUnit;
      ++objects;
    }
  }
  // The values are unsigned, so use above the maximum is reported as 0 instead of wrapping to a
  // huge number. A maximum of 1024 with 40 units owned leaves 984.
  WriteWord(core, psoSelector, pso::kAvailableMemory, 4, *maxMemory > units ? *maxMemory - units : 0);
  WriteWord(core, psoSelector, pso::kAvailableObjects, 4, *maxObjects > objects ? *maxObjects - objects : 0);
}

}  // namespace veltrane::sim
