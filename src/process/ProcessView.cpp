/*
 * Turns the selected node of the process tree into paragraphs of text: an image header, a PSO with
 * its context frames, an export or import table, or a hex dump. PTreeChange picks the text by node
 * kind; the builders read the target through the Channel, decode with the image and PSO readers
 * and append through TextWriter. A failed read shortens or empties the text and is not reported
 * otherwise. ShowDump also records how far the dump got; PEditKeyUp continues from there line by
 * line, and Reshow uses it to bring back a dump of the same extent.
 */
#include "process/ProcessView.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <vector>

#include "common/Cp1251.h"
#include "common/NumberText.h"
#include "common/TargetBytes.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"
#include "process/ProcessImage.h"
#include "process/PsoLayout.h"

namespace veltrane {
namespace {

constexpr int kHeadingSize = 10;
constexpr int kBodySize = 9;
// The masks match the printed widths: 10 hex digits hold 40 bits, 8 digits hold 32.
constexpr uint64_t kLow40 = 0xFFFFFFFFFFull;
constexpr uint64_t kLow32 = 0xFFFFFFFFull;
// An object record's RecordLength, after its name and ObjectSelector.
// The length word follows the record's head.
constexpr uint64_t kObjectRecordLengthOffset = kObjectRecordHeadSize;

// Appends paragraphs: headings centred and bold, body lines left-aligned in
// the body's current weight.
class TextWriter {
 public:
  explicit TextWriter(RichText& text) : text_(text) {}
  void Heading(std::string line, int size = kHeadingSize) {
    text_.push_back({std::move(line), true, size, ParagraphAlignment::kCenter});
  }
  void Line(std::string line) {
    text_.push_back({std::move(line), bodyBold_, kBodySize, ParagraphAlignment::kLeft});
  }
  // A line whose numbers the view shows in the user's locale.
  void NumberLine(std::string line) {
    text_.push_back({std::move(line), bodyBold_, kBodySize, ParagraphAlignment::kLeft, true});
  }
  // Affects only lines written afterwards; paragraphs already appended keep their weight.
  void SetBodyBold(bool bold) { bodyBold_ = bold; }

 private:
  // Appended to in place, so the text must outlive the writer.
  RichText& text_;
  bool bodyBold_ = false;
};

// A count of 0.2 µs units in µs with one decimal, exact: the units are
// counted in tenths rather than multiplied in floating point.
std::string Microseconds(uint64_t units) {
  // 7 units are 14 tenths, printed as 1.4.
  const uint64_t tenths = units * 2;
  return Dec(tenths / 10) + "." + Dec(tenths % 10) + " " + kMicrosecondSuffix;
}

std::string EnabledText(bool on) { return on ? "Enabled" : "Disabled"; }

// `count` bytes at `offset` of an object; false when the read fails or the
// range cannot be named by an RO command.
bool ReadAt(Channel& channel, const Route& route, uint32_t selector, uint64_t offset, uint16_t count,
            uint8_t* out) {
  // The last byte may be at FFFFFFFFh at most: 4 bytes at FFFFFFFCh pass, 4 bytes at FFFFFFFDh do
  // not. Without this test the cast below would cut the offset and read from the wrong place.
  if (offset + count > kLow32 + 1) return false;
  return channel.ReadObject(route, selector, static_cast<uint32_t>(offset), count, out).ok();
}

std::optional<uint64_t> ReadWord(Channel& channel, const Route& route, uint32_t selector, uint64_t offset,
                                 int width) {
  // Holds the widest word asked for, so `width` must not exceed 8.
  std::array<uint8_t, 8> bytes{};
  if (!ReadAt(channel, route, selector, offset, static_cast<uint16_t>(width), bytes.data()))
    return std::nullopt;
  return LoadLe(bytes, 0, width);
}

// Frame fields for text: a field outside the bytes held reads as 0 and marks
// the frame as ended, so the line that needed it is not written.
class FrameFields {
 public:
  explicit FrameFields(const ContextFrame& frame) : frame_(frame) {}
  uint64_t Word(uint64_t offset, int width) { return Take(frame_.Word(offset, width)); }
  uint64_t Field(FrameField field, int index) { return Take(frame_.Field(field, index)); }
  bool ended() const { return ended_; }

