/*
 * Takes a snapshot of a target by running the reads of the pages, the process view and the PSO
 * viewer over a link whose bridge is a CaptureBridge, then files the captured exchanges under the
 * read that caused them. TakeSnapshot sets the order: the core list, the pages of each core, the
 * lengths of the objects found there, and last their bytes. CoreCapture wraps each read, and all
 * of them add to one SnapshotTaken. A failed read is recorded with its reason and the work goes
 * on; a stop ends the reading, but the metadata is still filled in.
 */
#include "snapshot/SnapshotSaver.h"

#include <chrono>
#include <ctime>
#include <set>

#include "common/Version.h"
#include "link/Channel.h"
#include "link/FileRead.h"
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
#include "snapshot/CaptureBridge.h"

namespace veltrane {

namespace {

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // Needs 20 characters and the closing null for a four-digit year; gmtime_r fills a local struct
  // instead of the shared one gmtime uses.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// One core's reads, each kept with its exchanges or dropped as failed.
class CoreCapture {
 public:
  // Keeps references to all but the core name, so the channel, the capture, the result and the
  // options must outlive it.
  CoreCapture(Channel& channel, CaptureBridge& capture, SnapshotTaken& taken, std::string core,
              const SnapshotOptions& options)
      : channel_(channel), capture_(capture), taken_(taken), core_(std::move(core)), options_(options) {}

  // Runs one read; false when the save was stopped before it.
  bool Read(const std::string& what, const std::function<std::string()>& read) {
    if (options_.stop && options_.stop(what)) {
      taken_.stopped = true;
      return false;
    }
    const size_t begin = capture_.Begin();
    // Braced initializers are evaluated left to right, so the time is taken before the read runs.
    // The read returns its failure text, and an empty text means success, so a read that fails
    // must return some text.
    SnapshotRead record{core_, what, UtcNow(), false, read()};
    record.ok = record.reason.empty();
    capture_.Keep(begin, record.ok);
    taken_.content.reads.push_back(std::move(record));
    // The record is stored before its exchanges are, so each pair holds the index of an entry that
    // exists. Keep has to come before TakeExchanges, since it settles whether what was captured
    // since Begin stays.
    const size_t index = taken_.content.reads.size() - 1;
    for (SnapshotExchange& e : capture_.TakeExchanges())
      taken_.content.exchanges.push_back({index, std::move(e)});
    return true;
  }

  // Runs more of the read `index`, which ended well: its exchanges join
  // that read's, or all of them go when this part fails.
  void Continue(size_t index, const std::function<std::string()>& read) {
    const size_t begin = capture_.Begin();
    std::string reason = read();
    capture_.Keep(begin, reason.empty());
    auto& exchanges = taken_.content.exchanges;
    if (!reason.empty()) {
      // A read is kept whole or not at all: if an object's bytes fail, the exchange that gave its
      // length goes too. Only exchanges shrinks; reads keeps its entries, so the indexes in the
      // other pairs stay right.
      std::erase_if(exchanges, [index](const auto& e) { return e.first == index; });
      taken_.content.reads[index].ok = false;
      taken_.content.reads[index].reason = std::move(reason);
    }
    for (SnapshotExchange& e : capture_.TakeExchanges()) exchanges.push_back({index, std::move(e)});
  }

