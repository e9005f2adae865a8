#pragma once

#include "link/BridgeChain.h"
#include "link/qt/SerialBridge.h"
#include "link/qt/TcpBridge.h"

namespace veltrane {

// Every kind of device the tool opens by name, in the order a name is tried:
// the simulated target when one is given, a port served over the network
// ("tcp://HOST:PORT"), then serial ports (a USB bridge's serial number, a
// port's name or path). This is the one place that choice is made.
struct DeviceBridges {
  // tcpConnectWaitMs: TcpBridge::kInBackground under a running event loop
  // (the window), a wait in milliseconds for callers that block.
  explicit DeviceBridges(Bridge* simulated = nullptr, int tcpConnectWaitMs = TcpBridge::kDefaultConnectWaitMs)
      : tcp(tcpConnectWaitMs),
        chain(simulated ? std::vector<Bridge*>{simulated, &tcp, &serial}
                        : std::vector<Bridge*>{&tcp, &serial}) {}
  DeviceBridges(const DeviceBridges&) = delete;
  DeviceBridges& operator=(const DeviceBridges&) = delete;

  Bridge& bridge() { return chain; }

  TcpBridge tcp;
  SerialBridge serial;
  BridgeChain chain;
};

}  // namespace veltrane
