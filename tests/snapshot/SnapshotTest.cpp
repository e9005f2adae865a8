// Snapshots of the simulated target: saved through the pages' own readers,
// opened as a device, and read back page for page.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "SimBridge.h"
#include "TargetLayout.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"
#include "pages/DescriptorTable.h"
#include "pages/ErrorLog.h"
#include "pages/InterruptTable.h"
#include "pages/ProcessLists.h"
#include "pages/SystemRegisters.h"
#include "pmon/CurrentPerformance.h"
#include "process/ProcessView.h"
#include "process/PsoViewer.h"
#include "snapshot/SnapshotBridge.h"
#include "snapshot/SnapshotDiff.h"
#include "snapshot/SnapshotRequests.h"
#include "snapshot/SnapshotSaver.h"

namespace veltrane {
namespace {

// Entry 0 is the list's heading and not a core, so core numbers index this list directly and the
// loops below start at 1.
const std::vector<std::string> kCores = {"Cores", "01", "02", "03", "04"};

// Core 1 is the attached one and needs no name; the others are reached by their entry in the list.
// Valid for 1 to 4 only, since 0 would route to the heading.
Route RouteOf(size_t core) { return core == 1 ? Route::Attached() : Route::ToCore(kCores[core]); }

// Joins a row into one comparable line, with a tab before each cell: page "reg" with cells "a" and
// "b" gives "reg:\ta\tb". A row without cells still leaves its page name, so a lost row changes
// the line count.
void Add(std::vector<std::string>& lines, const std::string& page, const std::vector<std::string>& row) {
  std::string line = page + ":";
  for (const std::string& cell : row) line += "\t" + cell;
  lines.push_back(line);
}

// The status text without its "Time" line, the one line that moves while
// the target stands still.
std::string WithoutTime(const std::string& status) {
  // The leading newline ties the match to the start of a line, so "Time " inside another line is
  // left alone. In "A\nTime 5\nB" the match is at 1: the first part kept is "A\n", the second
  // starts after the next newline, and the result is "A\nB".
  const size_t from = status.find("\nTime ");
  if (from == std::string::npos) return status;
  return status.substr(0, from + 1) + status.substr(status.find('\n', from + 1) + 1);
}

// Every page of one core as a viewer shows it, a line per row, with what
// failed said in place of the rows. The error log is left out: its page
// clears what it shows.
std::vector<std::string> PagesOf(Channel& ch, size_t core) {
  const Route route = RouteOf(core);
  std::vector<std::string> lines;
  const auto registers = ReadSystemRegisters(ch, route);
  if (!registers.read) lines.push_back("registers not read");
  for (const auto& r : registers.records) Add(lines, "reg", SystemRegisterRow(r));
  const auto status = ReadSystemStatus(ch, route);
  lines.push_back(status ? "status:" + WithoutTime(*status) : "status not read");
  const auto descriptors = ReadDescriptorTable(ch, route);
  lines.push_back("descriptors complete " + std::to_string(descriptors.complete));
  for (const auto& r : descriptors.records) Add(lines, "dt", DescriptorRow(r));
  const auto interrupts = ReadInterruptTable(ch, route);
  lines.push_back("interrupts complete " + std::to_string(interrupts.complete));
  for (const auto& r : interrupts.records) Add(lines, "it", InterruptRow(r));
  // The tree leads to the rest of the process pages: each node that has a record gives the
  // selectors by which its image, its export table and its PSO are read. A node without a record
  // adds its text alone.
  const ProcessTree tree = ReadProcessTree(ch, route, SystemSelectors{});
  lines.push_back("tree missing " + tree.missing);
  for (const TreeNode& node : tree.nodes) {
    lines.push_back("node " + node.text);
    const auto record = TreeNodeRecord(node, 0);
    if (!record) continue;
    for (const auto& p : ProcessImageText(ch, route, *record)) lines.push_back("image " + p.text);
    for (const auto& p : ExportTableText(ch, route, record->selector)) lines.push_back("export " + p.text);
    // A zero selector stands for no PSO, so there is nothing for the viewer to show.
    if (record->psoSelector == 0) continue;
    PsoViewer viewer;
    // The request is set first, FormActivate then gets the channel to work on, and PSOTabChange
    // returns the page. A new viewer for each node keeps one process's page from carrying over to
    // the next.
    viewer.SetPendingRequest(CoreSelectorFor(record->psoSelector, kCores, static_cast<int>(core)));
    viewer.FormActivate(ch);
    const PsoViewerPage page = viewer.PSOTabChange();
    lines.push_back("pso held " + std::to_string(page.held));
    for (const auto& item : page.headerItems) lines.push_back("pso item " + item.value);
    for (const auto* grid : {&page.regRows, &page.exportRows, &page.importRows, &page.sysQueueRows})
      for (const auto& row : *grid) Add(lines, "pso", row);
  }
  const auto active = ReadActivePsoList(ch, route);
  for (uint32_t s : active.selectors) lines.push_back("active " + Hex(s, 6));
  const auto files = ReadFileList(ch, route);
  // A list that could not be read adds one line saying so, while an empty list adds none, so the
  // two never compare equal.
  for (const auto& f : files ? *files : std::vector<std::string>{"files not read"})
    lines.push_back("file " + f);
  const auto performance = ReadPerformance(ch, route, SystemSelectors{});
  lines.push_back(performance ? "perf " + PerformanceText(*performance) : "perf not read");
  return lines;
}

SnapshotOptions AllObjects() {
  SnapshotOptions options;
  options.allObjects = true;
  return options;
}
SnapshotOptions Objects(std::vector<uint32_t> selectors) {
  SnapshotOptions options;
  options.objects = std::move(selectors);
  return options;
}

// The test's name keeps tests apart and the process id keeps apart test programs running at the
// same time, so neither overwrites the other's file.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".vsnap"))
      .string();
}

// The simulated target and a link to it, and the same link over a snapshot.
class SnapshotTest : public ::testing::Test {
 protected:
  // The simulator is opened before the link is told to use it, and the link gets the core list so
  // that routes by core name can be resolved. The snapshot's link is left without a bridge until
  // Open, as no file exists yet. The file is named after the running test, which gtest already
  // knows when it constructs the fixture.
  SnapshotTest() : channel(link), snapChannel(snapLink) {
    sim.Open(kSimSerial);
    sim.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    link.UseOpenBridge(sim);
    link.SetCoreList(kCores);
    path = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  ~SnapshotTest() override {
    // The snapshot lets go of its file before the file is deleted. Removing a path that does not
    // exist is no error, so tests that never save need nothing special.
    snapshot.Close();
    std::filesystem::remove(path);
  }

  // Random line faults that cost a whole save some of its reads, the same
  // ones on every run.
  static LineFaultOptions SomeFaults() {
    LineFaultOptions faults;
    faults.rate = 0.08;
    faults.seed = 7;
    return faults;
  }
  // Saves from the simulator to `path`, replacing what an earlier call put there, and returns what
  // was taken so that a test can compare it with the file. The options are copied to add the
  // device name the captions expect. The write is checked with EXPECT because gtest's ASSERT
  // macros need a function that returns void.
  SnapshotTaken Save(const SnapshotOptions& options = {}) {
    SnapshotOptions named = options;
    named.device = "VELTRANE-SIM";
    SnapshotTaken taken = TakeSnapshot(sim, kCores, named);
    const auto error = WriteSnapshotFile(path, taken.content);
    EXPECT_FALSE(error) << *error;
    return taken;
  }
  // Needs a file at `path`, so Save comes first. Afterwards snapChannel answers from the file
  // while channel still talks to the simulator, which lets a test ask both the same question.
  void Open() {
    ASSERT_TRUE(snapshot.Open(kSnapshotDevicePrefix + path)) << snapshot.openError();
    snapLink.UseOpenBridge(snapshot);
    snapLink.SetCoreList(kCores);
  }

  // The target's time runs on while the pages are read (a status read ends
  // with a read timeout), and its processes with it: stopped, nothing but the
  // status line's time moves between the snapshot and the live read.
  void HoldStill() {
    // Call it before Save: a process stopped only afterwards would be held in one state and read
    // live in another.
    for (size_t core = 1; core < kCores.size(); ++core) {
      auto& target = sim.Target().Core(static_cast<int>(core));
      for (const auto& p : target.LiveProcesses()) target.StopProcess(p.imageSelector);
    }
  }

  // The last object of the attached core's descriptor table: a user's object.
  uint32_t Core1Object() {
    // Each matching row overwrites the one before, so the last one wins; numbers up to 20 hex are
    // passed over. With no match the result is 0 and the test is marked as failed, but it runs on.
    uint32_t last = 0;
    for (const auto& r : ReadDescriptorTable(channel, Route::Attached()).records) {
      if (IsObjectRow(r) && r.number > 0x20) last = r.number;
    }
    EXPECT_NE(last, 0u) << "the simulated target lists no object of its own";
    return last;
  }

  // The order of declaration counts: members are constructed from top to bottom, and each channel
  // is built on the link declared above it.
  SimBridge sim;
  TargetLink link;
  Channel channel;
  SnapshotBridge snapshot;
  TargetLink snapLink;
  Channel snapChannel;
  std::string path;
};

// Reads every core through both channels with the same page readers and compares line by line.
// Comparing sizes first keeps the index loop inside both lists.
TEST_F(SnapshotTest, EveryPageOfEveryCoreReadsFromTheSnapshotAsItDidLive) {
  HoldStill();
  const SnapshotTaken taken = Save();
  EXPECT_FALSE(taken.stopped);
  EXPECT_EQ(NotReadLine(taken.content), "");
  Open();
  for (size_t core = 1; core < kCores.size(); ++core) {
    const auto live = PagesOf(channel, core);
    // Two lists of nothing but failures would also be equal, so the live side has to show a good
    // number of lines before the comparison means anything.
    ASSERT_GT(live.size(), 100u) << "the live pages of core " << core << " hold too little to compare";
    const auto held = PagesOf(snapChannel, core);
    ASSERT_EQ(held.size(), live.size()) << "core " << kCores[core];
    for (size_t i = 0; i < live.size(); ++i) EXPECT_EQ(held[i], live[i]) << "core " << kCores[core];
    // The comparison above dropped the time line. Here the whole status text, time included, must
    // be the one stored at the save, as the snapshot's clock does not run.
    const auto status = ReadSystemStatus(snapChannel, RouteOf(core));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, snapshot.content().pageTexts.at({kCores[core], "Status"})) << "the text as captured";
  }
  EXPECT_EQ(snapshot.TakeRefusal(), "") << "the pages only read";
}

TEST_F(SnapshotTest, SavingSendsOnlyRequestsThatLeaveTheTargetAsItWas) {
  std::vector<uint8_t> errorLogBefore;
  // The log is read before ClearWritten, so this read of the test's own is not among the requests
  // checked below.
  ASSERT_GT(ReadWholeObject(channel, Route::Attached(), kErrorLogSelector, errorLogBefore), 0u);
  sim.ClearWritten();
  const SnapshotTaken taken = Save(AllObjects());
  EXPECT_TRUE(taken.refused.empty()) << "a reader tried to send " << taken.refused.front();
  const std::string written = sim.Written();
  ASSERT_FALSE(written.empty());
  // Cuts the written bytes into requests, each ending with its carriage return. For "A\rB\r" the
  // first end is 1, the request is "A\r" and the next start is 2. After the last request start
  // equals the size, so anything left over is an unfinished request.
  size_t start = 0;
  for (size_t end = written.find('\r'); end != std::string::npos; end = written.find('\r', start)) {
    const std::string request = written.substr(start, end + 1 - start);
    EXPECT_TRUE(IsReadOnlyRequest(request)) << "sent " << request;
    start = end + 1;
  }
  EXPECT_EQ(start, written.size()) << "bytes after the last request: " << written.substr(start);
  std::vector<uint8_t> errorLogAfter;
  ReadWholeObject(channel, Route::Attached(), kErrorLogSelector, errorLogAfter);
  EXPECT_EQ(errorLogAfter, errorLogBefore) << "a snapshot leaves the error log as it stands";
}

TEST_F(SnapshotTest, ObjectsNamedOrListedAreHeldWholeAndReadsOutsideFail) {
  const uint32_t named = Core1Object();
  Save(Objects({named}));
  Open();
  // Filled again for each route, so after the loop it holds core 02's bytes, which is why the
  // partial read below goes to core 02 as well.
  std::vector<uint8_t> live;
  for (const Route& route : {Route::Attached(), Route::ToCore("02")}) {
    std::vector<uint8_t> held;
    ASSERT_GT(ReadWholeObject(channel, route, named, live), 0u);
    EXPECT_EQ(ReadWholeObject(snapChannel, route, named, held), live.size());
    EXPECT_EQ(held, live);
  }
  // An offset and a count the saver never asked for are answered from the
  // bytes it read; a range past them, and an object it never read, are not.
  uint8_t bytes[8];
  // Five bytes from offset 3 are bytes 3 to 7 of the object, the half-open range from begin + 3 to
  // begin + 8.
  ASSERT_TRUE(snapChannel.ReadObject(Route::ToCore("02"), named, 3, 5, bytes));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), std::vector<uint8_t>(live.begin() + 3, live.begin() + 8));
  // Starting two bytes before the end and asking for five needs three bytes past it. The read must
  // fail as a whole and not return the two that exist.
  EXPECT_FALSE(
      snapChannel.ReadObject(Route::Attached(), named, static_cast<uint32_t>(live.size()) - 2, 5, bytes));
  EXPECT_FALSE(snapChannel.GetObjectLength(Route::Attached(), 0x7FFF00)) << "an object outside is not read";
  EXPECT_FALSE(snapChannel.ReadPhysical(Route::Attached(), 0, 16, bytes))
      << "no physical memory was captured";
}

