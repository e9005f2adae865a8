#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/PageRows.h"
#include "link/Channel.h"
#include "pages/RefreshFrame.h"
#include "process/PsoLayout.h"

namespace veltrane {

// The "Active PSO" page's grid: one PSO of the selected core as one long
// table of three columns (labels and values; in the register and table
// sections three values).
inline constexpr size_t kPsoGridColumns = 3;
inline constexpr size_t kPsoGridRows = 48;          // before the table sections, X16 frame
inline constexpr size_t kPsoGridX32ExtraRows = 16;  // registers 16 to 31
inline constexpr size_t kPsoGridHeaderRows = 18;    // rows 0-17
inline constexpr size_t kPsoGridFrameRow = 18;      // rows 18-29
inline constexpr size_t kPsoGridRegisterRow = 32;
// Entries read per table chunk: 32 entries, 256 bytes, whatever the BlockSize.
inline constexpr uint32_t kPsoTableChunk = 32;
// The frame is read in pieces of this many bytes, the last X32 piece shorter.
inline constexpr uint32_t kPsoFramePiece = 200;
// A table count the page lists: every entry is a grid row and its chunk an
// exchange, and the count is 32 bits, so a longer table (or a lying header)
// lists this many and the page says so.
inline constexpr uint32_t kMaxActivePsoTableEntries = 65536;

// The selector PSOBoxClick reads: the selected item of PSOBox, item 0 when
// none (or one past the list) is selected; nothing for an empty list.
std::optional<uint32_t> PsoBoxSelector(const std::vector<uint32_t>& selectors, int selected);

// The grid's texts and how PSOBoxClick rebuilds them. The page keeps its
// texts between clicks: a read that fails leaves the rows it would have
// written as they were, and the table sections take their count and offset
// from what rows 3 to 6 show, as the page always has: the page keeps those
// values with the rows they are shown in.
class ActivePsoPage {
 public:
  // Every row holds kPsoGridColumns cells.
  const std::vector<TextRow>& rows() const { return rows_; }

  // Reads the PSO `selector` with `route` and rebuilds the rows. With no
  // selector (PSOBox is empty) the grid is cleared and nothing is read: no
  // PSO is active on that core, and the previous core's values must not
  // stand for it. False when a read failed: some rows then show what they
  // showed before, which the page must not pass off as this PSO's.
  bool PSOBoxClick(Channel& channel, const Route& route, std::optional<uint32_t> selector);
  // What the last PSOBoxClick left out by the table limit ("the first N of
  // M ..."), empty when it listed every entry.
  const std::string& cut() const { return cut_; }

  // The field a cell shows, for "Add to watch": the CoreSelector of the PSO
  // it was read from and the field's place in that PSO. Only the header
  // rows and the table entries the last PSOBoxClick read have one: a row
  // left from an earlier read names no field (its PSO may not be the one
  // selected now), nor does a frame row (the top frame moves as the
  // process runs).
  struct Field {
    uint32_t key = 0;
    PsoPlace place;
  };
  std::optional<Field> FieldAt(size_t row, size_t column) const;

 private:
  void SetRowCount(size_t count);
  void WriteLabels();
  bool ReadHeader(Channel& channel, const Route& route, uint32_t selector);
  bool ReadTopFrame(Channel& channel, const Route& route, uint32_t selector);
  bool ReadTables(Channel& channel, const Route& route, uint32_t selector, bool headerRead);

  // A table section's place as rows 3 to 6 show it: nothing while they are
  // empty (no PSO header read since the grid was cleared).
  struct TableLocation {
    uint64_t offset = 0;
    int64_t count = 0;
  };

  std::vector<TextRow> rows_;
  // Per row and column, the field its text shows when this click read it.
  std::vector<std::array<std::optional<PsoPlace>, kPsoGridColumns>> places_;
  uint32_t key_ = 0;  // the CoreSelector the places lie in
  std::string cut_;
  std::optional<TableLocation> exports_;
  std::optional<TableLocation> imports_;
};

// PSOBoxClick as the window runs it: the performance monitor's sampling
// timer is stopped for the reads (its events handled once, so that a sample
// under way completes before the page uses the link) and restored to its
// earlier state on every way out. Called from the page refresh, whose frame
// has already stopped the timer, it leaves it stopped for the frame to
// restore.
bool PSOBoxClick(RefreshHost& host, ActivePsoPage& page, Channel& channel, const Route& route,
                 std::optional<uint32_t> selector);

}  // namespace veltrane
