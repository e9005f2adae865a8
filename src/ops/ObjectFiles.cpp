/*
 * Copies data between the host and objects or physical memory on the target, and words the outcome
 * for the user. LoadObject creates an object and fills it from a file's bytes; SaveObject and
 * SaveBlock read from the target into a FileSink, and SaveIntoFile ties such a save to a real
 * file. SaveObject needs the descriptor table first, then walks back to the first segment, reads
 * the chain forward, and moves data only once the whole chain has proved sound. Transfers go in
 * pieces of the link's block size, and progress is told after each piece and may cancel. Failures
 * come back in the result structs, which LoadLine and SaveLine turn into text.
 */
#include "ops/ObjectFiles.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane {

namespace {

// Where the target keeps its descriptor table's base and limit.
constexpr uint64_t kTableAddressRegister = 0x1FFFFFFFFF80;
constexpr uint32_t kTableAddressBytes = 8;
constexpr uint64_t kEntryBytes = 32;
constexpr uint64_t kLowerLinkField = 8;
constexpr uint64_t kUpperLinkField = 12;
// These fields lie side by side in bytes 12 to 23 of an entry, so ReadSegment fetches them with
// one read.
constexpr uint32_t kSegmentFieldsBytes = 12;  // upper link, lower limit, upper limit
// Links are read as 4 bytes but a selector is the low 24 bits; the top byte has to go before the
// value is compared with 0 or used as an index.
constexpr uint32_t kSelectorMask = 0xFFFFFF;
constexpr uint32_t kLimitUnit = 32;

// The clamp to at least 1 keeps the transfer loops moving, and the one to kMaxBlockSize keeps a
// piece within their buffers. With a block size of 256, 1000 bytes go as 256, 256, 256 and 232.
uint16_t Piece(uint64_t rest, int blockSize) {
  return static_cast<uint16_t>(
      std::min<uint64_t>(rest, static_cast<uint64_t>(std::clamp(blockSize, 1, kMaxBlockSize))));
}

struct DescriptorTable {
  uint64_t base = 0;     // physical address of entry 0
  uint32_t entries = 0;  // the table's limit
};

LinkResult<DescriptorTable> ReadTableAddress(Channel& channel, const Route& route) {
  std::array<uint8_t, kTableAddressBytes> bytes{};
  if (const auto read = channel.ReadPhysical(route, kTableAddressRegister, kTableAddressBytes, bytes.data());
      !read) {
    return read.error();
  }
  // Bytes 0 to 4 hold the base in units of 32 bytes and bytes 5 to 7 the limit. A stored base of
  // 0x1000 means physical address 0x20000.
  return DescriptorTable{FieldLe(bytes, 0, 5) * kEntryBytes, static_cast<uint32_t>(FieldLe(bytes, 5, 3))};
}

// With the table at 0x20000, field 8 of selector 0x10 lies at 0x20000 + 0x200 + 8 = 0x20208.
uint64_t FieldAddress(const DescriptorTable& table, uint32_t selector, uint64_t field) {
  return table.base + kEntryBytes * selector + field;
}

// The selectors of a chain are distinct and each names a table entry, so a
// walk longer than the table, or one that comes back to a selector, loops.
class ChainGuard {
 public:
  explicit ChainGuard(uint32_t entries) : entries_(entries) {}
  // Called before a selector's descriptor is read; false means the walk must stop. The minimum of
  // 1 lets a first selector through even when the limit reads as 0.
  bool Enter(uint32_t selector) {
    return seen_.insert(selector).second && seen_.size() <= std::max(entries_, 1u);
  }

