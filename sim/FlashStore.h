#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TargetLayout.h"

namespace veltrane::sim {

// The first core's flash: the monitor's file store (RF, WF, DF, EA, GC) and
// the serial NOR flash that the flash control registers drive, whose first
// 4 KB sector holds the autorun table.
class FlashStore {
 public:
  FlashStore() : nor_(kFlashSize, 0xFF) {}

  // --- File store, in the order the files were written ---
  const std::vector<uint8_t>* Find(const std::string& name) const;
  void Save(const std::string& name, std::vector<uint8_t> bytes);
  bool Remove(const std::string& name);
  std::vector<std::string> Catalogue() const;
  size_t FileCount() const { return files_.size(); }
  // GC's lines: the names, or with sizes each name followed by blanks and
  // its size in bytes, as monitors that list a size column do.
  std::vector<std::string> CatalogueLines() const;
  void SetListsSizes(bool on) { listsSizes_ = on; }

  // EA's code; the store refuses to erase with any other.
  void SetSecurityCode(std::string code) { securityCode_ = std::move(code); }
  bool CodeMatches(const std::string& code) const { return code == securityCode_; }

  // Erases the whole device: files and NOR contents alike.
  void EraseAll();

  // --- Serial NOR flash ---
  // How long the flash is busy after a command, as a small serial NOR part is.
  static constexpr int64_t kSectorEraseUs = 100'000;
  static constexpr int64_t kPageProgramUs = 2'000;

  // One transaction as the controller clocks it out of the write buffer at
  // nowUs: 06 write enable, 04 write disable, 20 a2 a1 a0 sector erase (4 KB),
  // 02 a2 a1 a0 data... page program (wraps inside its 256-byte page; bits
  // only go from 1 to 0). Erase and program need a preceding write enable,
  // which they use up. While an erase or program runs, the flash ignores
  // every transaction.
  void Transaction(const uint8_t* bytes, size_t count, int64_t nowUs);
  bool Busy(int64_t nowUs) const { return nowUs < busyUntilUs_; }
  // The status register: bit 0 busy, bit 1 write enabled.
  uint8_t Status(int64_t nowUs) const;
  // Contents programmed before the target started, as from the factory.
  void Preload(uint32_t address, const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Nor() const { return nor_; }
  bool WriteEnabled() const { return writeEnabled_; }

 private:
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
  std::string securityCode_ = kFlashSecurityCode;
  bool listsSizes_ = false;
  std::vector<uint8_t> nor_;
  bool writeEnabled_ = false;
  int64_t busyUntilUs_ = 0;
};

}  // namespace veltrane::sim
