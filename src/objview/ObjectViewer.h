#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/PageRows.h"
#include "link/Channel.h"
#include "objview/ObjectFind.h"
#include "objview/TypedValues.h"

namespace veltrane {

// The object viewer (TObjForm, "View object") without its widgets: up to 16
// pages, each a 256-byte window on one object, shown in one of the value
// types.

inline constexpr size_t kObjViewerPages = 16;
// The descriptor table, read as an object to find an object's length.
inline constexpr uint32_t kDescriptorTableObject = 11;
// An object's offsets are 32 bits on the wire.
inline constexpr uint64_t kMaxObjectLength = uint64_t{1} << 32;

// How a page row was last filled. A row whose read failed shows no values;
// rows of a whole-page read hide the values that start past the object's end;
// a row added by scrolling shows all its values, floats one digit shorter.
enum class RowFill : uint8_t { kUnread, kPage, kScrolled };

// The bytes one read gave for a row, kept by the row's object offset so that
// the next read of that row can tell which of them changed.
struct ReadRowBytes {
  std::array<uint8_t, kRowBytes> bytes{};
  uint8_t count = 0;  // bytes read: fewer in the object's last row
};
// Rows kept per page; those farthest from the page's window go first.
inline constexpr size_t kKeptReadRows = 1024;

// A match of the last search on a page.
struct FindMatch {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct ObjectPage {
  uint32_t key = 0;                         // the CoreSelector shown: the tab's caption
  std::array<uint8_t, kPageBytes> bytes{};  // from firstOffset on
  uint64_t objectLength = 0;                // from the object's descriptors
  uint32_t firstOffset = 0;                 // object offset of row 1
  ValueType type = ValueType::kHexByte;
  std::array<RowFill, kPageRows> rows{};
  // What the page's last operation could not read or write, and why; kept
  // while a row that a failed read left blank is still on the page.
  std::string failure;
  // Why the descriptor walk failed, kept until a walk succeeds: till then
  // objectLength counts only the segments reached.
  std::string lengthFailure;
  // A read or write failed, or the target gave a length other than the
  // walk's, since the last walk: the object may have shrunk or grown, and
  // the next Refresh walks its descriptors again.
  bool lengthInDoubt = false;
  // The bytes each row's latest read gave, by row offset, and which of the
  // page's bytes the page's latest read found changed since the read before.
  std::map<uint64_t, ReadRowBytes> lastReads;
  std::array<bool, kPageBytes> changed{};
  // The match the last search moved the page to.
  std::optional<FindMatch> match;

  // The status line: the uncertain length first, then the last failure.
  std::string Status() const;
  bool HasUnreadRows() const;

  std::string Caption() const;  // the key as 8 hex digits
  Route route() const { return Route::OfCoreSelector(key); }
  uint32_t selector() const { return key & 0xFFFFFF; }
  uint64_t RowOffset(int row) const { return uint64_t{firstOffset} + uint64_t{kRowBytes} * row; }
  // The text of a cell of data row `row` (0 to 15) as the grid shows it:
  // the offset, a value, the text column; empty for a value not shown.
  std::string CellText(int row, int column) const;
  TextRow RowTexts(int row) const;
  // The text a value cell's editor starts from, which reads back to the
  // bytes held (ValueEditText); empty for a cell that shows no value.
  std::string EditText(int row, int column) const;
  // A float value cell's exact text and raw bits; empty for other cells.
  std::string ToolTip(int row, int column) const;
  // The bytes held for a value cell that shows a value.
  std::optional<std::span<const uint8_t>> ValueBytes(int row, int column) const;
  // The object offset of a value cell that may be written: its row was read
  // and the whole value lies inside the object.
  std::optional<uint64_t> WritableOffset(int row, int column) const;
  // Whether a byte of a value cell differs from the previous read of its
  // offset; shown so until the next read.
  bool Changed(int row, int column) const;
  // Whether any byte of a row is shown as changed.
  bool RowChanged(int row) const;
  // The object offset of a cell's first byte: a value's, or the row's for
  // the offset and text columns; none outside the rows.
  std::optional<uint64_t> CellOffset(int row, int column) const;
  // The cells (row 0 to 15, column) that hold a byte of [offset, offset + length).
  std::vector<std::pair<int, int>> CellsOf(uint64_t offset, uint64_t length) const;
  // Keeps the bytes a read of `count` bytes at page position `at` (a row's
  // start) gave, marking those that differ from the read before of their
  // offset; clears the marks of every other byte.
  void TakeRead(size_t at, size_t count);