 private:
  uint32_t entries_;
  std::unordered_set<uint32_t> seen_;
};

enum class Walk { kOk, kShortReply, kLoops };

// Follows the lower links from `selector` to the first segment; a short
// reply leaves its reason in `error`.
Walk FindFirstSegment(Channel& channel, const Route& route, const DescriptorTable& table, uint32_t selector,
                      uint32_t& first, std::optional<LinkError>& error) {
  ChainGuard guard(table.entries);
  first = 0;
  // A link of 0 ends the chain, and `first` is the last selector before it: if 0x30 links down to
  // 0x20 and 0x20 to 0, `first` is 0x20. When the walk ends early, `first` is merely where it
  // stopped and must not be used. A starting selector of 0 gives `first` 0, hence an empty chain.
  for (uint32_t s = selector; s != 0;) {
    if (!guard.Enter(s)) return Walk::kLoops;
    first = s;
    std::array<uint8_t, 4> link{};
    if (const auto read =
            channel.ReadPhysical(route, FieldAddress(table, s, kLowerLinkField), 4, link.data());
        !read) {
      error = read.error();
      return Walk::kShortReply;
    }
    s = static_cast<uint32_t>(FieldLe(link, 0, 4)) & kSelectorMask;
  }
  return Walk::kOk;
}

struct SegmentFields {
  uint32_t next = 0;
  uint32_t from = 0;  // object offsets, 32 bits wide as RO carries them
  uint32_t to = 0;
};

LinkResult<SegmentFields> ReadSegment(Channel& channel, const Route& route, const DescriptorTable& table,
                                      uint32_t selector) {
  std::array<uint8_t, kSegmentFieldsBytes> bytes{};
  if (const auto read = channel.ReadPhysical(route, FieldAddress(table, selector, kUpperLinkField),
                                             kSegmentFieldsBytes, bytes.data());
      !read) {
    return read.error();
  }
  // Limits are stored in units of 32 bytes, and `to` is the offset just past the segment: stored
  // limits 0 and 8 give offsets 0 to 256.
  return SegmentFields{static_cast<uint32_t>(FieldLe(bytes, 0, 4)) & kSelectorMask,
                       static_cast<uint32_t>(FieldLe(bytes, 4, 4)) * kLimitUnit,
                       static_cast<uint32_t>(FieldLe(bytes, 8, 4)) * kLimitUnit};
}

constexpr const char* kLoopingChain = "the object's segment chain is broken";

struct Segment {
  uint32_t selector = 0;
  SegmentFields fields;
};

// The segments of a chain, in order, as their descriptors say.
struct Chain {
  bool read = true;    // false after a short reply
  std::optional<LinkError> error;  // that reply's reason
  std::string broken;  // why the descriptors describe no chain
  std::vector<Segment> segments;
};

// On a failed read or a broken chain the segments gathered so far are still in the result, so the
// caller has to check `read` and `broken` before using them.
Chain ReadChain(Channel& channel, const Route& route, const DescriptorTable& table, uint32_t first,
                uint32_t object) {
  Chain chain;
  // This walk needs a guard of its own, as it passes again over selectors the walk down has
  // already entered.
  ChainGuard guard(table.entries);
  for (uint32_t s = first; s != 0;) {
    if (!guard.Enter(s)) {
      chain.broken = kLoopingChain;
      return chain;
    }
    const auto fields = ReadSegment(channel, route, table, s);
    if (!fields) {
      chain.read = false;
      chain.error = fields.error();
      return chain;
    }
    // The segment is added before its limits are checked so that the size gives its number,
    // counted from 1, for the message below. Equal limits pass as an empty segment.
    chain.segments.push_back({s, *fields});
    // Limits the wrong way round describe no range; walking up to the
    // wrapped end would read the whole 32-bit offset space.
    if (fields->to < fields->from) {
      chain.broken = "segment " + Dec(chain.segments.size()) + " of object " + Hex(object, 6) +
                     ": its upper limit " + Hex(fields->to, 8) + " lies below its lower limit " +
                     Hex(fields->from, 8);
      return chain;
    }
    s = fields->next;
  }
  return chain;
}

std::string CancelledLine(const char* what, uint64_t bytes) {
  return std::string(what) + " cancelled, transferred bytes: " + Dec(bytes);
}

}  // namespace

uint8_t ObjectAttributes(const ObjectProperties& properties) {
  // The level takes bits 2 and 3, and bit 1 is set in every case. Level 3, readable and writable,
  // gives 0x0E | 0x10 | 0x20 = 0x3E. Without the clamp a level of 5 would spill into the readable
  // bit.
  uint8_t attributes = static_cast<uint8_t>((std::clamp(properties.dpl, 0, 3) << 2) | 2);
  if (properties.readable) attributes |= 0x10;
  if (properties.writable) attributes |= 0x20;
  if (properties.networkAccess) attributes |= 0x40;
  return attributes;
}

