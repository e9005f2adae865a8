/*
 * Reads process, PSO and file lists over a Channel and turns them into plain data for the pages.
 * The process tree joins three sources: the descriptor table gives the owners, the process table
 * tells which PSOs are active, and the monitor's list gives the processes. Both tables are read
 * first, because a node is built complete inside the list's callback. A failed read is noted as
 * text in the tree's `missing` and does not end the work. The Active PSO list is a separate,
 * shorter read that uses a fixed selector.
 */
#include "pages/ProcessLists.h"

#include <algorithm>
#include <array>

#include "common/Cp1251.h"
#include "common/TargetBytes.h"
#include "common/Tokenizer.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"
#include "pages/DescriptorTable.h"

namespace veltrane {

namespace {

constexpr uint32_t kTableLengthOffset = 0x1E;  // in the system register block
constexpr size_t kDescriptorOwnerOffset = 0x18;
constexpr size_t kPsoSelectorDigits = 16;

// The owner of every descriptor read; `missing` says when that is not the
// whole table.
std::vector<uint32_t> DescriptorOwners(Channel& channel, const Route& route, uint32_t selector,
                                       std::string& missing) {
  std::vector<uint8_t> table;
  const uint32_t bytes = ReadWholeObject(channel, route, selector, table);
  // `bytes` counts what arrived, not the table's full size, and the division drops a last
  // descriptor that came only in part.
  std::vector<uint32_t> owners(bytes / kDescriptorEntrySize);
  for (size_t i = 0; i < owners.size(); ++i) {
    owners[i] = static_cast<uint32_t>(FieldLe(table, i * kDescriptorEntrySize + kDescriptorOwnerOffset, 4));
  }
  if (bytes == 0) {
    missing = "owned objects not listed: the descriptor table was not read";
  } else if (bytes < table.size()) {
    missing = "owned objects listed from the first " + Dec(owners.size()) + " of " +
              Dec(table.size() / kDescriptorEntrySize) + " descriptors only: the rest was not read";
  }
  return owners;
}

// The active PSO selectors, read in pieces of the largest block; fails when
// a read failed.
LinkResult<std::vector<uint32_t>> ProcessTableEntries(Channel& channel, const Route& route,
                                                      const SystemSelectors& s) {
  std::array<uint8_t, 2> length{};
  if (LinkStatus read =
          channel.ReadObject(route, s.systemRegisters, kTableLengthOffset, length.size(), length.data());
      !read) {
    return read.error();
  }
  // Two bytes allow at most 65535 entries, so the buffer below takes at most 262140 bytes.
  const auto entries = static_cast<uint32_t>(FieldLe(length, 0, 2));
  std::vector<uint8_t> table(size_t{entries} * 4, 0);
  // With 10000 entries the first piece takes 8192 (32768 bytes at offset 0) and the second the
  // other 1808 (7232 bytes at offset 32768). The byte count of a full piece still fits the
  // uint16_t it is cast to.
  for (uint32_t first = 0; first < entries; first += kProcessTablePiece) {
    const uint32_t count = std::min(entries - first, kProcessTablePiece);
    if (LinkStatus read =
            channel.ReadObject(route, s.processTable, first * 4, static_cast<uint16_t>(count * 4),
                               table.data() + size_t{first} * 4);
        !read) {
      return read.error();
    }
  }
  std::vector<uint32_t> selectors(entries);
  for (uint32_t i = 0; i < entries; ++i) selectors[i] = static_cast<uint32_t>(FieldLe(table, i * 4, 4));
  return selectors;
}

TreeNode ChildNode(std::string text, int image, int64_t selected = kIndexNotSet,
                   int64_t state = kIndexNotSet) {
  return {std::move(text), image, selected, state, {}};
}

}  // namespace

ActivePsoList ReadActivePsoList(Channel& channel, const Route& route) {
  ActivePsoList list;
  std::array<uint8_t, kActivePsoSlots * 4> slots{};
  list.status = channel.ReadObject(route, kActivePsoTableSelector, 0, slots.size(), slots.data());
  if (!list.status) return list;
  for (int i = 0; i < kActivePsoSlots; ++i) {
    // A slot's fourth byte is not part of the selector.
    const uint64_t selector = FieldLe(slots, i * 4, 3);
    // Zero slots are skipped, so a selector's place in the list is not its slot number.
    if (selector != 0) list.selectors.push_back(static_cast<uint32_t>(selector));
  }
  return list;
}

std::string PsoBoxText(uint32_t selector) { return Hex(selector, 6); }

std::optional<PTreeNode> TreeNodeRecord(const TreeNode& node, uint32_t parentSelector) {
  const auto kind = PTreeNodeKindOf(node.imageIndex);
  if (!kind) return std::nullopt;
  // An index not set reads as all bits set, as the tree item's data always has.
  PTreeNode record{*kind, static_cast<uint32_t>(node.selectedIndex), node.text, parentSelector};
  // A process node keeps its PSO selector in stateIndex, 0 when it has none. An object node sets
  // stateIndex too, but that value does not go into its record.
  if (*kind == PTreeNodeKind::kProcess && node.stateIndex != kIndexNotSet) {
    record.psoSelector = static_cast<uint32_t>(node.stateIndex);
  }
  return record;
}

ProcessRecord ParseProcessRecord(std::string_view record) {
  ProcessRecord parsed;
  // Each NextToken call takes its word off the front of the local view, so the fields must be read
  // in the record's order.
  parsed.name = NextToken(record);
  parsed.imageSelector = static_cast<uint32_t>(ParseHex(NextToken(record)));
  SkipBlanks(record);
  // substr stops at the end of the view, so a record with fewer than 16 digits left is parsed from
  // what there is.
  parsed.psoSelector = static_cast<uint32_t>(ParseHex(record.substr(0, kPsoSelectorDigits)));
  return parsed;
}

TreeNode ProcessNode(const ProcessRecord& record, const std::vector<uint32_t>* processTable,
                     const std::vector<uint32_t>& owners) {
  TreeNode node{Cp1251ToUtf8(record.name), kProcessNode, record.imageSelector, record.psoSelector, {}};
  const uint32_t pso = record.psoSelector;
  // A process without a PSO gets neither a state text nor children. Leaving here also keeps zero
  // table entries and zero owner fields from matching it below.
  if (pso == 0) return node;
  if (processTable == nullptr) {
    node.text += std::string(" ") + kStateUnknownText;
  } else {
    const bool active = std::find(processTable->begin(), processTable->end(), pso) != processTable->end();
    node.text += active ? " [active]" : " [suspended]";
  }
  node.children.push_back(ChildNode("PSO " + Hex(pso, 6), kPsoNode, pso));
  node.children.push_back(ChildNode("Export table", kExportNode));
  node.children.push_back(ChildNode("Import table", kImportNode));
  for (size_t i = 0; i < owners.size(); ++i) {
    // `i` is the descriptor's index, which holds for a table read in part too, as the owners start
    // at descriptor 0. With owners {5, 9, 5} and PSO 5, objects 0 and 2 are listed.
    if (owners[i] == pso)
      node.children.push_back(ChildNode("Object " + Hex(i, 6), kObjectNode, int64_t(i), pso));
  }
  return node;
}

ProcessTree ReadProcessTree(Channel& channel, const Route& route, const SystemSelectors& selectors) {
  ProcessTree tree;
  std::vector<std::string> missing;
  // An empty text means nothing was lacking; skipping it keeps stray separators out of the joined
  // message.
  auto lacks = [&missing](std::string text) {
    if (!text.empty()) missing.push_back(std::move(text));
  };
  std::string ownersMissing;
  const std::vector<uint32_t> owners =
      DescriptorOwners(channel, route, selectors.descriptorTable, ownersMissing);
  lacks(ownersMissing);
  const auto processTable = ProcessTableEntries(channel, route, selectors);
  if (!processTable) lacks("process states not read: " + processTable.error().Describe());
  // The callback runs once per record that arrives, so the nodes built before a failure stay in
  // the tree and can be counted below.
  const LinkStatus listed = channel.ListProcesses(route, [&](std::string_view record) {
    tree.nodes.push_back(
        ProcessNode(ParseProcessRecord(record), processTable ? &*processTable : nullptr, owners));
  });
  if (!listed) {
    lacks("process list not read whole (" + Dec(tree.nodes.size()) +
          " processes shown): " + listed.error().Describe());
  }
  // Each process goes in as the new first node.
  std::reverse(tree.nodes.begin(), tree.nodes.end());
  for (size_t i = 0; i < missing.size(); ++i) tree.missing += (i > 0 ? "; " : "") + missing[i];
  return tree;
}

LinkResult<std::vector<std::string>> ReadFileList(Channel& channel, const Route& route) {
  return channel.ListFiles(route);
}

// For "  boot.bin  512" the word starts at 2 and ends at 10, which gives the 8 characters
// "boot.bin". A blank line gives an empty name.
std::string FlashFileName(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t end = line.find_first_of(" \t", first);
  return std::string(
      line.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first));
}

bool CatalogueLists(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [name](const std::string& line) {
    // Blank lines yield an empty name, so without the first test an empty `name` would count as
    // listed.
    return !name.empty() && FlashFileName(line) == name;
  });
}

}  // namespace veltrane
