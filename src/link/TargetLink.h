#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/Bridge.h"

namespace veltrane {

// One breakpoint log entry: where a process stopped, and on which core.
struct BreakpointEntry {
  uint32_t codeOffset = 0;
  uint32_t psoSelector = 0;  // low 24 bits of the logged word
  int coreIndex = 0;         // index of the core list entry it came from (1 = attached core)
};

// The first line of the core list; the core ids follow it.
inline constexpr const char* kCoresLine = "Cores";

// The one connection to the target, shared by every window.
struct TargetLink {
  Bridge* bridge = nullptr;  // current backend; never null while deviceOpen
  bool deviceOpen = false;   // the device handle is not 0
  std::string deviceSerial;  // bridge to open, from settings or the USB device dialog
  // "Cores" then the CoreIds in the order the target lists them; entry 1 is
  // the core the bridge is attached to. Empty until the target has answered.
  std::vector<std::string> coreList;
  std::string routePrefix;  // "" for the attached core, else "@" + CoreId
  bool binaryMode = false;  // "Use binary raw data transfer"
  uint8_t transferErrorCode = 0;
  bool linkIdle = true;
  int blockSize = 256;  // largest piece one read or write command moves
  // The debugger registers here; until then polled entries are dropped.
  std::function<void(const BreakpointEntry&)> breakpointReceiver;
};

inline constexpr int kDefaultBlockSize = 256;
inline constexpr int kMaxBlockSize = 32768;

}  // namespace veltrane
