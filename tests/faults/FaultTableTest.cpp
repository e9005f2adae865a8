// Every operation that talks to the target, under every kind of line fault:
// the operation gives the data the simulated target really holds (or leaves
// the target as asked), or it says that it failed. Success with wrong data,
// a crash or a wait past the timeouts fails the test. After each faulted run
// a clean exchange must be right again.
//
// Each operation first runs clean to count its replies; then a fault of each
// kind is aimed at a spread of those replies in turn. The test prints the
// table of outcomes: "correct" when every faulted run gave the right result,
// "reported" when every one said it failed, "correct+reported" for a mix,
// and "-" where the fault found nothing to act on (a garble needs a text
// dump).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FlashStore.h"
#include "LineFaults.h"
#include "SimBridge.h"
#include "TargetCore.h"
#include "TargetLayout.h"
#include "debug/DebugTarget.h"
#include "debug/Debugger.h"
#include "link/Channel.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"
#include "link/Settings.h"
#include "objview/ObjectViewer.h"
#include "ops/Autorun.h"
#include "ops/ObjectFiles.h"
#include "ops/ProcessControl.h"
#include "pages/ActivePso.h"
#include "pages/DescriptorTable.h"
#include "pages/InterruptTable.h"
#include "pages/ProcessLists.h"
#include "pages/SystemRegisters.h"
#include "pmon/CurrentPerformance.h"
#include "pmon/PerformanceMonitor.h"
#include "process/PsoLayout.h"

namespace veltrane::test {
namespace {

constexpr uint32_t kShellImage = 0x21;   // two segments
constexpr uint32_t kShellWork = 0x25;    // 256 bytes, readable and writable
constexpr uint32_t kLoggerImage = 0x28;  // suspended
constexpr uint32_t kDemoImage = 0x30;    // not created
const char* const kFlashFile = "fault.bin";

// The longest any one operation may take on the simulated clock: a DF that
// waits out its 100 single-byte reads, and then some.
constexpr int64_t kMostOperationUs = 60'000'000;

// A simulated target on a clock the test owns, and the tool's link to it.
struct Rig {
  Rig() : id(++made), channel(link) {
    Connect();
    link.SetCoreList({"Cores", "01", "02"});
    // The monitor's flash pauses pass on the simulated clock.
    channel.SetPause([this](int ms) { sim.Manual()->AdvanceMs(ms); });
  }
  void Connect() {
    EXPECT_TRUE(sim.Open(kSimSerial));
    sim.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    link.UseOpenBridge(sim);
  }
  // What the session does when the bridge has gone and is back.
  void Reconnect() {
    link.LoseDevice();
    sim.Replug();
    Connect();
  }
  sim::TargetCore& Core() { return sim.Target().Core(1); }
  std::vector<uint8_t> ObjectBytes(uint32_t selector) {
    const uint64_t length = Core().Objects().Length(selector).value_or(0);
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(Core().ReadObject(selector, 0, bytes.data(), bytes.size()), sim::AccessStatus::kOk);
    return bytes;
  }

