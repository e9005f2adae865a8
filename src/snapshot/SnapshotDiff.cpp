#include "snapshot/SnapshotDiff.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "link/Channel.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"
#include "link/OpenDeviceFilter.h"
#include "pages/DescriptorTable.h"
#include "pages/ErrorLog.h"
#include "pages/InterruptTable.h"
#include "pages/ProcessLists.h"
#include "pages/SystemRegisters.h"
#include "snapshot/SnapshotRequests.h"

namespace veltrane {

const std::vector<std::string> kDiffPages = {"System registers", "Descriptor table", "Interrupt table",
                                             "Error log", "Processes"};

namespace {

// The device as a comparison reads it: a request that would change the
// target is held back and counted, never sent.
class ReadOnlyGuard final : public OpenDeviceFilter {
 public:
  ReadOnlyGuard(Bridge& device, std::vector<std::string>& refused)
      : OpenDeviceFilter(device), refused_(refused) {}
  size_t Write(const uint8_t* data, size_t count) override {
    const std::string request(reinterpret_cast<const char*>(data), count);
    if (IsReadOnlyRequest(request)) return device_.Write(data, count);
    refused_.push_back(request);
    return count;
  }
  using Bridge::Write;

 private:
  std::vector<std::string>& refused_;
};

// One side's link over its guard, with the side's transfer settings.
class SideReader {
 public:
  SideReader(const DiffSide& side, std::vector<std::string>& refused)
      : side_(side), guard_(*side.device, refused), channel_(link_) {
    link_.UseOpenBridge(guard_);
    link_.SetCoreList(side.coreList);
    if (side.blockSize > 0) link_.SetBlockSize(side.blockSize);
    link_.SetBinaryMode(side.binary);
  }

  Channel& channel() { return channel_; }
  const DiffSide& side() const { return side_; }

  std::optional<Route> RouteTo(const std::string& core) const {
    for (size_t i = 1; i < side_.coreList.size(); ++i) {
      if (side_.coreList[i] == core) return i == 1 ? Route::Attached() : Route::ToCore(core);
    }
    return std::nullopt;
  }
  // Why a snapshot lacks the read `what` of `core`; empty when it holds it
  // or the side is live.
  std::string FailedRead(const std::string& core, const std::string& what) const {
    if (side_.snapshot == nullptr) return {};
    for (const SnapshotRead& r : side_.snapshot->reads) {
      if (r.core == core && r.what == what && !r.ok)
        return "not read when the snapshot was taken: " + r.reason;
    }
    return {};
  }

