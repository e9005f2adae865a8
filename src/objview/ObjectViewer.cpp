/*
 * Keeps a set of object pages, each a window of rows read from the target, and handles their
 * reading, scrolling, editing and searching. An operation that uses the link takes the current
 * page, marks the link busy, finds the object's length where needed and then reads a window or a
 * single row into the page's bytes. Each row carries a fill state that decides what its cells
 * show, and each successful read is compared with the bytes last read at the same offsets to mark
 * changes. Link failures are collected as text on the page rather than thrown. A failure or a
 * length that does not agree puts the page's length in doubt, and the next refresh then measures
 * it again.
 */
#include "objview/ObjectViewer.h"

#include <algorithm>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/TargetBytes.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

constexpr uint32_t kSelectorMask = 0xFFFFFF;
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kDescriptorLinks = 8;  // lower link, upper link, lower limit, upper limit
constexpr uint16_t kDescriptorLinkBytes = 16;
// Descriptor limits count units of this many bytes.
constexpr uint64_t kLengthUnit = 32;

// One operation on a page: the link is busy meanwhile, and the page's
// failure becomes this operation's, or stays the earlier one while a row
// that an earlier read left blank is still shown.
class PageOperation {
 public:
  // Takes the earlier failure out of the page and leaves it empty, so whatever the operation
  // reports stands alone. Create this before the first call that may fail, or that failure would
  // be taken for an earlier one.
  PageOperation(Channel& channel, ObjectPage& page)
      : busy_(channel.link()), page_(page), earlier_(std::exchange(page.failure, {})) {}
  // Runs on each way out of an operation, early returns included. A new failure replaces the
  // earlier one; without one, the earlier text comes back while it still explains blank rows.
  ~PageOperation() {
    if (page_.failure.empty() && page_.HasUnreadRows()) page_.failure = std::move(earlier_);
  }
  PageOperation(const PageOperation&) = delete;
  PageOperation& operator=(const PageOperation&) = delete;

 private:
  LinkBusy busy_;
  ObjectPage& page_;
  std::string earlier_;
};

struct Links {
  uint32_t lower = 0;
  uint32_t upper = 0;
  uint32_t lowerLimit = 0;
  uint32_t upperLimit = 0;
};

// Reads four little-endian fields of 4 bytes from the descriptor table. Descriptor 0x10 begins at
// 0x10 * 32 = 0x200, so its links are read from 0x208.
LinkResult<Links> ReadLinks(Channel& channel, const Route& route, uint32_t selector) {
  std::array<uint8_t, kDescriptorLinkBytes> bytes{};
  const LinkStatus status =
      channel.ReadObject(route, kDescriptorTableObject, selector * kDescriptorSize + kDescriptorLinks,
                         kDescriptorLinkBytes, bytes.data());
  if (!status) return status.error();
  // A link names a descriptor by its 24-bit selector.
  return Links{static_cast<uint32_t>(FieldLe(bytes, 0, 4)) & kSelectorMask,
               static_cast<uint32_t>(FieldLe(bytes, 4, 4)) & kSelectorMask,
               static_cast<uint32_t>(FieldLe(bytes, 8, 4)), static_cast<uint32_t>(FieldLe(bytes, 12, 4))};
}

}  // namespace

std::string ObjectPage::Caption() const { return Hex(key, 8); }

// The length's failure is kept apart from the page's own, so a later read that succeeds does not
// hide that the length is uncertain.
std::string ObjectPage::Status() const {
  if (lengthFailure.empty()) return failure;
  const std::string uncertain = "Length uncertain: " + lengthFailure;
  return failure.empty() ? uncertain : uncertain + "; " + failure;
}

bool ObjectPage::HasUnreadRows() const {
  return std::find(rows.begin(), rows.end(), RowFill::kUnread) != rows.end();
}

// `index` counts values from 0 within the row. On a page row a value is shown if its first byte
// lies within the object; a scrolled row shows everything it read, whatever the length. The row is
// not checked here, so callers must do it.
bool ObjectPage::ValueShown(int row, int index) const {
  switch (rows[static_cast<size_t>(row)]) {
    case RowFill::kUnread:
      return false;
    case RowFill::kScrolled:
      return true;
    case RowFill::kPage:
      return RowOffset(row) + static_cast<uint64_t>(index) * InfoOf(type).width < objectLength;
  }
  return false;
}