  Channel& channel_;
  CaptureBridge& capture_;
  SnapshotTaken& taken_;
  std::string core_;
  const SnapshotOptions& options_;
};

// An object to be held whole: found while the pages were read, its length
// asked next, its bytes read once every length is known.
struct PlannedObject {
  std::string core;
  Route route;
  uint32_t selector = 0;
  size_t read = 0;  // its read's index
  // Stays 0 when the length could not be had or was refused; ReadObjects then moves no bytes for
  // the object but still lists it as not ok.
  uint32_t length = 0;
};

// Turns a link result into the text CoreCapture expects from a read: empty on success, the error's
// description otherwise.
template <typename Result>
std::string Reason(const Result& result) {
  return result ? std::string() : result.error().Describe();
}

// The pages of one core, then the process view's and the PSO viewer's reads
// of each process; the objects to be held whole go into `objects`. False
// once stopped.
bool CaptureCore(CoreCapture& c, const Route& route, const std::vector<std::string>& coreList, int coreIndex,
                 std::set<uint32_t>& objects) {
  Channel& ch = c.channel_;
  const SystemSelectors& sel = c.options_.selectors;
  SnapshotContent& content = c.taken_.content;
  // The set drops duplicates, as one selector can be named by the user, found in the descriptor
  // table and belong to a process. The objects the user named are asked for on every core
  // captured.
  objects.insert(c.options_.objects.begin(), c.options_.objects.end());
  ProcessTree tree;
  // The pages run in this order, and one that fails does not keep the next from running. The
  // functions hold references to the locals above, so "Processes" leaves its tree for the loop
  // over the nodes below.
  const std::vector<std::pair<std::string, std::function<std::string()>>> pages = {
      {"System registers",
       [&] { return ReadSystemRegisters(ch, route).read ? std::string() : "system registers not read"; }},
      {"Status",
       [&] {
         const auto text = ReadSystemStatus(ch, route);
         if (!text) return text.error().Describe();
         content.pageTexts[{c.core_, "Status"}] = *text;
         return std::string();
       }},
      {"Descriptor table",
       [&] {
         const auto page = ReadDescriptorTable(ch, route);
         // The rows that did arrive are used even when the table did not read whole, so their
         // objects can still be captured.
         if (c.options_.allObjects) {
           for (const DescriptorRecord& r : page.records) {
             if (IsObjectRow(r)) objects.insert(r.number);
           }
         }
         return page.read && page.complete ? std::string() : "descriptor table not read whole";
       }},
      {"Interrupt table",
       [&] {
         const auto page = ReadInterruptTable(ch, route);
         return page.read && page.complete ? std::string() : "interrupt table not read whole";
       }},
      // Read raw as the page reads it, without the clearing that follows
      // there: a snapshot leaves the log as it stands.
      {"Error log",
       [&] {
         uint8_t half[kErrorRecords * kErrorRecordSize / 2];
         // Two passes, at offset 0 and at half the log. The second overwrites the first in the
         // buffer, since only the exchanges matter; the split matters because a snapshot answers a
         // request only in the form it was captured in.
         for (uint32_t offset = 0; offset < 2 * sizeof half; offset += sizeof half) {
           const LinkStatus s = ch.ReadObject(route, kErrorLogSelector, offset, sizeof half, half);
           if (!s) return Reason(s);
         }
         return std::string();
       }},
      {"Processes",
       [&] {
         tree = ReadProcessTree(ch, route, sel);
         return tree.missing;
       }},
      {"Active PSO list", [&] { return Reason(ReadActivePsoList(ch, route).status); }},
      {"Files", [&] { return Reason(ReadFileList(ch, route)); }},
      {"Performance",
       [&] { return ReadPerformance(ch, route, sel) ? std::string() : "performance counters not read"; }},
  };
  for (const auto& [what, read] : pages) {
    if (!c.Read(what, read)) return false;
  }
  for (const TreeNode& node : tree.nodes) {
    const auto record = TreeNodeRecord(node, 0);
    if (!record) continue;
    const std::string image = Hex(record->selector, 6);
    // The export and import tables are read for their exchanges only: their results are dropped,
    // and the read counts as failed just when the image text is empty.
    if (!c.Read("Process image " + image, [&] {
          const RichText text = ProcessImageText(ch, route, *record);
          ExportTableText(ch, route, record->selector);
          ImportTableText(ch, route, record->selector);
          return text.empty() ? "process image " + image + " not read" : std::string();
        })) {
      return false;
    }
    // Added even when the image read above failed, since the object's length and bytes are asked
    // separately and may still be had.
    objects.insert(record->selector);
    if (record->psoSelector == 0) continue;
    const std::string pso = Hex(record->psoSelector, 6);
    // Drives a real viewer so that the requests it sends are the ones captured. The pending
    // request is set before the form is activated, and the result of the tab change tells whether
    // the PSO was held.
    if (!c.Read("PSO " + pso, [&] {
          PsoViewer viewer;
          viewer.SetPendingRequest(CoreSelectorFor(record->psoSelector, coreList, coreIndex));
          viewer.FormActivate(ch);
          return viewer.PSOTabChange().held ? std::string() : "PSO " + pso + " not read";
        })) {
      return false;
    }
    objects.insert(record->psoSelector);
  }
  return true;
}

// Each planned object's length, in a read of its own that its bytes join
// later. False once stopped.
bool AskLengths(Channel& ch, CaptureBridge& capture, SnapshotTaken& taken, const SnapshotOptions& options,
                std::vector<PlannedObject>& plan) {
  for (PlannedObject& object : plan) {
    CoreCapture c(ch, capture, taken, object.core, options);
    const std::string name = Hex(object.selector, 6);
    // A length of 0 or one above kMaxWholeObjectLength counts as a failed read, with its own
    // reason, although the target did answer.
    if (!c.Read("Object " + name, [&] {
          const auto length = ch.GetObjectLength(object.route, object.selector);
          if (!length) return length.error().Describe();
          if (*length == 0) return "object " + name + " has no length";
          if (*length > kMaxWholeObjectLength) return "object " + name + " is too long to hold";
          object.length = *length;
          return std::string();
        })) {
      return false;
    }
    // Read has just appended its record, so the last index is this object's; ReadObjects passes it
    // to Continue to add the bytes to the same read.
    object.read = taken.content.reads.size() - 1;
    if (!taken.content.reads.back().ok) object.length = 0;
  }
  return true;
}

// The planned objects' bytes, the progress running over their sum. False
// once stopped.
bool ReadObjects(Channel& ch, CaptureBridge& capture, SnapshotTaken& taken, const SnapshotOptions& options,
                 const std::vector<PlannedObject>& plan) {
  // Summed in 64 bits, as several 32-bit lengths together can exceed 32 bits. Objects with length
  // 0 add nothing.
  uint64_t total = 0;
  for (const PlannedObject& object : plan) total += object.length;
  if (options.progress) options.progress->SetRange(0, total);
  uint64_t done = 0;
  // One buffer serves all pieces and its content is never used, since the capture holds the
  // replies. The link's block size must not exceed kMaxBlockSize, or a piece would not fit.
  std::vector<uint8_t> piece(static_cast<size_t>(kMaxBlockSize));
  for (const PlannedObject& object : plan) {
    SnapshotObject kept{object.core, object.selector, object.length, object.length > 0};
    bool stopped = false;
    if (object.length > 0) {
      CoreCapture(ch, capture, taken, object.core, options).Continue(object.read, [&] {
        for (uint32_t offset = 0; offset < object.length;) {
          // The last piece takes what is left: with a length of 1000 and a block size of 512 the
          // reads are 512 bytes at offset 0 and 488 at offset 512.
          const uint16_t count = static_cast<uint16_t>(
              std::min<uint32_t>(object.length - offset, static_cast<uint32_t>(ch.link().blockSize())));
          const LinkStatus read = ch.ReadObject(object.route, object.selector, offset, count, piece.data());
          if (!read) return read.error().Describe();
          offset += count;
          done += count;
          if (options.progress && !options.progress->Moved(done, done)) {
            // The text returned makes Continue treat the object as failed and drop its exchanges,
            // so no half-read object stays; the flag then ends the loop over the objects.
            stopped = true;
            return std::string("stopped");
          }
        }
        return std::string();
      });
      // Continue has cleared the read's ok if a piece failed, so the object's state follows its
      // read.
      kept.ok = taken.content.reads[object.read].ok;
    }
    if (stopped) {
      taken.stopped = true;
      return false;
    }
    taken.content.objects.push_back(kept);
  }
  return true;
}

// A file that does not read is left out: the snapshot then lists that
// position with the descriptions of the machine it is opened on.
std::vector<SnapshotInstructionSet> DescriptionTexts(const std::vector<std::string>& files) {
  std::vector<SnapshotInstructionSet> sets;
  // The position is the index in files with empty names counted: "a", "", "c" gives positions 0
  // and 2, so each description keeps its place in the list.
  for (size_t position = 0; position < files.size(); ++position) {
    if (files[position].empty()) continue;
    FileRead read = ReadWholeFile(files[position]);
    if (read.ok()) sets.push_back({static_cast<int>(position), files[position], std::move(read.bytes)});
  }
  return sets;
}

}  // namespace

// Entry 0 of coreList is not treated as a core: the loops start at 1, and entry 1 is the core
// reached without routing. A list with no further entry yields only the core list read.
SnapshotTaken TakeSnapshot(Bridge& device, const std::vector<std::string>& coreList,
                           const SnapshotOptions& options) {
  SnapshotTaken taken;
  CaptureBridge capture(device, !options.binary);
  TargetLink link;
  link.UseOpenBridge(capture);
  link.SetCoreList(coreList);
  // A size of 0 or less leaves the link at its own block size.
  if (options.blockSize > 0) link.SetBlockSize(options.blockSize);
  link.SetBinaryMode(options.binary);
  Channel channel(link);
  // The core list itself, so that a session opened on the snapshot finds the same cores.
  {
    CoreCapture first(channel, capture, taken, coreList.size() > 1 ? coreList[1] : "", options);
    first.Read("Core list", [&] { return Reason(channel.ListCores()); });
  }
  // The pages first: they name the objects, whose lengths then give the
  // progress its whole before the bulk of the bytes moves.
  std::vector<PlannedObject> plan;
  // The result of the core list read is not used, so a stop during it is picked up from taken
  // here. A failed core list does not prevent the other reads.
  bool going = !taken.stopped;
  for (size_t i = 1; i < coreList.size() && going; ++i) {
    CoreCapture core(channel, capture, taken, coreList[i], options);
    const Route route = i == 1 ? Route::Attached() : Route::ToCore(coreList[i]);
    std::set<uint32_t> objects;
    going = CaptureCore(core, route, coreList, static_cast<int>(i), objects);
    // Goes through the set in ascending selector order; the read index and the length are filled
    // in by AskLengths.
    for (uint32_t selector : objects) plan.push_back({coreList[i], route, selector});
  }
  going = going && AskLengths(channel, capture, taken, options, plan);
  // The result can be dropped, because ReadObjects sets taken.stopped itself.
  if (going) ReadObjects(channel, capture, taken, options, plan);
  auto& meta = taken.content.metadata;
  meta["tool_version"] = VersionLine("veltrane");
  meta["device"] = options.device;
  // The time of the first read stands for the whole snapshot; the current time is used only when a
  // stop came before any read.
  meta["taken"] = taken.content.reads.empty() ? UtcNow() : taken.content.reads.front().time;
  // The size the link really used is written, not the option, which may be 0. SnapshotTransferOf
  // reads this key and the next one back, so that later requests match the captured ones.
  meta["block_size"] = std::to_string(link.blockSize());
  meta["transfer_form"] = options.binary ? "binary" : "text";
  for (const SystemSelectorKey& k : kSystemSelectorKeys)
    meta["selector " + std::string(k.key)] = Hex(options.selectors.*k.field, 6);
  // Joined with single spaces and without entry 0: a list of "x", "00", "01" gives "00 01".
  std::string cores;
  for (size_t i = 1; i < coreList.size(); ++i) cores += (cores.empty() ? "" : " ") + coreList[i];
  meta["cores"] = cores;
  taken.content.instructionSets = DescriptionTexts(options.instructionSetFiles);
  taken.refused = capture.refused();
  return taken;
}

std::string NotReadLine(const SnapshotContent& content) { return NotReadLine(content.FailedReads()); }

// The first line gives the totals and each failed read adds a line of its own. With 3 reads of
// which 1 failed, it ends in "3 reads, 1 object not read" and one indented line follows.
std::vector<std::string> SnapshotSavedLines(const std::string& path, const SnapshotContent& content) {
  const std::string notRead = NotReadLine(content);
  std::vector<std::string> lines = {"Snapshot saved: " + path + ", " + std::to_string(content.reads.size()) +
                                    " reads" + (notRead.empty() ? "" : ", " + notRead)};
  for (const SnapshotRead& r : content.reads) {
    if (!r.ok) lines.push_back("  core " + r.core + ", " + r.what + ": " + r.reason);
  }
  return lines;
}

}  // namespace veltrane