 private:
  bool ValueShown(int row, int index) const;
};

// Each selected row whole as the grid shows it (offset, values, text column),
// cells separated by tabs, one line a row.
std::string CopyRows(const ObjectPage& page, const std::vector<int>& rows);

// The length of the object `selector` names from its chain of descriptors:
// the upper limit of the first segment (found through the lower links), then
// upper minus lower limit of each segment the upper links lead to, in 32-byte
// units. The walk ends at a descriptor that cannot be read or that it has
// already visited; what it summed until then is the length.
struct ObjectLengthWalk {
  uint64_t length = 0;
  std::optional<LinkError> failed;  // the descriptor read that ended the walk
  uint32_t failedDescriptor = 0;
};
ObjectLengthWalk WalkObjectLength(Channel& channel, const Route& route, uint32_t selector);
// Whether the length the target gives in bytes (GL) is the one its
// descriptors give in 32-byte units: an object of 600 bytes takes 19 units.
bool LengthAgrees(uint64_t lengthReply, uint64_t walkedLength);

class ObjectViewer {
 public:
  enum class Activation {
    kNothing,   // no request was pending
    kSelected,  // a page already showed the request: it is current now
    kAdded,     // a page was added for it and read
    kFull,      // 16 pages are open: the request was refused
  };
  enum class Write {
    kNoPage,
    kWritingOff,     // "Allow writing" is not checked
    kNotValue,       // the cell holds no value that lies inside the object
    kNotParsed,      // the text is not a value of the page's type: nothing sent
    kUnchanged,      // the text gives the bytes held: nothing sent
    kLengthUnknown,  // the object's length could not be read: nothing sent
    kLengthChanged,  // the object is no longer as long as when it was read: nothing sent
    kWritten,        // written and the row read back
    kFailed,         // the write failed; the row was read back all the same
  };
  struct WriteResult {
    Write result;
    uint32_t lengthNow = 0;  // the length the target gave, for kLengthChanged
  };
  enum class Jump {
    kNoPage,
    kNotHex,   // the answer is not a hexadecimal offset
    kPastEnd,  // the offset is not below the object's length
    kMoved,
  };

  void SetPendingRequest(uint32_t key) { pending_ = key; }
  uint32_t pendingRequest() const { return pending_; }

  // Selects the page of the pending request, or adds one and reads it; the
  // request is cleared once handled.
  Activation FormActivate(Channel& channel);
  // Shows `key` from the row of `offset` with its bytes marked where they
  // differ from `base` (the object as a snapshot holds it) rather than from
  // the previous read: the page is added or selected, the base's rows around
  // the offset become its kept reads, and the window there is read again.
  Activation CompareWith(Channel& channel, uint32_t key, std::span<const uint8_t> base, uint64_t offset);
  bool SelectPage(size_t index);
  // The current page in `type`, every row in its whole-page form.
  bool ShowTyped(ValueType type);
  // Re-reads the window the current page shows, after walking the
  // descriptors again while the page's length is uncertain or in doubt.
  bool Refresh(Channel& channel);
  // "Go to...": the answer as hexadecimal (blanks around it and a 0x before
  // it allowed), rounded down to 32 bytes; nothing for text that is not hex
  // or an offset past the object.
  Jump GoTo(Channel& channel, std::string_view answer);
  // One row back (nothing at offset 0) or forward (nothing when the next row
  // lies past the object's length, as stored and as the target gives it now).
  bool ScrollUp(Channel& channel);
  bool ScrollDown(Channel& channel);
  // Writes a value typed into a cell of the current page when it differs
  // from the bytes held and the object still has the length it was read
  // with (GL), then reads its row back.
  WriteResult WriteValue(Channel& channel, int row, int column, std::string_view text);
  // Searches the current page's object from the selected cell (none: the
  // first row): forward from its first byte, or from just after the match
  // the page shows when the cell holds that match's first byte; backward
  // from before it. A match moves the page to show it unless it already
  // does. None without a page.
  std::optional<FindResult> Find(Channel& channel, const FindPattern& pattern, FindDirection direction,
                                 std::optional<std::pair<int, int>> cell, const FindObserver& observer = {});
  // The later pages move down one position. The current page stays current;
  // when it is the one closed, the page now at `index`, or the one before
  // it, becomes current.
  void ClosePage(size_t index);
  void CloseAll();

  void SetWritingAllowed(bool allowed) { writingAllowed_ = allowed; }
  bool writingAllowed() const { return writingAllowed_; }

  const std::vector<ObjectPage>& pages() const { return pages_; }
  std::optional<size_t> currentPage() const { return current_; }
  const ObjectPage* Current() const { return current_ ? &pages_[*current_] : nullptr; }

 private:
  ObjectPage* CurrentPage() { return current_ ? &pages_[*current_] : nullptr; }
  static void WalkLength(Channel& channel, ObjectPage& page);
  void ReadWindow(Channel& channel, ObjectPage& page, uint32_t offset);
  // Where a search begins, and whether that is just past the match shown.
  struct FindStart {
    uint64_t from = 0;
    bool pastMatch = false;
  };
  static FindStart FindOrigin(const ObjectPage& page, std::optional<std::pair<int, int>> cell,
                              FindDirection direction);
  bool ReadRow(Channel& channel, ObjectPage& page, int row, uint16_t count, RowFill fill);
  static void Fail(ObjectPage& page, const std::string& what, const LinkError& error);

  std::vector<ObjectPage> pages_;
  std::optional<size_t> current_;
  uint32_t pending_ = 0;
  bool writingAllowed_ = false;
};

}  // namespace veltrane