std::string ObjectPage::CellText(int row, int column) const {
  if (row < 0 || row >= kPageRows || column < 0 || column >= ColumnCount(type)) return {};
  // The offset is shown even for a row whose bytes could not be read.
  if (column == kOffsetColumn) return Hex(RowOffset(row), 8);
  const size_t rowStart = static_cast<size_t>(row) * kRowBytes;
  if (TextColumn(type) == column) {
    std::string text;
    for (int b = 0; b < kRowBytes; ++b) {
      if (ValueShown(row, b)) text += ByteGlyph(bytes[rowStart + static_cast<size_t>(b)]);
    }
    return text;
  }
  const auto value = ValueBytes(row, column);
  if (!value) return {};
  const int digits =
      rows[static_cast<size_t>(row)] == RowFill::kScrolled ? kScrolledFloatDigits : kPageFloatDigits;
  return ValueText(type, *value, digits);
}

// Column 1 is the first value, after the offset column. The span points into the page's own
// buffer, so a later read changes what it shows; compare or copy it before reading again.
std::optional<std::span<const uint8_t>> ObjectPage::ValueBytes(int row, int column) const {
  if (row < 0 || row >= kPageRows || column < 1 || column > ValuesPerRow(type)) return std::nullopt;
  if (!ValueShown(row, column - 1)) return std::nullopt;
  const size_t width = static_cast<size_t>(InfoOf(type).width);
  return std::span(bytes).subspan(
      static_cast<size_t>(row) * kRowBytes + static_cast<size_t>(column - 1) * width, width);
}

std::string ObjectPage::EditText(int row, int column) const {
  const auto value = ValueBytes(row, column);
  return value ? ValueEditText(type, *value) : std::string();
}

std::string ObjectPage::ToolTip(int row, int column) const {
  const auto value = ValueBytes(row, column);
  return value ? ValueToolTip(type, *value) : std::string();
}

TextRow ObjectPage::RowTexts(int row) const {
  TextRow cells(static_cast<size_t>(ColumnCount(type)));
  for (size_t c = 0; c < cells.size(); ++c) cells[c] = CellText(row, static_cast<int>(c));
  return cells;
}

// Stricter than being shown: the whole value must lie within the object. With a length of 0x40 and
// values of 4 bytes, offset 0x3C is writable, while 0x40 is not, even where a scrolled row shows
// it.
std::optional<uint64_t> ObjectPage::WritableOffset(int row, int column) const {
  if (row < 0 || row >= kPageRows || rows[static_cast<size_t>(row)] == RowFill::kUnread) return std::nullopt;
  if (column < 1 || column > ValuesPerRow(type)) return std::nullopt;
  const int width = InfoOf(type).width;
  const uint64_t offset = RowOffset(row) + static_cast<uint64_t>((column - 1) * width);
  if (offset + static_cast<uint64_t>(width) > objectLength) return std::nullopt;
  return offset;
}

bool ObjectPage::Changed(int row, int column) const {
  const auto value = ValueBytes(row, column);
  if (!value) return false;
  // The span lies in `bytes`, so its distance from the start is also the index into `changed`,
  // which has one flag for each byte.
  const auto at = static_cast<size_t>(value->data() - bytes.data());
  return std::any_of(changed.begin() + static_cast<std::ptrdiff_t>(at),
                     changed.begin() + static_cast<std::ptrdiff_t>(at + value->size()),
                     [](bool c) { return c; });
}

bool ObjectPage::RowChanged(int row) const {
  if (row < 0 || row >= kPageRows) return false;
  const auto start = changed.begin() + static_cast<std::ptrdiff_t>(row) * kRowBytes;
  return std::any_of(start, start + kRowBytes, [](bool c) { return c; });
}

// The offset and text columns stand for the whole row and give its start. Whether the cell shows
// anything is not considered.
std::optional<uint64_t> ObjectPage::CellOffset(int row, int column) const {
  if (row < 0 || row >= kPageRows || column < 0 || column >= ColumnCount(type)) return std::nullopt;
  if (column == kOffsetColumn || TextColumn(type) == column) return RowOffset(row);
  return RowOffset(row) + static_cast<uint64_t>((column - 1) * InfoOf(type).width);
}

