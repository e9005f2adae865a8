#pragma once

#include "SimTargetOptions.h"

namespace veltrane::sim {

class TargetCore;

// Lays out a freshly powered core: system register block, descriptor table,
// the system objects at their well-known selectors, the processes the options
// ask for, and on the first core the flash. The result is deterministic, so
// tests can name what they find by process name.
void BuildCore(TargetCore& core, int coreCount, const SimTargetOptions& options = {});

}  // namespace veltrane::sim