  static inline int made = 0;
  const int id;  // tells a rig from an earlier one at the same address
  SimBridge sim{SimBridgeOptions{.paced = false, .coreCount = 2}};
  TargetLink link;
  Channel channel;
  SystemSelectors selectors;
};

// What one run of an operation came to: it said it failed, or it said it
// succeeded and `wrong` tells how its result differs from the target's.
struct Verdict {
  bool reported = false;
  std::string wrong;
};
Verdict Reported() { return {true, {}}; }
Verdict Succeeded(bool right, std::string what) { return {false, right ? std::string() : std::move(what)}; }

struct Operation {
  Operation(std::string n, std::function<Verdict(Rig&)> r, std::function<void(Rig&)> p = {}, bool b = false)
      : name(std::move(n)), run(std::move(r)), prepare(std::move(p)), binary(b) {}
  std::string name;
  std::function<Verdict(Rig&)> run;
  // Puts the target in the state the operation starts from; runs clean.
  std::function<void(Rig&)> prepare;
  bool binary = false;
  // Aim at every reply, not a spread: for a short run whose middle replies
  // each carry a part of the result.
  bool everyReply = false;
};

// Sinks and progress that the transfers need and the test does not watch.
struct QuietProgress : TransferProgress {
  void SetRange(uint64_t, uint64_t) override {}
  bool Moved(uint64_t, uint64_t) override { return true; }
};

FileSink Into(std::vector<uint8_t>& file) {
  return [&file](const uint8_t* data, size_t count) {
    file.insert(file.end(), data, data + count);
    return true;
  };
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

template <typename Record>
std::vector<TextRow> Rows(const std::vector<Record>& records, TextRow (*format)(const Record&)) {
  std::vector<TextRow> rows;
  for (const Record& r : records) rows.push_back(format(r));
  return rows;
}

std::string TreeText(const std::vector<TreeNode>& nodes) {
  std::string text;
  for (const TreeNode& n : nodes) text += n.text + "{" + TreeText(n.children) + "}";
  return text;
}

// --- The operations ---

Operation ObjectRead(bool binary) {
  return {"object read",
          [](Rig& rig) {
            std::vector<uint8_t> out;
            const uint32_t n = ReadWholeObject(rig.channel, rig.link.route(), kShellImage, out);
            const auto want = rig.ObjectBytes(kShellImage);
            if (n < want.size()) return Reported();
            return Succeeded(out == want, "bytes differ from the object");
          },
          {},
          binary};
}

Operation RangeRead(bool binary) {
  return {"object range read",
          [](Rig& rig) {
            std::vector<uint8_t> out;
            if (!ReadObjectRange(rig.channel, rig.link.route(), kShellImage, 0x100, 600, out))
              return Reported();
            const auto want = rig.ObjectBytes(kShellImage);
            return Succeeded(out == std::vector<uint8_t>(want.begin() + 0x100, want.begin() + 0x100 + 600),
                             "bytes differ from the object");
          },
          {},
          binary};
}

Operation ObjectSave(bool binary) {
  return {"object save",
          [](Rig& rig) {
            std::vector<uint8_t> file;
            QuietProgress progress;
            const SaveResult r = SaveObject(rig.channel, rig.link.route(), kShellImage, Into(file), progress);
            if (r.end != TransferEnd::kDone) return Reported();
            return Succeeded(file == rig.ObjectBytes(kShellImage), "file differs from the object");
          },
          {},
          binary};
}

Operation BlockSave() {
  return {"block save", [](Rig& rig) {
            std::vector<uint8_t> file;
            QuietProgress progress;
            const uint64_t address = sim::kDescriptorTableAddress;
            const SaveResult r = SaveBlock(rig.channel, rig.link.route(), address, 600, Into(file), progress);
            if (r.end != TransferEnd::kDone) return Reported();
            std::vector<uint8_t> want(600);
            for (size_t i = 0; i < want.size(); ++i)
              want[i] = static_cast<uint8_t>(rig.Core().Memory().Load(address + i, 1));
            return Succeeded(file == want, "file differs from physical memory");
          }};
}

Operation Load(bool binary) {
  return {"load",
          [](Rig& rig) {
            const auto file = Pattern(600, 0x11);
            QuietProgress progress;
            const LoadResult r =
                LoadObject(rig.channel, rig.link.route(), file, ObjectProperties{}, progress);
            const bool made = r.selector != 0 && rig.Core().Objects().Length(r.selector).has_value();
            std::vector<uint8_t> held = made ? rig.ObjectBytes(r.selector) : std::vector<uint8_t>{};
            held.resize(std::min(held.size(), file.size()));  // objects grow in 32-byte units
            if (made) rig.Core().DeleteObject(r.selector);    // room for the next run
            if (r.end != TransferEnd::kDone) return Reported();
            return Succeeded(held == file, "the object does not hold the file (" + LoadLine(r) + ")");
          },
          {},
          binary};
}

uint32_t gDeleted = 0;
Operation Delete() {
  return {"delete",
          [](Rig& rig) {
            if (!rig.channel.DeleteObject(rig.link.route(), gDeleted)) return Reported();
            return Succeeded(!rig.Core().Objects().Length(gDeleted), "the object is still there");
          },
          [](Rig& rig) { gDeleted = rig.Core().CreateObject(64, 0x3E, 0).value_or(0); }};
}

// A process command on a prepared process, and the state it must leave.
Operation Process(const char* name, ProcessCommand command, uint32_t image, const char* caption,
                  std::function<void(sim::TargetCore&)> prepare, std::function<bool(sim::TargetCore&)> done) {
  return {name,
          [=](Rig& rig) {
            const SelectedProcess p{image, rig.Core().PsoOf(image), caption};
            if (!RunProcessCommand(rig.channel, rig.link.route(), command, p, 0)) return Reported();
            return Succeeded(done(rig.Core()), "the process is not in the state asked for");
          },
          [=](Rig& rig) { prepare(rig.Core()); }};
}

// Where the suspended logger's current frame keeps its message parameter,
// found the way the target itself keeps its context stack.
uint64_t LoggerParameterAt(sim::TargetCore& core) {
  uint8_t fields[12] = {};
  core.ReadObject(core.PsoOf(kLoggerImage), kContextStackFieldsOffset, fields, sizeof fields);
  auto word = [&fields](int at) {
    return uint64_t{fields[at]} | uint64_t{fields[at + 1]} << 8 | uint64_t{fields[at + 2]} << 16 |
           uint64_t{fields[at + 3]} << 24;
  };
  return word(0) + word(8) + 4;
}

Operation PassLoggerParameter() {
  return {"pass parameter",
          [](Rig& rig) {
            const PassOutcome outcome =
                PassParameter(rig.channel, rig.link.route(), rig.selectors, kLoggerImage, 0x12345678);
            if (outcome != PassOutcome::kWritten) return Reported();
            uint8_t held[4] = {};
            rig.Core().ReadObject(rig.Core().PsoOf(kLoggerImage), LoggerParameterAt(rig.Core()), held, 4);
            return Succeeded(held[0] == 0x78 && held[1] == 0x56 && held[2] == 0x34 && held[3] == 0x12,
                             "the frame does not hold the parameter");
          },
          [](Rig& rig) {
            const uint8_t zero[4] = {};
            rig.Core().WriteObject(rig.Core().PsoOf(kLoggerImage), LoggerParameterAt(rig.Core()), zero, 4);
          }};
}

Operation FlashSave() {
  return {"flash file save",
          [](Rig& rig) {
            if (!rig.channel.SaveToFlash(rig.link.route(), kShellWork, kFlashFile)) return Reported();
            const auto* file = rig.Core().Flash()->Find(kFlashFile);
            return Succeeded(file && *file == rig.ObjectBytes(kShellWork),
                             "the flash file is not the object");
          },
          [](Rig& rig) { rig.Core().Flash()->Remove(kFlashFile); }};
}

Operation FlashDelete() {
  return {"flash file delete",
          [](Rig& rig) {
            if (!rig.channel.DeleteFile(rig.link.route(), kFlashFile)) return Reported();
            return Succeeded(rig.Core().Flash()->Find(kFlashFile) == nullptr,
                             "the flash file is still there");
          },
          [](Rig& rig) { rig.Core().Flash()->Save(kFlashFile, Pattern(40, 3)); }};
}

Operation FlashErase() {
  return {"flash erase",
          [](Rig& rig) {
            if (!rig.channel.EraseFlash(rig.link.route(), sim::kFlashSecurityCode)) return Reported();
            return Succeeded(rig.Core().Flash()->FileCount() == 0, "the flash still holds files");
          },
          [](Rig& rig) { rig.Core().Flash()->Save(kFlashFile, Pattern(40, 3)); }};
}

Operation FlashLoad() {
  return {"flash file load", [](Rig& rig) {
            const auto catalogue = rig.Core().Flash()->Catalogue();
            if (!rig.channel.LoadFile(rig.link.route(), "readme.txt")) return Reported();
            return Succeeded(rig.Core().Flash()->Catalogue() == catalogue, "the catalogue changed");
          }};
}

std::vector<AutorunRow> gAutorun;
Operation AutorunRead() {
  return {"autorun read",
          [](Rig& rig) {
            const AutorunReadResult read = ReadAutorunTable(rig.channel, rig.selectors);
            if (!read.complete()) return Reported();
            return Succeeded(read.rows == gAutorun, "rows differ from the flash");
          },
          [](Rig& rig) {
            const auto& nor = rig.Core().Flash()->Nor();
            gAutorun.clear();
            for (size_t at = kAutorunFirstEntry; at < kAutorunSectorSize && nor[at] != 0xFF;
                 at += kAutorunEntrySize)
              gAutorun.push_back(RowOfEntry(std::span(nor).subspan(at, kAutorunEntrySize)));
          }};
}

Operation AutorunProgram() {
  return {"autorun program", [](Rig& rig) {
            AutorunRow row;
            row[kAutorunName] = "faulty";
            row[kAutorunCpu] = "01";
            row[kAutorunParameter] = "1234";
            row[kAutorunRun] = "Yes";
            const auto image = AutorunImage({row}).image;
            const auto r = ProgramAutorunImage(rig.channel, rig.selectors, image,
                                               [&rig](int ms) { rig.sim.Manual()->AdvanceMs(ms); });
            if (!r.ok()) return Reported();
            const auto& nor = rig.Core().Flash()->Nor();
            return Succeeded(std::equal(image.begin(), image.end(), nor.begin()), "the sector differs");
          }};
}

// The same request to every core in turn, as the breakpoint poll and the
// performance monitor send theirs: the echo carries no route, so a reply
// that came late from one core must not pass for the next core's. The
// system register block has the same selector on every core and holds the
// core's own number.
Operation SameReadOnEveryCore(bool binary) {
  return {"same read, every core",
          [](Rig& rig) {
            constexpr uint16_t kCount = 16;
            bool failed = false;
            for (int round = 0; round < 2; ++round) {
              for (int core = 1; core <= rig.sim.Target().CoreCount(); ++core) {
                const Route route = core == 1 ? Route::Attached() : Route::ToCore(Hex(core, 2));
                uint8_t got[kCount] = {}, want[kCount] = {};
                const bool read =
                    static_cast<bool>(rig.channel.ReadObject(route, sim::kSysRegSelector, 0, kCount, got));
                rig.sim.Target().Core(core).ReadObject(sim::kSysRegSelector, 0, want, kCount);
                if (read && !std::equal(got, got + kCount, want)) {
                  return Succeeded(false, "core " + Hex(core, 2) + " got bytes that are not its registers");
                }
                failed = failed || !read;
              }
            }
            return failed ? Reported() : Succeeded(true, {});
          },
          {},
          binary};
}

// A page reader against a clean read of the same page just before.
template <typename Read>
Operation Page(const char* name, Read read) {
  auto clean = std::make_shared<std::optional<decltype(read(std::declval<Rig&>()))>>();
  return {name,
          [=](Rig& rig) {
            const auto got = read(rig);
            if (!got) return Reported();
            return Succeeded(got == **clean, "the page differs from a clean read");
          },
          [=](Rig& rig) { *clean = read(rig); }};
}

using Texts = std::optional<std::vector<TextRow>>;

Operation Performance() {
  return {"current performance", [](Rig& rig) {
            const int64_t asked = rig.sim.Clock().NowUs();
            const auto got = ReadPerformance(rig.channel, rig.link.route(), rig.selectors);
            if (!got) return Reported();
            const auto want = rig.Core().Performance(asked);
            return Succeeded(
                got->average == want.average && got->minimum == want.minimum && got->maximum == want.maximum,
                "counters differ from the target's");
          }};
}

Operation ViewerRead() {
  return {"object viewer read", [](Rig& rig) {
            ObjectViewer viewer;
            viewer.SetPendingRequest(kShellWork);
            viewer.FormActivate(rig.channel);
            const ObjectPage* page = viewer.Current();
            // The status line tells an uncertain length and a failed read.
            if (!page || !page->Status().empty()) return Reported();
            const auto want = rig.ObjectBytes(kShellWork);
            const bool same = std::equal(page->bytes.begin(), page->bytes.end(), want.begin()) &&
                              page->objectLength == want.size();
            return Succeeded(same, "the page differs from the object");
          }};
}

struct NoGraphs : GraphSink {
  void Clear(size_t) override {}
  void XorSegments(size_t, PMHistory::Trace, const std::vector<GraphPoint>&) override {}
};

std::shared_ptr<PerformanceMonitor> gMonitor;
Operation PerformanceSamples() {
  return {"performance sample",
          [](Rig& rig) {
            static NoGraphs graphs;
            const int before = gMonitor->History(0).count;
            const int64_t asked = rig.sim.Clock().NowUs();
            EXPECT_TRUE(gMonitor->Tick(graphs));
            // A failed sample is left out of the history, not drawn as a zero.
            if (gMonitor->History(0).count == before) return Reported();
            const PerformanceValues got = gMonitor->History(0).last;
            const auto want = rig.Core().Performance(asked);
            return Succeeded(
                got.average == want.average && got.minimum == want.minimum && got.maximum == want.maximum,
                "the sample differs from the target's counters");
          },
          [](Rig& rig) {
            static NoGraphs graphs;
            gMonitor = std::make_shared<PerformanceMonitor>(rig.channel, [] { return int64_t{0}; });
            gMonitor->Open({"Cores", "01"}, graphs);
          }};
}

std::shared_ptr<ObjectViewer> gViewer;
Operation ViewerWrite() {
  return {"object viewer write",
          [](Rig& rig) {
            const auto w = gViewer->WriteValue(rig.channel, 0, 1, "5A");
            const ObjectPage* page = gViewer->Current();
            const auto want = rig.ObjectBytes(kShellWork);
            // The row read back after a write must show the target's bytes, or say it could not.
            const bool rowRight = !page->failure.empty() ||
                                  std::equal(page->bytes.begin(), page->bytes.begin() + 16, want.begin());
            if (w.result != ObjectViewer::Write::kWritten) {
              return rowRight ? Reported() : Succeeded(false, "a failed write shows bytes the object lacks");
            }
            return Succeeded(want[0] == 0x5A && rowRight, "the object or its row is not as written");
          },
          [](Rig& rig) {
            uint8_t zero = 0;
            rig.Core().WriteObject(kShellWork, 0, &zero, 1);
            gViewer = std::make_shared<ObjectViewer>();
            gViewer->SetWritingAllowed(true);
            gViewer->SetPendingRequest(kShellWork);
            gViewer->FormActivate(rig.channel);
          }};
}

// A created process under the debugger, and the code it was made with. The
// session and the target must agree whatever a fault did: every byte of code
// that is not the process's own is covered by a slot in use, and every slot
// in use keeps the code its place really holds. A slot whose breakpoint may
// not have been planted is harmless: putting its code back changes nothing.
//
// A process that calls out starts with a call (by R6) to a NOP and a
// return 8 bytes on, and has a stack; the session then takes the target's
// breakpoint log entries, so a stop it reports is matched.
struct Debugged {
  Debugged(Rig& rig, bool callsOut)
      : rigId(rig.id), debugger(rig.channel, WordDecoder), code(callsOut ? kCallingCode : kStraightCode) {
    sim::ImageSpec wanted;
    wanted.name = "dbg";
    wanted.code = code;
    wanted.taskId = 0x41;
    image = sim::CreateImage(rig.Core(), wanted).value_or(0);
    pso = sim::CreatePso(rig.Core(), image, 0).value_or(0);
    ip = sim::ImageCodeOffset(rig.Core(), image).value_or(0);
    EXPECT_NE(pso, 0u) << "no room for the debugged process";
    rig.link.SetBreakpointReceiver(nullptr);
    if (!callsOut) return;
    GiveStack(rig.Core(), pso, InstructionMode::kX16);
    SetFrameField(rig.Core(), pso, InstructionMode::kX16, FrameField::kGprLow, 6, ip + 8);
    rig.link.SetBreakpointReceiver([this](const BreakpointEntry& e) { debugger.MatchBreakpoint(e); });
  }
  void Discard(Rig& rig) const {
    rig.Core().KillProcess(image);
    rig.Core().Objects().Delete(image);
  }
  const DebugSession* Session() const {
    return debugger.sessions().Count() > 0 ? &debugger.sessions().At(0) : nullptr;
  }
  std::vector<uint8_t> Held(Rig& rig) const {
    std::vector<uint8_t> held(code.size());
    EXPECT_EQ(rig.Core().Objects().Read(image, ip, held.data(), held.size()), sim::AccessStatus::kOk);
    return held;
  }
  // Empty when session and code agree.
  std::string Disagreement(Rig& rig) const {
    const auto held = Held(rig);
    std::vector<bool> covered(code.size(), false);
    const DebugSession* s = Session();
    for (int n = 0; s && n < kBreakpointSlots; ++n) {
      if (!s->InUse(n)) continue;
      const BreakpointSlot& slot = s->breakpoints[static_cast<size_t>(n)];
      const uint32_t at = slot.offset - ip;
      if (slot.offset < ip || at + 4 > code.size()) return "a slot lies outside the code";
      if (slot.savedCode != LittleEndianWord(std::span(code).subspan(at, 4)))
        return "a slot keeps code its place does not hold";
      covered[at] = covered[at + 1] = true;
    }
    for (size_t i = 0; i < code.size(); ++i) {
      if (!covered[i] && held[i] != code[i]) return "a breakpoint code stays in the target with no slot";
    }
    return {};
  }
  // The session's context image is the process's top frame as the target holds it.
  bool ImageRight(Rig& rig) const {
    const DebugSession* s = Session();
    if (!s || !s->imageRead) return false;
    uint8_t fields[kContextStackFieldsSize] = {};
    rig.Core().ReadObject(pso, kContextStackFieldsOffset, fields, sizeof fields);
    const uint64_t base = TopFrameOffset(*ReadContextStackFields(fields)) + kImageFirstFrameOffset;
    std::vector<uint8_t> frame(s->Image().size());
    rig.Core().ReadObject(pso, base, frame.data(), frame.size());
    return std::equal(frame.begin(), frame.end(), s->Image().begin());
  }
  // The slots in use are exactly these places (offsets from the first
  // instruction), each planted with its bytes; the rest of the code is the
  // process's own.
  bool HoldsExactly(Rig& rig, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& places) const {
    const DebugSession* s = Session();
    if (!s || std::popcount(s->inUse) != static_cast<int>(places.size())) return false;
    auto want = code;
    for (const auto& [offset, bytes] : places) {
      if (s->InUseSlotAt(ip + offset) < 0) return false;
      std::copy(bytes.begin(), bytes.end(), want.begin() + offset);
    }
    return Held(rig) == want;
  }

  // Instructions without branches: each goes on to the next.
  static inline const std::vector<uint8_t> kStraightCode =
      Words16({0x1110, 0x2220, 0x3330, 0x4440, 0x5550, 0x6660, 0x7770, 0x8880});
  // CALLR R6 to the NOP at +8, whose RET comes back to +2.
  static inline const std::vector<uint8_t> kCallingCode =
      Words16({0x6CF0, 0x2220, 0x3330, 0x4440, 0x0000, 0x0FF0, 0x7770, 0x8880});

  int rigId;
  Debugger debugger;
  std::vector<uint8_t> code;
  uint32_t image = 0, pso = 0, ip = 0;
};

const std::vector<uint8_t> kEntryHold = {0x5C, 0x00};
const std::vector<uint8_t> kBreakpoint = {0xF0, 0x2F};

// A debugger command on a fresh process that `ready` put in the state the
// command starts from. The command says whether it failed (its note); when
// it says nothing, `done` tells whether the session and target are as asked.
std::shared_ptr<Debugged> gDebugged;
Operation DebugCommand(const char* name, std::function<std::string(Debugged&)> ready,
                       std::function<std::string(Debugged&)> command,
                       std::function<bool(Rig&, const Debugged&)> done, bool callsOut = false) {
  return {name,
          [=](Rig& rig) {
            const std::string note = command(*gDebugged);
            if (std::string why = gDebugged->Disagreement(rig); !why.empty()) return Succeeded(false, why);
            if (!note.empty()) return Reported();
            return Succeeded(done(rig, *gDebugged), "the session or the code is not as asked");
          },
          [=](Rig& rig) {
            if (gDebugged && gDebugged->rigId == rig.id) gDebugged->Discard(rig);
            gDebugged = std::make_shared<Debugged>(rig, callsOut);
            if (ready) {
              EXPECT_EQ(ready(*gDebugged), "") << "getting ready on a clean line";
            }
          }};
}

std::string Open(Debugged& d) { return d.debugger.Activate(d.image).error; }
std::string ToggleOn(Debugged& d) {
  if (std::string note = Open(d); !note.empty()) return note;
  return d.debugger.ToggleBreakpoint(0, d.ip + 4);
}

std::vector<Operation> DebuggerOperations() {
  // Opening reads the context image in pieces: a fault on any one of them
  // must not leave registers the process does not hold.
  Operation open = DebugCommand("debugger open", {}, Open, [](Rig& rig, const Debugged& d) {
    const DebugSession* s = d.Session();
    return s && s->psoSelector == d.pso && d.ImageRight(rig) && s->InstructionPointer() == d.ip &&
           !s->rows.empty() && d.HoldsExactly(rig, {{0, kEntryHold}}) && rig.Core().IsActive(d.pso);
  });
  open.everyReply = true;
  return {
      open,
      DebugCommand(
          "debugger toggle on", Open, [](Debugged& d) { return d.debugger.ToggleBreakpoint(0, d.ip + 4); },
          [](Rig& rig, const Debugged& d) {
            return d.HoldsExactly(rig, {{0, kEntryHold}, {4, kBreakpoint}});
          }),
      DebugCommand(
          "debugger toggle off", ToggleOn,
          [](Debugged& d) { return d.debugger.ToggleBreakpoint(0, d.ip + 4); },
          [](Rig& rig, const Debugged& d) {
            return d.HoldsExactly(rig, {{0, kEntryHold}});
          }),
      DebugCommand(
          "debugger step", Open, [](Debugged& d) { return d.debugger.Step(0); },
          [](Rig& rig, const Debugged& d) {
            return d.HoldsExactly(rig, {{2, kBreakpoint}});
          }),
      // Over the call: the process comes back to the breakpoint after it.
      DebugCommand(
          "debugger step over", Open, [](Debugged& d) { return d.debugger.StepOver(0); },
          [](Rig& rig, const Debugged& d) {
            return d.HoldsExactly(rig, {{2, kBreakpoint}});
          },
          true),
      // Into the callee's breakpoint: the one after the call is taken away
      // once the stop is reported. A fault on the read whose reply carries
      // the stop leaves the report to the next exchange; until then that
      // breakpoint stays, temporary.
      DebugCommand(
          "debugger step over, stop",
          [](Debugged& d) {
            if (std::string note = Open(d); !note.empty()) return note;
            return d.debugger.ToggleBreakpoint(0, d.ip + 8);
          },
          [](Debugged& d) { return d.debugger.StepOver(0); },
          [](Rig& rig, const Debugged& d) {
            const DebugSession* s = d.Session();
            const bool reported = d.HoldsExactly(rig, {{8, kBreakpoint}});
            const bool awaited = d.HoldsExactly(rig, {{2, kBreakpoint}, {8, kBreakpoint}}) &&
                                 s->Temporary(s->InUseSlotAt(d.ip + 2));
            return (reported || awaited) && rig.Core().HeldAt(d.pso) == sim::CodePlace{d.image, d.ip + 8};
          },
          true),
      // From the call at the entry, with a breakpoint at +4: the process
      // passes the callee's NOP by the breakpoint planted there and stops at
      // +4, the entry's breakpoint back in. A fault on the read that would
      // report the pass leaves it to the next exchange.
      DebugCommand(
          "debugger continue", ToggleOn, [](Debugged& d) { return d.debugger.Continue(0); },
          [](Rig& rig, const Debugged& d) {
            const std::vector<uint8_t> entry(d.code.begin(), d.code.begin() + 2);
            const auto held = rig.Core().HeldAt(d.pso);
            // Past the NOP's breakpoint, on its way to +4 or held there.
            const bool passed = d.HoldsExactly(rig, {{0, kBreakpoint}, {4, kBreakpoint}}) &&
                                (!held || held == sim::CodePlace{d.image, d.ip + 4});
            const bool passing = d.HoldsExactly(rig, {{0, entry}, {4, kBreakpoint}, {8, kBreakpoint}}) &&
                                 held == sim::CodePlace{d.image, d.ip + 8};
            return passed || passing;
          },
          true),
      // A log point at +4: at most one line, the right one, and no stop;
      // the breakpoint stays.
      DebugCommand(
          "debugger log point",
          [](Debugged& d) {
            if (std::string note = ToggleOn(d); !note.empty()) return note;
            return d.debugger.SetLogText(0, d.debugger.sessions().At(0).InUseSlotAt(d.ip + 4), "at {IP}");
          },
          [](Debugged& d) { return d.debugger.Continue(0); },
          [](Rig&, const Debugged& d) {
            const DebugSession* s = d.Session();
            const int slot = s ? s->InUseSlotAt(d.ip + 4) : -1;
            if (slot < 0) return false;
            const std::string& line = s->breakpoints[static_cast<size_t>(slot)].lastLog;
            return (line.empty() || line == "at " + std::to_string(d.ip + 4)) &&
                   (s->hits == 0 || !d.debugger.stopNote().empty());
          },
          true),
      // Closing after a continue puts every code back, a step past's too.
      DebugCommand(
          "debugger continue, close",
          [](Debugged& d) {
            if (std::string note = ToggleOn(d); !note.empty()) return note;
            return d.debugger.Continue(0);
          },
          [](Debugged& d) { return d.debugger.Close(0).note; },
          [](Rig& rig, const Debugged& d) {
            return d.debugger.sessions().Count() == 0 && d.Held(rig) == d.code;
          },
          true),
      DebugCommand(
          "debugger close", ToggleOn,
          [](Debugged& d) {
            const auto closed = d.debugger.Close(0);
            EXPECT_EQ(closed.closed, closed.note.empty());
            if (!closed.closed) {
              EXPECT_TRUE(d.Session() && d.Session()->closeFailed);
            }
            return closed.note;
          },
          [](Rig& rig, const Debugged& d) {
            return d.debugger.sessions().Count() == 0 && d.Held(rig) == d.code && !rig.Core().IsActive(d.pso);
          }),
  };
}

std::vector<Operation> Operations() {
  auto activeProcess = [](bool active) {
    return [active](sim::TargetCore& core) {
      if (core.PsoOf(kLoggerImage) == 0) core.CreateProcess(kLoggerImage, 0);
      if (active) {
        core.RunProcess(kLoggerImage);
      } else {
        core.StopProcess(kLoggerImage);
      }
    };
  };
  auto demoCreated = [](bool created) {
    return [created](sim::TargetCore& core) {
      if (created && core.PsoOf(kDemoImage) == 0) core.CreateProcess(kDemoImage, 0);
      if (!created && core.PsoOf(kDemoImage) != 0) core.KillProcess(kDemoImage);
    };
  };
  std::vector<Operation> operations = {
      Page("system registers",
           [](Rig& rig) -> Texts {
             const auto page = ReadSystemRegisters(rig.channel, rig.link.route());
             if (!page.read) return std::nullopt;
             return Rows(page.records, &SystemRegisterRow);
           }),
      Page("system status",
           [](Rig& rig) -> std::optional<std::string> {
             auto read = ReadSystemStatus(rig.channel, rig.link.route());
             if (!read) return std::nullopt;
             std::string text = *read;
             // The target's clock moves on between two reads.
             const size_t time = text.find("Time ");
             if (time != std::string::npos) text.erase(time, text.find('\n', time) - time);
             return text;
           }),
      Page("descriptor table",
           [](Rig& rig) -> Texts {
             const auto page = ReadDescriptorTable(rig.channel, rig.link.route());
             if (!page.complete) return std::nullopt;
             return Rows(page.records, &DescriptorRow);
           }),
      Page("interrupt table",
           [](Rig& rig) -> Texts {
             const auto page = ReadInterruptTable(rig.channel, rig.link.route());
             if (!page.complete) return std::nullopt;
             return Rows(page.records, &InterruptRow);
           }),
      Page("active PSO list",
           [](Rig& rig) -> std::optional<std::vector<uint32_t>> {
             auto list = ReadActivePsoList(rig.channel, rig.link.route());
             if (!list.status) return std::nullopt;
             return list.selectors;
           }),
      Page("process tree",
           [](Rig& rig) -> std::optional<std::string> {
             const auto tree = ReadProcessTree(rig.channel, rig.link.route(), rig.selectors);
             if (!tree.missing.empty()) return std::nullopt;
             return TreeText(tree.nodes);
           }),
      Page("active PSO",
           [](Rig& rig) -> std::optional<std::vector<TextRow>> {
             ActivePsoPage page;
             const uint32_t pso = rig.Core().PsoOf(kLoggerImage);  // suspended: its frame holds still
             if (!page.PSOBoxClick(rig.channel, rig.link.route(), pso)) return std::nullopt;
             return page.rows();
           }),
      Page("file list",
           [](Rig& rig) -> std::optional<std::vector<std::string>> {
             auto files = ReadFileList(rig.channel, rig.link.route());
             if (!files) return std::nullopt;
             return *files;
           }),
      ObjectRead(false),
      ObjectRead(true),
      RangeRead(false),
      RangeRead(true),
      SameReadOnEveryCore(false),
      SameReadOnEveryCore(true),
      ObjectSave(false),
      ObjectSave(true),
      BlockSave(),
      Load(false),
      Load(true),
      Delete(),
      Process("run process", ProcessCommand::kRun, kLoggerImage, "logger [suspended]", activeProcess(false),
              [](sim::TargetCore& core) { return core.IsActive(core.PsoOf(kLoggerImage)); }),
      Process("stop process", ProcessCommand::kStop, kLoggerImage, "logger [active]", activeProcess(true),
              [](sim::TargetCore& core) { return !core.IsActive(core.PsoOf(kLoggerImage)); }),
      Process("kill process", ProcessCommand::kKill, kDemoImage, "demo [suspended]", demoCreated(true),
              [](sim::TargetCore& core) { return core.PsoOf(kDemoImage) == 0; }),
      Process("create suspended", ProcessCommand::kCreateSuspended, kDemoImage, "demo", demoCreated(false),
              [](sim::TargetCore& core) {
                const uint32_t pso = core.PsoOf(kDemoImage);
                return pso != 0 && !core.IsActive(pso);
              }),
      PassLoggerParameter(),
      FlashSave(),
      FlashDelete(),
      FlashLoad(),
      FlashErase(),
      AutorunRead(),
      AutorunProgram(),
      Performance(),
      PerformanceSamples(),
      ViewerRead(),
      ViewerWrite(),
  };
  for (Operation& op : DebuggerOperations()) operations.push_back(std::move(op));
  return operations;
}

// The replies of a run at which a fault is aimed: all of a short run (or of
// a run that asks for every reply), else the first three, the middle one
// and the last two.
std::vector<uint64_t> Aims(uint64_t replies, bool everyReply) {
  if (replies <= 6 || everyReply) {
    std::vector<uint64_t> all;
    for (uint64_t i = 0; i < replies; ++i) all.push_back(i);
    return all;
  }
  return {0, 1, 2, replies / 2, replies - 2, replies - 1};
}

// A clean exchange after the fault: it must give the object's bytes.
std::string FollowUp(Rig& rig) {
  uint8_t got[64] = {};
  const LinkStatus status = rig.channel.ReadObject(rig.link.route(), kShellWork, 0, sizeof got, got);
  if (!status) return "the clean read after the fault failed: " + status.error().Describe();
  uint8_t want[64] = {};
  rig.Core().ReadObject(kShellWork, 0, want, sizeof want);
  return std::equal(got, got + sizeof got, want) ? std::string() : "the clean read after the fault is wrong";
}

struct Cell {
  int correct = 0;
  int reported = 0;
  bool wrong = false;  // a run gave wrong data, or the exchange after it was not right
  std::string why;     // the first such run
  std::string Text() const {
    if (wrong) return "WRONG";
    if (correct == 0 && reported == 0) return "-";
    if (reported == 0) return "correct";
    return correct == 0 ? "reported" : "correct+reported";
  }
};

TEST(FaultTable, EveryOperationIsRightOrReportsItsFailureUnderEveryLineFault) {
  const auto operations = Operations();
  std::vector<std::vector<Cell>> table;
  for (const Operation& op : operations) {
    const std::string name = op.name + (op.binary ? ", binary" : "");
    table.emplace_back();
    for (LineFaultKind kind : kAllLineFaultKinds) {
      SCOPED_TRACE(name + " / " + LineFaultKindName(kind));
      Rig rig;
      rig.link.SetBinaryMode(op.binary);
      if (op.prepare) op.prepare(rig);
      const uint64_t before = rig.sim.Target().RepliesSent();
      const Verdict clean = op.run(rig);
      const uint64_t replies = rig.sim.Target().RepliesSent() - before;
      Cell cell;
      if (clean.reported || !clean.wrong.empty()) {
        ADD_FAILURE() << "on a clean line: " << (clean.reported ? "failed" : clean.wrong);
        cell.wrong = true;
        cell.why = "on a clean line";
        table.back().push_back(cell);
        continue;
      }
      for (uint64_t aim : Aims(replies, op.everyReply)) {
        SCOPED_TRACE("fault on reply " + std::to_string(aim + 1) + " of " + std::to_string(replies));
        if (op.prepare) op.prepare(rig);
        const uint64_t applied = rig.sim.Target().FaultsApplied();
        rig.sim.InjectFault(ReplyFault::Of(kind), static_cast<int>(aim));
        const int64_t start = rig.sim.Clock().NowUs();
        const Verdict v = op.run(rig);
        EXPECT_LE(rig.sim.Clock().NowUs() - start, kMostOperationUs) << "the operation hung";
        rig.sim.Target().ClearFaults();
        const bool faulted = rig.sim.Target().FaultsApplied() != applied;
        // The next command comes once the target has finished what the fault
        // kept it at; what came late waits on the line meanwhile. A bridge
        // that went away is found gone and opened again, as the session does.
        rig.sim.Manual()->AdvanceUs(kSlowDelayUs + 300'000);
        if (!rig.sim.ModemStatus()) rig.Reconnect();
        const std::string after = FollowUp(rig);
        EXPECT_EQ(v.wrong, "");
        EXPECT_EQ(after, "");
        if (!cell.wrong && (!v.wrong.empty() || !after.empty())) {
          cell.wrong = true;
          cell.why = "reply " + std::to_string(aim + 1) + " of " + std::to_string(replies) + ": " +
                     (v.wrong.empty() ? after : v.wrong);
        }
        if (!faulted) continue;
        (v.reported ? cell.reported : cell.correct) += 1;
      }
      table.back().push_back(cell);
    }
  }

  std::string printed = "operation                    ";
  for (LineFaultKind kind : kAllLineFaultKinds) printed += " | " + std::string(LineFaultKindName(kind));
  printed += "\n";
  for (size_t i = 0; i < operations.size(); ++i) {
    std::string name = operations[i].name + (operations[i].binary ? ", binary" : "");
    name.resize(std::max<size_t>(name.size(), 29), ' ');
    printed += name;
    for (const Cell& cell : table[i]) printed += " | " + cell.Text();
    printed += "\n";
  }
  for (size_t i = 0; i < operations.size(); ++i) {
    for (size_t k = 0; k < table[i].size(); ++k) {
      if (!table[i][k].wrong) continue;
      printed += "WRONG: " + operations[i].name + (operations[i].binary ? ", binary" : "") + " / " +
                 LineFaultKindName(kAllLineFaultKinds[k]) + ": " + table[i][k].why + "\n";
    }
  }
  std::printf("%s", printed.c_str());
}

}  // namespace
}  // namespace veltrane::test