 private:
  const DiffSide& side_;
  ReadOnlyGuard guard_;
  TargetLink link_;
  Channel channel_;
};

using Fields = std::vector<std::pair<std::string, DiffValue>>;

// A page's rows by key, and why they are not the whole page.
struct KeyedRows {
  bool read = false;
  std::string missing;
  std::map<DiffValue, Fields> rows;
};

template <typename Record>
KeyedRows FromPage(const RecordPage<Record>& page) {
  KeyedRows k;
  k.read = page.read;
  k.missing = PageShortfall(page);
  return k;
}

// A register is named by its label; a label the page shows twice (the two
// "Process switching" rows) gets its number of showing.
KeyedRows RegisterRows(Channel& ch, const Route& route, const SystemSelectors&) {
  const auto page = ReadSystemRegisters(ch, route);
  KeyedRows k = FromPage(page);
  std::map<std::string, int> shown;
  for (const SystemRegisterLine& line : page.records) {
    const TextRow row = SystemRegisterRow(line);
    if (row.size() < 2) continue;
    std::string name = row[0];
    if (const int n = ++shown[name]; n > 1) name += " (" + std::to_string(n) + ")";
    k.rows[name] = {{"Value", row[1]}};
  }
  return k;
}

KeyedRows DescriptorRows(Channel& ch, const Route& route, const SystemSelectors&) {
  const auto page = ReadDescriptorTable(ch, route);
  KeyedRows k = FromPage(page);
  for (const DescriptorRecord& r : page.records) {
    const DescriptorEntry& e = r.entry;
    k.rows[uint64_t{r.number}] = {
        {"Type", std::string(DescriptorKindText(KindOf(r.number, e)))},
        {"Control", uint64_t{e.control}},
        {"Task ID", uint64_t{e.taskId}},
        {"Owner", uint64_t{e.owner}},
        {"Base", e.base},
        {"Lower limit", uint64_t{e.lowerLimit}},
        {"Upper limit", uint64_t{e.upperLimit}},
        {"Lower link", uint64_t{e.lowerLink}},
        {"Upper link", uint64_t{e.upperLink}},
        {"Pointer mask", uint64_t{e.pointerMask}},
        {"Watchdog", uint64_t{e.watchdog}},
        {"Width byte", uint64_t{e.widthByte}},
    };
  }
  return k;
}

KeyedRows InterruptRows(Channel& ch, const Route& route, const SystemSelectors&) {
  const auto page = ReadInterruptTable(ch, route);
  KeyedRows k = FromPage(page);
  for (const InterruptRecord& r : page.records) {
    k.rows[uint64_t{r.number}] = {{"Process selector", uint64_t{r.entry.processSelector}},
                                  {"Procedure index", uint64_t{r.entry.procedureIndex}}};
  }
  return k;
}

// Read raw in the two halves the snapshot saver reads, never cleared as the
// page clears what it shows. A record is keyed by its slot in the ring; an
// empty slot is no row.
KeyedRows ErrorLogRows(Channel& ch, const Route& route, const SystemSelectors&) {
  KeyedRows k;
  std::array<uint8_t, kErrorRecords * kErrorRecordSize> log{};
  constexpr uint32_t kHalf = log.size() / 2;
  for (uint32_t offset = 0; offset < log.size(); offset += kHalf) {
    const LinkStatus s = ch.ReadObject(route, kErrorLogSelector, offset, kHalf, log.data() + offset);
    if (!s) {
      k.missing = "error log not read: " + s.error().Describe();
      return k;
    }
  }
  k.read = true;
  const ErrorRing ring = DecodeErrorRing(log);
  for (size_t slot = 0; slot < ring.size(); ++slot) {
    const ErrorRecord& r = ring[slot];
    if (r.Empty()) continue;
    k.rows[uint64_t{slot}] = {{"Description", ErrorRow(r)[0]},
                              {"Code", uint64_t{r.Code()}},
                              {"Process", uint64_t{r.Process()}},
                              {"Selector", uint64_t{r.low}}};
  }
  return k;
}

// A process is keyed by its image selector. The tree node's text is the
// process's name (one word, as the monitor lists it), then its state when
// it has a PSO. A tree not read whole may show states as unknown: it is
// taken as not read rather than compared.
KeyedRows ProcessRows(Channel& ch, const Route& route, const SystemSelectors& selectors) {
  const ProcessTree tree = ReadProcessTree(ch, route, selectors);
  KeyedRows k;
  k.missing = tree.missing;
  k.read = tree.missing.empty();
  for (const TreeNode& node : tree.nodes) {
    const size_t blank = node.text.find(' ');
    const std::string state = blank == std::string::npos ? "[not created]" : node.text.substr(blank + 1);
    const auto pso = node.stateIndex == kIndexNotSet ? uint64_t{0} : static_cast<uint64_t>(node.stateIndex);
    k.rows[static_cast<uint64_t>(node.selectedIndex)] = {
        {"Name", node.text.substr(0, blank)}, {"State", state}, {"PSO", pso}};
  }
  return k;
}

using PageReader = KeyedRows (*)(Channel&, const Route&, const SystemSelectors&);
const PageReader kPageReaders[] = {RegisterRows, DescriptorRows, InterruptRows, ErrorLogRows, ProcessRows};

std::string NotInCoreList(const std::string& core) { return "core " + core + " is not in the core list"; }

// One side's rows of a page, or why there are none.
KeyedRows ReadPage(SideReader& side, const std::string& core, size_t page) {
  KeyedRows k;
  const auto route = side.RouteTo(core);
  if (!route) {
    k.missing = NotInCoreList(core);
    return k;
  }
  k.missing = side.FailedRead(core, kDiffPages[page]);
  if (!k.missing.empty()) return k;
  return kPageReaders[page](side.channel(), *route, side.side().selectors);
}

RowDifference WholeRow(RowChange change, const DiffValue& key, const Fields& fields) {
  RowDifference d{change, key, {}};
  for (const auto& [name, value] : fields) {
    DiffField f{name, {}, {}};
    (change == RowChange::kAdded ? f.after : f.before) = value;
    d.fields.push_back(std::move(f));
  }
  return d;
}

// Rows on one side only are added or removed, unless the other side's page
// was cut short: then they are among the rows it did not read.
void CompareRows(const KeyedRows& a, const KeyedRows& b, PageDifference& page) {
  std::set<DiffValue> keys;
  for (const auto& [key, fields] : a.rows) keys.insert(key);
  for (const auto& [key, fields] : b.rows) keys.insert(key);
  for (const DiffValue& key : keys) {
    const auto before = a.rows.find(key);
    const auto after = b.rows.find(key);
    if (before == a.rows.end()) {
      if (a.missing.empty()) page.rows.push_back(WholeRow(RowChange::kAdded, key, after->second));
    } else if (after == b.rows.end()) {
      if (b.missing.empty()) page.rows.push_back(WholeRow(RowChange::kRemoved, key, before->second));
    } else {
      RowDifference d{RowChange::kChanged, key, {}};
      const Fields& x = before->second;
      const Fields& y = after->second;
      for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        if (x[i].second != y[i].second) d.fields.push_back({x[i].first, x[i].second, y[i].second});
      }
      if (!d.fields.empty()) page.rows.push_back(std::move(d));
    }
  }
}

struct ObjectBytes {
  std::vector<uint8_t> bytes;
  uint64_t length = 0;
  std::string why;  // empty when read whole
};

// An object as the snapshot saver read it: its length, then every byte.
ObjectBytes ReadObjectOf(SideReader& side, const std::string& core, uint32_t selector) {
  ObjectBytes o;
  const auto route = side.RouteTo(core);
  if (!route) {
    o.why = NotInCoreList(core);
    return o;
  }
  if (const SnapshotContent* held = side.side().snapshot) {
    const auto found = std::find_if(held->objects.begin(), held->objects.end(), [&](const SnapshotObject& x) {
      return x.core == core && x.selector == selector;
    });
    if (found == held->objects.end()) {
      o.why = "not held in the snapshot";
      return o;
    }
    o.why = side.FailedRead(core, "Object " + Hex(selector, 6));
    if (!o.why.empty()) return o;
  }
  const auto length = side.channel().GetObjectLength(*route, selector);
  if (!length) {
    o.why = length.error().Describe();
    return o;
  }
  if (*length == 0) {
    o.why = "object " + Hex(selector, 6) + " has no length";
    return o;
  }
  o.length = *length;
  const uint32_t got = ReadWholeObject(side.channel(), *route, selector, o.bytes);
  if (got != *length) o.why = "not read whole (" + Dec(got) + " of " + Dec(*length) + " bytes)";
  return o;
}

std::vector<std::string> CoresOf(const DiffSide& a, const DiffSide& b) {
  std::vector<std::string> cores;
  for (const auto* list : {&a.coreList, &b.coreList}) {
    for (size_t i = 1; i < list->size(); ++i) {
      if (std::find(cores.begin(), cores.end(), (*list)[i]) == cores.end()) cores.push_back((*list)[i]);
    }
  }
  return cores;
}

}  // namespace