TEST_F(SnapshotTest, EveryChangingRequestIsRefusedAndTheSnapshotStaysAsItWas) {
  const uint32_t object = Core1Object();
  Save(Objects({object}));
  Open();
  const Route route = Route::Attached();
  const uint8_t data[4] = {1, 2, 3, 4};
  // Each entry pairs the letters expected in the refusal with a call that sends that request. The
  // calls are wrapped so that one loop can check them all, and they share one result type.
  const std::vector<std::pair<const char*, std::function<LinkStatus()>>> changes = {
      {"WO", [&] { return snapChannel.WriteObject(route, object, 0, 4, data); }},
      {"WB", [&] { return snapChannel.WriteBlock(route, object, 0, 4, data); }},
      {"CO",
       [&] {
         // CreateObject returns a value or an error and not a plain status, so its error is
         // carried over to match the other entries.
         const auto created = snapChannel.CreateObject(route, 64, 0, 1);
         return created ? LinkStatus() : LinkStatus(created.error());
       }},
      {"DO", [&] { return snapChannel.DeleteObject(route, object); }},
      {"RP", [&] { return snapChannel.ProcessCommand(route, "RP", object); }},
      {"KP", [&] { return snapChannel.ProcessCommand(route, "KP", object); }},
      {"CP", [&] { return snapChannel.CreateProcess(route, object, std::nullopt); }},
      {"RF", [&] { return snapChannel.LoadFile(route, "boot"); }},
      {"WF", [&] { return snapChannel.SaveToFlash(route, object, "keep"); }},
      {"DF", [&] { return snapChannel.DeleteFile(route, "boot"); }},
  };
  // Taken from the snapshot itself, before the first refused request, to be compared with the same
  // read after the last one.
  std::vector<uint8_t> before;
  ReadWholeObject(snapChannel, route, object, before);
  for (const auto& [letters, change] : changes) {
    // The status shows that the caller learns of the failure; the refusal text shows that the
    // bridge turned down this very request and the call did not fail for some other reason. It is
    // taken after each change so that it belongs to that change.
    EXPECT_FALSE(change()) << letters << " succeeded on a snapshot";
    EXPECT_EQ(snapshot.TakeRefusal(), std::string("A snapshot is read-only: ") + letters + " was not sent");
  }
  // These only write, so the link cannot see that nothing answered.
  snapChannel.EraseFlash(route, "1234");
  EXPECT_EQ(snapshot.TakeRefusal(), "A snapshot is read-only: EA was not sent");
  snapChannel.ConsoleCommand("SP 000010");
  EXPECT_EQ(snapshot.TakeRefusal(), "A snapshot is read-only: SP was not sent");
  std::vector<uint8_t> after;
  ReadWholeObject(snapChannel, route, object, after);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(before.empty());
}

