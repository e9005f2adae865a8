/*
 * Maps selectors to memory and hands memory out and back, working on descriptor entries that
 * themselves lie in simulated physical memory. Get and Put move single entries; Chain follows
 * their links into a segment list, from which Length, Read, Write and Delete work. Create cuts
 * units from free-segment entries and links the new segments, CreateStream rewrites such an object
 * as a ring, and Delete turns segments back into free ones for Coalesce to join. No allocation
 * state is kept beside the table, so the order of Put calls and searches within an operation
 * matters.
 */
#include "ObjectSpace.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "TargetLayout.h"

namespace veltrane::sim {

namespace {
constexpr uint64_t kUnit = 32;
// Rounds up, so 33 bytes take 2 units and 0 bytes take none.
uint64_t UnitsFor(uint64_t bytes) { return (bytes + kUnit - 1) / kUnit; }
// The pointer mask is the low 24 bits of lowerLink: 0x0FFF gives 4096 bytes.
uint64_t StreamBytes(const Descriptor& d) { return uint64_t{d.lowerLink & 0xFFFFFF} + 1; }
}  // namespace

uint64_t ObjectSpace::TableAddress() const {
  return memory_.Load(kSysRegAddress + sysreg::kDtBase, 5) * kUnit;
}

uint32_t ObjectSpace::TableLimit() const {
  return static_cast<uint32_t>(memory_.Load(kSysRegAddress + sysreg::kDtLimit, 3));
}

uint64_t ObjectSpace::EntryAddress(uint32_t selector) const {
  return TableAddress() + uint64_t{selector} * Descriptor::kSize;
}

// On false, out keeps its old content.
bool ObjectSpace::Get(uint32_t selector, Descriptor& out) const {
  if (selector >= TableLimit()) return false;
  uint8_t bytes[Descriptor::kSize];
  if (!memory_.Read(EntryAddress(selector), bytes, sizeof bytes)) return false;
  out = Descriptor::Decode(bytes);
  return true;
}

bool ObjectSpace::Put(uint32_t selector, const Descriptor& descriptor) {
  if (selector >= TableLimit()) return false;
  uint8_t bytes[Descriptor::kSize];
  descriptor.Encode(bytes);
  return memory_.Write(EntryAddress(selector), bytes, sizeof bytes);
}

// Walks back along lowerLink to the head, then forward along upperLink, with 0 as the end mark in
// both. In a chain 20, 21, 22, a call with 22 first goes back to 20 and then lists all three. A
// wrong type on the way empties the result instead of shortening it.
std::vector<Segment> ObjectSpace::Chain(uint32_t selector) const {
  const uint32_t limit = TableLimit();
  Descriptor d;
  if (!Get(selector, d)) return {};
  // A stream is one ring buffer of pointer mask + 1 bytes.
  if (d.Type() == DescriptorType::kStream) return {{selector, d.base * kUnit, 0, StreamBytes(d)}};
  if (d.Type() != DescriptorType::kObject) return {};
  // A chain cannot hold more segments than the table has entries; a longer
  // walk means the links loop.
  uint32_t head = selector;
  for (uint32_t steps = 0; (d.lowerLink & 0xFFFFFF) != 0; ++steps) {
    if (steps >= limit) return {};
    head = d.lowerLink & 0xFFFFFF;
    if (!Get(head, d) || d.Type() != DescriptorType::kObject) return {};
  }
  std::vector<Segment> chain;
  for (uint32_t s = head;;) {
    // The upper links can loop even when the lower ones came to an end, so this walk has its own
    // bound.
    if (chain.size() >= limit) return {};
    chain.push_back({s, d.base * kUnit, uint64_t{d.lowerLimit} * kUnit, uint64_t{d.upperLimit} * kUnit});
    s = d.upperLink & 0xFFFFFF;
    if (s == 0) break;
    if (!Get(s, d) || d.Type() != DescriptorType::kObject) return {};
  }
  return chain;
}

// The head counts with its upper limit, the others with their span: [0, 64) and [64, 160) give 64
// + 96 = 160. An object without memory gives 0, not nullopt.
std::optional<uint64_t> ObjectSpace::Length(uint32_t selector) const {
  const auto chain = Chain(selector);
  if (chain.empty()) return std::nullopt;
  uint64_t length = chain.front().to;
  for (size_t i = 1; i < chain.size(); ++i) {
    if (chain[i].to > chain[i].from) length += chain[i].to - chain[i].from;
  }
  return length;
}

// Cuts the request to each segment and adds up what was covered. Offset 60 and count 10 over [0,
// 64) and [64, 160) take 4 bytes, then 6. A gap or a short object leaves covered below count, and
// out may then be partly filled.
AccessStatus ObjectSpace::Read(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) const {
  const auto chain = Chain(selector);
  if (chain.empty()) return AccessStatus::kInvalidSelector;
  const uint64_t end = offset + count;
  uint64_t covered = 0;
  for (const Segment& s : chain) {
    const uint64_t from = std::max(offset, s.from);
    const uint64_t to = std::min(end, s.to);
    if (from >= to) continue;
    if (!memory_.Read(s.address + (from - s.from), out + (from - offset), to - from)) {
      return AccessStatus::kObjectLimit;
    }
    covered += to - from;
  }
  return covered == count ? AccessStatus::kOk : AccessStatus::kObjectLimit;
}

AccessStatus ObjectSpace::Write(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count) {
  // The list is complete before the first byte is written, so a write into an object that covers
  // the table itself cannot redirect its own later pieces.
  const auto chain = Chain(selector);
  if (chain.empty()) return AccessStatus::kInvalidSelector;
  const uint64_t end = offset + count;
  uint64_t covered = 0;
  for (const Segment& s : chain) {
    const uint64_t from = std::max(offset, s.from);
    const uint64_t to = std::min(end, s.to);
    if (from < to) covered += to - from;
  }
  // Nothing is written unless the whole range belongs to the object.
  if (covered != count) return AccessStatus::kObjectLimit;
  for (const Segment& s : chain) {
    const uint64_t from = std::max(offset, s.from);
    const uint64_t to = std::min(end, s.to);
    if (from < to) memory_.Write(s.address + (from - s.from), data + (from - offset), to - from);
  }
  return AccessStatus::kOk;
}

// Entry 0 is never handed out, since a link of 0 means no segment.
std::optional<uint32_t> ObjectSpace::FindFreeEntry(uint32_t from) const {
  const uint32_t limit = TableLimit();
  for (uint32_t s = std::max<uint32_t>(from, 1); s < limit; ++s) {
    Descriptor d;
    if (Get(s, d) && d.Type() == DescriptorType::kFree) return s;
  }
  return std::nullopt;
}

// Plans first and commits later: each return of nullopt comes before the first Put, so a refused
// request leaves the table as it was. Sizes are rounded up to whole units, so Length can exceed
// bytes.
std::optional<uint32_t> ObjectSpace::Create(uint64_t bytes, uint8_t control, uint16_t taskId, uint32_t owner,
                                            std::optional<uint32_t> at, uint32_t maxSegmentUnits) {
  const uint64_t units = UnitsFor(bytes);
  if (units > 0xFFFFFFFF) return std::nullopt;
  Descriptor probe;
  if (at && (*at == 0 || !Get(*at, probe) || probe.Type() != DescriptorType::kFree)) return std::nullopt;
  const auto first = at ? at : FindFreeEntry(kFirstDynamicSelector);
  if (!first) return std::nullopt;

  // Plan the pieces: one free segment that fits, else as many as it takes.
  struct Piece {
    uint32_t freeSelector;
    uint64_t units;
  };
  std::vector<Piece> pieces;
  const uint32_t limit = TableLimit();
  std::vector<std::pair<uint32_t, uint64_t>> free;
  for (uint32_t s = 1; s < limit; ++s) {
    Descriptor d;
    if (Get(s, d) && d.Type() == DescriptorType::kFreeSegment && d.upperLimit > 0)
      free.push_back({s, d.upperLimit});
  }
  // Table order decides, not the best size: with free segments of 4, 10 and 8 units, a request for
  // 8 is cut from the 10, and one for 12 takes the 4 and then 8 of the 10.
  auto fit = std::find_if(free.begin(), free.end(), [&](const auto& f) { return f.second >= units; });
  if (units == 0) {
    // An empty object owns no memory.
  } else if (fit != free.end()) {
    pieces.push_back({fit->first, units});
  } else {
    uint64_t rest = units;
    for (const auto& f : free) {
      if (rest == 0) break;
      const uint64_t take = std::min(rest, f.second);
      pieces.push_back({f.first, take});
      rest -= take;
    }
    if (rest > 0) return std::nullopt;
  }
  // With a cap of 4, a piece of 10 units becomes 4, 4 and 2, so several pieces can now name the
  // same free segment.
  if (maxSegmentUnits > 0) {
    std::vector<Piece> capped;
    for (Piece p : pieces) {
      while (p.units > maxSegmentUnits) {
        capped.push_back({p.freeSelector, maxSegmentUnits});
        p.units -= maxSegmentUnits;
      }
      capped.push_back(p);
    }
    pieces = std::move(capped);
  }

  // Every piece after the first needs a table entry of its own; the entries of
  // free segments used up by the pieces become available on the way.
  if (pieces.size() > 1) {
    size_t freeEntries = 0;
    for (uint32_t s = kFirstDynamicSelector; s < limit; ++s) {
      Descriptor d;
      if (s != *first && Get(s, d) && d.Type() == DescriptorType::kFree) ++freeEntries;
    }
    size_t exhausted = 0;
    for (const auto& f : free) {
      uint64_t taken = 0;
      for (const Piece& p : pieces) {
        if (p.freeSelector == f.first) taken += p.units;
      }
      // An entry below kFirstDynamicSelector is not counted, because the search for later pieces
      // starts at that selector.
      if (taken == f.second && f.first >= kFirstDynamicSelector) ++exhausted;
    }
    if (freeEntries + exhausted < pieces.size() - 1) return std::nullopt;
  }

  // Reserve the first entry so that the later pieces do not take it.
  Descriptor reserved;
  reserved.control = control;
  Put(*first, reserved);

  std::vector<std::pair<uint32_t, Descriptor>> segments;
  uint64_t offsetUnits = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    Descriptor freeSeg;
    // The entry is read again for each piece, since an earlier one may have moved its base: 4
    // units cut from base 100 with 10 units leave base 104 with 6.
    Get(pieces[i].freeSelector, freeSeg);
    const uint64_t base = freeSeg.base;
    freeSeg.base += pieces[i].units;
    freeSeg.upperLimit -= static_cast<uint32_t>(pieces[i].units);
    // A used-up free segment gives back its entry before FindFreeEntry runs, so this same piece
    // can take it; the count above relies on that.
    Put(pieces[i].freeSelector, freeSeg.upperLimit == 0 ? Descriptor{} : freeSeg);
    const auto selector = i == 0 ? first : FindFreeEntry(kFirstDynamicSelector);
    Descriptor seg;
    seg.base = base;
    // Limits run on through the object: pieces of 4 and 8 units get [0, 4) and [4, 12).
    seg.lowerLimit = static_cast<uint32_t>(offsetUnits);
    seg.upperLimit = static_cast<uint32_t>(offsetUnits + pieces[i].units);
    seg.control = control;
    Put(*selector, seg);  // reserves the entry for the next FindFreeEntry
    segments.push_back({*selector, seg});
    offsetUnits += pieces[i].units;
    memory_.Fill(base * kUnit, 0, pieces[i].units * kUnit);
  }
  if (segments.empty()) segments.push_back({*first, Descriptor{}});
  // Links need a second pass, because upperLink names an entry that is found only when the next
  // piece is placed.
  for (size_t i = 0; i < segments.size(); ++i) {
    Descriptor& d = segments[i].second;
    d.control = static_cast<uint8_t>((control & ~3) | static_cast<uint8_t>(DescriptorType::kObject));
    d.taskId = taskId;
    d.owner = owner;
    d.lowerLink = i > 0 ? segments[i - 1].first : 0;
    d.upperLink = i + 1 < segments.size() ? segments[i + 1].first : 0;
    Put(segments[i].first, d);
  }
  return first;
}