std::vector<std::pair<int, int>> ObjectPage::CellsOf(uint64_t offset, uint64_t length) const {
  std::vector<std::pair<int, int>> cells;
  const auto width = static_cast<uint64_t>(InfoOf(type).width);
  for (int row = 0; row < kPageRows; ++row) {
    for (int column = 1; column <= ValuesPerRow(type); ++column) {
      const uint64_t first = *CellOffset(row, column);
      // Two half-open ranges overlap. With 4-byte values, offset 6 and length 4 touch the values
      // at 4 and 8, but not those at 0 and 12.
      if (first < offset + length && offset < first + width) cells.emplace_back(row, column);
    }
  }
  return cells;
}

// Compares the bytes just placed in the page with those last read at the same offsets, then keeps
// the new ones. The page's `bytes` and firstOffset must be up to date before the call. Flags are
// cleared for the whole page first, so they describe this read alone; a count of 0 just clears
// them.
void ObjectPage::TakeRead(size_t at, size_t count) {
  changed.fill(false);
  // Every read begins at a row's start: a page, a row, a row read back.
  for (size_t rowStart = at; rowStart < at + count; rowStart += kRowBytes) {
    const size_t n = std::min<size_t>(kRowBytes, at + count - rowStart);
    ReadRowBytes& kept = lastReads[RowOffset(static_cast<int>(rowStart / kRowBytes))];
    for (size_t i = 0; i < n; ++i) {
      // Bytes beyond what the last read of this row held have nothing to be compared with and stay
      // unmarked.
      if (i < kept.count) changed[rowStart + i] = kept.bytes[i] != bytes[rowStart + i];
      kept.bytes[i] = bytes[rowStart + i];
    }
    kept.count = static_cast<uint8_t>(n);
  }
  const auto distance = [this](uint64_t rowOffset) {
    return rowOffset > firstOffset ? rowOffset - firstOffset : firstOffset - rowOffset;
  };
  // The rows are ordered by offset, so the one farthest from the window is at one of the two ends.
  // With the window at 0x100 and ends at 0x00 and 0x180, the distances are 0x100 and 0x80, and
  // 0x00 goes. A tie drops the lower end.
  while (lastReads.size() > kKeptReadRows) {
    const auto last = std::prev(lastReads.end());
    lastReads.erase(distance(lastReads.begin()->first) >= distance(last->first) ? lastReads.begin() : last);
  }
}

std::string CopyRows(const ObjectPage& page, const std::vector<int>& rows) {
  // The set sorts the rows and drops repeats: a selection of 3, 1, 3 is copied as row 1, then row
  // 3.
  const std::set<int> ordered(rows.begin(), rows.end());
  std::string text;
  for (const int row : ordered) {
    if (row < 0 || row >= kPageRows) continue;
    const TextRow cells = page.RowTexts(row);
    for (size_t c = 0; c < cells.size(); ++c) text += (c == 0 ? "" : "\t") + cells[c];
    text += "\n";
  }
  return text;
}

// Follows the lower links back to the first segment, then the upper links forward, adding up the
// limits. A first segment with upper limit 8 and a second with limits 2 and 10 give 8 + 8 = 16
// units, or 512 bytes.
ObjectLengthWalk WalkObjectLength(Channel& channel, const Route& route, uint32_t selector) {
  ObjectLengthWalk walk;
  // Descriptors already read: the walk back to the first segment passes the
  // ones the walk forward meets again.
  std::unordered_map<uint32_t, Links> read;
  auto links = [&](uint32_t at) -> std::optional<Links> {
    if (const auto known = read.find(at); known != read.end()) return known->second;
    auto got = ReadLinks(channel, route, at);
    if (!got) {
      walk.failed = got.error();
      walk.failedDescriptor = at;
      return std::nullopt;
    }
    return read[at] = *got;
  };

  uint32_t at = selector & kSelectorMask;
  auto current = links(at);
  if (!current) return walk;
  // A link of 0 ends the chain. The set ends it too when a descriptor comes up again, so links
  // that form a ring cannot keep the walk going.
  for (std::unordered_set<uint32_t> back = {at}; current->lower != 0 && back.insert(current->lower).second;) {
    at = current->lower;
    current = links(at);
    // Without the first segment there is nothing to count from, so the walk ends before a length
    // is set.
    if (!current) return walk;
  }
  // Signed and 64 bits wide, so a segment whose lower limit exceeds its upper one lowers the sum
  // instead of wrapping it.
  int64_t units = current->upperLimit;
  for (std::unordered_set<uint32_t> forward = {at};
       current->upper != 0 && forward.insert(current->upper).second;) {
    current = links(current->upper);
    // Unlike a failure on the way back, this keeps the units counted so far: the caller gets a
    // partial length together with `failed`.
    if (!current) break;
    units += int64_t{current->upperLimit} - int64_t{current->lowerLimit};
  }
  // A negative sum becomes 0 before the cast, which would otherwise turn it into a huge length.
  walk.length = std::min(static_cast<uint64_t>(std::max<int64_t>(units, 0)) * kLengthUnit, kMaxObjectLength);
  return walk;
}

