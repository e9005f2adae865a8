/*
 * Simulates sparse physical memory: a page comes into being when something is first written to it,
 * and reading elsewhere yields zeros. Read, Write and Fill check the whole range before they move
 * a byte, then go page by page. Load and Store handle little-endian numbers on top of Read and
 * Write.
 */
#include "PhysicalMemory.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"

namespace veltrane::sim {

bool PhysicalMemory::Read(uint64_t address, uint8_t* out, size_t count) const {
  if (!InRange(address, count)) return false;
  while (count > 0) {
    // A piece ends with the page or with the count, whichever comes first, so a range across one
    // page border takes two rounds.
    const uint64_t inPage = address % kPageSize;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, kPageSize - inPage));
    auto it = pages_.find(address / kPageSize);
    if (it == pages_.end()) {
      std::memset(out, 0, piece);
    } else {
      std::memcpy(out, it->second->data() + inPage, piece);
    }
    out += piece;
    address += piece;
    count -= piece;
  }
  return true;
}

// For a new page number operator[] inserts a null pointer. The page is zeroed here, so the bytes
// around a partial write still read as 0.
PhysicalMemory::Page& PhysicalMemory::PageAt(uint64_t pageNumber) {
  auto& page = pages_[pageNumber];
  if (!page) {
    page = std::make_unique<Page>();
    page->fill(0);
  }
  return *page;
}

bool PhysicalMemory::Write(uint64_t address, const uint8_t* data, size_t count) {
  if (!InRange(address, count)) return false;
  while (count > 0) {
    const uint64_t inPage = address % kPageSize;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, kPageSize - inPage));
    std::memcpy(PageAt(address / kPageSize).data() + inPage, data, piece);
    data += piece;
    address += piece;
    count -= piece;
  }
  return true;
}

bool PhysicalMemory::Fill(uint64_t address, uint8_t value, size_t count) {
  if (!InRange(address, count)) return false;
  while (count > 0) {
    const uint64_t inPage = address % kPageSize;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, kPageSize - inPage));
    const uint64_t pageNumber = address / kPageSize;
    // Zero over memory never written needs no page.
    if (value != 0 || pages_.count(pageNumber) != 0) {
      std::memset(PageAt(pageNumber).data() + inPage, value, piece);
    }
    address += piece;
    count -= piece;
  }
  return true;
}

// An address out of range loads as 0, just like memory never written. bytes must not exceed 8, the
// size of the buffer.
uint64_t PhysicalMemory::Load(uint64_t address, int bytes) const {
  uint8_t buffer[8] = {};
  if (!Read(address, buffer, static_cast<size_t>(bytes))) return 0;
  return LoadLE(buffer, bytes);
}

void PhysicalMemory::Store(uint64_t address, int bytes, uint64_t value) {
  uint8_t buffer[8];
  StoreLE(buffer, bytes, value);
  Write(address, buffer, static_cast<size_t>(bytes));
}

}  // namespace veltrane::sim
