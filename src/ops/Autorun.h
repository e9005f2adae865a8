#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/Channel.h"
#include "link/Settings.h"

namespace veltrane {

// The autorun table: the first 4 KB sector of the target's flash. Its first
// 64 bytes hold no entry; then one 64-byte entry per process the target
// starts by itself, until an entry whose first byte is 0xFF.
inline constexpr size_t kAutorunSectorSize = 4096;
inline constexpr size_t kAutorunPageSize = 256;
inline constexpr size_t kAutorunPages = kAutorunSectorSize / kAutorunPageSize;
inline constexpr size_t kAutorunEntrySize = 64;
inline constexpr size_t kAutorunFirstEntry = 64;
inline constexpr size_t kAutorunMaxEntries = (kAutorunSectorSize - kAutorunFirstEntry) / kAutorunEntrySize;
// A name and its zero byte fit in the 57 bytes before the run flag.
inline constexpr size_t kAutorunNameLimit = 57;

// The grid's columns, in order.
enum AutorunColumn : int { kAutorunName, kAutorunCpu, kAutorunParameter, kAutorunRun, kAutorunColumns };

// One row of the editor as its cells read: the name as target text
// (Windows-1251), the CPU and parameter as typed hex, "Yes" or "No".
struct AutorunRow {
  std::array<std::string, kAutorunColumns> cells;
  std::string& operator[](int column) { return cells[static_cast<size_t>(column)]; }
  const std::string& operator[](int column) const { return cells[static_cast<size_t>(column)]; }
  bool operator==(const AutorunRow&) const = default;
};

// An entry of the image as the grid shows it.
AutorunRow RowOfEntry(std::span<const uint8_t> entry);

// The sector image of the rows: 0xFF everywhere but the entries written.
// Rows with an empty name or one of kAutorunNameLimit characters or more are
// left out and the entries after them move up; at most kAutorunMaxEntries.
// A written row's "CPU" must be 1 or 2 hex digits and its "Parameter" 1 to 8
// (empty is 0): anything else is refused, with no image, rather than cut
// down to fit.
struct AutorunImageResult {
  std::vector<uint8_t> image;  // empty when a row was refused
  std::string refused;         // which row and cell, and what it held
};
AutorunImageResult AutorunImage(const std::vector<AutorunRow>& rows);

// Sets the flash controller to fast read, then reads the entries through the
// flash data array. A failed read ends the table with the entries read so
// far, and says so: such a table is not the flash's, and writing it back
// would erase the entries that were never read.
struct AutorunReadResult {
  std::vector<AutorunRow> rows;
  std::string failure;  // empty when the table ended at its end mark or its last entry
  bool complete() const { return failure.empty(); }
};
AutorunReadResult ReadAutorunTable(Channel& channel, const SystemSelectors& selectors);

// The message for a table that was not read whole.
std::string AutorunReadFailureText(const AutorunReadResult& result);

// What programming the sector came to.
struct AutorunWriteResult {
  enum class Failure { kNone, kErase, kProgram, kReadBack, kDiffers };
  Failure failure = Failure::kNone;
  size_t page = 0;     // the page that failed (kProgram, kReadBack, kDiffers)
  std::string reason;  // the link's reason for kErase, kProgram, kReadBack
  size_t pagesProgrammed = 0;
  bool ok() const { return failure == Failure::kNone; }
};

// Erases the sector, programs its pages up to the first that is all 0xFF, and
// reads the whole sector back through the flash data array to compare it with
// the image. Every write goes to the first core; `pause` lets the flash
// finish an erase (500 ms) or a page program (50 ms).
AutorunWriteResult ProgramAutorunImage(Channel& channel, const SystemSelectors& selectors,
                                       const std::vector<uint8_t>& image,
                                       const std::function<void(int ms)>& pause);

// The message box text for a failed write.
std::string AutorunFailureText(const AutorunWriteResult& result);

// The editor's rows and the rules of editing them; the window only shows them.
class AutorunTable {
 public:
  AutorunTable() { Reset({}); }

  // The rows read, or one empty row when there are none; clears the modified flag.
  void Reset(std::vector<AutorunRow> rows);
  const std::vector<AutorunRow>& Rows() const { return rows_; }
  size_t RowCount() const { return rows_.size(); }
  bool Modified() const { return modified_; }

  // "Run" switches by double-click only; the other cells are edited in place.
  static bool EditableInPlace(int column) { return column != kAutorunRun; }
  void SetCell(size_t row, int column, std::string text);
  // A double-click on a "Run" cell: "Yes" becomes "No", anything else "Yes".
  void ToggleRun(size_t row);
  // Down arrow: a row is added below a last row whose name, CPU and
  // parameter are filled, while the grid (its header row counted) has fewer
  // than 63 rows. Up arrow: a last row with those three empty goes, while
  // more than 2 grid rows remain. True when the rows changed.
  bool DownArrow();
  bool UpArrow();

 private:
  std::vector<AutorunRow> rows_;
  bool modified_ = false;
};

}  // namespace veltrane