// The walked length comes in whole units, so the reply is rounded up before the two are compared.
// A reply of 600 bytes makes 19 units, or 608, and agrees with a walked 608. Both sides are capped
// at the same maximum.
bool LengthAgrees(uint64_t lengthReply, uint64_t walkedLength) {
  const uint64_t units = lengthReply / kLengthUnit + (lengthReply % kLengthUnit != 0 ? 1 : 0);
  return std::min(units * kLengthUnit, kMaxObjectLength) == walkedLength;
}

ObjectViewer::Activation ObjectViewer::FormActivate(Channel& channel) {
  if (pending_ == 0) return Activation::kNothing;
  const uint32_t key = pending_;
  // Cleared before anything can return, so a key is acted on once, even if the viewer turns out to
  // be full.
  pending_ = 0;
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].key == key) {
      // A page that is already open is selected as it stands, with no read from the target.
      current_ = i;
      return Activation::kSelected;
    }
  }
  if (pages_.size() >= kObjViewerPages) return Activation::kFull;

  ObjectPage& page = pages_.emplace_back();
  page.key = key;
  current_ = pages_.size() - 1;
  const PageOperation operation(channel, page);
  // The length must be known before the window is read, because ReadWindow clips its read to it.
  WalkLength(channel, page);
  ReadWindow(channel, page, 0);
  return Activation::kAdded;
}

// Shows the object with its differences from `base` marked. The base bytes are stored as if they
// had been the last read, so the ordinary comparison in TakeRead marks them when the window is
// read again.
ObjectViewer::Activation ObjectViewer::CompareWith(Channel& channel, uint32_t key,
                                                   std::span<const uint8_t> base, uint64_t offset) {
  pending_ = key;
  const Activation activation = FormActivate(channel);
  if (activation != Activation::kAdded && activation != Activation::kSelected) return activation;
  ObjectPage& page = pages_[*current_];
  const uint64_t row = offset & ~uint64_t{kRowBytes - 1};
  // A row at or past the object's end falls back to the start of the object.
  const uint64_t first = row < page.objectLength ? row : 0;
  constexpr uint64_t kKeptSpan = uint64_t{kKeptReadRows} * kRowBytes;
  // Up to half of the kept span lies before the window, so scrolling either way still finds base
  // bytes to compare with. Filling more rows than the span would make TakeRead drop some.
  const uint64_t from = first > kKeptSpan / 2 ? first - kKeptSpan / 2 : 0;
  // Drops the bytes of earlier reads, including the one FormActivate makes for a new page, which
  // would otherwise be compared instead of the base.
  page.lastReads.clear();
  for (uint64_t at = from; at < base.size() && at < from + kKeptSpan; at += kRowBytes) {
    ReadRowBytes& kept = page.lastReads[at];
    kept.count = static_cast<uint8_t>(std::min<uint64_t>(kRowBytes, base.size() - at));
    std::copy_n(base.begin() + static_cast<std::ptrdiff_t>(at), kept.count, kept.bytes.begin());
  }
  const PageOperation operation(channel, page);
  ReadWindow(channel, page, static_cast<uint32_t>(first));
  return activation;
}

bool ObjectViewer::SelectPage(size_t index) {
  if (index >= pages_.size()) return false;
  current_ = index;
  return true;
}

// Shows the bytes already held as another type, without a read. Scrolled rows become page rows, so
// values past the object's end disappear and floats take the page's number of digits.
bool ObjectViewer::ShowTyped(ValueType type) {
  ObjectPage* page = CurrentPage();
  if (page == nullptr) return false;
  page->type = type;
  for (RowFill& fill : page->rows) {
    if (fill == RowFill::kScrolled) fill = RowFill::kPage;
  }
  return true;
}

