/*
 * Populates a simulated core with processes described by built-in plans. BuildProcesses turns each
 * plan into a library and an image with code in them, and for a started plan adds a PSO, its own
 * objects and saved frames. Linking, messages, running and the interrupt table come in later
 * passes, because they refer to other processes that must exist by then. Built carries a process's
 * selectors from pass to pass and points back into the plan vector, which therefore must not
 * change once building has begun. A shortage of room ends the building loop, and the later passes
 * work on what was created so far.
 */
#include "ProcessSet.h"

#include <algorithm>
#include <optional>

#include "Bytes.h"
#include "Descriptor.h"
#include "ProcessLayout.h"
#include "Programs.h"
#include "TargetCore.h"
#include "TargetLayout.h"

namespace veltrane::sim {

namespace {

// kNotCreated gives an image without a PSO, kSuspended adds the PSO, frames and messages, and
// kActive is also handed to RunProcess.
enum class Start { kNotCreated, kSuspended, kActive };

// A context saved over the start frame, as interrupts, messages and errors
// leave them.
struct FramePush {
  // 0 enters 16-bit code and every other value 32-bit code, see ModeOf; the number itself goes
  // into the frame's CSR.
  int instructionSet;
  int state;
  int cpl;
  uint8_t objectIndex;  // 0: the image's code, 1: the library
  uint32_t offset;      // from the start of that code
};

// A stream uses watchdog and widthCode and ignores segmentUnits; for a plain object it is the
// other way round.
struct Owned {
  uint32_t bytes;
  uint8_t control;
  uint32_t segmentUnits = 0;  // > 0 chains the object in segments of this size
  bool stream = false;
  uint8_t watchdog = 0;
  int widthCode = 0;
};

// Messages sent to a queue over time and how many of them the process has
// taken: posted - taken wait, and a queue that filled up was read from.
struct Traffic {
  // The shell's regular queue has {9, 5}: if all nine get in, four are left waiting.
  int posted = 0;
  int taken = 0;
};

// Imports name a process and one of its exports, and may point to a plan further down the list;
// RelinkImports resolves them after the last image is built.
struct ProcessPlan {
  std::string name;
  uint16_t taskId = 0;
  Start start = Start::kNotCreated;
  int instructionSet = 0;
  size_t codeBytes = 256;
  uint32_t imageSegmentUnits = 0;
  uint32_t psoSegmentUnits = 0;
  std::vector<ImageExport> exports{};
  std::vector<ImageImport> imports{};
  std::vector<FramePush> frames{};
  std::vector<Owned> owned{};
  Traffic system{};
  Traffic regular{};
};

constexpr uint32_t kLibraryBytes = 512;
// Table entries one process may take (image and PSO segments, library,
// stack, own objects) and those left free for the host's objects.
constexpr size_t kEntriesPerProcess = 12;
// Together with the 12 above, a plan is started only while at least 20 dynamic entries are free.
constexpr size_t kEntriesKept = 8;

// The kind ends up in bits 2 and 3 of the control byte, where MessageTo and FillInterruptTable
// read it back.
uint8_t Entry(int pl, EntryKind kind, EntryFlags flags = {}) { return EntryControlByte(pl, kind, flags); }

constexpr EntryFlags kCaller{true, true, true, true};
constexpr EntryFlags kHandler{false, false, false, false};
constexpr EntryFlags kMessages{true, true, true, false};

// Built once, on the first call. The order matters: BuildProcesses takes plans from the front, so
// a count of 3 gives shell, logger and demo.
const std::vector<ProcessPlan>& NamedPlans() {
  const uint8_t rw = ObjectControl(3, true, true);
  static const std::vector<ProcessPlan> plans = {
      {.name = "shell",
       .taskId = 0x0001,
       .start = Start::kActive,
       .instructionSet = 0,
       .codeBytes = 768,
       .imageSegmentUnits = 32,
       .exports = {{"Print", Entry(3, EntryKind::kProcedure, kCaller), 0, 0x10},
                   {"KeyIrq", Entry(0, EntryKind::kInterrupt, kHandler), 0, 0x40},
                   {"Command", Entry(3, EntryKind::kRegularMessage, kMessages), 1, 0x20},
                   {"Shutdown", Entry(0, EntryKind::kSystemMessage, {}), 0, 0x80}},
       .imports = {{"logger", "LogWrite"}, {"netio", "Send"}, {"mathlib", "Sqrt"}},
       .frames = {{1, kStateInterrupt, 0, 0, 0x40}, {0, kStateRegMessage, 3, 1, 0x24}},
       .owned = {{256, rw}, {256, rw, 0, true, 10, 2}},
       .system = {1, 0},
       .regular = {9, 5}},
      {.name = "logger",
       .taskId = 0x0002,
       .start = Start::kSuspended,
       .instructionSet = 1,
       .codeBytes = 512,
       .exports = {{"LogWrite", Entry(3, EntryKind::kProcedure, kCaller), 0, 0x10},
                   {"LogFlush", Entry(0, EntryKind::kSystemMessage, kMessages), 0, 0x60},
                   {"LogIrq", Entry(0, EntryKind::kInterrupt, kHandler), 1, 0x00}},
       .imports = {{"shell", "Print"}},
       .frames = {{1, kStateSysMessage, 0, 0, 0x60}},
       .owned = {{1536, rw, 16}},
       .system = {2, 0},
       .regular = {1, 0}},
      {.name = "demo",
       .taskId = 0x0003,
       .start = Start::kNotCreated,
       .instructionSet = 2,
       .exports = {{"Main", Entry(3, EntryKind::kProcedure, {}), 0, 0x00},
                   {"Tick", Entry(0, EntryKind::kInterrupt, kHandler), 0, 0x30}},
       .imports = {{"shell", "Print"}, {"logger", "LogWrite"}}},
      {.name = "netio",
       .taskId = 0x0004,
       .start = Start::kActive,
       .instructionSet = 2,
       .codeBytes = 384,
       .psoSegmentUnits = 64,
       .exports = {{"Send", Entry(3, EntryKind::kProcedure, {false, true, false, true}), 1, 0x00},
                   {"Receive", Entry(3, EntryKind::kRegularMessage, kMessages), 1, 0x80},
                   {"LinkIrq", Entry(0, EntryKind::kInterrupt, {true, false, false, false}), 0, 0x20}},
       .imports = {{"logger", "LogWrite"}, {"shell", "Command"}},
       .frames = {{0, kStateInterrupt, 0, 0, 0x20}, {2, kStateMain, 3, 1, 0x40}},
       .owned = {{1024, ObjectControl(3, true, true, true), 0, true, 200, 0}, {512, rw}},
       .regular = {3, 0}},
      {.name = "mathlib",
       .taskId = 0x0005,
       .start = Start::kActive,
       .instructionSet = 1,
       .exports = {{"Sqrt", Entry(3, EntryKind::kProcedure, kCaller), 1, 0x00},
                   {"Sin", Entry(3, EntryKind::kProcedure, kCaller), 1, 0x40},
                   {"FpuIrq", Entry(0, EntryKind::kInterrupt, kHandler), 0, 0x10}},
       .imports = {{"logger", "LogWrite"}},
       .frames = {{2, kStateError, 3, 1, 0x40}, {3, kStateInterrupt, 0, 0, 0x10}},
       .owned = {{1024, ObjectControl(3, true, false)}},
       .system = {1, 0}},
  };
  return plans;
}

// The index counts from the start of the whole list, named plans included. The first worker has
// index 5: it becomes worker06 with task 0x15, active, instruction set 2, one frame in set 0 and
// one regular message.
ProcessPlan WorkerPlan(int index) {
  static constexpr Start kStarts[] = {Start::kActive, Start::kActive, Start::kSuspended, Start::kActive,
                                      Start::kNotCreated};
  ProcessPlan p;
  const std::string number = std::to_string(index + 1);
  // Pads to two digits: index 8 gives worker09, while index 99 gives worker100.
  p.name = "worker" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
  p.taskId = static_cast<uint16_t>(0x10 + index);
  p.start = kStarts[index % 5];
  p.instructionSet = index % 3;
  p.exports = {{"Entry", Entry(3, EntryKind::kProcedure, kCaller), 0, 0x00},
               {"Irq", Entry(0, EntryKind::kInterrupt, kHandler), 0, 0x20},
               {"Job", Entry(3, EntryKind::kRegularMessage, kMessages), 1, 0x40}};
  p.imports = {{"shell", "Print"}, {"logger", "LogWrite"}};
  p.frames = {{(index + 1) % 3, kStateInterrupt, 0, 0, 0x20}};
  p.owned = {{128, ObjectControl(3, true, true)}};
  p.regular = {index % 4, 0};
  return p;
}

// Scans the whole dynamic part of the table, so the result also counts entries freed between used
// ones. A selector that Get refuses is not counted as free.
size_t FreeDynamicEntries(const ObjectSpace& space) {
  size_t count = 0;
  for (uint32_t s = kFirstDynamicSelector; s < space.TableLimit(); ++s) {
    Descriptor d;
    if (space.Get(s, d) && d.Type() == DescriptorType::kFree) ++count;
  }
  return count;
}

// The plan is borrowed, not owned. pso stays 0 for a process that has only an image.
struct Built {
  const ProcessPlan* plan;
  uint32_t image = 0;
  uint32_t library = 0;
  uint32_t pso = 0;
};

InstructionMode ModeOf(int instructionSet) {
  return instructionSet == 0 ? InstructionMode::kX16 : InstructionMode::kX32;
}

// Base-31 hash that wraps at 32 bits, so a name gives the same programs in every run. The cast
// keeps the result independent of whether char is signed.
uint32_t NameSeed(const std::string& name) {
  uint32_t seed = 0;
  for (char c : name) seed = seed * 31 + static_cast<uint8_t>(c);
  return seed;
}

// Where the process's contexts enter its code (objectIndex 0) or its library (1).
std::vector<CodeEntry> EntriesOf(const ProcessPlan& plan, uint8_t objectIndex) {
  std::vector<CodeEntry> entries;
  // The image has an entry at offset 0 even if no frame names it. The library has no such default,
  // so without library frames it stays all zero.
  if (objectIndex == 0) entries.push_back({0, ModeOf(plan.instructionSet)});
  for (const FramePush& f : plan.frames) {
    if (f.objectIndex == objectIndex) entries.push_back({f.offset, ModeOf(f.instructionSet)});
  }
  return entries;
}

// The library comes first because the image's object records hold its selector. On failure
// whatever was created here is deleted again, so the caller has nothing to clean up.
std::optional<Built> BuildImage(TargetCore& core, const ProcessPlan& plan, ProgramKind kind) {
  const auto library = core.Objects().Create(kLibraryBytes, ObjectControl(3, true, false), plan.taskId, 0);
  if (!library) return std::nullopt;
  const uint32_t seed = NameSeed(plan.name);
  // LayoutCode adds the entry's index to the seed; the distance of 100 keeps the library's seeds
  // apart from the image's.
  const auto libraryCode = LayoutCode(kLibraryBytes, 0, EntriesOf(plan, 1), kind, seed + 100);
  core.Objects().Write(*library, 0, libraryCode.data(), libraryCode.size());
  ImageSpec wanted;
  wanted.name = plan.name;
  // Zeros only reserve the room: where the code lies in the image is known after CreateImage, and
  // the programs depend on that offset.
  wanted.code.assign(plan.codeBytes, 0);
  wanted.taskId = plan.taskId;
  wanted.instructionSet = static_cast<uint8_t>(plan.instructionSet);
  wanted.maxSegmentUnits = plan.imageSegmentUnits;
  wanted.exports = plan.exports;
  wanted.imports = plan.imports;
  // The library's record carries a spare unit, so the object records differ in length.
  wanted.objects = {{plan.name + ".code", 0, 0}, {plan.name + ".lib", *library, 1}};
  const auto image = CreateImage(core, wanted);
  const auto codeAt = image ? ImageCodeOffset(core, *image) : std::nullopt;
  if (!codeAt) {
    if (image) core.Objects().Delete(*image);
    core.Objects().Delete(*library);
    return std::nullopt;
  }
  const auto code = LayoutCode(plan.codeBytes, *codeAt, EntriesOf(plan, 0), kind, seed);
  core.Objects().Write(*image, *codeAt, code.data(), code.size());
  return Built{&plan, *image, *library, 0};
}

// Goes by selector number, not by age: the lowest match wins. Returns 0 when the PSO owns no data
// object.
uint32_t FirstOwnedData(const TargetCore& core, uint32_t pso) {
  for (uint32_t s = kFirstDynamicSelector; s < core.Objects().TableLimit(); ++s) {
    Descriptor d;
    // A nonzero link in the low 24 bits marks a segment that follows another, so only the head of
    // a segmented object is accepted.
    if (core.Objects().Get(s, d) && d.owner == pso && d.Type() == DescriptorType::kObject &&
        (d.lowerLink & 0xFFFFFF) == 0) {
      // The program stack is the first object a PSO gets; its data come after.
      if (auto top = TopFrame(core, pso); top && top->stackSelector == s) continue;
      return s;
    }
  }
  return 0;
}

// Must run before PushFrames, which looks among these objects for the frames' data selector. A
// failed creation is passed over and the process goes without that object.
void AddOwned(TargetCore& core, const Built& b) {
  for (const Owned& o : b.plan->owned) {
    if (o.stream) {
      // The size goes in less one, 256 as 255, so a plan's stream needs at least one byte.
      core.Objects().CreateStream(o.bytes - 1, o.control, b.plan->taskId, b.pso, o.watchdog, o.widthCode);
    } else {
      core.Objects().Create(o.bytes, o.control, b.plan->taskId, b.pso, std::nullopt, o.segmentUnits);
    }
  }
}

// Each frame starts as a copy of the start frame, so fields not set here, such as the stack
// selector, carry over. The plan's last frame ends up on top.
void PushFrames(TargetCore& core, const Built& b) {
  const auto start = TopFrame(core, b.pso);
  const auto codeOffset = ImageCodeOffset(core, b.image);
  if (!start || !codeOffset) return;
  const uint32_t data = FirstOwnedData(core, b.pso);
  uint32_t n = 0;
  for (const FramePush& f : b.plan->frames) {
    FrameSpec wanted = *start;
    wanted.csr = Csr(b.plan->taskId, f.cpl, f.state, f.instructionSet);
    wanted.codeSelector = f.objectIndex == 0 ? b.image : b.library;
    // Image code begins behind other image data, library code at 0: the shell's offset 0x40
    // becomes codeOffset + 0x40, its library offset 0x24 stays.
    wanted.ip = f.offset + (f.objectIndex == 0 ? *codeOffset : 0);
    wanted.dataSelector = data;
    // Task id above, frame number from 1 below: the shell's first frame gets 0x00010001. The
    // increment here also serves the seed on the next line.
    wanted.parameter = uint32_t{b.plan->taskId} << 16 | ++n;
    wanted.seed = b.pso * 16 + n;
    // Frames already pushed stay when one fails.
    if (!PushFrame(core, b.pso, wanted)) return;
  }
}

// The receiving entry of a message: the first export of the queue's kind,
// else the first export.
QueueMessage MessageTo(const TargetCore& core, uint32_t pso, bool systemQueue) {
  // Returned with its defaults if the header cannot be read or the export table is empty.
  QueueMessage m;
  uint8_t head[pso::kHeaderSize];
  if (core.Objects().Read(pso, 0, head, sizeof head) != AccessStatus::kOk) return m;
  const uint32_t table = static_cast<uint32_t>(LoadLE(head + pso::kExportTableOffset, 4));
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(LoadLE(head + pso::kExportCount, 4)), 255);
  const EntryKind kind = systemQueue ? EntryKind::kSystemMessage : EntryKind::kRegularMessage;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[pso::kTableEntrySize];
    // An entry holds a 4-byte offset, a 3-byte selector and the control byte. The 64-bit product
    // keeps the address from wrapping on a bad table offset.
    if (core.Objects().Read(pso, table + uint64_t{i} * sizeof e, e, sizeof e) != AccessStatus::kOk) break;
    const bool match = static_cast<EntryKind>(e[7] >> 2 & 3) == kind;
    // Export 0 is stored as the fallback and overwritten by a later match. The logger has no
    // regular message export, so its regular message keeps the fallback.
    if (match || i == 0) {
      m.entryOffset = static_cast<uint32_t>(LoadLE(e, 4));
      m.entrySelector = static_cast<uint32_t>(LoadLE(e + 4, 3));
      m.control = e[7];
    }
    if (match) break;
  }
  return m;
}

