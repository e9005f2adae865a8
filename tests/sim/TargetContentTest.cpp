// The simulated target's content as the host reads it: every descriptor,
// process, PSO, image, frame, interrupt and error record must agree with the
// others across commands and decode with the host's own decoders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <span>

#include "HostView.h"
#include "ProcessLayout.h"
#include "common/TargetBytes.h"
#include "pages/ErrorLog.h"
#include "process/ProcessImage.h"
#include "process/PsoLayout.h"

namespace veltrane::test {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;

// --- Checks over one core, each returning what it found ---

struct TableSummary {
  // objects counts segment descriptors, so an object in three segments adds 3 to it, while chained
  // goes up once for such an object, when its head is checked.
  int nulls = 0, freeEntries = 0, freeSegments = 0, objects = 0, chained = 0, streams = 0;
};

// An owner of 0 is accepted as belonging to no process. Any other value has to be the PSO selector
// of a process in the list.
void CheckOwner(const HostView& v, const DescriptorEntry& e) {
  if (e.owner != 0) {
    EXPECT_TRUE(v.ProcessByPso(e.owner)) << "owner " << Hex(e.owner, 6) << " is no listed PSO";
  }
}

// An object's chain from its head is well linked, GL gives its length under
// any of its selectors, and RO reaches its last byte and no further.
void CheckChain(HostView& v, uint32_t head, TableSummary& sum) {
  const DescriptorEntry& e = v.table[head];
  uint32_t last = head;
  uint64_t units = 0;
  int segments = 0;
  // The segment count bounds the walk, so links that run in a circle end it after about one
  // table's length instead of hanging the test.
  for (uint32_t at = head; at != 0 && segments <= static_cast<int>(v.table.size()); ++segments) {
    const DescriptorEntry* d = v.Entry(at);
    ASSERT_TRUE(d && d->Type() == 2) << "chain breaks at " << Hex(at, 6);
    // Limits are positions within the whole object, in units of 32 bytes, so each segment starts
    // where the one before it stopped. Segments with limits 0 to 10 and 10 to 16 make an object of
    // 16 units, 512 bytes.
    EXPECT_EQ(d->lowerLimit, units) << Hex(at, 6);
    EXPECT_EQ(d->owner, e.owner);
    EXPECT_EQ(d->taskId, e.taskId);
    if (at != head) {
      // The low 24 bits of a link are a selector. The head is left out because the caller starts a
      // walk just where those bits of the lower link are 0.
      EXPECT_EQ(d->lowerLink & 0xFFFFFF, last);
    }
    units = d->upperLimit;
    last = at;
    at = d->upperLink & 0xFFFFFF;
  }
  if (segments > 1) ++sum.chained;
  const uint64_t length = units * 32;
  // The object is asked about through its head and through its last segment, since either selector
  // has to stand for the whole chain and not for its own segment alone.
  EXPECT_EQ(v.Length(head), length);
  EXPECT_EQ(v.Length(last), length);
  // For an empty object length - 1 would wrap round to a huge offset, so the last byte is read
  // only when there is one.
  if (length > 0) {
    EXPECT_TRUE(v.Read(head, length - 1, 1));
  }
  EXPECT_FALSE(v.Read(last, length, 1));
}

// Every object and stream agrees with GL and RO, and its owner is a listed
// PSO; no two pieces of memory overlap.
void CheckDescriptorTable(HostView& v, TableSummary& sum) {
  // A range of bytes in target memory, from the first byte up to but not including to.
  struct Extent {
    uint64_t from, to;
    uint32_t selector;
  };
  std::vector<Extent> extents;
  for (uint32_t s = 0; s < v.table.size(); ++s) {
    SCOPED_TRACE("selector " + Hex(s, 6));
    const DescriptorEntry& e = v.table[s];
    switch (KindOf(s, e)) {
      case DescriptorKind::NullDescriptor:
        ++sum.nulls;
        break;
      case DescriptorKind::FreeEntry:
        ++sum.freeEntries;
        break;
      case DescriptorKind::FreeSegment:
        ++sum.freeSegments;
        // A free segment keeps its size in upperLimit alone, counted from its base. An empty one
        // would describe no memory and should have been a free entry instead.
        EXPECT_GT(e.upperLimit, 0u);
        extents.push_back({e.base * 32, (e.base + e.upperLimit) * 32, s});
        break;
      case DescriptorKind::Stream:
        ++sum.streams;
        CheckOwner(v, e);
        // pointerMask is the highest offset in the stream, one less than its length: a mask of
        // 0xFF stands for 256 bytes. The read that follows takes the single byte at that highest
        // offset.
        EXPECT_EQ(v.Length(s), uint64_t{e.pointerMask} + 1);
        EXPECT_TRUE(v.Read(s, e.pointerMask, 1));
        extents.push_back({e.base * 32, e.base * 32 + e.pointerMask + 1, s});
        break;
      case DescriptorKind::Object: {
        ++sum.objects;
        CheckOwner(v, e);
        // The base belongs to this segment but the limits to the whole object, so the size is
        // their difference: limits of 10 and 16 give 6 units, 192 bytes from the base.
        extents.push_back({e.base * 32, e.base * 32 + uint64_t{e.upperLimit - e.lowerLimit} * 32, s});
        // A lower link of 0 marks the head. Starting there walks a chain once, however many of its
        // segments this loop meets.
        if ((e.lowerLink & 0xFFFFFF) == 0) CheckChain(v, s, sum);
        break;
      }
    }
  }
  // Once sorted by start, comparing neighbours is enough: if each range ends no later than the
  // next one starts, no two can overlap. Ranges that merely touch are allowed.
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.from < b.from; });
  for (size_t i = 1; i < extents.size(); ++i) {
    EXPECT_LE(extents[i - 1].to, extents[i].from)
        << Hex(extents[i - 1].selector, 6) << " overlaps " << Hex(extents[i].selector, 6);
  }
}