// True means that there was a page to refresh; whether the read succeeded is told by the page's
// failure text.
bool ObjectViewer::Refresh(Channel& channel) {
  ObjectPage* page = CurrentPage();
  if (page == nullptr) return false;
  const PageOperation operation(channel, *page);
  // The walk may take many reads, so it is repeated just when the length failed or came into
  // doubt.
  if (!page->lengthFailure.empty() || page->lengthInDoubt) WalkLength(channel, *page);
  ReadWindow(channel, *page, page->firstOffset);
  return true;
}

ObjectViewer::Jump ObjectViewer::GoTo(Channel& channel, std::string_view answer) {
  ObjectPage* page = CurrentPage();
  if (page == nullptr) return Jump::kNoPage;
  const auto parsed = ParseTypedHex(answer);
  if (!parsed) return Jump::kNotHex;
  // Rounded down to a multiple of 32: an answer of 47 goes to 0x40.
  const uint64_t offset = *parsed & ~uint64_t{0x1F};
  if (offset >= page->objectLength) return Jump::kPastEnd;
  const PageOperation operation(channel, *page);
  ReadWindow(channel, *page, static_cast<uint32_t>(offset));
  return Jump::kMoved;
}

bool ObjectViewer::ScrollUp(Channel& channel) {
  ObjectPage* page = CurrentPage();
  if (page == nullptr || page->firstOffset == 0) return false;
  const PageOperation operation(channel, *page);
  // The rows move towards the end of the same buffer, so they are copied from the back; a forward
  // copy would overwrite rows not yet moved.
  std::copy_backward(page->bytes.begin(), page->bytes.end() - kRowBytes, page->bytes.end());
  std::copy_backward(page->rows.begin(), page->rows.end() - 1, page->rows.end());
  // Must change before ReadRow, which works out the offset to read from it.
  page->firstOffset -= kRowBytes;
  ReadRow(channel, *page, 0, kRowBytes, RowFill::kScrolled);
  return true;
}

bool ObjectViewer::ScrollDown(Channel& channel) {
  ObjectPage* page = CurrentPage();
  if (page == nullptr) return false;
  // The offset just past the window, where the row to be scrolled in begins.
  const uint64_t next = page->RowOffset(kPageRows - 1) + kRowBytes;
  if (page->objectLength < next) return false;
  const PageOperation operation(channel, *page);
  // The object may have shrunk since its page was opened.
  const auto length = channel.GetObjectLength(page->route(), page->selector());
  if (!length) {
    Fail(*page, "Reading the object's length", length.error());
    return false;
  }
  // Scrolling goes on by the length just read, while the doubt makes the next Refresh walk the
  // descriptors again.
  if (!LengthAgrees(*length, page->objectLength)) page->lengthInDoubt = true;
  if (next >= *length) return false;
  std::copy(page->bytes.begin() + kRowBytes, page->bytes.end(), page->bytes.begin());
  std::copy(page->rows.begin() + 1, page->rows.end(), page->rows.begin());
  page->firstOffset += kRowBytes;
  ReadRow(channel, *page, kPageRows - 1, kRowBytes, RowFill::kScrolled);
  return true;
}

// Checks what needs no link first, then the object's length, and writes last. Results up to
// kUnchanged leave the page and its failure text as they were.
ObjectViewer::WriteResult ObjectViewer::WriteValue(Channel& channel, int row, int column,
                                                   std::string_view text) {
  ObjectPage* page = CurrentPage();
  if (page == nullptr) return {Write::kNoPage};
  if (!writingAllowed_) return {Write::kWritingOff};
  const auto offset = page->WritableOffset(row, column);
  const auto held = page->ValueBytes(row, column);
  if (!offset || !held) return {Write::kNotValue};
  const auto bytes = ParseValue(page->type, text);
  if (!bytes) return {Write::kNotParsed};
  // An editor that was opened and left unchanged gives the bytes it started from.
  if (std::equal(bytes->begin(), bytes->end(), held->begin(), held->end())) return {Write::kUnchanged};

  const PageOperation operation(channel, *page);
  // The selector may name another object by now (deleted and reused), or the
  // link may reach another target: a length that differs from the one the
  // page was read with says so.
  const auto length = channel.GetObjectLength(page->route(), page->selector());
  if (!length) {
    Fail(*page, "Reading the object's length", length.error());
    return {Write::kLengthUnknown};
  }
  if (!LengthAgrees(*length, page->objectLength)) {
    page->lengthInDoubt = true;
    // Returns before the write and hands the caller the length the target gave.
    return {Write::kLengthChanged, *length};
  }
  const uint16_t count = static_cast<uint16_t>(bytes->size());
  const LinkStatus written = channel.WriteObject(page->route(), page->selector(),
                                                 static_cast<uint32_t>(*offset), count, bytes->data());
  if (!written) Fail(*page, "Writing " + BytesText(count) + " at " + OffsetText(*offset), written.error());
  // The row shows what the target holds now, whether or not the write took.
  const uint64_t rowOffset = page->RowOffset(row);
  // WritableOffset has already placed the value within the object, so the subtraction cannot wrap.
  // Reading through TakeRead also marks the bytes that the write changed.
  ReadRow(channel, *page, row,
          static_cast<uint16_t>(std::min<uint64_t>(kRowBytes, page->objectLength - rowOffset)),
          RowFill::kPage);
  return {written ? Write::kWritten : Write::kFailed};
}

