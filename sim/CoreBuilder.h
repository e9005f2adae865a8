#pragma once

namespace veltrane::sim {

class TargetCore;

// Lays out a freshly powered core: system register block, descriptor table,
// the system objects at their well-known selectors, a few processes, and on
// the first core the flash. The result is deterministic, so tests can name
// selectors.
void BuildCore(TargetCore& core, int coreCount);

}  // namespace veltrane::sim
