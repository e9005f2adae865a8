#pragma once

#include <QString>

namespace veltrane {

// Veltrane.ini for this executable: beside it when its folder is writable,
// else in the user's configuration folder, which is made when missing.
QString DefaultSettingsPath();
// The shipped instruction set descriptions' folder for this executable (the
// build's isa/ or the installed share/veltrane/isa/); empty when neither.
QString ShippedIsaDir();

}  // namespace veltrane