// Chooses where a search starts: the given cell, or else the window's first row. With the match
// shown at 0x104 and the cell there, forward starts at 0x105; backward keeps 0x104, since it looks
// for starts before that offset.
ObjectViewer::FindStart ObjectViewer::FindOrigin(const ObjectPage& page,
                                                 std::optional<std::pair<int, int>> cell,
                                                 FindDirection direction) {
  uint64_t origin = page.firstOffset;
  uint64_t span = kRowBytes;
  if (cell) {
    if (const auto first = page.CellOffset(cell->first, cell->second)) {
      origin = *first;
      // A value cell covers its own width; the offset and text columns cover the whole row, so a
      // match anywhere in that row counts as the one shown.
      if (page.ValueBytes(cell->first, cell->second)) span = static_cast<uint64_t>(InfoOf(page.type).width);
    }
  }
  // F3 on the match shown goes on past it; Shift+F3 looks before it.
  if (page.match && page.match->offset >= origin && page.match->offset < origin + span)
    return {direction == FindDirection::kForward ? page.match->offset + 1 : page.match->offset, true};
  return {origin, false};
}

std::optional<FindResult> ObjectViewer::Find(Channel& channel, const FindPattern& pattern,
                                             FindDirection direction, std::optional<std::pair<int, int>> cell,
                                             const FindObserver& observer) {
  ObjectPage* page = CurrentPage();
  if (page == nullptr) return std::nullopt;
  FindScope scope;
  scope.route = page->route();
  scope.selector = page->selector();
  scope.length = page->objectLength;
  const FindStart start = FindOrigin(*page, cell, direction);
  scope.from = start.from;
  scope.direction = direction;
  // A block size of zero or less becomes 1; cast as it is, a negative one would turn into a huge
  // number.
  scope.blockSize = static_cast<uint32_t>(std::max(channel.link().blockSize(), 1));
  FindResult result = FindInObject(channel, scope, pattern, observer);
  // A search that finds nothing, fails or is cancelled leaves the window and the earlier match as
  // they were.
  if (result.end != FindEnd::kFound) return result;
  // Gone all round from the match shown and back to it: there is no other.
  result.onlyMatch = start.pastMatch && result.wrapped && result.offset == page->match->offset;

  page->match = FindMatch{result.offset, pattern.size()};
  const uint64_t matchEnd = result.offset + pattern.size();
  // The window moves unless the whole match lies in it on rows that were read. The range tests
  // come first, because the row numbers computed after them would be wrong for a match outside the
  // window.
  const bool shown =
      result.offset >= page->firstOffset && matchEnd <= page->RowOffset(kPageRows) &&
      std::none_of(
          page->rows.begin() + static_cast<std::ptrdiff_t>((result.offset - page->firstOffset) / kRowBytes),
          page->rows.begin() + static_cast<std::ptrdiff_t>((matchEnd - 1 - page->firstOffset) / kRowBytes) +
              1,
          [](RowFill fill) { return fill == RowFill::kUnread; });
  if (!shown) {
    const PageOperation operation(channel, *page);
    // Starts at the beginning of the match's row, as TakeRead needs. If this read fails, the match
    // still counts as found and the page carries the failure.
    ReadWindow(channel, *page, static_cast<uint32_t>(result.offset - result.offset % kRowBytes));
  }
  return result;
}