// Active and suspended processes both have a PSO and differ in whether the process table holds it.
// A process that is not created has the PSO selector 0.
struct ProcessSummary {
  int active = 0, suspended = 0, notCreated = 0;
  int sysWaiting = 0, regWaiting = 0;
  std::set<uint32_t> senders;  // of the waiting messages
};

std::vector<ImageExportRecord> ImageExports(const std::vector<uint8_t>& image, const ProcessImageHeader& h) {
  // subspan must not start beyond the end of the image, so an image too short to hold records
  // yields none. The callers then fail on the count or on the missing name.
  if (image.size() < kImageRecordsOffset) return {};
  return ReadImageExportRecords(std::span(image).subspan(kImageRecordsOffset), h.exportRecords);
}

int WaitingMessages(const std::vector<uint8_t>& pso, uint32_t offset, uint16_t capacity, uint16_t read,
                    uint16_t write, const std::vector<ExportEntry>& exports, std::set<uint32_t>& senders) {
  EXPECT_GT(capacity, 0);
  EXPECT_LT(read, capacity);
  EXPECT_LT(write, capacity);
  EXPECT_LE(offset + uint64_t{capacity} * sim::pso::kQueueEntrySize, pso.size());
  // A failed EXPECT does not leave the function, so bad positions are stopped here. A capacity of
  // 0 would divide by zero below, and a write position outside the ring would never be reached.
  if (capacity == 0 || read >= capacity || write >= capacity) return 0;
  int waiting = 0;
  // The queue is a ring, and equal positions mean it is empty. With capacity 8, read 6 and write 1
  // the loop visits slots 6, 7 and 0 and counts 3 messages.
  for (uint16_t i = read; i != write; i = static_cast<uint16_t>((i + 1) % capacity), ++waiting) {
    const uint64_t at = offset + uint64_t{i} * sim::pso::kQueueEntrySize;
    // A waiting message names an entry this PSO exports.
    const auto entryOffset = *LoadLe(pso, at + sim::queue::kEntryOffset, 4);
    const auto entrySelector = *LoadLe(pso, at + sim::queue::kEntrySelector, 3);
    EXPECT_TRUE(std::any_of(exports.begin(), exports.end(),
                            [&](const ExportEntry& e) {
                              return e.entryOffset == entryOffset && e.entrySelector == entrySelector;
                            }))
        << "message " << i;
    // Senders are collected without being checked, because whether they must still exist depends
    // on what the calling test did to the core before.
    senders.insert(static_cast<uint32_t>(*LoadLe(pso, at + sim::queue::kSourcePso, 4)));
  }
  return waiting;
}