// Needs every process created and its frames pushed, since a message carries the sender's PSO and
// the CSR of its top frame.
void SendTraffic(TargetCore& core, const Built& b, const std::vector<Built>& created, bool systemQueue) {
  const Traffic& t = systemQueue ? b.plan->system : b.plan->regular;
  QueueMessage m = MessageTo(core, b.pso, systemQueue);
  int taken = 0;
  for (int i = 0; i < t.posted; ++i) {
    // Senders take turns among the other processes; the system PSO when alone.
    uint32_t sender = kSystemPsoSelector;
    if (created.size() > 1) {
      const Built* s = &created[static_cast<size_t>(i) % created.size()];
      // The receiver's own turn passes to its neighbour. With three processes and the second
      // receiving, messages 0 to 3 come from the first, third, third and first.
      if (s->pso == b.pso) s = &created[(static_cast<size_t>(i) + 1) % created.size()];
      sender = s->pso;
    }
    const auto top = TopFrame(core, sender);
    m.sourcePso = sender;
    m.sourceCsr = top ? top->csr : 0;
    m.parameter = uint32_t{b.plan->taskId} << 16 | static_cast<uint32_t>(i);
    // A refused message is tried once more after taking one out. When the plan's number of takes
    // is used up, the remaining messages are not sent.
    if (!PostMessage(core, b.pso, systemQueue, m)) {
      if (taken >= t.taken || !TakeMessage(core, b.pso, systemQueue)) return;
      ++taken;
      PostMessage(core, b.pso, systemQueue, m);
    }
  }
  // Takes that were not needed to make room are made now, until the plan's number is reached or
  // the queue gives nothing more.
  for (; taken < t.taken && TakeMessage(core, b.pso, systemQueue); ++taken) {
  }
}