LoadResult LoadObject(Channel& channel, const Route& route, const std::vector<uint8_t>& file,
                      const ObjectProperties& properties, TransferProgress& progress) {
  LoadResult result;
  const auto size = static_cast<uint32_t>(file.size());
  const LinkResult<uint32_t> created =
      channel.CreateObject(route, size, ObjectAttributes(properties), properties.taskId);
  // No object exists yet at this point, so nothing is deleted and `deleted` stays unset, unlike in
  // the failures further down.
  if (!created) {
    result.end = TransferEnd::kFailed;
    result.linkError = created.error();
    result.transferErrorCode = channel.link().transferErrorCode();
    return result;
  }
  result.selector = *created;
  progress.SetRange(0, size);
  for (uint32_t offset = 0; offset != size;) {
    const uint16_t piece = Piece(size - offset, channel.link().blockSize());
    const LinkStatus written =
        channel.WriteObject(route, result.selector, offset, piece, file.data() + offset);
    offset += piece;
    result.bytes = offset;
    if (!written) {
      result.end = TransferEnd::kFailed;
      result.transferErrorCode = TransferErrorCode(written);
      result.linkError = written.error();
      // A half-made object is no copy of the file: it goes, as after a cancel.
      result.deleted = channel.DeleteObject(route, result.selector);
      return result;
    }
    // Progress is told first, so it also sees the final position. A cancel that arrives with the
    // last piece is ignored, because the object is complete by then.
    if (!progress.Moved(offset, offset) && offset != size) {
      result.end = TransferEnd::kCancelled;
      // The outcome of the delete is kept, because LoadLine names an object that could not be
      // removed.
      result.deleted = channel.DeleteObject(route, result.selector);
      return result;
    }
  }
  return result;
}

SaveResult SaveObject(Channel& channel, const Route& route, uint32_t selector, const FileSink& file,
                      TransferProgress& progress) {
  SaveResult result;
  // Works on `result` by reference, so the bytes counted before the failure stay in what is
  // returned.
  auto failed = [&result](TransferEnd end, std::string brokenChain = {},
                          std::optional<LinkError> error = {}) {
    result.end = end;
    result.brokenChain = std::move(brokenChain);
    result.linkError = std::move(error);
    return result;
  };
  const auto table = ReadTableAddress(channel, route);
  if (!table) return failed(TransferEnd::kFailed, {}, table.error());
  uint32_t first = 0;
  std::optional<LinkError> walkError;
  // The given selector may name a segment anywhere in the chain; the walk down makes the save
  // start at the first one. It is masked as the links are, so that the guard compares like with
  // like.
  if (const Walk walk = FindFirstSegment(channel, route, *table, selector & kSelectorMask, first, walkError);
      walk != Walk::kOk) {
    return failed(TransferEnd::kFailed, walk == Walk::kLoops ? kLoopingChain : "", walkError);
  }
  const Chain chain = ReadChain(channel, route, *table, first, selector & kSelectorMask);
  if (!chain.read || !chain.broken.empty()) return failed(TransferEnd::kFailed, chain.broken, chain.error);
  const std::vector<Segment>& segments = chain.segments;

  uint64_t total = 0;
  // The differences can't wrap, since ReadChain has refused segments whose upper limit lies below
  // the lower one.
  for (const Segment& segment : segments) total += segment.fields.to - segment.fields.from;
  progress.SetRange(0, total);
  // This gives the user a chance to cancel before the first data read. An empty object has nothing
  // left to cancel and ends as done.
  if (!progress.Moved(0, 0) && total != 0) return failed(TransferEnd::kCancelled);
  std::vector<uint8_t> buffer(static_cast<size_t>(kMaxBlockSize));
  for (const Segment& segment : segments) {
    // Positions are offsets in the whole object, not counted from the segment's start, though the
    // read names the segment's own selector. Comparing with != is enough because a piece is no
    // longer than what remains.
    for (uint32_t position = segment.fields.from; position != segment.fields.to;) {
      const uint16_t piece = Piece(segment.fields.to - position, channel.link().blockSize());
      const LinkStatus read = channel.ReadObject(route, segment.selector, position, piece, buffer.data());
      if (!read) return failed(TransferEnd::kFailed, {}, read.error());
      if (!file(buffer.data(), piece)) return failed(TransferEnd::kFileFailed);
      result.bytes += piece;
      position += piece;
      if (!progress.Moved(result.bytes, result.bytes) && result.bytes != total) {
        return failed(TransferEnd::kCancelled);
      }
    }
  }
  return result;
}

