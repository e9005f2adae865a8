#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/ByteRanges.h"
#include "link/Bridge.h"
#include "link/Settings.h"
#include "snapshot/SnapshotBridge.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {

// One side of a comparison: an open device that answers the pages' readers,
// the live target or a snapshot opened as one. Reads go through a guard that
// sends only requests that leave the target as it is.
struct DiffSide {
  Bridge* device = nullptr;
  std::vector<std::string> coreList;  // "Cores", then the ids; entry 1 is the attached core
  SystemSelectors selectors;
  int blockSize = 0;
  bool binary = false;
  // For a snapshot: its objects and the reads that failed when it was taken.
  const SnapshotContent* snapshot = nullptr;
};

// A snapshot opened as the device "snapshot:FILE", as a side: read with the
// block size, transfer form and selectors it was taken with, so that the
// readers ask exactly what it holds answers for.
DiffSide SnapshotSide(Bridge& openSnapshot, const SnapshotContent& content);

// A snapshot file opened to be compared.
class ComparedSnapshot {
 public:
  // False, with the reason in error(), for a file that does not read as a snapshot.
  bool Open(const std::string& path);
  const std::string& error() const { return bridge_.openError(); }
  DiffSide Side() { return SnapshotSide(bridge_, bridge_.content()); }
  const SnapshotContent& content() const { return bridge_.content(); }

 private:
  SnapshotBridge bridge_;
};

// A row's key or a field's value: a number, or a text where the page shows one.
using DiffValue = std::variant<uint64_t, std::string>;

struct DiffField {
  std::string name;
  std::optional<DiffValue> before;  // none: the row is not on that side
  std::optional<DiffValue> after;
};

enum class RowChange { kAdded, kRemoved, kChanged };
// "added", "removed", "changed"
const char* RowChangeText(RowChange change);

// A row of a page, by its key (a selector, an interrupt, an error log slot,
// a process image, a register's name): added and removed rows carry every
// field, a changed row the fields that differ.
struct RowDifference {
  RowChange change = RowChange::kChanged;
  DiffValue key;
  std::vector<DiffField> fields;
};

// One page of one core. A side whose page was not read, or not whole, says
// why; its missing rows are neither added nor removed.
struct PageDifference {
  std::string core;
  std::string page;
  std::string notReadBefore;
  std::string notReadAfter;
  std::vector<RowDifference> rows;
  bool Compared() const { return notReadBefore.empty() && notReadAfter.empty(); }
};

// One object a snapshot holds: its lengths and the ranges that differ, or
// why a side has no bytes for it.
struct ObjectDifference {
  std::string core;
  uint32_t selector = 0;
  uint64_t lengthBefore = 0;
  uint64_t lengthAfter = 0;
  std::string notReadBefore;
  std::string notReadAfter;
  std::vector<ByteRange> ranges;
  // The before side's bytes: the base the object viewer marks changes against.
  std::vector<uint8_t> before;
};

// The pages' names, in the order compared.
extern const std::vector<std::string> kDiffPages;

struct SnapshotDiff {
  std::vector<PageDifference> pages;  // every page of every core, differing or not
  std::vector<ObjectDifference> objects;
  // Requests the readers would have sent that change the target: held back,
  // and none when they kept to reads, which a test checks.
  std::vector<std::string> refused;
  // The user stopped it: what is listed is only what was compared so far.
  bool stopped = false;

  // Rows added, removed or changed, and object ranges changed.
  size_t Differences() const;
  // Pages and objects that one side or both could not give.
  size_t NotRead() const;
};

// Told after each page and object compared, of how many in all; false stops
// the comparison there.
using CompareStep = std::function<bool(size_t done, size_t total)>;

// Reads both sides page by page and object by object and lists what
// differs, `after` against `before`. The objects are those either snapshot
// holds. Nothing that changes a target is sent.
SnapshotDiff CompareTargets(const DiffSide& before, const DiffSide& after, const CompareStep& step = {});

// A value as the readable output shows it: numbers in hex, as the pages show
// selectors and fields.
std::string DiffValueText(const DiffValue& value);

// One line of the difference list, as the window's grid and the readable
// output show it. The sides are "A" (before) and "B" (after).
struct DiffLine {
  std::string core;
  std::string what;    // the page, or "Object SEL"
  std::string key;     // the row's key, or the range's first and last offset
  std::string change;  // "added", "removed", "changed", "bytes changed", "not read in A" or "in B"
  std::string detail;  // the fields, or why a side was not read
  // For a range: the object difference it belongs to, and the range.
  std::optional<size_t> object;
  ByteRange range;
};

// Every difference and every side not read, page rows first, in the cores' order.
std::vector<DiffLine> DiffListing(const SnapshotDiff& diff);
// "core 01, Descriptor table, 000040 changed: Owner 000010 -> 000020"
std::string DiffLineText(const DiffLine& line);

}  // namespace veltrane
