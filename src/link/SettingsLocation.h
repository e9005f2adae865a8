#pragma once

#include <string>
#include <vector>

#include "link/Settings.h"

namespace veltrane {

// Where Veltrane.ini lives: in the executable's folder when that folder is
// writable (a build folder, a portable copy), else in the user's
// configuration folder, $XDG_CONFIG_HOME/veltrane/ (~/.config/veltrane/ when
// that variable is unset or not an absolute path), as an installed tool's
// folder is not writable.
std::string SettingsFilePath(const std::string& exeDir, bool exeDirWritable, const std::string& xdgConfigHome,
                             const std::string& home);

// An executable in an installed layout: bin/ beside share/veltrane/, with no
// build folder's isa/ of its own. Its settings never go beside it, even for a
// user who may write there (root).
bool IsInstalledLayout(const std::string& exeDir);

// The folder of the instruction set descriptions that come with the tool: the
// build's isa/ beside the executable, or the installed share/veltrane/isa/
// (the executable being in bin/); empty when neither holds them.
std::string FindShippedIsaDir(const std::string& exeDir);

// The shipped descriptions in the positions the simulated target's processes
// report: SET0 the 16-bit mode, SET1 and SET2 the 32-bit mode.
std::vector<std::string> ShippedInstructionSets(const std::string& isaDir);

// A settings file that never listed instruction sets (none yet, or one that
// only names the device) starts with the shipped ones, so the debugger works
// at once. Once the tool has written the file, an empty list stays empty.
void ApplyFirstStart(const IniFile& file, MainSettings& settings, const std::string& isaDir);

}  // namespace veltrane
