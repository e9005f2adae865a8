#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/CodeListing.h"
#include "debug/DebugSession.h"

namespace veltrane {

// One breakpoint of a session, as the breakpoints list shows it.
struct BreakpointRecord {
  int slot = 0;
  uint32_t offset = 0;
  // The instruction the breakpoint code replaced, up to its first ";";
  // empty when the instruction set has no description for it.
  std::string instruction;
  // The process is held here: the breakpoint is at the instruction pointer
  // of the context last read.
  bool hit = false;
  // Planted by Step over at a call's return address.
  bool temporary = false;
};

// The session's breakpoints in use, by offset. The instructions are decoded
// from the code each slot keeps, so a breakpoint outside the listing still
// says what it replaced.
std::vector<BreakpointRecord> ListBreakpoints(const DebugSession& session, const InstructionDecoder& decode);

}  // namespace veltrane
