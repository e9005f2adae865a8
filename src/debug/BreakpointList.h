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
  // False: switched off, listed but not planted.
  bool enabled = true;
  uint32_t hits = 0;
  int passesPerSecond = 0;
  HitRule rule;
  std::string condition;  // as typed; empty: none
  std::string log;        // the log text as typed; empty: it stops
  std::string lastLog;    // the line it last wrote
  // Planted (or listed, not planted) from the settings file.
  bool fromSettings = false;
};

// The session's breakpoints in use or switched off, by offset; not the ones
// Continue plants on its way. The instructions are decoded from the code
// each slot keeps, so a breakpoint outside the listing still says what it
// replaced. Passes per second count those within the second before `nowMs`.
std::vector<BreakpointRecord> ListBreakpoints(const DebugSession& session, const InstructionDecoder& decode,
                                              int64_t nowMs);

}  // namespace veltrane
