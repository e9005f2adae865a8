#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::sim {

class TargetCore;

// Code bytes of a process, distinct per name so that dumps tell them apart.
std::vector<uint8_t> PlaceholderCode(const std::string& name, size_t size);

// The processes of a freshly powered core: count of them (the named set
// first, then numbered workers), each with its image and library code, and
// for those created a PSO with context frames in both modes, linked export
// and import tables, messages waiting and objects of its own. Fills the
// process table (system PSO first, then the active PSOs) and the interrupt
// table. Stops early, leaving a consistent core, when the descriptor table or
// the heap runs out.
void BuildProcesses(TargetCore& core, int count);

}  // namespace veltrane::sim