// Under random line faults some reads fail: each is recorded with its
// reason, and everything the snapshot answers is what the target holds.
TEST_F(SnapshotTest, UnderLineFaultsFailedReadsAreRecordedAndNoWrongBytesAreHeld) {
  HoldStill();
  const LineFaultOptions faults = SomeFaults();
  // Faults are on during the save alone. They are cleared before anything is compared, so the live
  // answers below are the target's own.
  sim.Target().SetLineFaults(faults);
  const SnapshotTaken taken = Save(AllObjects());
  sim.Target().SetLineFaults({});
  ASSERT_GT(taken.content.FailedReads(), 0u) << "the faults should have cost some reads";
  EXPECT_EQ(NotReadLine(taken.content), std::to_string(taken.content.FailedReads()) + " objects not read");
  // A read is either good with no reason or failed with one; neither a silent failure nor a good
  // read with a complaint is allowed.
  for (const SnapshotRead& r : taken.content.reads) {
    EXPECT_EQ(r.ok, r.reason.empty()) << r.what << ": " << r.reason;
  }
  // Each reply kept is the one the target gives with the line clean, after
  // what a stray fault put ahead of it. The status, the counters, the
  // system registers (their timer) and the error log move with the target's
  // time and are left out.
  size_t replies = 0;
  // Sends each kept request again and compares the raw replies, below the link and the page
  // readers, so that a wrong byte cannot be hidden by how a page shows it.
  for (const auto& [read, e] : taken.content.exchanges) {
    const std::string letters = RequestLetters(e.request);
    if (letters == "GS" || letters == "GP") continue;
    if (e.request.find(" 00000F ") != std::string::npos || e.request.find(" 000003 ") != std::string::npos) {
      continue;
    }
    // Written straight to the bridge, so no link retries or checks the reply. All that is waiting
    // must be drained, or the rest would be taken for the start of the next reply.
    sim.Write(e.request);
    std::string clean;
    uint32_t waiting = 0;
    while (sim.QueueStatus(waiting) && waiting > 0) {
      std::string part(waiting, '\0');
      // Read may deliver fewer bytes than were waiting, so the buffer is cut to the number it
      // returned.
      clean += part.substr(0, sim.Read(reinterpret_cast<uint8_t*>(part.data()), waiting));
    }
    ASSERT_FALSE(clean.empty()) << e.request;
    // Only the end has to match, since stray bytes may stand ahead of the reply. Bytes lost or
    // changed within the reply itself would still show.
    EXPECT_TRUE(e.reply.ends_with(clean)) << "kept for " << e.request << ": " << e.reply;
    ++replies;
  }
  EXPECT_GT(replies, 100u);
  Open();
  size_t compared = 0;
  for (const SnapshotObject& o : snapshot.content().objects) {
    // The target logs errors as its time runs on, and the faults' timeouts move it.
    if (o.selector == kErrorLogSelector) continue;
    const Route route = o.core == "01" ? Route::Attached() : Route::ToCore(o.core);
    std::vector<uint8_t> held, live;
    // An object the save could not read whole is passed over here, as its failure is already
    // recorded. Empty objects have no bytes to compare.
    if (ReadWholeObject(snapChannel, route, o.selector, held) != o.length || o.length == 0) continue;
    ASSERT_EQ(ReadWholeObject(channel, route, o.selector, live), o.length);
    // The system registers' timer counts down with the target's time too.
    if (o.selector == sim::kSysRegSelector) {
      // Two bytes at the timer's offset are zeroed in both copies, so the rest of the registers is
      // still compared byte for byte.
      for (auto* bytes : {&held, &live}) std::fill_n(bytes->begin() + sim::sysreg::kTimerCurrent, 2, 0);
    }
    EXPECT_EQ(held, live) << "object " << Hex(o.selector, 6) << " of core " << o.core;
    ++compared;
  }
  EXPECT_GT(compared, 0u) << "no object survived the faults to compare";
  for (size_t core = 1; core < kCores.size(); ++core) {
    // Faults may have cut the held table short, so the live one may have more rows but never
    // fewer. The rows that are held must match the live rows at the same positions.
    const auto held = ReadDescriptorTable(snapChannel, RouteOf(core));
    if (!held.read) continue;
    const auto live = ReadDescriptorTable(channel, RouteOf(core));
    ASSERT_GE(live.records.size(), held.records.size());
    for (size_t i = 0; i < held.records.size(); ++i)
      EXPECT_EQ(DescriptorRow(held.records[i]), DescriptorRow(live.records[i])) << "core " << kCores[core];
  }
}

