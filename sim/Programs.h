#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Assembler.h"

namespace veltrane::sim {

// What the simulated processes run. A service works in rounds forever; a job
// works one round and halts. A round: R1 counts `outer` calls of a
// subroutine that sums 1 to `inner` into R3 (saving R4 on the stack) and
// adds it to R2; then R2 is checked against the expected total (a wrong one
// halts) before the next round or the halt.
enum class ProgramKind { kService, kJob };

struct ProgramShape {
  int outer = 0;
  int inner = 0;
  uint32_t Total() const { return static_cast<uint32_t>(outer * inner * (inner + 1) / 2); }
};

ProgramShape ShapeFor(uint32_t seed);

// Appends the program; its labels start with prefix, its entry is prefix + "main".
void WriteProgram(Assembler& code, ProgramKind kind, const ProgramShape& shape, const std::string& prefix);

// A place where a context enters a code object, and the mode it runs in.
struct CodeEntry {
  uint32_t offset = 0;  // in the code bytes
  InstructionMode mode = InstructionMode::kX16;
};

// Code bytes for a code object, `size` bytes placed at object offset origin:
// at each entry a relative branch to a program of the entry's mode, the
// programs after the last entry, the rest zero. An entry whose program does
// not fit gets the instruction without successor.
std::vector<uint8_t> LayoutCode(size_t size, uint32_t origin, std::vector<CodeEntry> entries,
                                ProgramKind kind, uint32_t seed);

}  // namespace veltrane::sim
