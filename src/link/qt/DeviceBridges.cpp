#include "link/qt/DeviceBridges.h"

#include <QCoreApplication>
#include <memory>

namespace veltrane {

namespace {

// A serial port waits for its bytes through Qt's socket notifiers, which
// need an application object; a program without windows gets a plain one.
void EnsureQtApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "veltrane";
  static char* argv[] = {name, nullptr};
  static const auto application = std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace

DeviceBridges::DeviceBridges(const SimBridgeOptions& simOptions)
    : sim_((EnsureQtApplication(), simOptions)), chain_({&sim_, &serial_}) {}

SimBridgeOptions PacedSimOptions() {
  SimBridgeOptions options;
  options.paced = true;
  return options;
}

}  // namespace veltrane