// A listed process: its image decodes, its imports name exports that exist,
// and its PSO holds the image's exports resolved and its imports linked.
void CheckProcess(HostView& v, const ProcessRecord& p, ProcessSummary& sum) {
  // Addresses are compared, not contents. A lookup by name gives one record, so of two processes
  // that share a name at least one would fail here.
  EXPECT_EQ(v.ProcessByName(p.name), &p) << "names are unique";
  const auto image = v.ReadAll(p.imageSelector);
  const auto header = ReadProcessImageHeader(image);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->psoSelector, p.psoSelector);
  // The low 16 bits of the start word repeat the task ID found in the image's own descriptor.
  EXPECT_EQ(header->startWord & 0xFFFF, v.Entry(p.imageSelector)->taskId);
  EXPECT_LT(header->startOffset, image.size());
  const auto exports = ImageExports(image, *header);
  // The counts are asserted because the code below pairs image records with PSO table entries by
  // position.
  ASSERT_EQ(exports.size(), header->exportRecords);
  const auto imports = ReadImageImportRecords(
      std::span(image).subspan(ImageImportRecordsOffset(header->exportRecords)), header->importRecords);
  ASSERT_EQ(imports.size(), header->importRecords);
  for (const ImageImportRecord& r : imports) {
    // Imports are resolved by name through the exporter's image, not its PSO, so this holds even
    // while the exporter is not created.
    const ProcessRecord* exporter = v.ProcessByName(r.processName);
    ASSERT_TRUE(exporter) << r.processName;
    const auto exporterImage = v.ReadAll(exporter->imageSelector);
    const auto names = ImageExports(exporterImage, *ReadProcessImageHeader(exporterImage));
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const auto& e) { return e.name == r.entryName; }))
        << r.processName << " exports no " << r.entryName;
  }
  // Without a PSO there are no tables or queues to compare, so the check of such a process ends
  // with its image.
  if (p.psoSelector == 0) {
    ++sum.notCreated;
    return;
  }
  (v.InProcessTable(p.psoSelector) ? sum.active : sum.suspended)++;

  const auto& pso = v.Pso(p.psoSelector);
  const auto h = ReadPsoHeader(pso);
  ASSERT_TRUE(h);
  EXPECT_GT(h->exportCount, 0u);
  EXPECT_GT(h->importCount, 0u);
  const auto table = ReadExportTable(pso, *h);
  ASSERT_EQ(table.size(), exports.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(exports[i].name);
    // An export record names its code by object index. That index leads to an object record in the
    // image, and the selector found there is what the PSO's export table must hold.
    const auto at =
        ImageObjectRecordOffset(image, header->exportRecords, header->importRecords, exports[i].objectIndex);
    ASSERT_TRUE(at);
    const auto object = ReadImageObjectRecord(image, *at);
    ASSERT_TRUE(object);
    EXPECT_EQ(table[i].entrySelector, object->objectSelector);
    EXPECT_EQ(table[i].entryOffset, exports[i].procedureOffset);
    EXPECT_EQ(table[i].entryControl, exports[i].entryControl);
    EXPECT_LT(table[i].entryOffset, v.Length(table[i].entrySelector)) << "the code holds the entry";
  }
  const auto linked = ReadImportTable(pso, *h);
  ASSERT_EQ(linked.size(), imports.size());
  for (size_t i = 0; i < linked.size(); ++i) {
    SCOPED_TRACE(imports[i].processName + "." + imports[i].entryName);
    const ProcessRecord* exporter = v.ProcessByName(imports[i].processName);
    ASSERT_TRUE(exporter);
    // While the exporter is not created both sides are 0, so the import has to be unlinked. The
    // export index says nothing then and is skipped.
    EXPECT_EQ(linked[i].targetPso, exporter->psoSelector);
    if (exporter->psoSelector == 0) continue;
    const auto exporterImage = v.ReadAll(exporter->imageSelector);
    const auto names = ImageExports(exporterImage, *ReadProcessImageHeader(exporterImage));
    // The index counts in the order of the exporter's image records, which is also the order of
    // its PSO's export table, as the loop above shows for each created process.
    ASSERT_LT(linked[i].exportIndex, names.size());
    EXPECT_EQ(names[linked[i].exportIndex].name, imports[i].entryName);
  }
  sum.sysWaiting += WaitingMessages(pso, h->sysQueueOffset, h->sysQueueCapacity, h->sysQueueRead,
                                    h->sysQueueWrite, table, sum.senders);
  sum.regWaiting += WaitingMessages(pso, h->regQueueOffset, h->regQueueCapacity, h->regQueueRead,
                                    h->regQueueWrite, table, sum.senders);
}

