/*
 * Reads the autorun sector from the target's flash, holds its rows while they are edited, and
 * packs, programs and verifies a new sector. ReadAutorunTable turns flash entries into rows,
 * AutorunTable takes the edits, AutorunImage lays the rows out as a full sector, and
 * ProgramAutorunImage erases, programs and compares it. A command that changes the flash is put in
 * the write buffer first and then started by writing its length to the control registers. Reading
 * goes through the data array, which needs the fast read command set beforehand. AutorunTable
 * alone keeps state between calls.
 */
#include "ops/Autorun.h"

#include <algorithm>

#include "common/TargetBytes.h"
#include "link/HexText.h"
#include "ops/HexInput.h"

namespace veltrane {

namespace {

// Offsets within a 64-byte entry. The name and its zero byte end before the flag, and the 4-byte
// parameter fills bytes 60 to 63, so the next entry follows directly.
constexpr size_t kRunFlag = 58;
constexpr size_t kCpu = 59;
constexpr size_t kParameter = 60;
constexpr uint8_t kErased = 0xFF;
constexpr int kEraseMs = 500;
constexpr int kProgramMs = 50;
// Offsets in the flash control registers: the transaction length (16 bits,
// starts the transaction when written) and the command that fills the data array.
constexpr uint32_t kTransactionLength = 0;
constexpr uint32_t kReadCommand = 2;
// Serial NOR flash opcodes.
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kFastRead = 0x0B;
constexpr size_t kCommandBytes = 4;  // opcode and 3-byte address

LinkStatus Write(Channel& channel, uint32_t selector, uint32_t offset, const std::vector<uint8_t>& bytes) {
  return channel.WriteObject(Route::Attached(), selector, offset, static_cast<uint16_t>(bytes.size()),
                             bytes.data());
}

// One transaction of `length` bytes from the write buffer.
LinkStatus RunTransaction(Channel& channel, const SystemSelectors& s, size_t length) {
  // The length goes low byte first: a page program of 260 bytes is sent as 0x04, 0x01. The command
  // must already be in the write buffer, since this write sets it going.
  return Write(channel, s.flashControlRegisters, kTransactionLength,
               {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
}

// NOR flash drops its write enable after an erase or a program, so EraseSector and ProgramPage
// each send this as a transaction of its own before their command.
LinkStatus WriteEnable(Channel& channel, const SystemSelectors& s) {
  if (LinkStatus w = Write(channel, s.flashWriteBuffer, 0, {kWriteEnable}); !w) return w;
  return RunTransaction(channel, s, 1);
}

// The three zero bytes are the address of the first sector. Success means that the link took the
// commands, not that the erase has ended; the caller has to pause before the next one.
LinkStatus EraseSector(Channel& channel, const SystemSelectors& s) {
  if (LinkStatus w = WriteEnable(channel, s); !w) return w;
  if (LinkStatus w = Write(channel, s.flashWriteBuffer, 0, {kSectorErase, 0, 0, 0}); !w) return w;
  return RunTransaction(channel, s, kCommandBytes);
}

// The page number is the middle byte of the 24-bit address: page 3 gives 0x000300, which is 768,
// or 3 * 256. The page's bytes go into the write buffer behind the 4 command bytes, and one
// transaction of 260 bytes sends both.
LinkStatus ProgramPage(Channel& channel, const SystemSelectors& s, const std::vector<uint8_t>& image,
                       size_t page) {
  if (LinkStatus w = WriteEnable(channel, s); !w) return w;
  const std::vector<uint8_t> command = {kPageProgram, 0, static_cast<uint8_t>(page), 0};
  if (LinkStatus w = Write(channel, s.flashWriteBuffer, 0, command); !w) return w;
  const auto first = image.begin() + static_cast<std::ptrdiff_t>(page * kAutorunPageSize);
  const std::vector<uint8_t> bytes(first, first + kAutorunPageSize);
  if (LinkStatus w = Write(channel, s.flashWriteBuffer, kCommandBytes, bytes); !w) return w;
  return RunTransaction(channel, s, kCommandBytes + kAutorunPageSize);
}

LinkStatus SelectFastRead(Channel& channel, const SystemSelectors& s) {
  return Write(channel, s.flashControlRegisters, kReadCommand, {kFastRead});
}

// Programming can clear bits but not set them, and an erase leaves them set, so a page of 0xFF is
// already right once the sector is erased.
bool PageErased(const std::vector<uint8_t>& image, size_t page) {
  const auto first = image.begin() + static_cast<std::ptrdiff_t>(page * kAutorunPageSize);
  return std::all_of(first, first + kAutorunPageSize, [](uint8_t b) { return b == kErased; });
}

// Compares the sector as the flash data array now holds it with the image, page by page.
AutorunWriteResult Verify(Channel& channel, const SystemSelectors& s, const std::vector<uint8_t>& image) {
  AutorunWriteResult result;
  if (LinkStatus w = SelectFastRead(channel, s); !w) {
    return {AutorunWriteResult::Failure::kReadBack, 0, w.error().Describe()};
  }
  // The buffer is refilled before each read with the complement of the page's first image byte.
  // Where that byte is 0x41, the buffer holds 0xBE, so a read that leaves it untouched is sure to
  // differ at the first byte.
  std::vector<uint8_t> page(kAutorunPageSize);
  // The comparison covers the pages that were not programmed too, so old data that outlived the
  // erase is found there.
  for (size_t p = 0; p < kAutorunPages; ++p) {
    const auto offset = static_cast<uint32_t>(p * kAutorunPageSize);
    // A reply without its dump must not pass for the image.
    std::fill(page.begin(), page.end(), static_cast<uint8_t>(~image[offset]));
    if (LinkStatus r = channel.ReadObject(Route::Attached(), s.flashDataArray, offset,
                                          static_cast<uint16_t>(kAutorunPageSize), page.data());
        !r) {
      return {AutorunWriteResult::Failure::kReadBack, p, r.error().Describe()};
    }
    if (!std::equal(page.begin(), page.end(), image.begin() + offset)) {
      return {AutorunWriteResult::Failure::kDiffers, p, {}};
    }
  }
  return result;
}

}  // namespace

// A run flag other than 0 reads as "Yes", though AutorunImage writes 0xFF for it. The parameter is
// stored low byte first: bytes 78 56 34 12 stand for 0x12345678. A name that can't be loaded
// becomes an empty cell.
AutorunRow RowOfEntry(std::span<const uint8_t> entry) {
  AutorunRow row;
  row[kAutorunName] = LoadName(entry, 0, kAutorunNameLimit).value_or("");
  row[kAutorunRun] = FieldLe(entry, kRunFlag, 1) != 0 ? "Yes" : "No";
  row[kAutorunCpu] = Hex(FieldLe(entry, kCpu, 1), 2);
  row[kAutorunParameter] = Hex(FieldLe(entry, kParameter, 4), 8);
  return row;
}

AutorunImageResult AutorunImage(const std::vector<AutorunRow>& rows) {
  AutorunImageResult result;
  // The 0xFF left behind the last entry serves twice: its first byte is the end mark for
  // ReadAutorunTable, and whole pages of it need no programming.
  std::vector<uint8_t> image(kAutorunSectorSize, kErased);
  size_t at = kAutorunFirstEntry;
  for (size_t r = 0; r < rows.size(); ++r) {
    const AutorunRow& row = rows[r];
    const std::string& name = row[kAutorunName];
    if (name.empty() || name.size() >= kAutorunNameLimit) continue;
    // 64 + 63 * 64 is 4096, so the 63rd entry ends exactly at the sector's end and a further row
    // stops the loop. Rows after that point are not checked for bad hex either.
    if (at + kAutorunEntrySize > image.size()) break;
    const auto cpu = ParseHexDigits(row[kAutorunCpu], 2);
    const auto parameter = ParseHex32(row[kAutorunParameter]);
    if (!cpu || !parameter) {
      const bool cpuRefused = !cpu;
      result.refused = "Row " + std::to_string(r + 1) + ", " + (cpuRefused ? "\"CPU\"" : "\"Parameter\"") +
                       ": " +
                       RefusedHexText(row[cpuRefused ? kAutorunCpu : kAutorunParameter], cpuRefused ? 8 : 32,
                                      "the autorun block was not written.");
      return result;
    }
    // The name has at most 56 characters here, so its zero byte lands at offset 56 or before,
    // clear of the run flag. Bytes between the two stay 0xFF.
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    image[at + name.size()] = 0;
    image[at + kRunFlag] = row[kAutorunRun] == "Yes" ? 0xFF : 0;
    image[at + kCpu] = static_cast<uint8_t>(*cpu);
    for (size_t i = 0; i < 4; ++i) image[at + kParameter + i] = static_cast<uint8_t>(*parameter >> (8 * i));
    at += kAutorunEntrySize;
  }
  // The image is handed over only after the last row has passed. A refusal therefore returns it
  // empty, and ProgramAutorunImage turns an empty image away.
  result.image = std::move(image);
  return result;
}

AutorunReadResult ReadAutorunTable(Channel& channel, const SystemSelectors& selectors) {
  AutorunReadResult result;
  // The entries may still read; but what they show is then not known to
  // be the flash's.
  if (LinkStatus w = SelectFastRead(channel, selectors); !w) {
    result.failure = "setting the flash to read failed (" + w.error().Describe() + ")";
  }
  std::vector<uint8_t> entry(kAutorunEntrySize);
  for (size_t at = kAutorunFirstEntry; at + kAutorunEntrySize <= kAutorunSectorSize;
       at += kAutorunEntrySize) {
    if (LinkStatus r = channel.ReadObject(Route::Attached(), selectors.flashDataArray, static_cast<uint32_t>(at),
                                          static_cast<uint16_t>(kAutorunEntrySize), entry.data());
        !r) {
      // The first failure is kept: if setting fast read had already failed, its text stays and
      // this one is dropped.
      if (result.complete()) {
        result.failure = "reading the entry at offset " + Hex(at, 4) + " failed (" + r.error().Describe() + ")";
      }
      break;
    }
    // The end mark is a normal end and sets no failure. A full table has no mark and ends with the
    // loop's bound instead.
    if (entry[0] == kErased) break;
    result.rows.push_back(RowOfEntry(entry));
  }
  return result;
}

std::string AutorunReadFailureText(const AutorunReadResult& result) {
  return "The autorun table was not read whole: " + result.failure + ". The grid shows the " +
         std::to_string(result.rows.size()) + " entries read before; OK will not write the table back.";
}

AutorunWriteResult ProgramAutorunImage(Channel& channel, const SystemSelectors& selectors,
                                       const std::vector<uint8_t>& image,
                                       const std::function<void(int ms)>& pause) {
  // This check has to come before the erase, so that an image of the wrong size leaves the flash
  // as it was.
  if (image.size() != kAutorunSectorSize) return {AutorunWriteResult::Failure::kProgram, 0, "no image"};
  if (LinkStatus e = EraseSector(channel, selectors); !e) {
    return {AutorunWriteResult::Failure::kErase, 0, e.error().Describe()};
  }
  pause(kEraseMs);
  size_t programmed = 0;
  // The loop ends at the first blank page instead of skipping it, which suits AutorunImage because
  // it packs entries from the front. Five entries reach byte 384, so pages 0 and 1 are programmed.
  // With no entries, page 0 is blank and the sector is just left erased.
  for (size_t p = 0; p < kAutorunPages && !PageErased(image, p); ++p) {
    if (LinkStatus w = ProgramPage(channel, selectors, image, p); !w) {
      return {AutorunWriteResult::Failure::kProgram, p, w.error().Describe(), programmed};
    }
    pause(kProgramMs);
    ++programmed;
  }
  AutorunWriteResult result = Verify(channel, selectors, image);
  result.pagesProgrammed = programmed;
  return result;
}

std::string AutorunFailureText(const AutorunWriteResult& result) {
  using F = AutorunWriteResult::Failure;
  const std::string page = std::to_string(result.page);
  switch (result.failure) {
    case F::kNone:
      return {};
    case F::kErase:
      return "The autorun block was not written: erasing the sector failed (" + result.reason + ").";
    case F::kProgram:
      return "The autorun block was not written: programming page " + page + " failed (" + result.reason +
             "). The sector is erased from that page on.";
    case F::kReadBack:
      return "The autorun block could not be verified: reading page " + page + " back failed (" +
             result.reason + ").";
    case F::kDiffers:
      return "The autorun block was not written correctly: page " + page +
             " reads back different from what was written.";
  }
  return {};
}

// --- Editing ---

void AutorunTable::Reset(std::vector<AutorunRow> rows) {
  rows_ = std::move(rows);
  // At least one row is kept at all times, because DownArrow and UpArrow call rows_.back(), which
  // is undefined on an empty vector.
  if (rows_.empty()) rows_.emplace_back();
  modified_ = false;
}

void AutorunTable::SetCell(size_t row, int column, std::string text) {
  if (row >= rows_.size() || column < 0 || column >= kAutorunColumns) return;
  // Putting the same text back is no edit, so it leaves the modified flag alone.
  if (rows_[row][column] == text) return;
  rows_[row][column] = std::move(text);
  modified_ = true;
}

void AutorunTable::ToggleRun(size_t row) {
  if (row >= rows_.size()) return;
  std::string& run = rows_[row][kAutorunRun];
  run = run == "Yes" ? "No" : "Yes";
  modified_ = true;
}

namespace {
// Grid rows counted with the header row.
constexpr size_t kMostGridRowsToGrow = 63;
constexpr size_t kFewestGridRowsToShrink = 2;

// With `filled` true the three cells must all hold text, with false all be empty. A partly filled
// row fails both tests, so neither arrow key changes the table from it.
bool KeyCellsFilled(const AutorunRow& row, bool filled) {
  for (int c : {kAutorunName, kAutorunCpu, kAutorunParameter}) {
    if (row[c].empty() == filled) return false;
  }
  return true;
}
}  // namespace

bool AutorunTable::DownArrow() {
  // The added 1 is the header row: 61 rows count as 62 and may grow, 62 count as 63 and may not.
  // Neither arrow sets the modified flag, since a row without a name is left out of the image
  // anyway.
  if (!KeyCellsFilled(rows_.back(), true) || rows_.size() + 1 >= kMostGridRowsToGrow) return false;
  rows_.emplace_back();
  return true;
}

bool AutorunTable::UpArrow() {
  if (!KeyCellsFilled(rows_.back(), false) || rows_.size() + 1 <= kFewestGridRowsToShrink) return false;
  rows_.pop_back();
  return true;
}

}  // namespace veltrane