// Allocates a plain object, then overwrites its entry with the ring form over the same base. A
// fragmented result goes back through Delete while its entries still form an object chain.
std::optional<uint32_t> ObjectSpace::CreateStream(uint32_t pointerMask, uint8_t control, uint16_t taskId,
                                                  uint32_t owner, uint8_t watchdog, int widthCode) {
  Descriptor probe;
  probe.lowerLink = pointerMask;
  const auto selector = Create(StreamBytes(probe), control, taskId, owner);
  if (!selector) return std::nullopt;
  const auto chain = Chain(*selector);
  // The ring must be contiguous.
  if (chain.size() != 1) {
    Delete(*selector);
    return std::nullopt;
  }
  Put(*selector,
      Descriptor::Stream(chain[0].address / kUnit, control, taskId, owner, pointerMask, watchdog, widthCode));
  return selector;
}

// Allocates nothing and replaces whatever the entry held. The address should be a multiple of 32,
// as the division drops the remainder.
bool ObjectSpace::Map(uint32_t selector, uint64_t address, uint64_t bytes, uint8_t control) {
  Descriptor d;
  d.base = address / kUnit;
  d.control = static_cast<uint8_t>((control & ~3) | static_cast<uint8_t>(DescriptorType::kObject));
  d.upperLimit = static_cast<uint32_t>(UnitsFor(bytes));
  return Put(selector, d);
}

