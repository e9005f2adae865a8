/*
 * Keeps two separate stores: a list of named files, searched linearly, and an array of NOR bytes
 * changed by serial flash commands. An erase or program must follow a write enable, uses it up,
 * and sets a deadline until which later transactions are dropped. Time comes in from the caller as
 * nowUs; nothing here reads a clock.
 */
#include "FlashStore.h"

#include <algorithm>

namespace veltrane::sim {

namespace {
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kPageSize = 256;
}  // namespace

// The pointer refers into files_, so a later Save, Remove or EraseAll can invalidate it.
const std::vector<uint8_t>* FlashStore::Find(const std::string& name) const {
  for (const auto& file : files_) {
    if (file.first == name) return &file.second;
  }
  return nullptr;
}

void FlashStore::Save(const std::string& name, std::vector<uint8_t> bytes) {
  for (auto& file : files_) {
    if (file.first == name) {
      // Replacing the contents in place keeps the file's position in the catalogue.
      file.second = std::move(bytes);
      return;
    }
  }
  files_.emplace_back(name, std::move(bytes));
}

bool FlashStore::Remove(const std::string& name) {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.first == name; });
  if (it == files_.end()) return false;
  files_.erase(it);
  return true;
}

std::vector<std::string> FlashStore::Catalogue() const {
  std::vector<std::string> names;
  for (const auto& file : files_) names.push_back(file.first);
  return names;
}

std::vector<std::string> FlashStore::CatalogueLines() const {
  std::vector<std::string> lines;
  for (const auto& file : files_) {
    lines.push_back(listsSizes_ ? file.first + "   " + std::to_string(file.second.size()) : file.first);
  }
  return lines;
}

void FlashStore::EraseAll() {
  files_.clear();
  std::fill(nor_.begin(), nor_.end(), 0xFF);
  writeEnabled_ = false;
}

uint8_t FlashStore::Status(int64_t nowUs) const {
  return static_cast<uint8_t>((Busy(nowUs) ? 0x01 : 0) | (writeEnabled_ ? 0x02 : 0));
}

void FlashStore::Preload(uint32_t address, const std::vector<uint8_t>& bytes) {
  // ANDing can only clear bits, as programming does, and addresses past the end wrap to the start.
  for (size_t i = 0; i < bytes.size(); ++i) nor_[(address + i) % kFlashSize] &= bytes[i];
}

void FlashStore::Transaction(const uint8_t* bytes, size_t count, int64_t nowUs) {
  // Even a write enable is lost while busy, so it has to be sent after the previous operation
  // ends.
  if (count == 0 || Busy(nowUs)) return;
  const uint8_t command = bytes[0];
  const uint32_t address =
      count >= 4 ? (uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3]) % kFlashSize : 0;
  switch (command) {
    case kWriteEnable:
      writeEnabled_ = true;
      return;
    case kWriteDisable:
      writeEnabled_ = false;
      return;
    case kSectorErase:
      // A command without a full address changes nothing and leaves the write enable in force.
      if (!writeEnabled_ || count < 4) return;
      // Rounds down to the sector start: address 0x1234 erases 0x1000 to 0x1FFF.
      std::fill_n(nor_.begin() + (address / kSectorSize) * kSectorSize, kSectorSize, 0xFF);
      writeEnabled_ = false;
      busyUntilUs_ = nowUs + kSectorEraseUs;
      return;
    case kPageProgram: {
      if (!writeEnabled_ || count < 4) return;
      const uint32_t page = address / kPageSize * kPageSize;
      uint32_t at = address % kPageSize;
      for (size_t i = 4; i < count; ++i) {
        nor_[page + at] &= bytes[i];
        // Wraps within the page: three bytes from 0x1FE go to 0x1FE, 0x1FF and 0x100.
        at = (at + 1) % kPageSize;
      }
      writeEnabled_ = false;
      busyUntilUs_ = nowUs + kPageProgramUs;
      return;
    }
    default:
      return;  // reads and status commands change nothing here
  }
}

}  // namespace veltrane::sim
