#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/Channel.h"
#include "link/Settings.h"
#include "process/ProcessView.h"

namespace veltrane {

// The process table's selector as the Active PSO page reads it (a fixed
// number, not the settings' selector), and the slots it lists.
inline constexpr uint32_t kActivePsoTableSelector = 10;
inline constexpr int kActivePsoSlots = 16;
// Process table entries read per RO: the largest block.
inline constexpr uint32_t kProcessTablePiece = 32768 / 4;

// The "Active PSO" list: PSO selectors, and the line to select before
// PSOBoxClick runs (which it does even when the list is empty).
struct ActivePsoList {
  std::vector<uint32_t> selectors;
  int selected = 0;
  LinkStatus status;  // a failed read gives no selectors
};

// A PSOBox line: the selector as hex 6.
std::string PsoBoxText(uint32_t selector);

// Reads the first 16 slots of selector 10; a failed read gives an empty list.
ActivePsoList ReadActivePsoList(Channel& channel, const Route& route);

// Image numbers of the process tree's nodes: their kind for the process
// image view and the process commands.
enum ProcessNodeImage { kProcessNode = 0, kPsoNode = 1, kObjectNode = 2, kExportNode = 3, kImportNode = 4 };
inline constexpr int64_t kIndexNotSet = -1;

struct TreeNode {
  std::string text;
  int imageIndex = 0;
  int64_t selectedIndex = kIndexNotSet;
  int64_t stateIndex = kIndexNotSet;
  std::vector<TreeNode> children;
};

// What the process view and the process commands act on for `node`, a child
// of a node whose selector is `parentSelector` (0 for a top-level node);
// nothing for an image index of no node kind.
std::optional<PTreeNode> TreeNodeRecord(const TreeNode& node, uint32_t parentSelector);

// One record of the monitor's process list.
struct ProcessRecord {
  std::string name;
  uint32_t imageSelector = 0;
  uint32_t psoSelector = 0;  // 0: the process has no PSO
};

// Name, image selector in hex, blanks, PSO selector as 16 hex digits.
ProcessRecord ParseProcessRecord(std::string_view record);

inline constexpr const char* kStateUnknownText = "[state unknown]";

// A process node. `processTable` holds the active PSO selectors; without it
// (not read) a created process is "[state unknown]", never taken for a
// suspended one. `owners` holds the owner field of every descriptor read, in
// index order.
TreeNode ProcessNode(const ProcessRecord& record, const std::vector<uint32_t>* processTable,
                     const std::vector<uint32_t>& owners);

// The "Processes" tree, top-level nodes in the reverse of the monitor's
// order, and what it lacks.
struct ProcessTree {
  std::vector<TreeNode> nodes;
  // Why the tree is not whole, for the page's status; empty when it is.
  std::string missing;
};

// Reads the whole descriptor table and the process table through the
// settings' selectors, then the PL list. A failed read costs only what it
// read: without the descriptor table (or past the part read) no owned
// objects are listed, without the process table every created process is
// "[state unknown]", and a list cut short shows the processes that came.
ProcessTree ReadProcessTree(Channel& channel, const Route& route, const SystemSelectors& selectors);

// The "Files" list: the flash catalogue's lines.
LinkResult<std::vector<std::string>> ReadFileList(Channel& channel, const Route& route);

// The name a catalogue line gives its file: the line's first word, ended by
// a blank or a tab. The catalogue is the monitor's own text, and a line may
// carry more than the name (a size column); RF and DF take the name alone.
std::string FlashFileName(std::string_view line);
// Whether a catalogue lists the file `name`.
bool CatalogueLists(const std::vector<std::string>& lines, std::string_view name);

}  // namespace veltrane