 private:
  uint64_t Take(std::optional<uint64_t> value) {
    // Never reset: after one missing field every later line of the frame is held back too.
    if (!value) ended_ = true;
    return value.value_or(0);
  }
  const ContextFrame& frame_;
  bool ended_ = false;
};

// The lines of one context frame; false when the frame ended in the bytes
// read before its last line.
bool WriteFrame(TextWriter& w, const ContextFrame& frame, uint64_t number) {
  const bool x32 = frame.mode() == InstructionMode::kX32;
  // Written before any field is taken, so a frame cut short still shows its heading.
  w.Heading("Context frame " + Dec(number) + (x32 ? " X32 mode" : " X16 mode"));
  FrameFields f(frame);
  // The argument is built before the call, so ended() already covers every field the text took.
  // That is why the test belongs in here and not ahead of the call.
  auto line = [&](std::string text) {
    if (!f.ended()) w.Line(std::move(text));
    return !f.ended();
  };
  if (!line("Context length: " + Dec(f.Word(kFrameLengthOffset, 4)) + "\t\t\t" +
            "Message parameter: " + Hex(f.Word(kMessageParameterOffset, 4), 8) + "h")) {
    return false;
  }
  // Both fields are taken as 8-byte words and masked afterwards, so the frame has to hold all 8
  // bytes even though fewer are shown.
  if (!line("CSR: " + Hex(f.Word(kCsrOffset, 8) & kLow32, 8) + "h" + "\t\t\t" +
            "IP: " + Hex(f.Word(kIpOffset, 8) & kLow40, 10) + "h")) {
    return false;
  }
  std::string stacks;
  // All levels share one line; one missing SS or SP drops the whole line and ends the frame.
  for (int cpl = 0; cpl < kPrivilegeLevels; ++cpl) {
    if (cpl > 0) stacks += "\t";
    stacks += "SP CPL" + Dec(cpl) + ": " + Hex(f.Field(FrameField::kSs, cpl) & kLow32, 8) + "[" +
              Hex(f.Field(FrameField::kSp, cpl) & kLow40, 10) + "]";
  }
  if (!line(stacks)) return false;
  // An X32 frame's registers are shown at their own positions, all 32 of
  // them; only the first 16 have an address register.
  for (int n = 0; n < RegisterCount(frame.mode()); ++n) {
    // High half first, so that the 32 digits read as one 128-bit number. Numbers below 10 get a
    // leading zero to keep the column even.
    std::string text = (n < 10 ? "0" : "") + Dec(n) + ":\t" + Hex(f.Field(FrameField::kGprHigh, n), 16) +
                       Hex(f.Field(FrameField::kGprLow, n), 16) + "h\t" +
                       Hex(f.Field(FrameField::kAfr, n) & kLow32, 8) + "h";
    // Asking for an address register that does not exist could mark the frame as ended, so the
    // field is taken only below the limit.
    if (n < kAddressRegisterCount) text += "\t" + Hex(f.Field(FrameField::kAdr, n) & kLow40, 10) + "h";
    if (!line(std::move(text))) return false;
  }
  return true;
}

}  // namespace

std::optional<PTreeNodeKind> PTreeNodeKindOf(int imageIndex) {
  // The range test relies on the kinds being numbered from 0 without gaps and on kImportTable
  // staying the last one. A kind added after it would be refused here.
  if (imageIndex < 0 || imageIndex > static_cast<int>(PTreeNodeKind::kImportTable)) return std::nullopt;
  return static_cast<PTreeNodeKind>(imageIndex);
}

TextParagraph DumpLine(uint32_t offset, const uint8_t* bytes, size_t count) {
  std::string text = Hex(offset, 10) + "\t";
  // Each byte adds a blank and two digits, so full lines are equally long. Bytes beyond
  // kDumpLineBytes are ignored, and a shorter count gives a shorter line without padding.
  for (size_t i = 0; i < std::min<size_t>(count, kDumpLineBytes); ++i) text += " " + Hex(bytes[i], 2);
  return {std::move(text), false, kBodySize, ParagraphAlignment::kLeft};
}

RichText ProcessImageText(Channel& channel, const Route& route, const PTreeNode& node) {
  std::array<uint8_t, kImageHeaderReadSize> bytes{};
  // The read starts at the start word, after the PSO selector, so the decoded header has no
  // selector.
  if (!channel.ReadObject(route, node.selector, kImageStartWordOffset, kImageHeaderReadSize, bytes.data())) {
    return {};
  }
  // Dereferenced without a test: kImageHeaderReadSize must cover at least the 40 bytes from offset
  // 76 to 115, or the decoder returns nothing.
  const ProcessImageHeader h = *ReadProcessImageHeader(bytes, kImageStartWordOffset);
  const CsrFields start = DecodeCsr(h.startWord);

  RichText text;
  TextWriter w(text);
  // A caption without a blank names no process.
  const size_t blank = node.text.find(' ');
  // Only the part before the first blank is taken as the name; a caption without one leaves the
  // heading with its label alone.
  w.Heading("Process: " + (blank == std::string::npos ? std::string() : node.text.substr(0, blank)));
  w.Line("");
  w.Line("Starting CPL:\t\t" + Dec(start.cpl));
  w.Line("Task ID:\t\t" + Hex(start.taskId, 4));
  w.Line("Errors processing:\t" + EnabledText(start.sysErrors));
  w.Line("Hardware interrupts:\t" + EnabledText(start.hwInterrupts));
  w.Line("Process switching:\t" + EnabledText(start.processSwitching));
  w.Line("Messages processing:\t" + EnabledText(start.messages));
  w.Line("Starting offset:\t\t" + Hex(h.startOffset, 10));
  // 32-byte units: a 32nd of them is kilobytes.
  w.Line("Max. avail. memory:\t" + Dec(h.maxMemory / 32) + " Kb");
  w.Line("Max. avail. objects:\t" + Dec(h.maxObjects));
  w.Line("System stack size:\t" + Dec(h.systemStackSize) + " Bytes");
  w.NumberLine("Activation timer:\t" + Microseconds(h.activationTimer));
  w.Line("System queue length:\t" + Dec(h.sysQueueLength));
  w.Line("Regular queue length:\t" + Dec(h.regQueueLength));
  w.Heading("Program stacks sizes", kBodySize);
  for (size_t cpl = 0; cpl < h.stackSize.size(); ++cpl) {
    // Whole kilobytes, rounded down: 100 units are 3200 bytes and show as 3 Kb.
    w.Line("Stack for CPL=" + Dec(cpl) + ":\t" + Dec(h.stackSize[cpl] / 32) + " Kb");
  }
  w.Heading("Message tables", kBodySize);
  w.Line("Export table records:\t" + Dec(h.exportRecords));
  w.Line("Import table records:\t" + Dec(h.importRecords));
  return text;
}

RichText PsoText(Channel& channel, const Route& route, uint32_t pso) {
  std::vector<uint8_t> buffer;
  // `got` may be less than the object's length, so everything below works on `bytes`, not on the
  // buffer.
  const uint32_t got = ReadWholeObject(channel, route, pso, buffer, kMaxPsoLength);
  if (got < 1) return {};
  // A failed piece leaves the rest unread: only the bytes read are shown.
  const std::span<const uint8_t> bytes = std::span<const uint8_t>(buffer).first(got);

  RichText text;
  TextWriter w(text);
  w.Heading("PSO Header information");
  w.SetBodyBold(true);  // this view's body lines stay bold
  const auto header = ReadPsoHeader(bytes);
  // Too few bytes for a header leave the title as the only paragraph.
  if (!header) return text;
  const PsoHeader& h = *header;
  w.NumberLine("Activation timer:\t" + Microseconds(h.activityTimer));
  w.Line("Remained available memory:\t" + Dec(h.availableMemory / 32) + " Kb");
  w.Line("Remained available objects:\t" + Dec(h.availableObjects));
  w.Line("Exported procedures table offset: " + Hex(h.exportTableOffset, 8) +
         "h, count: " + Dec(h.exportCount));
  w.Line("Imported procedures table offset: " + Hex(h.importTableOffset, 8) +
         "h, count: " + Dec(h.importCount));
  w.Line("System messages queue offset: " + Hex(h.sysQueueOffset, 8) + "h, length: " +
         Dec(h.sysQueueCapacity) + ", RPTR: " + Dec(h.sysQueueRead) + ", WPTR: " + Dec(h.sysQueueWrite));
  w.Line("Regular messages queue offset: " + Hex(h.regQueueOffset, 8) + "h, length: " +
         Dec(h.regQueueCapacity) + ", RPTR: " + Dec(h.regQueueRead) + ", WPTR: " + Dec(h.regQueueWrite));
  w.Line("Context stack offset: " + Hex(h.contextStackOffset, 8) + "h" +
         " length: " + Dec(h.contextStackLimit) + " pointer: " + Hex(h.contextStackPointer, 8) + "h");

  // The starts are relative to the context stack's offset, which is added back for each frame.
  const auto starts = WalkContextStack(bytes, h, StackStep::kFrameLengthPlus16);
  for (size_t i = 0; i < starts.size(); ++i) {
    // The sum is made in 64 bits, since both parts come from the target and could wrap in 32.
    const auto frame = FrameAt(bytes, uint64_t{h.contextStackOffset} + starts[i], ModeRule::kAnySetRule);
    // The first frame that cannot be decoded or is cut short ends the list; lines already written
    // for it stay.
    if (!frame || !WriteFrame(w, *frame, i)) break;
  }
  return text;
}

namespace {

// Offsets of object records 0 to `last` of process image `image`, walked
// once from the first; the walk ends at the first length it cannot read.
std::vector<uint64_t> WalkObjectRecords(Channel& channel, const Route& route, uint32_t image, uint8_t last) {
  std::vector<uint64_t> offsets;
  // One read fetches both counts, exports in the low half and imports in the high half: 00020003h
  // means 3 exports and 2 imports.
  const auto counts = ReadWord(channel, route, image, kImageRecordCountsOffset, 4);
  if (!counts) return offsets;
  uint64_t p = ImageObjectRecordsOffset(static_cast<uint16_t>(*counts), static_cast<uint16_t>(*counts >> 16));
  // Entered without reading the record, so an offset in the list does not promise a readable
  // record; the later head read finds that out.
  offsets.push_back(p);
  // For `last` = 2 this reads two lengths and ends with three offsets. Every turn adds an entry,
  // so a length of 0 repeats an offset but cannot loop forever.
  while (offsets.size() <= last) {
    const auto length = ReadWord(channel, route, image, p + kObjectRecordLengthOffset, 4);
    if (!length) break;
    p += *length * kImageRecordLengthUnit;
    offsets.push_back(p);
  }
  return offsets;
}

}  // namespace

ExportTableBytes ReadExportTable(Channel& channel, const Route& route, uint32_t image) {
  ExportTableBytes read;
  // Kept as an optional because ExportTableText tells a count that could not be read from a count
  // of 0, which gets its own line.
  read.exports = ReadWord(channel, route, image, kImageRecordCountsOffset, 2);
  if (!read.exports || *read.exports == 0) return read;
  const auto e = static_cast<uint16_t>(*read.exports);
  read.recordsRead = ReadObjectRange(channel, route, image, kImageRecordsOffset,
                                     uint32_t{e} * kImageExportRecordSize, read.records);
  if (!read.recordsRead) return read;
  const auto records = ReadImageExportRecords(read.records, e);
  // The object records holding the procedures: the chain is walked once for
  // the whole table and each record's head read once, however many
  // procedures share it.
  std::optional<uint8_t> last;
  for (const ImageExportRecord& record : records) {
    // Stays empty when all records are empty, and then the chain is not walked at all.
    if (!record.Empty()) last = std::max(last.value_or(0), record.objectIndex);
  }
  const std::vector<uint64_t> offsets =
      last ? WalkObjectRecords(channel, route, image, *last) : std::vector<uint64_t>{};
  // A key present means the head was tried; an empty value under it means that read failed and is
  // not repeated.
  std::map<uint8_t, std::optional<ObjectRecordHead>> heads;
  for (const ImageExportRecord& record : records) {
    // Added before any `continue`, so that objectHeads[i] always belongs to records[i].
    std::optional<ObjectRecordHead>& head = read.objectHeads.emplace_back();
    // The walk may have ended before this index, and the record then keeps an empty head.
    if (record.Empty() || record.objectIndex >= offsets.size()) continue;
    // Object indexes 1, 1 and 3 cost two head reads; the second record reuses the first one's
    // result.
    auto [known, added] = heads.try_emplace(record.objectIndex);
    if (added) {
      ObjectRecordHead bytes{};
      if (ReadAt(channel, route, image, offsets[record.objectIndex], bytes.size(), bytes.data()))
        known->second = bytes;
    }
    head = known->second;
  }
  return read;
}

RichText ExportTableText(const ExportTableBytes& read) {
  RichText text;
  TextWriter w(text);
  w.Heading("Exported procedures");
  w.Line("");
  if (!read.exports) return text;
  if (*read.exports == 0) {
    w.Line("Process has no exported procedures");
    return text;
  }
  if (!read.recordsRead) return text;
  // Decoded from the same bytes and count as in ReadExportTable, so the indexes agree with
  // objectHeads.
  const auto records = ReadImageExportRecords(read.records, static_cast<uint16_t>(*read.exports));
  for (size_t i = 0; i < records.size(); ++i) {
    const ImageExportRecord& record = records[i];
    if (record.Empty()) {
      // Empty records still get a line, so the order of entries follows the table's.
      w.Line("Empty entry");
      continue;
    }
    const EntryControl control = DecodeEntryControl(record.entryControl);
    w.Line(std::string(EntryTypeName(control.entryType)) + ": " + Cp1251ToUtf8(record.name));
    for (auto& line : ImageEntryControlTexts(control)) w.Line(std::move(line));
    // Without a head only the object's name and selector are left out; the procedure's offset
    // comes from the export record and is still shown.
    if (i < read.objectHeads.size() && read.objectHeads[i]) {
      // The dereference needs ObjectRecordHead to hold at least the 64 bytes an object record is
      // decoded from.
      const ImageObjectRecord object = *ReadImageObjectRecord(*read.objectHeads[i]);
      w.Line("\tObject name: " + Cp1251ToUtf8(object.name));
      w.Line("\tProcedure selector: " + Hex(object.objectSelector, 8) + "h");
    }
    w.Line("\tProcedure offset: " + Hex(record.procedureOffset, 8) + "h");
    w.Line("");
  }
  return text;
}

RichText ExportTableText(Channel& channel, const Route& route, uint32_t image) {
  return ExportTableText(ReadExportTable(channel, route, image));
}

RichText ImportTableText(Channel& channel, const Route& route, uint32_t image) {
  RichText text;
  TextWriter w(text);
  w.Heading("Imported procedures");
  w.Line("");
  // Not shown, but needed: the import records start right after the export records. If either
  // count cannot be read, the heading and blank line remain.
  const auto exports = ReadWord(channel, route, image, kImageRecordCountsOffset, 2);
  if (!exports) return text;
  const auto imports = ReadWord(channel, route, image, kImageRecordCountsOffset + 2, 2);
  if (!imports) return text;
  if (*imports == 0) {
    w.Line("Process has no import procedures");
    return text;
  }
  const auto i = static_cast<uint16_t>(*imports);
  std::vector<uint8_t> bytes;
  // The casts lose nothing: 65535 export records put the start at 4194368, and 65535 import
  // records take 8388480 bytes.
  if (!ReadObjectRange(channel, route, image,
                       static_cast<uint32_t>(ImageImportRecordsOffset(static_cast<uint16_t>(*exports))),
                       uint32_t{i} * kImageImportRecordSize, bytes)) {
    return text;
  }
  for (const ImageImportRecord& record : ReadImageImportRecords(bytes, i)) {
    if (record.Empty()) {
      w.Line("Empty entry");
    } else {
      w.Line("Process: " + Cp1251ToUtf8(record.processName) + "\t\t\t" +
             "Entry: " + Cp1251ToUtf8(record.entryName));
    }
  }
  return text;
}

RichText ProcessView::PTreeChange(Channel& channel, const Route& route, const PTreeNode& node,
                                  int screenLines) {
  // Cleared for every kind, so that a key press over a table or header text cannot append dump
  // lines left from an earlier object.
  dump_.shown = false;
  dumpWasShown_ = false;
  switch (node.kind) {
    case PTreeNodeKind::kProcess:
      return ProcessImageText(channel, route, node);
    case PTreeNodeKind::kPso:
      return PsoText(channel, route, node.selector);
    case PTreeNodeKind::kObject:
      return ShowDump(channel, route, node, screenLines);
    case PTreeNodeKind::kExportTable:
      return ExportTableText(channel, route, node.parentSelector);
    case PTreeNodeKind::kImportTable:
      return ImportTableText(channel, route, node.parentSelector);
  }
  // Reached only by a value that matches none of the kinds; it gives an empty text.
  return {};
}

RichText ProcessView::Reshow(Channel& channel, const Route& route, const PTreeNode& node, int screenLines) {
  // The selector alone is not enough, as the same number on another route can name another object.
  // Any mismatch falls back to a fresh selection.
  const bool extended = dumpWasShown_ && node.kind == PTreeNodeKind::kObject &&
                        dump_.selector == node.selector && dump_.route == route;
  if (!extended) return PTreeChange(channel, route, node, screenLines);
  // Used up by one call: the flag has to be set again before another Reshow can restore the
  // extent.
  dumpWasShown_ = false;
  // nextOffset goes by value, which matters because ShowDump replaces dump_ before it uses the
  // number.
  return ShowDump(channel, route, node, screenLines, dump_.nextOffset);
}

RichText ProcessView::ShowDump(Channel& channel, const Route& route, const PTreeNode& node, int screenLines,
                               uint32_t atLeastBytes) {
  // A length that cannot be read counts as 0 and yields an empty text.
  const uint32_t length = channel.GetObjectLength(route, node.selector).value_or(0);
  // `shown` starts false and turns true only once the lines are built, so an early return leaves
  // PEditKeyUp with nothing to extend.
  dump_ = DumpState{node.selector, route, length, 0, false};
  if (dump_.length < 1) return {};
  // At least one line, whatever the window's height.
  const uint64_t screen = std::max<uint64_t>(
      uint64_t{kDumpLineBytes} * static_cast<uint64_t>(std::max(screenLines, 1)), atLeastBytes);
  // Never past the object's end: a screen of 640 bytes over a 100-byte object stops at 100, and
  // PEditKeyUp then finds nothing to add.
  dump_.nextOffset = static_cast<uint32_t>(std::min<uint64_t>(screen, dump_.length));
  std::vector<uint8_t> bytes;
  if (!ReadObjectRange(channel, route, node.selector, 0, dump_.nextOffset, bytes)) return {};

  RichText text;
  for (uint32_t at = 0; at < bytes.size(); at += kDumpLineBytes) {
    text.push_back(DumpLine(at, bytes.data() + at, std::min<size_t>(kDumpLineBytes, bytes.size() - at)));
  }
  dump_.shown = true;
  return text;
}

std::optional<TextParagraph> ProcessView::PEditKeyUp(Channel& channel, size_t charsAfterCaret) {
  // More lines are added only when less than one full line of text follows the caret, that is,
  // near the end of the dump.
  if (!dump_.shown || charsAfterCaret >= kDumpLineLength) return std::nullopt;
  if (dump_.nextOffset >= dump_.length) return std::nullopt;
  // The last line may be short: with a length of 100 and 96 bytes shown, 4 remain.
  const uint32_t count = std::min(kDumpLineBytes, dump_.length - dump_.nextOffset);
  std::array<uint8_t, kDumpLineBytes> bytes{};
  if (!channel.ReadObject(dump_.route, dump_.selector, dump_.nextOffset, static_cast<uint16_t>(count),
                          bytes.data())) {
    // nextOffset has not moved, so the next call tries the same bytes again.
    return std::nullopt;
  }
  TextParagraph line = DumpLine(dump_.nextOffset, bytes.data(), count);
  // Advanced after the line is made, since DumpLine prints the offset where the line starts.
  // Reshow later takes this value as the extent to restore.
  dump_.nextOffset += count;
  return line;
}

}  // namespace veltrane
