#pragma once

#include <string>
#include <vector>

#include "link/Settings.h"

namespace veltrane {

// The settings file in use: the file the settings are read from, and the one
// they are written to. The two differ only until the first write, which
// makes `write` from what `read` holds (IniFile::LoadFrom).
struct SettingsFiles {
  std::string read;
  std::string write;
  bool operator==(const SettingsFiles&) const = default;
};

// One place Veltrane.ini may be, as the file system shows it.
struct SettingsPlace {
  std::string path;
  bool exists = false;
  bool writable = false;  // the file, or when it is missing its folder, may be written
};

// The one rule, for the windows and veltrane-cli alike. A file that exists
// is read: the user's ($XDG_CONFIG_HOME/veltrane/) when it exists, else the
// one beside the executable. Writes go back to the file read when it may be
// written; else to the user's file, made from what was read. An installed
// tool never writes beside itself (root may write in /usr/bin). With no
// file yet, a build folder or a portable copy keeps it beside the
// executable when that folder is writable.
SettingsFiles ChooseSettingsFiles(const SettingsPlace& user, const SettingsPlace& beside, bool installed);

// $XDG_CONFIG_HOME/veltrane/Veltrane.ini (~/.config when that variable is
// unset or not an absolute path).
std::string UserSettingsPath(const std::string& xdgConfigHome, const std::string& home);
// The rule for an executable in `exeDir`, probing the file system.
SettingsFiles FindSettingsFiles(const std::string& exeDir, const std::string& xdgConfigHome,
                                const std::string& home);
// The rule for the running program, from its own executable and environment.
SettingsFiles FindOwnSettingsFiles();
// The folder of the running program's executable; empty when unknown.
std::string OwnExecutableDir();

// Loads `file`, whose path is files.write, with the settings as they stand
// before a write: the write file once it exists, else the file read, so that
// a file made anew keeps everything the user had.
FileRead LoadForWriting(IniFile& file, const SettingsFiles& files);

// The file in use as About and --help name it.
std::string SettingsFilesText(const SettingsFiles& files);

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
