#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/RichText.h"
#include "link/Channel.h"

namespace veltrane {

// What PEdit shows for a node of the process tree PTree. The kinds are the
// tree's image indexes.
enum class PTreeNodeKind { kProcess = 0, kPso = 1, kObject = 2, kExportTable = 3, kImportTable = 4 };

// The kind of a tree node from its image index; nothing for any other index.
std::optional<PTreeNodeKind> PTreeNodeKindOf(int imageIndex);

struct PTreeNode {
  PTreeNodeKind kind = PTreeNodeKind::kProcess;
  uint32_t selector = 0;        // process image, PSO or object; unused by the two table kinds
  std::string text;             // the node's caption; a process node's begins with the process name
  uint32_t parentSelector = 0;  // the table kinds read their parent's process image
  uint32_t psoSelector = 0;     // a process node's PSO; 0 when the process is not created
};

// A dump line: offset as 10 hex digits, a tab, then " " and 2 hex digits per
// byte, up to 16 bytes; 59 characters when full.
inline constexpr uint32_t kDumpLineBytes = 16;
inline constexpr size_t kDumpLineLength = 59;
// Bytes of a process image header the process view reads, from offset 76.
inline constexpr uint32_t kImageHeaderReadSize = 52;

// The object dump as PEditKeyUp extends it.
struct DumpState {
  uint32_t selector = 0;
  Route route;              // the route it was read with: the dump stays on its core
  uint32_t length = 0;      // the object's length in bytes
  uint32_t nextOffset = 0;  // first byte not yet shown
  // PEdit shows this dump: key releases extend it only then, so a dump line
  // never lands in another node's view.
  bool shown = false;
};

class ProcessView {
 public:
  // PTreeChange: PEdit is cleared and shows the returned text. `route` is
  // the route of the core selected in the core list. `screenLines` is PEdit's
  // height in whole lines of its font; it sizes an object dump's first screen
  // (16 bytes a line). A failed read ends the text where it happened.
  RichText PTreeChange(Channel& channel, const Route& route, const PTreeNode& node, int screenLines);
  // The same after a rebuild of the tree selected `node` again: the dump of
  // the object that was dumped is read anew as far as the user had extended
  // it (and no further than the object now reaches).
  RichText Reshow(Channel& channel, const Route& route, const PTreeNode& node, int screenLines);

  // PEditKeyUp: the next dump line, or nothing. `charsAfterCaret` is the
  // length of PEdit's text after the caret: a line is added only while the
  // caret is within the last full line.
  std::optional<TextParagraph> PEditKeyUp(Channel& channel, size_t charsAfterCaret);

  // PEdit was cleared by a rebuild of the tree: the dump stops extending
  // until Reshow shows it again.
  void Clear() {
    dumpWasShown_ = dump_.shown;
    dump_.shown = false;
  }

  const DumpState& dump() const { return dump_; }

 private:
  RichText ShowDump(Channel& channel, const Route& route, const PTreeNode& node, int screenLines,
                    uint32_t atLeastBytes = 0);

  DumpState dump_;
  bool dumpWasShown_ = false;  // PEdit showed the dump when the tree was last cleared
};

// The text of each node kind; PTreeChange picks one by the node's kind.
RichText ProcessImageText(Channel& channel, const Route& route, const PTreeNode& node);
RichText PsoText(Channel& channel, const Route& route, uint32_t pso);
RichText ExportTableText(Channel& channel, const Route& route, uint32_t image);

// The head of an image's object record: its name and selector.
inline constexpr size_t kObjectRecordHeadSize = 64;
using ObjectRecordHead = std::array<uint8_t, kObjectRecordHeadSize>;

// What the export table view reads of process image `image`, before any of
// it is decoded for text: the record count, the export records, and for each
// record the head of the object record holding its procedure (nothing for an
// empty record or where a read failed). The reads stop where the text would.
struct ExportTableBytes {
  std::optional<uint64_t> exports;
  bool recordsRead = false;
  std::vector<uint8_t> records;
  std::vector<std::optional<ObjectRecordHead>> objectHeads;
};
ExportTableBytes ReadExportTable(Channel& channel, const Route& route, uint32_t image);
RichText ExportTableText(const ExportTableBytes& read);
RichText ImportTableText(Channel& channel, const Route& route, uint32_t image);
// One dump line of `bytes` (at most 16) shown from object offset `offset`.
TextParagraph DumpLine(uint32_t offset, const uint8_t* bytes, size_t count);

}  // namespace veltrane