TEST_F(SnapshotTest, AFileOfANewerSchemaIsRefusedNamingBothVersions) {
  Save();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The version is changed in the file's own metadata table, which leaves the rest a valid
  // snapshot. The refusal can then come only from the version.
  sqlite3_exec(db, "UPDATE metadata SET value = '9' WHERE key = 'schema_version'", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_FALSE(snapshot.Open(kSnapshotDevicePrefix + path));
  EXPECT_EQ(snapshot.openError(), path +
                                      " has snapshot schema version 9; this Veltrane reads up to version " +
                                      std::to_string(kSnapshotSchemaVersion));
  EXPECT_FALSE(snapshot.Open("VELTRANE-SIM")) << "only snapshot: names open a snapshot";
}

// The objects' lengths come before their bytes: the progress knows its whole
// from the start, runs up to it, and stops the save when asked to.
TEST_F(SnapshotTest, TheProgressKnowsTheWholeBeforeTheBytesMoveAndCanStopTheSave) {
  // Notes each range and position it is told. Moved returns false on call number stopAfter: with
  // 3, the sizes 1 and 2 answer true and 3 answers false. The default is never reached, so that
  // recorder lets the save run to its end.
  struct Recorder final : TransferProgress {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::vector<uint64_t> positions;
    size_t stopAfter = SIZE_MAX;
    void SetRange(uint64_t from, uint64_t to) override { ranges.push_back({from, to}); }
    bool Moved(uint64_t position, uint64_t) override {
      positions.push_back(position);
      return positions.size() < stopAfter;
    }
  } progress;
  SnapshotOptions options = Objects({Core1Object()});
  options.progress = &progress;
  // Small blocks split objects longer than 64 bytes into several pieces, which is what lets the
  // test see more positions than objects.
  options.blockSize = 64;
  const SnapshotTaken taken = Save(options);
  // Only objects read in full count towards the whole; the single range announced at the start
  // must already equal this sum.
  uint64_t held = 0;
  for (const SnapshotObject& o : taken.content.objects) held += o.ok ? o.length : 0;
  ASSERT_EQ(progress.ranges.size(), 1u);
  EXPECT_EQ(progress.ranges[0], std::make_pair(uint64_t{0}, held));
  ASSERT_FALSE(progress.positions.empty());
  EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
  EXPECT_EQ(progress.positions.back(), held);
  EXPECT_GT(progress.positions.size(), taken.content.objects.size()) << "told after each piece";

  // A second recorder starts with empty lists, so its count is of the stopped save alone.
  // TakeSnapshot is called directly because the cut result is not meant to go into the file.
  Recorder stopping;
  stopping.stopAfter = 3;
  options.progress = &stopping;
  const SnapshotTaken stopped = TakeSnapshot(sim, kCores, options);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopping.positions.size(), 3u) << "no piece after the one that was answered false";
}

