// The page readers, the process view and the PSO viewer against whatever
// the target replies: byte 0 picks the reader, byte 1 the route and transfer
// form, the rest is the reply stream.

#include <cstdint>
#include <optional>
#include <vector>

#include "FeedBridge.h"
#include "pages/ActivePso.h"
#include "pages/DescriptorTable.h"
#include "pages/ErrorLog.h"
#include "pages/InterruptTable.h"
#include "pages/ProcessLists.h"
#include "pages/SystemRegisters.h"
#include "process/ProcessView.h"
#include "process/PsoViewer.h"

namespace veltrane::fuzz {
namespace {

// A page's records go to rows firstRow on, within its row count.
template <typename Record>
void CheckPage(const RecordPage<Record>& page, size_t rowLimit) {
  // The row count is bounded even when the page was not read. Where it was read, firstRow 1 with
  // three records needs a row count of at least 4.
  Require(page.rowCount <= rowLimit, "a page took more rows than it may show");
  Require(!page.read || page.firstRow + page.records.size() <= page.rowCount,
          "a page gave records past its row count");
}

void DescriptorPage(FeedLink& f) {
  const auto page = ReadDescriptorTable(f.channel, f.route);
  // The row limit is one above the number of descriptors.
  CheckPage(page, kMaxDescriptorRows + 1);
  // Formatting is run for each record because its fields come straight from the reply; the text
  // itself is not checked.
  for (const auto& record : page.records) (void)DescriptorRow(record);
}

void InterruptPage(FeedLink& f) {
  const auto page = ReadInterruptTable(f.channel, f.route);
  // The limit is 65,537 rows, again one above the table's own size.
  CheckPage(page, 0x10000 + 1);
  for (const auto& record : page.records) (void)InterruptRow(record);
}

void ErrorPage(FeedLink& f) {
  const ErrorLogPage page = ReadErrorLog(f.channel, f.route);
  // This page has no row count to check, so its bound is on the new records alone.
  Require(page.newRecords.size() <= static_cast<size_t>(kErrorRecords),
          "more new errors than the ring holds");
  for (const ErrorRecord& record : page.newRecords) (void)ErrorRow(record);
}

void SystemRegistersPage(FeedLink& f) {
  const auto page = ReadSystemRegisters(f.channel, f.route);
  CheckPage(page, kSystemRegisterRows);
  for (const auto& line : page.records) (void)SystemRegisterRow(line);
}

void ProcessTree(FeedLink& f) {
  const auto read = ReadProcessTree(f.channel, f.route, SystemSelectors{});
  const std::vector<TreeNode>& tree = read.nodes;
  // Only the top-level nodes are counted here; the loops below visit their children but go no
  // deeper.
  Require(tree.size() <= kMaxProcessListRecords, "more processes than the process table holds");
  for (const TreeNode& node : tree) {
    for (const TreeNode& child : node.children) (void)TreeNodeRecord(child, 0x20);
  }
}

void ActivePso(FeedLink& f) {
  // The list is read first and uses up the front of the reply stream, so the page read below gets
  // what is left.
  const ActivePsoList list = ReadActivePsoList(f.channel, f.route);
  Require(list.selectors.size() <= static_cast<size_t>(kActivePsoSlots), "more active PSOs than slots");
  ActivePsoPage page;
  // The PSO the reply stream is read for, whether or not the list named one.
  page.PSOBoxClick(f.channel, f.route, PsoBoxSelector(list.selectors, list.selected).value_or(0x20));
  // The width is checked whatever became of the read, so rows left by a failed one must be
  // complete too.
  for (const TextRow& row : page.rows()) Require(row.size() == kPsoGridColumns, "a PSO grid row lost cells");
}

// Five table entries share this function and differ only in the node kind, which goes into an
// otherwise fixed node.
void ProcessViewOf(FeedLink& f, PTreeNodeKind kind) {
  ProcessView view;
  const PTreeNode node{kind, 0x20, "PROC", 0x21};
  (void)view.PTreeChange(f.channel, f.route, node, 8);
  // The user keeps the caret on the last line: the dump extends a line a key.
  for (int key = 0; key < 8; ++key) {
    // A false result ends the key presses early; otherwise eight are made, which bounds the run
    // for a long object.
    if (!view.PEditKeyUp(f.channel, 10)) break;
    // Equality is allowed: it means the dump has reached the end of the object.
    Require(view.dump().nextOffset <= view.dump().length, "the dump ran past the object's end");
  }
}

void PsoViewerOf(FeedLink& f) {
  PsoViewer viewer;
  // The request is set before FormActivate so that activation already finds it pending. The
  // refresh afterwards reads from wherever the stream then stands.
  viewer.SetPendingRequest(0x02000020);
  (void)viewer.FormActivate(f.channel);
  (void)viewer.RefreshClick(f.channel);
  for (const PsoViewerTab& tab : viewer.tabs()) {
    // A tab may hold no bytes at all; one that does may hold exactly kMaxPsoLength but not more.
    Require(!tab.bytes || tab.bytes->size() <= kMaxPsoLength, "the PSO viewer held more than a PSO");
  }
  (void)viewer.PSOTabChange();
}

struct Reader {
  const char* name;
  void (*run)(FeedLink&);
};

// The order fixes what a corpus input means: with 14 readers, a first byte of 20 gives 20 % 14 =
// 6, the file list. A new reader changes the divisor, and with it the choice for many inputs.
const Reader kReaders[] = {
    {"descriptor table", DescriptorPage},
    {"interrupt table", InterruptPage},
    {"error log", ErrorPage},
    {"system registers", SystemRegistersPage},
    {"system status", [](FeedLink& f) { (void)ReadSystemStatus(f.channel, f.route); }},
    {"process tree", ProcessTree},
    {"file list", [](FeedLink& f) { (void)ReadFileList(f.channel, f.route); }},
    {"active PSO", ActivePso},
    {"process image view", [](FeedLink& f) { ProcessViewOf(f, PTreeNodeKind::kProcess); }},
    {"PSO view", [](FeedLink& f) { ProcessViewOf(f, PTreeNodeKind::kPso); }},
    {"object dump", [](FeedLink& f) { ProcessViewOf(f, PTreeNodeKind::kObject); }},
    {"export table view", [](FeedLink& f) { ProcessViewOf(f, PTreeNodeKind::kExportTable); }},
    {"import table view", [](FeedLink& f) { ProcessViewOf(f, PTreeNodeKind::kImportTable); }},
    {"PSO viewer", PsoViewerOf},
};

}  // namespace
}  // namespace veltrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrane::fuzz;
  // An empty input reads as two zero bytes and runs the descriptor table against a silent target,
  // so even that reader must give up within the bridge's limit of silent reads.
  InputCursor input(data, size);
  const Reader& reader = kReaders[input.Byte() % std::size(kReaders)];
  const uint8_t choice = input.Byte();
  FeedLink f(choice, input.Rest());
  reader.run(f);
  return 0;
}