// PL, the process table, the images and the PSOs made from them agree.
void CheckProcesses(HostView& v, ProcessSummary& sum) {
  std::set<uint32_t> slots;
  for (uint32_t pso : v.processTable) {
    // 0 is an empty slot and may occur many times; a PSO may occur once. The system PSO is
    // accepted without asking whether PL lists it.
    if (pso == 0) continue;
    EXPECT_TRUE(slots.insert(pso).second) << "twice in the process table: " << Hex(pso, 6);
    EXPECT_TRUE(pso == HostView::kSystemPso || v.ProcessByPso(pso)) << Hex(pso, 6);
  }
  // The record is taken by reference because CheckProcess compares its address with the one the
  // lookup returns. A copy would fail that comparison.
  for (const ProcessRecord& p : v.processes) {
    SCOPED_TRACE(p.name);
    CheckProcess(v, p, sum);
  }
}

struct FrameSummary {
  std::set<int> instructionSets;
  int rulesDisagree = 0;
  int frames = 0;
};

// Every PSO's frames, walked by FrameLength, end on the top frame; each is
// whole, of its mode's size, of its process's task, and points into code and
// stacks that exist.
void CheckProcessFrames(HostView& v, const ProcessRecord& p, FrameSummary& sum) {
  const auto& pso = v.Pso(p.psoSelector);
  const auto h = ReadPsoHeader(pso);
  ASSERT_TRUE(h);
  EXPECT_LE(uint64_t{h->contextStackOffset} + h->contextStackLimit, pso.size());
  const auto starts = WalkContextStack(pso, *h, StackStep::kFrameLength);
  ASSERT_FALSE(starts.empty());
  // The walk uses nothing but the lengths stored in the frames, so a wrong length in any of them
  // would normally make it miss the position the header gives for the top frame.
  EXPECT_EQ(starts.back(), h->contextStackPointer);
  for (uint64_t s : starts) {
    SCOPED_TRACE("frame at " + Dec(s));
    // Walk positions count from the start of the context stack, while FrameAt takes an offset into
    // the PSO, so the stack's offset is added.
    const auto frame = FrameAt(pso, h->contextStackOffset + s, ModeRule::kAnySetRule);
    ASSERT_TRUE(frame);
    ++sum.frames;
    EXPECT_TRUE(frame->Complete());
    EXPECT_EQ(*frame->FrameLength(), FrameSize(frame->mode()));
    const uint32_t csr = static_cast<uint32_t>(*frame->Csr());
    const CsrFields fields = DecodeCsr(csr);
    EXPECT_EQ(fields.taskId, v.Entry(p.psoSelector)->taskId);
    sum.instructionSets.insert(fields.instructionSet);
    // Both rules derive the frame's mode from the CSR. A difference is counted, not reported as a
    // failure: the size check above already holds the frame to the any-set rule.
    if (FrameMode(csr, ModeRule::kBit27Rule) != FrameMode(csr, ModeRule::kAnySetRule)) ++sum.rulesDisagree;
    const auto code = static_cast<uint32_t>(*frame->Field(FrameField::kAdr, 13));
    EXPECT_TRUE(v.IsObject(code)) << "code selector " << Hex(code, 6);
    EXPECT_LT(*frame->Ip(), v.Length(code));
    for (int k = 0; k < kPrivilegeLevels; ++k) {
      const auto stack = static_cast<uint32_t>(*frame->Field(FrameField::kSs, k));
      // A stack selector of 0 means the frame has no stack at this privilege level.
      if (stack == 0) continue;
      EXPECT_EQ(v.Entry(stack)->owner, p.psoSelector);
      // A stack pointer may equal the length, one past the last byte, whereas the instruction
      // pointer above has to lie inside its code.
      EXPECT_LE(*frame->Field(FrameField::kSp, k), v.Length(stack));
    }
  }
}

void CheckFrames(HostView& v, FrameSummary& sum) {
  for (const ProcessRecord& p : v.processes) {
    if (p.psoSelector == 0) continue;
    SCOPED_TRACE(p.name);
    CheckProcessFrames(v, p, sum);
  }
}