// A line is 8 bytes: the PSO selector in bytes 0 to 2, the export index in bytes 4 to 6, the other
// two zero.
void WriteInterrupt(TargetCore& core, uint32_t number, uint32_t pso, uint32_t index) {
  uint8_t e[8] = {};
  StoreLE(e, 3, pso);
  StoreLE(e + 4, 3, index);
  core.Objects().Write(kInterruptTableSelector, 8 * uint64_t{number}, e, sizeof e);
}

void FillInterruptTable(TargetCore& core, const std::vector<Built>& created) {
  const uint32_t entries = static_cast<uint32_t>(core.Reg(sysreg::kInterruptLength, 2));
  // The first and last lines are fixed, so fewer than two cannot be filled, and with 0 the
  // subtraction below would wrap.
  if (entries < 2) return;
  // The timer goes to the system PSO's export 0, the links to its export 1
  // on the last line; every process with an interrupt handler gets a line
  // between them while there is room.
  WriteInterrupt(core, 0, kSystemPsoSelector, 0);
  WriteInterrupt(core, entries - 1, kSystemPsoSelector, 1);
  uint32_t next = 1;
  for (const Built& b : created) {
    const auto& exports = b.plan->exports;
    const auto irq = std::find_if(exports.begin(), exports.end(), [](const ImageExport& e) {
      return (e.control >> 2 & 3) == static_cast<int>(EntryKind::kInterrupt);
    });
    if (irq == exports.end()) continue;
    // Keeps the last line for the links: a table of 4 has room for two processes, in creation
    // order.
    if (next >= entries - 1) break;
    // The handler is named by its place in the export list: KeyIrq, second in the shell's plan, is
    // 1.
    WriteInterrupt(core, next++, b.pso, static_cast<uint32_t>(irq - exports.begin()));
  }
}

}  // namespace