// The descriptions in use travel with the file, as they were when it was
// saved; a file of version 1, which had no table for them, still opens.
TEST_F(SnapshotTest, TheDescriptionsInUseAreKeptAndAFileWithoutThemStillOpens) {
  // The text ends in a byte above 7F and has line breaks, so it is written in binary mode and
  // compared whole. The braces around each stream close it, which puts the bytes on disk before
  // the next step reads them.
  const std::string isa = path + ".isa";
  const std::string text = "INSTRUCTIONS SIZE=16\nMOV RD,RS = 1000H ; 2 F000H\nENDOF\n\xC0";
  { std::ofstream(isa, std::ios::binary) << text; }
  SnapshotOptions options;
  // A description's position is its index in this list, not among those kept. With entries 1 and 2
  // left out, the two kept ones have positions 0 and 3, and the same file may appear twice.
  options.instructionSetFiles = {isa, "", path + ".missing", isa};
  Save(options);
  { std::ofstream(isa, std::ios::binary) << "changed after the save"; }
  const std::string device = kSnapshotDevicePrefix + path;
  // Read from the file by device name, with no bridge open. The source has been overwritten by
  // now, so the old text can only come from the snapshot.
  const auto kept = ReadSnapshotInstructionSets(device);
  ASSERT_EQ(kept.size(), 2u) << "an empty or missing file is left out";
  EXPECT_EQ(kept[0].position, 0);
  EXPECT_EQ(kept[1].position, 3);
  EXPECT_EQ(kept[0].file, isa);
  EXPECT_EQ(kept[0].text, text) << "byte for byte, Windows-1251 included";
  Open();
  EXPECT_EQ(snapshot.content().instructionSets.size(), 2u);
  // Closed before the test edits the database through a connection of its own.
  snapshot.Close();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Turns the file into one of version 1 by removing the table and lowering the number. Opening it
  // must give an empty list of descriptions while the recorded reads are still there.
  sqlite3_exec(db,
               "DROP TABLE instruction_sets; UPDATE metadata SET value = '1' WHERE key = 'schema_version'",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  Open();
  EXPECT_TRUE(snapshot.content().instructionSets.empty());
  EXPECT_FALSE(snapshot.content().reads.empty());
  EXPECT_TRUE(ReadSnapshotInstructionSets(device).empty());
  std::filesystem::remove(isa);
}

TEST_F(SnapshotTest, TheCaptionNamesTheFileTheTimeAndTheDevice) {
  const SnapshotTaken taken = Save();
  const std::string takenAt = taken.content.metadata.at("taken");
  // The time of a snapshot is that of its first read, not of its end or of the file's writing.
  EXPECT_EQ(takenAt, taken.content.reads.front().time);
  // Compares the length only, as the time differs on each run; the sample gives the expected
  // layout.
  EXPECT_EQ(takenAt.size(), std::string("2026-01-01T00:00:00Z").size()) << takenAt;
  const std::string caption = "Snapshot " + path + ", taken " + takenAt + " on VELTRANE-SIM";
  EXPECT_EQ(SnapshotDeviceCaption(kSnapshotDevicePrefix + path), caption);
  Open();
  EXPECT_EQ(snapshot.Caption(), caption);
  // With no file to read a time and device from, the caption falls back to the device name as
  // given.
  EXPECT_EQ(SnapshotDeviceCaption("snapshot:/no/such.vsnap"), "snapshot:/no/such.vsnap");
}

TEST_F(SnapshotTest, AFailedSaveLeavesTheOldFileAndNoPartOfTheNewOne) {
  { std::ofstream(path) << "the earlier snapshot"; }
  // The temporary file cannot be made where a folder of its name stands.
  std::filesystem::create_directory(path + ".part");
  { std::ofstream(path + ".part/held") << "keeps the folder"; }
  // Metadata alone is enough for a file that can be written and opened, so no target has to be
  // read here.
  SnapshotContent content;
  content.metadata["device"] = "VELTRANE-SIM";
  // WriteSnapshotFile returns an error on failure and nothing on success, so true here means the
  // save failed, and false further down means it worked.
  EXPECT_TRUE(WriteSnapshotFile(path, content));
  std::filesystem::remove_all(path + ".part");
  std::ifstream old(path);
  std::string text;
  std::getline(old, text);
  EXPECT_EQ(text, "the earlier snapshot");
  // The same save succeeds once the folder is out of the way, which shows that the folder was what
  // stopped it. The temporary file must be gone afterwards.
  EXPECT_FALSE(WriteSnapshotFile(path, content));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  EXPECT_TRUE(snapshot.Open(kSnapshotDevicePrefix + path)) << snapshot.openError();
  // Two spaces follow "taken" because the content was given no time.
  EXPECT_EQ(snapshot.Caption(), "Snapshot " + path + ", taken  on VELTRANE-SIM");
}

// Every difference a comparison lists, one line each: page rows by key and
// field, object ranges, and what a side could not give.
std::vector<std::string> DiffLines(const SnapshotDiff& diff) {
  // Pages come before objects, in the order the comparison gives them, so tests can compare the
  // whole list with an expected one. A value that one side lacks is written as "-": a field found
  // only afterwards reads "->new".
  std::vector<std::string> lines;
  for (const PageDifference& p : diff.pages) {
    if (!p.notReadBefore.empty())
      lines.push_back(p.core + " " + p.page + " not read before: " + p.notReadBefore);
    if (!p.notReadAfter.empty())
      lines.push_back(p.core + " " + p.page + " not read after: " + p.notReadAfter);
    for (const RowDifference& r : p.rows) {
      std::string line = p.core + " " + p.page + " " + DiffValueText(r.key) + " " + RowChangeText(r.change);
      for (const DiffField& f : r.fields) {
        line += " " + f.name + " " + (f.before ? DiffValueText(*f.before) : "-") + ">" +
                (f.after ? DiffValueText(*f.after) : "-");
      }
      lines.push_back(line);
    }
  }
  for (const ObjectDifference& o : diff.objects) {
    const std::string name = o.core + " object " + Hex(o.selector, 6);
    if (!o.notReadBefore.empty()) lines.push_back(name + " not read before: " + o.notReadBefore);
    if (!o.notReadAfter.empty()) lines.push_back(name + " not read after: " + o.notReadAfter);
    for (const ByteRange& r : o.ranges)
      lines.push_back(name + " " + Hex(r.offset, 4) + "+" + std::to_string(r.length));
  }
  return lines;
}

class SnapshotDiffTest : public SnapshotTest {
 protected:
  // Reads the simulator directly. The caller may change the side before comparing, for instance by
  // shortening its core list.
  DiffSide Live() {
    DiffSide side;
    side.device = &sim;
    side.coreList = kCores;
    return side;
  }
  // Open has to come first, since both the bridge and the content it loaded are handed over.
  DiffSide Held() { return SnapshotSide(snapshot, snapshot.content()); }
};

// The timer counts the target's time, which the reads themselves move on.
bool MovesWithTime(const std::string& line) {
  return line.find(" System registers Timer current value ") != std::string::npos;
}

// Running a process moves its state, its PSO and the core's instruction
// counts; the write moves its three bytes. Nothing else differs, and the
// comparison itself sends nothing that changes the target.
TEST_F(SnapshotDiffTest, AfterAProcessRunAndAnObjectWrittenExactlyThoseChangesAreListed) {
  HoldStill();
  const uint32_t object = Core1Object();
  Save(Objects({object}));
  Open();
  // The first live process of core 1 is run over the live link after the save, so the snapshot
  // keeps it suspended and the target shows it active.
  const auto run = sim.Target().Core(1).LiveProcesses().front();
  const uint32_t pso = sim.Target().Core(1).PsoOf(run.imageSelector);
  ASSERT_NE(pso, 0u) << run.name << " has no PSO to run";
  ASSERT_TRUE(channel.ProcessCommand(Route::Attached(), "RP", run.imageSelector));
  // These have to differ from the three bytes the object held, or the expected range would be
  // shorter or split. Offset 0x21 with three bytes becomes "0021+3".
  const uint8_t bytes[3] = {0xA5, 0x5A, 0xC3};
  ASSERT_TRUE(channel.WriteObject(Route::Attached(), object, 0x21, 3, bytes));
  // The test's own write above was a WO, so the record is emptied before the comparison. Any WO
  // found afterwards was sent by the comparison.
  sim.ClearWritten();
  const SnapshotDiff diff = CompareTargets(Held(), Live());
  EXPECT_TRUE(diff.refused.empty()) << "a reader tried to send " << diff.refused.front();
  EXPECT_EQ(sim.Written().find("WO"), std::string::npos) << "the error log is read, never cleared";
  const std::string psoObject = "01 object " + Hex(pso, 6) + " ";
  std::vector<std::string> expected = {
      "01 Processes " + Hex(run.imageSelector, 6) + " changed State [suspended]>[active]",
      "01 object " + Hex(object, 6) + " 0021+3"};
  // How much of the PSO moves depends on the run, so its ranges are only counted. Instruction
  // counts and the timer are dropped for the same reason, and whatever remains must be exactly the
  // expected lines, in order.
  std::vector<std::string> others;
  size_t psoRanges = 0;
  for (const std::string& line : DiffLines(diff)) {
    if (line.starts_with(psoObject)) {
      ++psoRanges;
    } else if (!line.starts_with("01 System registers Instructions, ") && !MovesWithTime(line)) {
      others.push_back(line);
    }
  }
  EXPECT_EQ(others, expected);
  EXPECT_GT(psoRanges, 0u) << "the process ran, so its PSO moved";
  EXPECT_EQ(diff.NotRead(), 0u);
  EXPECT_EQ(diff.pages.size(), 4 * kDiffPages.size()) << "every page of every core is compared";
}

TEST_F(SnapshotDiffTest, TwoSnapshotsOfATargetStandingStillDoNotDiffer) {
  HoldStill();
  Save(Objects({Core1Object()}));
  // Holds the first file open while `path` is pointed at a new one, so that Save and Open work on
  // the second file. The fixture deletes only the file `path` names at the end, so this test
  // removes the first one itself.
  SnapshotBridge second;
  ASSERT_TRUE(second.Open(kSnapshotDevicePrefix + path)) << second.openError();
  const std::string firstPath = path;
  path = TempPath("second");
  Save(Objects({Core1Object()}));
  Open();
  const SnapshotDiff diff = CompareTargets(SnapshotSide(second, second.content()), Held());
  std::filesystem::remove(firstPath);
  EXPECT_EQ(DiffLines(diff), std::vector<std::string>{});
  EXPECT_EQ(diff.Differences(), 0u);
  EXPECT_FALSE(diff.stopped);
  // Told of every page and object, and stopped where the step says.
  std::vector<std::pair<size_t, size_t>> steps;
  // The step is called after each page or object and says whether to go on. The third call gets
  // done = 3 and returns false, so three pages are compared and no object is reached.
  const SnapshotDiff cut =
      CompareTargets(SnapshotSide(second, second.content()), Held(), [&](size_t done, size_t total) {
        steps.emplace_back(done, total);
        return done < 3;
      });
  // The total is fixed from the first call: every page of the four cores, then every object the
  // full comparison found.
  const size_t total = 4 * kDiffPages.size() + diff.objects.size();
  EXPECT_EQ(steps, (std::vector<std::pair<size_t, size_t>>{{1, total}, {2, total}, {3, total}}));
  EXPECT_TRUE(cut.stopped);
  EXPECT_EQ(cut.pages.size(), 3u);
  EXPECT_EQ(diff.pages.size(), 4 * kDiffPages.size());
  EXPECT_GT(diff.objects.size(), 2u) << "the object named and every PSO and image are compared";
  for (const ObjectDifference& o : diff.objects)
    EXPECT_EQ(o.before.size(), o.lengthBefore) << "object " << Hex(o.selector, 6) << " compared whole";
}

// What a side could not read is said with its reason and neither adds,
// removes nor changes a row or a byte.
TEST_F(SnapshotDiffTest, WhatASideDidNotReadIsReportedAsNotReadNeverAsChanged) {
  HoldStill();
  const LineFaultOptions faults = SomeFaults();
  sim.Target().SetLineFaults(faults);
  const SnapshotTaken taken = Save(AllObjects());
  sim.Target().SetLineFaults({});
  Open();
  DiffSide live = Live();
  live.coreList.pop_back();  // core 04 is not listed on the live side
  const SnapshotDiff diff = CompareTargets(Held(), live);
  const std::string taken04 = "core 04 is not in the core list";
  // Keyed by core and by what was read, either a page's name or "Object " with the selector in six
  // hex digits. The comparison must report the saved reason word for word behind its prefix.
  std::map<std::pair<std::string, std::string>, std::string> failed;
  for (const SnapshotRead& r : taken.content.reads)
    if (!r.ok) failed[{r.core, r.what}] = "not read when the snapshot was taken: " + r.reason;
  size_t pagesNotRead = 0;
  for (const PageDifference& p : diff.pages) {
    const auto why = failed.find({p.core, p.page});
    // Checked on pages that were read as well: those must have an empty reason, so a failure
    // cannot be made up any more than it can be lost.
    EXPECT_EQ(p.notReadBefore, why == failed.end() ? "" : why->second) << p.core << " " << p.page;
    EXPECT_EQ(p.notReadAfter, p.core == "04" ? taken04 : "") << p.core << " " << p.page;
    if (p.Compared()) continue;
    ++pagesNotRead;
    EXPECT_TRUE(p.rows.empty()) << p.core << " " << p.page << ": a side not read lists no rows";
  }
  EXPECT_GT(pagesNotRead, 3u) << "the faults should have cost some pages";
  for (const ObjectDifference& o : diff.objects) {
    const auto why = failed.find({o.core, "Object " + Hex(o.selector, 6)});
    EXPECT_EQ(o.notReadBefore, why == failed.end() ? "" : why->second) << o.core << " " << Hex(o.selector, 6);
    EXPECT_EQ(o.notReadAfter, o.core == "04" ? taken04 : "");
    if (!o.notReadBefore.empty()) {
      EXPECT_TRUE(o.before.empty()) << "no bytes stand in for those not read";
    }
    // One missing side is enough to leave out the ranges, since bytes compared with nothing would
    // look as if they had all changed.
    if (!o.notReadBefore.empty() || !o.notReadAfter.empty()) {
      EXPECT_TRUE(o.ranges.empty()) << o.core << " " << Hex(o.selector, 6);
    }
  }
  // The faults' timeouts moved the target's time, and it logged errors
  // meanwhile: that is all that changed. With the faults on the live side,
  // its pages cut short hide rows rather than remove them.
  const auto onlyTheErrorLogMoved = [](const SnapshotDiff& d, const char* faulted) {
    for (const std::string& line : DiffLines(d)) {
      if (line.find(" not read ") != std::string::npos || line.find(" Error log ") != std::string::npos ||
          MovesWithTime(line))
        continue;
      EXPECT_NE(line.find(" object " + Hex(kErrorLogSelector, 6) + " "), std::string::npos)
          << faulted << ": " << line;
    }
  };
  onlyTheErrorLogMoved(diff, "the snapshot");
  // The same snapshot is now compared with a faulty live side, this time with the full core list.
  // The faults are on only while the comparison reads.
  sim.Target().SetLineFaults(faults);
  const SnapshotDiff liveFaulted = CompareTargets(Held(), Live());
  sim.Target().SetLineFaults({});
  size_t liveNotRead = 0;
  // Each comparison result adds 0 or 1. Core 04 is left out of the count, as in the loop over
  // objects.
  for (const PageDifference& p : liveFaulted.pages) liveNotRead += !p.notReadAfter.empty() && p.core != "04";
  for (const ObjectDifference& o : liveFaulted.objects)
    liveNotRead += !o.notReadAfter.empty() && o.core != "04";
  EXPECT_GT(liveNotRead, 0u) << "the faults should have cost some live reads";
  onlyTheErrorLogMoved(liveFaulted, "the live target");
}

}  // namespace
}  // namespace veltrane