void CheckInterrupt(HostView& v, const InterruptEntry& e) {
  // KnownPso is asked instead of ProcessByPso because the system PSO has interrupt entries too,
  // the first one among them.
  EXPECT_TRUE(v.KnownPso(e.processSelector));
  const auto& pso = v.Pso(e.processSelector);
  const auto h = ReadPsoHeader(pso);
  ASSERT_TRUE(h);
  const auto exports = ReadExportTable(pso, *h);
  // The entry holds no address. Its procedure index selects an entry in the export table of the
  // PSO it names, so the index is asserted before it is used.
  ASSERT_LT(e.procedureIndex, exports.size());
  const ExportEntry& handler = exports[e.procedureIndex];
  EXPECT_EQ(DecodeEntryControl(handler.entryControl).entryType, EntryType::kInterruptHandler);
  EXPECT_LT(handler.entryOffset, v.Length(handler.entrySelector));
}

// Every live interrupt entry names an interrupt handler its PSO exports.
int CheckInterrupts(HostView& v) {
  int live = 0;
  for (size_t n = 0; n < v.interrupts.size(); ++n) {
    if (v.interrupts[n].processSelector == 0) continue;
    SCOPED_TRACE("interrupt " + Dec(n));
    ++live;
    CheckInterrupt(v, v.interrupts[n]);
  }
  return live;
}

// The ASSERT_ macros return without a value, so functions that use them must be void and fill a
// summary by reference. These wrappers give the tests the summary as a result.
TableSummary CheckedTable(HostView& v) {
  TableSummary sum;
  CheckDescriptorTable(v, sum);
  return sum;
}
ProcessSummary CheckedProcesses(HostView& v) {
  ProcessSummary sum;
  CheckProcesses(v, sum);
  return sum;
}
FrameSummary CheckedFrames(HostView& v) {
  FrameSummary sum;
  CheckFrames(v, sum);
  return sum;
}

// The counts are dropped here because they depend on the content. Tests that expect certain
// numbers call the wrappers themselves.
void CheckAll(HostView& v) {
  {
    SCOPED_TRACE("descriptor table");
    CheckedTable(v);
  }
  {
    SCOPED_TRACE("processes");
    CheckedProcesses(v);
  }
  {
    SCOPED_TRACE("frames");
    CheckedFrames(v);
  }
  {
    SCOPED_TRACE("interrupts");
    CheckInterrupts(v);
  }
}

// --- The default content, on the attached core and on a routed one ---

class DefaultContent : public ::testing::TestWithParam<int> {
 protected:
  // Members are built in the order they are declared, and each of these needs the one before it,
  // so the order must stay clock, target, view.
  ManualClock clock_;
  SimTarget target_{clock_};
  HostView view_{target_, GetParam()};
};

TEST_P(DefaultContent, DescriptorTableHoldsEveryKindAndAgreesWithLengthsAndReads) {
  const TableSummary sum = CheckedTable(view_);
  EXPECT_EQ(sum.nulls, 1);
  EXPECT_GT(sum.freeEntries, 0);
  EXPECT_GE(sum.freeSegments, 2) << "the heap and holes left by objects that went";
  EXPECT_GE(sum.chained, 3) << "an image, a PSO and a buffer in several segments";
  EXPECT_GE(sum.streams, 2);
}

TEST_P(DefaultContent, ProcessesAgreeWithTheProcessTableImagesAndPsos) {
  const ProcessSummary sum = CheckedProcesses(view_);
  EXPECT_EQ(sum.active, 3);
  EXPECT_EQ(sum.suspended, 1);
  EXPECT_EQ(sum.notCreated, 1);
  EXPECT_GT(sum.sysWaiting, 0);
  EXPECT_GT(sum.regWaiting, 0);
  // Messages outlive their senders; on a fresh core every sender still exists.
  for (uint32_t sender : sum.senders) EXPECT_TRUE(view_.KnownPso(sender)) << Hex(sender, 6);
  // The system PSO and the three active ones, nothing else.
  EXPECT_EQ(
      std::count_if(view_.processTable.begin(), view_.processTable.end(), [](uint32_t s) { return s != 0; }),
      4);
  EXPECT_EQ(view_.processTable.front(), HostView::kSystemPso);
}