// Keeps current_ on a valid page. With four pages and page 3 current, closing page 1 makes it 2.
// Closing the current page selects the one that moves into its place, or the new last page if it
// was the last.
void ObjectViewer::ClosePage(size_t index) {
  if (index >= pages_.size()) return;
  pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(index));
  if (pages_.empty()) {
    current_.reset();
  } else if (current_ && *current_ > index) {
    current_ = *current_ - 1;  // another page closed: the same page stays current
  } else if (current_ && *current_ == index) {
    current_ = std::min(index, pages_.size() - 1);
  }
}

void ObjectViewer::CloseAll() {
  pages_.clear();
  current_.reset();
}

void ObjectViewer::WalkLength(Channel& channel, ObjectPage& page) {
  const ObjectLengthWalk walk = WalkObjectLength(channel, page.route(), page.selector());
  // Stored even when the walk failed, as the part that was counted is still usable; lengthFailure
  // then marks it as uncertain.
  page.objectLength = walk.length;
  page.lengthFailure.clear();
  page.lengthInDoubt = false;
  if (walk.failed)
    page.lengthFailure =
        "reading descriptor " + Hex(walk.failedDescriptor, 6) + " failed: " + walk.failed->Describe();
}

// Moves the window to `offset`, which must be a row's start, and reads as much of it as the object
// holds. At or past the end nothing is read, and the rows count as page rows with no values to
// show.
void ObjectViewer::ReadWindow(Channel& channel, ObjectPage& page, uint32_t offset) {
  page.firstOffset = offset;
  const uint64_t count =
      offset < page.objectLength ? std::min<uint64_t>(kPageBytes, page.objectLength - offset) : 0;
  if (count > 0) {
    // A reply that succeeds without its anchor leaves the buffer as it was.
    std::array<uint8_t, kPageBytes> read = page.bytes;
    const LinkStatus status =
        channel.ReadObject(page.route(), page.selector(), offset, static_cast<uint16_t>(count), read.data());
    if (!status) {
      // The window has already moved, so the old bytes no longer belong to these offsets, and each
      // row is blanked.
      page.rows.fill(RowFill::kUnread);
      page.changed.fill(false);
      Fail(page, "Reading " + BytesText(count) + " at " + OffsetText(offset), status.error());
      return;
    }
    // Bytes after `count` keep their old contents; they lie past the object's end, where
    // ValueShown hides them on page rows.
    std::copy_n(read.begin(), count, page.bytes.begin());
  }
  page.TakeRead(0, static_cast<size_t>(count));
  page.rows.fill(RowFill::kPage);
}

// Reads one row in place and sets its fill state to `fill`, or to unread if the read fails. The
// other rows keep their states, but change marks are cleared across the whole page either way.
bool ObjectViewer::ReadRow(Channel& channel, ObjectPage& page, int row, uint16_t count, RowFill fill) {
  RowFill& state = page.rows[static_cast<size_t>(row)];
  const uint64_t offset = page.RowOffset(row);
  uint8_t* at = page.bytes.data() + static_cast<size_t>(row) * kRowBytes;
  std::array<uint8_t, kRowBytes> read{};
  // Starting from the row's present bytes lets the full row be copied back below without altering
  // those past a shorter `count`.
  std::copy_n(at, kRowBytes, read.begin());
  const LinkStatus status = channel.ReadObject(page.route(), page.selector(), static_cast<uint32_t>(offset),
                                               std::min<uint16_t>(count, kRowBytes), read.data());
  if (!status) {
    state = RowFill::kUnread;
    page.changed.fill(false);
    Fail(page, "Reading " + BytesText(count) + " at " + OffsetText(offset), status.error());
    return false;
  }
  std::copy_n(read.begin(), kRowBytes, at);
  page.TakeRead(static_cast<size_t>(row) * kRowBytes, std::min<size_t>(count, kRowBytes));
  state = fill;
  return true;
}

// Adds to the failures of the same operation, separated by "; ", so a failed write and a failed
// read back are both reported.
void ObjectViewer::Fail(ObjectPage& page, const std::string& what, const LinkError& error) {
  if (!page.failure.empty()) page.failure += "; ";
  page.failure += what + " failed: " + error.Describe();
  // A read past an end that moved fails too.
  page.lengthInDoubt = true;
}

}  // namespace veltrane