DiffSide SnapshotSide(Bridge& openSnapshot, const SnapshotContent& content) {
  DiffSide side;
  side.device = &openSnapshot;
  side.snapshot = &content;
  const auto meta = [&content](const std::string& key) {
    const auto found = content.metadata.find(key);
    return found == content.metadata.end() ? std::string() : found->second;
  };
  side.coreList = {"Cores"};
  std::istringstream cores(meta("cores"));
  for (std::string id; cores >> id;) side.coreList.push_back(id);
  side.blockSize = std::atoi(meta("block_size").c_str());
  side.binary = meta("transfer_form") == "binary";
  for (const SystemSelectorKey& k : kSystemSelectorKeys) {
    const std::string value = meta("selector " + std::string(k.key));
    if (!value.empty()) side.selectors.*k.field = static_cast<uint32_t>(ParseHex(value));
  }
  return side;
}

size_t SnapshotDiff::Differences() const {
  size_t count = 0;
  for (const PageDifference& p : pages) count += p.rows.size();
  for (const ObjectDifference& o : objects) count += o.ranges.size();
  return count;
}

size_t SnapshotDiff::NotRead() const {
  const auto pagesNotRead =
      std::count_if(pages.begin(), pages.end(), [](const PageDifference& p) { return !p.Compared(); });
  const auto objectsNotRead = std::count_if(objects.begin(), objects.end(), [](const ObjectDifference& o) {
    return !o.notReadBefore.empty() || !o.notReadAfter.empty();
  });
  return static_cast<size_t>(pagesNotRead + objectsNotRead);
}

