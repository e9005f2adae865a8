#pragma once

#include <cstdint>
#include <string>

#include "TargetLayout.h"

namespace veltrane {

// What each core of a simulated target holds when it powers up. The default
// is a handful of named processes in every state; benchmarks ask for many
// processes in a large descriptor table.
struct SimTargetOptions {
  // Processes per core: the first five are the named set (shell, logger,
  // demo, netio, mathlib), the rest numbered workers. Up to kMaxProcesses.
  int processes = 5;
  // Descriptor table entries, kMinDescriptors to kMaxDescriptors.
  uint32_t descriptors = sim::kDescriptorCount;
  // Target time between two error log records of one core; 0: none.
  int64_t errorIntervalUs = 5'000'000;
  // RP, SP, KP, CP and DO answer with five status characters rather than
  // four, as some monitors do: their replies are then one byte longer.
  bool fiveCharacterStatus = false;
  // GC lists each flash file's size after its name, as some monitors do.
  bool catalogueSizes = false;
  // The code EA must be given to erase the first core's flash.
  std::string flashSecurityCode = sim::kFlashSecurityCode;

  static constexpr int kMaxProcesses = 250;
  static constexpr uint32_t kMinDescriptors = sim::kFirstDynamicSelector + 16;
  // The table lies below the heap.
  static constexpr uint32_t kMaxDescriptors =
      static_cast<uint32_t>((sim::kHeapAddress - sim::kDescriptorTableAddress) / 32);
};

}  // namespace veltrane