TEST_P(DefaultContent, ContextFramesWalkByFrameLengthInBothModes) {
  const FrameSummary sum = CheckedFrames(view_);
  EXPECT_THAT(sum.instructionSets, IsSupersetOf({0, 1, 2}));
  // Without such a frame both mode rules would give the same answers, and a decoder using the
  // wrong one would pass unnoticed.
  EXPECT_GT(sum.rulesDisagree, 0) << "an even instruction set from 2 on";
  EXPECT_GE(sum.frames, 8);
}

TEST_P(DefaultContent, InterruptEntriesNameInterruptHandlers) {
  EXPECT_GE(CheckInterrupts(view_), 6);
  EXPECT_EQ(view_.interrupts[0].processSelector, HostView::kSystemPso);
}

INSTANTIATE_TEST_SUITE_P(Cores, DefaultContent, ::testing::Values(1, 3));

// The target records whole frame sizes: the PSO viewer's walk (s plus
// FrameLength) lands on every frame, the process tree's (16 more) does not.
TEST(FrameLength, IsTheWholeFrameSoThePsoViewersWalkLandsOnEveryFrame) {
  ManualClock clock;
  SimTarget target(clock);
  HostView v(target, 1);
  const auto& pso = v.Pso(kShellPso);
  const auto h = ReadPsoHeader(pso);
  ASSERT_TRUE(h);
  // The first two frames are 600 and 984 bytes long: 0 + 600 = 600, and 600 + 984 = 1584.
  EXPECT_EQ(WalkContextStack(pso, *h, StackStep::kFrameLength), (std::vector<uint64_t>{0, 600, 1584}));
  const auto tree = WalkContextStack(pso, *h, StackStep::kFrameLengthPlus16);
  ASSERT_GE(tree.size(), 2u);
  // 0 + 600 + 16 = 616 lies 16 bytes inside the second frame, so what is read there as a length is
  // neither 600 nor 984.
  EXPECT_EQ(tree[1], 616u);
  const auto stray = FrameAt(pso, h->contextStackOffset + tree[1], ModeRule::kAnySetRule);
  ASSERT_TRUE(stray);
  EXPECT_NE(*stray->FrameLength(), 600u);
  EXPECT_NE(*stray->FrameLength(), 984u);
}

// --- Process commands keep the state agreeing ---

TEST(TargetContent, KillingAndCreatingProcessesKeepsEveryTableInStep) {
  ManualClock clock;
  SimTarget target(clock);
  auto ask = [&](const std::string& request) {
    target.Feed(request);
    return target.TakeAvailable();
  };
  // The echo of this request is 10 characters with its carriage return, and the target adds a line
  // feed, so the four status characters start at index 11.
  ASSERT_EQ(ask("KP 000021\r").substr(11, 4), "OK\r\n");  // shell
  ASSERT_EQ(ask("CP 000030\r").substr(11, 4), "OK\r\n");  // demo, which imports shell and logger
  ASSERT_EQ(ask("RP 000030\r").substr(11, 4), "OK\r\n");
  {
    HostView v(target, 1);
    CheckAll(v);
    // A killed process stays in the list with its image and loses just its PSO.
    EXPECT_EQ(v.ProcessByName("shell")->psoSelector, 0u);
    for (const DescriptorEntry& e : v.table)
      EXPECT_NE(e.owner, kShellPso) << "the shell's objects went with it";
    for (const InterruptEntry& e : v.interrupts) EXPECT_NE(e.processSelector, kShellPso);
    const ProcessSummary sum = CheckedProcesses(v);
    // Three were active at the start: the shell's end leaves two, and running demo makes three
    // again. In the same way the shell takes demo's place as the one process not created.
    EXPECT_EQ(sum.active, 3);
    EXPECT_EQ(sum.notCreated, 1);
  }
  // Created again, the shell is found by those that import from it.
  ASSERT_EQ(ask("CP 000021\r").substr(11, 4), "OK\r\n");
  // Deleting the PSO as a plain object has to leave the tables as consistent as killing the
  // process would: netio then counts as not created, and nothing may still name its PSO.
  ASSERT_EQ(ask("DO 000033\r").substr(11, 4), "OK\r\n");  // netio's PSO, by hand
  HostView v(target, 1);
  CheckAll(v);
  EXPECT_NE(v.ProcessByName("shell")->psoSelector, 0u);
  EXPECT_EQ(v.ProcessByName("netio")->psoSelector, 0u);
}

