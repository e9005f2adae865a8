#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/PageRows.h"
#include "link/Channel.h"
#include "process/PsoLayout.h"

namespace veltrane {

// The PSO viewer (TPSOForm, "PSO View") without its widgets: one whole PSO
// per tab, read once and decoded from the copy.

inline constexpr size_t kPsoViewerTabs = 16;
inline constexpr size_t kRegGridColumns = 4;
inline constexpr size_t kRegGridHeadRows = 4;  // frame fields, stacks, headings

// Row 0 of the four table pages, as FormCreate writes them.
inline const std::vector<std::string> kExportGridHeadings = {"Entry code selector", "Entry code offset",
                                                             "Entry property"};
inline const std::vector<std::string> kImportGridHeadings = {"PSO selector", "Export table entry"};
inline const std::vector<std::string> kQueueGridHeadings = {"Entry selector", "Entry offset", "Control byte",
                                                            "Message parameter", "Source CSR value"};

// A HeaderBox item: the label is drawn regular, the value bold after it.
struct HeaderItem {
  std::string label;  // ends with the colon and its blank
  std::string value;
  // The one field the item shows; none for an item of two fields.
  std::optional<PsoPlace> place;

  std::string Text() const { return label + value; }
  bool operator==(const HeaderItem&) const = default;
};

// What the window shows for its current tab. A tab that holds no bytes (a
// new tab whose read failed) shows an empty page: no header items, no frame
// tabs, a blank register grid, and the four grids with their headings over
// one blank row.
struct PsoViewerPage {
  bool held = false;                             // the tab holds bytes
  std::vector<HeaderItem> headerItems;           // 16 items
  std::vector<std::string> frameTabs;            // "Frame " hex6 "h", one per frame start
  InstructionMode mode = InstructionMode::kX16;  // of the frame RegGrid shows (the last)
  std::vector<TextRow> regRows;                  // 20 (X16) or 36 (X32) rows of 4 cells
  // The four grids, heading row 0 included.
  std::vector<TextRow> exportRows;
  std::vector<TextRow> importRows;
  std::vector<TextRow> sysQueueRows;
  std::vector<TextRow> regQueueRows;
  // Where each entry row's entry lies, from the start of the PSO.
  std::vector<uint32_t> exportEntryOffsets;
  std::vector<uint32_t> importEntryOffsets;

  enum class Table { kExport, kImport };
  // The field a table cell shows, its offset from the start of the PSO;
  // none for the heading row and the blank row of an empty table.
  std::optional<PsoPlace> TablePlace(Table table, size_t row, size_t column) const;
};

// The pages of one PSO's bytes (PSOTabChange's decoding).
PsoViewerPage DecodePsoPage(std::span<const uint8_t> pso);
PsoViewerPage EmptyPsoPage();

std::vector<HeaderItem> PsoHeaderItems(const PsoHeader& header);
// RegGrid for a frame, fields outside the bytes held left empty.
std::vector<TextRow> RegGridRows(const ContextFrame& frame);

// The CoreSelector a "View as PSO" command asks for: the selector alone on
// the attached core (core list entry 1), else with the core's id (the entry's
// text as hex) in bits 24-31.
uint32_t CoreSelectorFor(uint32_t selector, const std::vector<std::string>& coreList, int selectedCore);

struct PsoViewerTab {
  uint32_t key = 0;                           // TabSelector: the CoreSelector shown
  std::optional<std::vector<uint8_t>> bytes;  // TabBytes: the last whole read, none until one succeeded

  std::string Caption() const;  // the key as 8 hex digits
};

class PsoViewer {
 public:
  enum class Activation {
    kNothing,   // no request is pending
    kSelected,  // a tab already showed the request: show it from its bytes
    kAdded,     // a tab was added for it and read: show it
    kFull,      // 16 tabs are open: nothing happens
  };
  enum class Refresh {
    kNoTab,       // no current tab
    kNoLength,    // the length command failed or gave 0: the tab is as it was
    kReadFailed,  // a block failed: the tab now holds no bytes; not redrawn
    kRead,        // the tab holds the new bytes: show it
  };

  // ViewasPSO1Click / ViewasPSO2Click: the request the window handles when it
  // becomes active; it stays until the next one.
  void SetPendingRequest(uint32_t key) { pending_ = key; }
  uint32_t pendingRequest() const { return pending_; }

  Activation FormActivate(Channel& channel);
  // Re-reads the current tab's PSO: its own length command "GL " hex8 routed
  // by the CoreSelector, then blocks of BlockSize with ReadObject.
  Refresh RefreshClick(Channel& channel);
  // PSOTab: the user picks a tab; false for a position with no tab.
  bool SelectTab(size_t index);
  // The page of the current tab from its bytes (no read); the empty page
  // when there is no tab or it holds no bytes.
  PsoViewerPage PSOTabChange() const;
  // Closes one tab: the later tabs move down one position.
  void CloseTab(size_t index);
  // FormClose: every tab and its bytes go; the pending request stays.
  void FormClose();

  const std::vector<PsoViewerTab>& tabs() const { return tabs_; }
  std::optional<size_t> currentTab() const { return current_; }

 private:
  std::vector<PsoViewerTab> tabs_;
  std::optional<size_t> current_;
  uint32_t pending_ = 0;
};

}  // namespace veltrane
