#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "debug/DebugSession.h"
#include "link/Channel.h"

namespace veltrane {

// One decoded instruction: its text (empty when the instruction set has no
// description) and its size in bytes; or why the description could not be
// used.
struct DecodedInstruction {
  std::string text;
  uint32_t size = 0;
  std::string error;  // not empty: the description failed to load
};

// Turns code bytes into instruction text by an instruction set's description.
using InstructionDecoder =
    std::function<DecodedInstruction(std::span<const uint8_t> bytes, int instructionSet)>;

class InstructionSetCache;
// Decodes with the user's instruction set descriptions.
InstructionDecoder DescriptionDecoder(InstructionSetCache& cache);

// The descriptor table object the code length walk reads (the number 11
// itself, whatever the settings name as the descriptor table).
inline constexpr uint32_t kCodeWalkDescriptorTable = 11;
inline constexpr uint32_t kListingWindow = 256;
inline constexpr uint32_t kListingExtension = 32;
inline constexpr size_t kMaxListingRows = 256;
// The longest instruction a description can match: a line of 9 bytes or
// more never does. A listing reads this far past its window, so that its
// last instruction decodes whole.
inline constexpr uint32_t kMaxInstructionBytes = 8;

// Length in bytes of a code object made of chained segments: from the
// chain's first segment, the upper limit of each segment less its lower
// limit after the first, in 32-byte units. A failed descriptor read ends
// the walk with the length found so far; a chain that comes back to a
// segment it passed ends there.
uint32_t CodeLength(Channel& channel, const Route& route, uint32_t codeSelector);

// How the listing's rows take a decoded instruction.
enum class RowStyle {
  kRefresh,  // the text up to its first ";"
  kExtend,   // the text up to its first ";", "|", the text after it
};

struct Listing {
  std::vector<CodeRow> rows;
  std::string error;  // the description failed: the walk stopped there
};

// Rows for the instructions that begin within the first `count` of `bytes`
// read at `start`; the bytes after those are there for an instruction that
// crosses the window's end. Each breakpoint slot in use within the bytes
// puts back `restoreBytes` of the code it replaced, so a breakpoint row
// shows its own instruction. An empty text, or a size of 0, ends the walk.
Listing ListCode(std::span<const uint8_t> bytes, uint32_t start, size_t count, const DebugSession& session,
                 int restoreBytes, RowStyle style, const InstructionDecoder& decode);

// The "Code" cell: the bytes most significant first.
std::string CodeBytesText(std::span<const uint8_t> bytes);

}  // namespace veltrane