SaveResult SaveBlock(Channel& channel, const Route& route, uint64_t address, uint64_t length,
                     const FileSink& file, TransferProgress& progress) {
  SaveResult result;
  std::vector<uint8_t> buffer(static_cast<size_t>(kMaxBlockSize));
  progress.SetRange(0, length);
  for (uint64_t rest = length; rest != 0;) {
    const uint16_t piece = Piece(rest, channel.link().blockSize());
    // Clears what the previous piece left behind, so bytes that a read does not fill would reach
    // the file as zeros and not as stale data.
    std::fill_n(buffer.begin(), piece, uint8_t{0});
    const LinkResult<size_t> read = channel.ReadPhysical(route, address, piece, buffer.data());
    if (read) {
      if (!file(buffer.data(), piece)) {
        result.end = TransferEnd::kFileFailed;
        return result;
      }
      result.bytes += piece;
      address += piece;
    }
    // Progress is told even after a failed read, with the count unchanged. The failure is then
    // tested before the cancel, so it is the one reported when both happen.
    const bool goOn = progress.Moved(result.bytes, result.bytes);
    rest -= piece;
    if (!read) {
      result.end = TransferEnd::kFailed;
      result.linkError = read.error();
      return result;
    }
    if (!goOn && rest != 0) {
      result.end = TransferEnd::kCancelled;
      return result;
    }
  }
  return result;
}

// A cancel or a file error discards the file. A link failure goes to Finish like a completed save,
// so the pieces already written are not discarded. If Finish itself fails, that replaces the
// earlier outcome, and the file's error is fetched last to cover both ways of failing.
SaveResult SaveIntoFile(SaveFile& file, const std::function<SaveResult(const FileSink&)>& save) {
  SaveResult result = save([&file](const uint8_t* data, size_t count) { return file.Write(data, count); });
  if (result.end == TransferEnd::kCancelled || result.end == TransferEnd::kFileFailed) {
    file.Discard();
  } else if (!file.Finish()) {
    result.end = TransferEnd::kFileFailed;
  }
  if (result.end == TransferEnd::kFileFailed) result.fileError = file.error();
  return result;
}

// The value is parsed as signed so that a negative length is seen and refused instead of turning
// into a huge one. "4096" gives 4096; "0" and text that is no number give nothing.
std::optional<uint64_t> BlockLength(std::string_view text) {
  int64_t value = 0;
  if (!ParseDecimal(text, value) || value <= 0) return std::nullopt;
  return static_cast<uint64_t>(value);
}

// A completed load returns at once, while the other outcomes go on to the check for an object left
// behind. `deleted` is unset when no delete was tried, so it is tested before the status inside
// it.
std::string LoadLine(const LoadResult& result) {
  std::string line;
  switch (result.end) {
    case TransferEnd::kDone:
      return Dec(result.bytes) + " bytes loaded into object " + Hex(result.selector, 6);
    case TransferEnd::kCancelled:
      line = CancelledLine("Load", result.bytes);
      break;
    case TransferEnd::kFailed:
    case TransferEnd::kFileFailed:
      line = "Handhacking error occurs, transfered bytes: " + Dec(result.bytes) +
             " Error code: " + Dec(result.transferErrorCode);
      break;
  }
  // The object the load made stays on the target: name it.
  if (result.deleted && !*result.deleted) {
    line += "; object " + Hex(result.selector, 6) + " not deleted: " + result.deleted->error().Describe();
  }
  return line;
}

std::string SaveLine(const SaveResult& result, const std::string& fileName) {
  switch (result.end) {
    case TransferEnd::kDone:
      return Dec(result.bytes) + " bytes was saved into file " + fileName;
    case TransferEnd::kCancelled:
      return CancelledLine("Save", result.bytes);
    case TransferEnd::kFileFailed:
      return "File " + fileName + " could not be written (" + result.fileError + "); nothing was saved.";
    case TransferEnd::kFailed:
      break;
  }
  // The chain text is set only when the descriptors were at fault; after a plain link failure it
  // is empty and the short line is used.
  return result.brokenChain.empty() ? "Handhacking error occurs" : "Handhacking error occurs: " + result.brokenChain;
}

std::string DeletedLine(uint32_t selector) { return "Object " + Hex(selector, 6) + " deleted."; }

std::string DeleteQuestion(uint32_t selector) { return "Do you want to delete object: " + Hex(selector, 6); }

}  // namespace veltrane
