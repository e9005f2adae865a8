#pragma once

#include <QString>

namespace veltrane {

// The shipped instruction set descriptions' folder for this executable (the
// build's isa/ or the installed share/veltrane/isa/); empty when neither.
QString ShippedIsaDir();

}  // namespace veltrane
