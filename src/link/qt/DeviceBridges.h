#pragma once

#include <vector>

#include "SimBridge.h"
#include "link/BridgeChain.h"
#include "link/qt/SerialBridge.h"

namespace veltrane {

// Every backend a device name can be opened through, asked in order: the
// in-process simulated target ("VELTRANE-SIM"), then the serial ports (USB
// bridges by serial number, any port by name or path). The windows and
// veltrane-cli both open their device through this one chain, so a name means
// the same device to both. A new backend is a member here and one entry in
// the chain's list.
class DeviceBridges {
 public:
  explicit DeviceBridges(const SimBridgeOptions& simOptions);
  DeviceBridges(const DeviceBridges&) = delete;
  DeviceBridges& operator=(const DeviceBridges&) = delete;

  // The chain to hand the TargetLink.
  Bridge& bridge() { return chain_; }
  SimBridge& sim() { return sim_; }

 private:
  SimBridge sim_;
  SerialBridge serial_;
  BridgeChain chain_;
};

// The simulated target as the tools show it: paced like the real wire.
SimBridgeOptions PacedSimOptions();

}  // namespace veltrane
