#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "debug/InstructionSet.h"

namespace veltrane {

// One decoded instruction: its text (upper case, possibly empty) and its size
// in bytes. A word no line matches reads as its bytes in hexadecimal.
struct Disassembly {
  std::string text;
  uint32_t size = 0;
};

// Decodes the instruction at the front of `code` (code.size() bytes are
// available from there) with instruction set `set`. An empty description
// gives an empty text and size 0; an error when the description cannot be
// loaded or used. The size of a non-empty result is at least 1.
DescriptionResult<Disassembly> Disassemble(InstructionSetCache& cache, std::span<const uint8_t> code,
                                           int set);

// The same with a loaded description, reusing `out`'s storage (the listing
// and the code view decode many instructions in a row).
void Disassemble(const InstructionSetDescription& description, std::span<const uint8_t> code,
                 Disassembly& out);

// The same result found by scanning the description's lines from the top on
// every call, first match winning, as the description format reads; the
// decode table must agree with it on every text and size.
void DisassembleTopDown(const std::vector<std::string>& lines, std::span<const uint8_t> code,
                        Disassembly& out);

// The listing of `code` with instruction set 0: one text per instruction,
// each ended by CR LF, without addresses or bytes; it ends at the end of the
// code or at the first empty text.
DescriptionResult<std::string> DisassemblyListing(InstructionSetCache& cache, std::span<const uint8_t> code);
// The listing as command-line tools print it on standard output: LF line ends.
std::string WithLineFeeds(const std::string& crlfListing);

inline constexpr const char* kDisassemblyListingFile = "disassm.tst";

enum class ListingOutcome {
  kWritten,
  kFileNotRead,     // the chosen file could not be opened: no listing, no message
                    // (one opened that could not be read is an error that says why)
  kListingNotSaved  // the listing file could not be created
};

// Lists `file` whole with instruction set 0 into `listingPath` ("disassm.tst"
// in the current folder by default), replacing it.
DescriptionResult<ListingOutcome> WriteDisassemblyListing(
    InstructionSetCache& cache, const std::string& file,
    const std::string& listingPath = kDisassemblyListingFile);

}  // namespace veltrane