bool ObjectSpace::Delete(uint32_t selector) {
  const auto chain = Chain(selector);
  if (chain.empty()) return false;
  // The list was taken before these Puts, so overwriting the links loses no segment. Rounding up
  // returns a 100-byte stream as the 4 units that Create took for it.
  for (const Segment& s : chain) {
    const uint64_t units = s.to > s.from ? (s.to - s.from + kUnit - 1) / kUnit : 0;
    Put(s.selector,
        units > 0 ? Descriptor::FreeSegment(s.address / kUnit, static_cast<uint32_t>(units)) : Descriptor{});
  }
  Coalesce();
  return true;
}

// Sorting by base puts neighbours in memory side by side. Base 100 with 4 units in entry 30 and
// base 104 with 6 units in entry 25 become base 100 with 10 units in entry 25, and entry 30 turns
// free. After a merge i stays, so the result is tried against the next segment.
void ObjectSpace::Coalesce() {
  struct Free {
    uint32_t selector;
    Descriptor d;
  };
  std::vector<Free> free;
  const uint32_t limit = TableLimit();
  for (uint32_t s = 1; s < limit; ++s) {
    Descriptor d;
    if (Get(s, d) && d.Type() == DescriptorType::kFreeSegment) free.push_back({s, d});
  }
  std::sort(free.begin(), free.end(), [](const Free& a, const Free& b) { return a.d.base < b.d.base; });
  for (size_t i = 0; i + 1 < free.size();) {
    Free& a = free[i];
    Free& b = free[i + 1];
    if (a.d.base + a.d.upperLimit == b.d.base && uint64_t{a.d.upperLimit} + b.d.upperLimit <= 0xFFFFFFFF) {
      // The merged segment keeps the lower of the two table entries.
      Free& keep = a.selector < b.selector ? a : b;
      Free& drop = a.selector < b.selector ? b : a;
      Descriptor merged = Descriptor::FreeSegment(a.d.base, a.d.upperLimit + b.d.upperLimit);
      Put(drop.selector, Descriptor{});
      Put(keep.selector, merged);
      // The result must sit in slot i even when b kept its entry, since slot i + 1 is erased next.
      a = {keep.selector, merged};
      free.erase(free.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
}

std::vector<uint64_t> ObjectSpace::FreeSegmentUnits() const {
  std::vector<uint64_t> sizes;
  const uint32_t limit = TableLimit();
  for (uint32_t s = 1; s < limit; ++s) {
    Descriptor d;
    if (Get(s, d) && d.Type() == DescriptorType::kFreeSegment) sizes.push_back(d.upperLimit);
  }
  return sizes;
}

uint64_t ObjectSpace::FreeUnits() const {
  const auto sizes = FreeSegmentUnits();
  return std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
}

uint64_t ObjectSpace::LargestFreeUnits() const {
  const auto sizes = FreeSegmentUnits();
  return sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
}

size_t ObjectSpace::FreeSegmentCount() const { return FreeSegmentUnits().size(); }

// Free segments count as used, since each occupies an entry; entry 0 is left out.
size_t ObjectSpace::UsedEntries() const {
  size_t count = 0;
  const uint32_t limit = TableLimit();
  for (uint32_t s = 1; s < limit; ++s) {
    Descriptor d;
    if (Get(s, d) && d.Type() != DescriptorType::kFree) ++count;
  }
  return count;
}

}  // namespace veltrane::sim