// --- The error log over target time ---

class ErrorLogTest : public SimFixture {
 protected:
  std::vector<sim::ErrorRecord> RecordsAfterUs(int core, int64_t us) {
    // us is a point on the clock, not a delay, so going from 4'999'999 to 5'000'000 moves time by
    // one microsecond.
    clock_.WaitUntilUs(us);
    AskCore(core, "GL 000003\r");  // any exchange: the target catches up with the time
    return Core(core).ErrorRecords();
  }
};

TEST_F(ErrorLogTest, RecordsArriveWithTargetTimeAndCoresAreOutOfStep) {
  EXPECT_TRUE(RecordsAfterUs(1, 4'999'999).empty());
  EXPECT_EQ(RecordsAfterUs(1, 5'000'000).size(), 1u);
  EXPECT_TRUE(RecordsAfterUs(2, 5'500'000).empty()) << "core 02 comes 625 ms later";
  EXPECT_EQ(RecordsAfterUs(2, 5'625'000).size(), 1u);
  // One record comes every 5 seconds, so 60 seconds give 12.
  EXPECT_EQ(RecordsAfterUs(1, 60'000'000).size(), 12u);

  // The host's decoders see one run of twelve records of every class, each by
  // a process that PL lists.
  HostView v(target_, 1);
  const auto log = *v.Read(15, 0, 512);
  // first<512>() requires at least 512 bytes, hence an assertion before decoding.
  ASSERT_EQ(log.size(), 512u);
  const ErrorRing ring = DecodeErrorRing(std::span(log).first<512>());
  const ErrorRun run = FindErrorRun(ring);
  EXPECT_EQ(run.count, 12);
  std::set<uint32_t> classes;
  std::vector<std::string> texts;
  for (int i = 0; i < run.count; ++i) {
    // This is the host's decoded record, qualified to keep it apart from sim::ErrorRecord. The
    // index is taken modulo the ring size because a run may continue from the last slot to the
    // first.
    const veltrane::ErrorRecord& r = ring[static_cast<size_t>((run.start + i) % kErrorRecords)];
    classes.insert(r.Class());
    texts.push_back(ErrorText(r));
    EXPECT_TRUE(v.ProcessByPso(r.Process())) << Hex(r.Process(), 6);
  }
  EXPECT_EQ(classes, (std::set<uint32_t>{1, 2, 3}));
  EXPECT_THAT(texts, Contains("Message queue overflow,"));
  EXPECT_THAT(texts, Contains("Context stack underflow,"));
  EXPECT_THAT(texts, Contains("Denied access to the another CPU,"));
  EXPECT_THAT(texts, Contains("Object limit,PL violation,Task ID,"));
}

