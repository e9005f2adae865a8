#include "session/qt/DeviceBridges.h"

#include <QCoreApplication>

namespace veltrane {

namespace {

// Serial ports and sockets wait for their bytes through Qt's notifiers, which
// need an application object; a program without windows gets a plain one.
bool EnsureQtApplication() {
  if (QCoreApplication::instance() != nullptr) return true;
  static int argc = 1;
  static char name[] = "veltrane";
  static char* argv[] = {name, nullptr};
  static const auto application = std::make_unique<QCoreApplication>(argc, argv);
  return true;
}

std::vector<Bridge*> ChainOf(Bridge* snapshot, Bridge* simulated, Bridge* tcp, Bridge* serial) {
  if (simulated == nullptr) return {snapshot, tcp, serial};
  return {snapshot, simulated, tcp, serial};
}

}  // namespace

DeviceBridges::DeviceBridges(Bridge* simulated, int tcpConnectWaitMs)
    : qtReady_(EnsureQtApplication()),
      tcp(tcpConnectWaitMs),
      chain(ChainOf(&snapshot, simulated, &tcp, &serial)) {}

DeviceBridges::DeviceBridges(const SimBridgeOptions& simOptions, int tcpConnectWaitMs)
    : qtReady_(EnsureQtApplication()),
      ownedSim_(std::make_unique<SimBridge>(simOptions)),
      tcp(tcpConnectWaitMs),
      chain(ChainOf(&snapshot, ownedSim_.get(), &tcp, &serial)) {}

SimBridgeOptions PacedSimOptions() {
  SimBridgeOptions options;
  options.paced = true;
  return options;
}

}  // namespace veltrane