// The name repeats, each time with its bytes one higher: "ab" in four bytes gives "abbc". The name
// must not be empty unless size is 0, as its length is a divisor.
std::vector<uint8_t> PlaceholderCode(const std::string& name, size_t size) {
  std::vector<uint8_t> code(size);
  for (size_t i = 0; i < size; ++i) code[i] = static_cast<uint8_t>(name[i % name.size()] + i / name.size());
  return code;
}

void BuildProcesses(TargetCore& core, int count) {
  std::vector<ProcessPlan> plans;
  for (int i = 0; i < count; ++i) {
    plans.push_back(static_cast<size_t>(i) < NamedPlans().size() ? NamedPlans()[static_cast<size_t>(i)]
                                                                 : WorkerPlan(i));
  }
  const ObjectSpace& space = core.Objects();
  std::vector<Built> created;
  std::vector<uint32_t> scratch;
  for (size_t i = 0; i < plans.size(); ++i) {
    // A small table holds fewer processes, each whole, and keeps entries for
    // the objects the host creates.
    if (FreeDynamicEntries(space) < kEntriesPerProcess + kEntriesKept) break;
    // The named processes are services that never finish; the workers are jobs.
    auto b = BuildImage(core, plans[i], i < NamedPlans().size() ? ProgramKind::kService : ProgramKind::kJob);
    if (!b) break;
    // An image without a PSO can still be linked to, but is left out of created and so gets no
    // messages, run or interrupt line.
    if (plans[i].start != Start::kNotCreated) {
      const auto pso = CreatePso(core, b->image, 0, plans[i].psoSegmentUnits);
      // The image just built stays in the table although no PSO could be made for it.
      if (!pso) break;
      b->pso = *pso;
      AddOwned(core, *b);
      PushFrames(core, *b);
      created.push_back(*b);
    }
    // Objects that come and go leave holes: free segments between the images.
    if (i == 1 || i == 3) {
      // Held until everything else has been created; deleted earlier, their room could be taken by
      // the next image and the hole would close.
      if (auto s = core.Objects().Create(i == 1 ? 384 : 96, ObjectControl(3, true, true), 0, 0))
        scratch.push_back(*s);
    }
  }
  // The shell imports from logger, netio and mathlib, which are built after it, so its links
  // cannot be complete before this point.
  core.RelinkImports();
  for (const Built& b : created) {
    RefreshAllowance(core, b.image);
    SendTraffic(core, b, created, true);
    SendTraffic(core, b, created, false);
    // Comes after both queues are filled, so an active process has its messages when it is run.
    if (b.plan->start == Start::kActive) core.RunProcess(b.image);
  }
  FillInterruptTable(core, created);
  for (uint32_t s : scratch) core.Objects().Delete(s);

  // The performance monitoring unit starts out watching the first active process.
  for (const Built& b : created) {
    // Suspended processes are passed over; with no active process the registers are left as they
    // were.
    if (b.plan->start != Start::kActive) continue;
    core.SetReg(sysreg::kPmCodeSelector, 4, b.image);
    core.SetReg(sysreg::kPmProcessSelector, 4, b.pso);
    break;
  }
}

}  // namespace veltrane::sim
