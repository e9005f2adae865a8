#include "link/qt/DeviceBridges.h"

namespace veltrane {

DeviceBridges::DeviceBridges(const SimBridgeOptions& simOptions)
    : sim_(simOptions), chain_({&sim_, &serial_}) {}

SimBridgeOptions PacedSimOptions() {
  SimBridgeOptions options;
  options.paced = true;
  return options;
}

}  // namespace veltrane