SnapshotDiff CompareTargets(const DiffSide& before, const DiffSide& after, const CompareStep& step) {
  SnapshotDiff diff;
  SideReader a(before, diff.refused);
  SideReader b(after, diff.refused);
  const std::vector<std::string> cores = CoresOf(before, after);
  std::set<std::pair<std::string, uint32_t>> objects;
  for (const DiffSide* side : {&before, &after}) {
    if (side->snapshot == nullptr) continue;
    for (const SnapshotObject& o : side->snapshot->objects) objects.insert({o.core, o.selector});
  }
  const size_t total = cores.size() * kDiffPages.size() + objects.size();
  size_t done = 0;
  auto goOn = [&] {
    diff.stopped = step && !step(++done, total);
    return !diff.stopped;
  };
  for (const std::string& core : cores) {
    for (size_t page = 0; page < kDiffPages.size(); ++page) {
      const KeyedRows x = ReadPage(a, core, page);
      const KeyedRows y = ReadPage(b, core, page);
      PageDifference d{core, kDiffPages[page], x.read ? "" : x.missing, y.read ? "" : y.missing, {}};
      // A page read only in part is compared where both sides have rows.
      if (x.read && y.read) {
        CompareRows(x, y, d);
        if (!x.missing.empty()) d.notReadBefore = x.missing;
        if (!y.missing.empty()) d.notReadAfter = y.missing;
      }
      diff.pages.push_back(std::move(d));
      if (!goOn()) return diff;
    }
  }
  // In the cores' order, then by selector.
  for (const std::string& core : cores) {
    for (const auto& [objectCore, selector] : objects) {
      if (objectCore != core) continue;
      ObjectBytes x = ReadObjectOf(a, core, selector);
      const ObjectBytes y = ReadObjectOf(b, core, selector);
      ObjectDifference d{core, selector, x.length, y.length, x.why, y.why, {}, {}};
      if (x.why.empty() && y.why.empty()) d.ranges = ChangedRanges(x.bytes, y.bytes);
      if (x.why.empty()) d.before = std::move(x.bytes);
      diff.objects.push_back(std::move(d));
      if (!goOn()) return diff;
    }
  }
  return diff;
}

const char* RowChangeText(RowChange change) {
  static const char* const kTexts[] = {"added", "removed", "changed"};
  return kTexts[static_cast<int>(change)];
}

bool ComparedSnapshot::Open(const std::string& path) { return bridge_.Open(kSnapshotDevicePrefix + path); }

std::string DiffValueText(const DiffValue& value) {
  if (const auto* number = std::get_if<uint64_t>(&value)) return Hex(*number, *number > 0xFFFFFF ? 10 : 6);
  return std::get<std::string>(value);
}

namespace {

std::string FieldsText(const RowDifference& row) {
  std::string text;
  for (const DiffField& f : row.fields) {
    text += text.empty() ? "" : row.change == RowChange::kChanged ? "; " : ", ";
    text += f.name + " ";
    if (row.change == RowChange::kChanged) {
      text += DiffValueText(*f.before) + " -> " + DiffValueText(*f.after);
    } else {
      text += DiffValueText(f.before ? *f.before : *f.after);
    }
  }
  return text;
}

void AddNotRead(std::vector<DiffLine>& lines, const std::string& core, const std::string& what,
                const std::string& a, const std::string& b) {
  if (!a.empty()) lines.push_back({core, what, {}, "not read in A", a, {}, {}});
  if (!b.empty()) lines.push_back({core, what, {}, "not read in B", b, {}, {}});
}

}  // namespace

std::vector<DiffLine> DiffListing(const SnapshotDiff& diff) {
  std::vector<DiffLine> lines;
  for (const PageDifference& p : diff.pages) {
    AddNotRead(lines, p.core, p.page, p.notReadBefore, p.notReadAfter);
    for (const RowDifference& r : p.rows)
      lines.push_back({p.core, p.page, DiffValueText(r.key), RowChangeText(r.change), FieldsText(r), {}, {}});
  }
  for (size_t i = 0; i < diff.objects.size(); ++i) {
    const ObjectDifference& o = diff.objects[i];
    const std::string what = "Object " + Hex(o.selector, 6);
    AddNotRead(lines, o.core, what, o.notReadBefore, o.notReadAfter);
    for (const ByteRange& r : o.ranges) {
      const std::string bytes = Dec(r.length) + (r.length == 1 ? " byte" : " bytes");
      lines.push_back({o.core, what, Hex(r.offset, 8) + "-" + Hex(r.offset + r.length - 1, 8),
                       "bytes changed",
                       o.lengthBefore == o.lengthAfter
                           ? bytes
                           : bytes + "; length " + Dec(o.lengthBefore) + " -> " + Dec(o.lengthAfter),
                       i, r});
    }
  }
  return lines;
}

std::string DiffLineText(const DiffLine& line) {
  std::string text = "core " + line.core + ", " + line.what;
  if (!line.key.empty()) text += ", " + line.key;
  text += " " + line.change;
  if (!line.detail.empty()) text += ": " + line.detail;
  return text;
}

}  // namespace veltrane
