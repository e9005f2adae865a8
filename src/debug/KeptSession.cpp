/*
 * Tracks the user's breakpoints by offset and compares them with a snapshot of what the file
 * holds. Current does the filtering for Plant, Changed and Write, and also prunes the offsets, so
 * even Changed alters state.
 */
#include "debug/KeptSession.h"

namespace veltrane {

std::string KeptSession::Plant(Debugger& debugger, int index, const IniFile& file) {
  std::string note;
  if (const auto kept = ReadKeptBreakpoints(file, image_)) {
    checksum_ = debugger.ImageChecksum(index);
    // The offsets must be in before Current runs below, or the planted breakpoints would be
    // missing from saved_.
    for (const KeptBreakpoint& k : kept->breakpoints) user_.insert(k.offset);
    note = debugger.PlantKept(index, *kept, checksum_);
  }
  saved_ = Current(debugger, index);
  return note;
}

bool KeptSession::Changed(const Debugger& debugger, int index) { return Current(debugger, index) != saved_; }

std::string KeptSession::Write(Debugger& debugger, int index, IniFile& file) {
  if (!checksum_) checksum_ = debugger.ImageChecksum(index);
  if (!checksum_) return "The breakpoints are not kept: the code of the program could not be read";
  WriteKeptBreakpoints(file, image_, {*checksum_, Current(debugger, index)});
  return {};
}

std::vector<KeptBreakpoint> KeptSession::Current(const Debugger& debugger, int index) {
  std::vector<KeptBreakpoint> kept;
  std::set<uint32_t> listed;
  for (const KeptBreakpoint& k : debugger.KeptBreakpoints(index)) {
    listed.insert(k.offset);
    if (user_.contains(k.offset)) kept.push_back(k);
  }
  // Waits until the loop has filled listed; pruning earlier would forget breakpoints not reached
  // yet.
  std::erase_if(user_, [&](uint32_t offset) { return !listed.contains(offset); });
  return kept;
}

}  // namespace veltrane
