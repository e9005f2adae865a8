#pragma once

#include <memory>
#include <vector>

#include "SimBridge.h"
#include "link/BridgeChain.h"
#include "link/qt/SerialBridge.h"
#include "link/qt/TcpBridge.h"
#include "snapshot/SnapshotBridge.h"

namespace veltrane {

// Every kind of device the tools open by name, in the order a name is tried:
// the simulated target when there is one ("VELTRANE-SIM"), a port served over
// the network ("tcp://HOST:PORT"), then serial ports (a USB bridge's serial
// number, a port's name or path). A snapshot file ("snapshot:FILE") opens
// before all of them, as the only backend that takes that prefix. The windows and veltrane-cli both open their
// device through this one chain, so a name means the same device to both. A
// new backend is a member here and one entry in the chain's list.
class DeviceBridges {
 public:
  // simulated: a simulated target the caller owns, listed first (or none).
  // tcpConnectWaitMs: TcpBridge::kInBackground under a running event loop
  // (the window), a wait in milliseconds for callers that block.
  explicit DeviceBridges(Bridge* simulated = nullptr,
                         int tcpConnectWaitMs = TcpBridge::kDefaultConnectWaitMs);
  // A simulated target of its own, for a program without windows.
  explicit DeviceBridges(const SimBridgeOptions& simOptions,
                         int tcpConnectWaitMs = TcpBridge::kDefaultConnectWaitMs);
  DeviceBridges(const DeviceBridges&) = delete;
  DeviceBridges& operator=(const DeviceBridges&) = delete;

  // The chain to hand the TargetLink.
  Bridge& bridge() { return chain; }

 private:
  // Declared first: the sockets below need an application object to exist.
  bool qtReady_;
  std::unique_ptr<SimBridge> ownedSim_;

 public:
  SnapshotBridge snapshot;
  TcpBridge tcp;
  SerialBridge serial;
  BridgeChain chain;
};

// The simulated target as the tools show it: paced like the real wire.
SimBridgeOptions PacedSimOptions();

}  // namespace veltrane