TEST_F(ErrorLogTest, NewRecordsFollowTheClearedOnesAndALongSilenceFillsTheRingOnce) {
  // The result is not needed: the call lets four records arrive, at 5, 10, 15 and 20 seconds.
  RecordsAfterUs(1, 20'000'000);
  const std::vector<uint8_t> zeros(32, 0);
  Ask("WO 00000F 00000000 32\r");
  // The write takes two steps, the command and then its data, here 32 groups of a space and two
  // digits. The answer comes once the data is complete.
  EXPECT_EQ(Ask(TextData(zeros)), std::string("OK") + kEnd);  // the page clears what it showed
  ASSERT_TRUE(Core().ErrorRecords().empty());
  ASSERT_EQ(RecordsAfterUs(1, 30'000'000).size(), 2u);
  const auto log = Undump(Ask("RO 00000F 00000000 512\r"));
  ASSERT_EQ(log.size(), 512u);
  const ErrorRun run = FindErrorRun(DecodeErrorRing(std::span(log).first<512>()));
  // Clearing empties the slots but does not move the place for the next record, so those of 25 and
  // 30 seconds go to slots 4 and 5.
  EXPECT_EQ(run.start, 4);
  EXPECT_EQ(run.count, 2);

  // An hour is 720 intervals of 5 seconds, yet the log holds no more than its ring has room for.
  EXPECT_EQ(RecordsAfterUs(1, 3'600'000'000).size(), size_t{sim::kErrorLogRecords});
}

TEST_F(ErrorLogTest, TestsAddRecordsOfTheirOwn) {
  Core(2).LogError(0x42, sim::ErrorCode(2, 5), kShellPso);
  Core(2).LogError(0x02000021, sim::ErrorCode(1, 31), kShellPso);
  // LogError takes the code before the PSO, while the record lists the PSO first. The code is the
  // second argument of ErrorCode times 8 plus the first: 5 * 8 + 2 = 0x2A, and 31 * 8 + 1 = 0xF9.
  EXPECT_THAT(Core(2).ErrorRecords(),
              (std::vector<sim::ErrorRecord>{{0x42, kShellPso, 0x2A}, {0x02000021, kShellPso, 0xF9}}));
  EXPECT_NE(AskCore(2, "GS 0\r").find("error log 2 records"), std::string::npos);
}

TEST(ErrorLogOptions, AnIntervalOfZeroKeepsTheLogQuiet) {
  ManualClock clock;
  SimTarget target(clock, 1, SimTargetOptions{.errorIntervalUs = 0});
  clock.AdvanceMs(3'600'000);
  // Time passing alone adds nothing; the target catches up during an exchange, so a request is
  // needed before the count means anything.
  target.Feed("GL 000003\r");
  EXPECT_EQ(target.Core(1).ErrorCount(), 0u);
}

// --- Cores built to size, for benchmarks ---

int ListedProcesses(HostView& v) { return static_cast<int>(v.processes.size()); }

TEST(CoreSize, ManyProcessesInALargeTableAllAgree) {
  ManualClock clock;
  SimTarget target(clock, 1, SimTargetOptions{.processes = 64, .descriptors = 4096});
  HostView v(target, 1);
  EXPECT_EQ(v.table.size(), 4096u);
  EXPECT_EQ(ListedProcesses(v), 64);
  // One slot for each of the 64 processes and one for the system PSO.
  EXPECT_EQ(v.processTable.size(), 65u);
  CheckAll(v);
  const ProcessSummary sum = CheckedProcesses(v);
  // The 1 added is the system PSO, which has a slot but is not counted among the active processes.
  EXPECT_EQ(sum.active + 1,
            std::count_if(v.processTable.begin(), v.processTable.end(), [](uint32_t s) { return s != 0; }));
  EXPECT_GT(sum.active, 16) << "more than the Active PSO page's 16 slots";
  const std::string status = v.Ask("GS 0\r");
  EXPECT_LT(status.size(), 512u);
  EXPECT_NE(status.find("Processes 64:"), std::string::npos);
}

// The number of processes is given as a range because it depends on how many fit whole into the
// table.
struct SizeCase {
  SimTargetOptions options;
  uint32_t descriptors;
  int minProcesses;
  int maxProcesses;
};

TEST(CoreSize, SmallTablesHoldFewerWholeProcessesAndRoomForMore) {
  // 64 processes do not fit in 128 descriptors, so fewer are made. Sizes outside the limits are
  // brought to the nearest one, 1 up to the minimum and 100000 down to the maximum, and a negative
  // process count gives none.
  const std::vector<SizeCase> cases = {
      {{.processes = 64, .descriptors = 128}, 128, 6, 63},
      {{.processes = 0}, 128, 0, 0},
      {{.processes = 2, .descriptors = 1}, SimTargetOptions::kMinDescriptors, 0, 2},
      {{.processes = -5, .descriptors = 100000}, SimTargetOptions::kMaxDescriptors, 0, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(Dec(static_cast<uint64_t>(c.options.processes)) + " processes, " +
                 Dec(c.options.descriptors) + " descriptors");
    ManualClock clock;
    SimTarget target(clock, 1, c.options);
    HostView v(target, 1);
    EXPECT_EQ(v.table.size(), c.descriptors);
    EXPECT_GE(ListedProcesses(v), c.minProcesses);
    EXPECT_LE(ListedProcesses(v), c.maxProcesses);
    CheckAll(v);
    // The host can still create objects.
    target.Feed("CO 100 3E 0000 \r");
    // Filling the table with processes must leave a free entry and free memory, or this request
    // would be refused.
    EXPECT_NE(target.TakeAvailable().find("OK "), std::string::npos);
  }
}

}  // namespace
}  // namespace veltrane::test
