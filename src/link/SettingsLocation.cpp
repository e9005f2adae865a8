/*
 * Settles which settings file the program reads and which it writes, and finds the instruction set
 * descriptions that come with it. FindOwnSettingsFiles gathers the executable's folder and the
 * environment, FindSettingsFiles probes the two candidate places, and ChooseSettingsFiles applies
 * the rule to what was found without touching the file system itself. LoadForWriting takes the
 * resulting pair before a save. ApplyFirstStart needs a file that has already been loaded, since
 * it asks that file whether sets are listed.
 */
#include "link/SettingsLocation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

// The order matters: ShippedInstructionSets picks these by position.
constexpr const char* kIsaFiles[] = {"x16.txt", "x32.txt"};

bool HoldsShippedIsa(const fs::path& dir) {
  std::error_code error;
  // With an error code passed in, a folder that can't be examined counts as not holding the files
  // instead of throwing.
  for (const char* name : kIsaFiles)
    if (!fs::is_regular_file(dir / name, error)) return false;
  return true;
}

SettingsPlace Probe(const std::string& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  // A missing file is judged by its folder. If that folder is missing too, access() fails and the
  // place counts as not writable.
  const std::string target = exists ? path : fs::path(path).parent_path().string();
  return {path, exists, ::access(target.c_str(), W_OK) == 0};
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // An unset or empty HOME falls back to the password database, then to the root folder.
  const passwd* user = ::getpwuid(::getuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/";
}

}  // namespace

SettingsFiles ChooseSettingsFiles(const SettingsPlace& user, const SettingsPlace& beside, bool installed) {
  const bool besideWritable = beside.writable && !installed;
  if (user.exists) return {user.path, user.path};
  // With a file beside the executable that may not be written and none for the user, this gives
  // {beside, user}: the one case where the two paths differ.
  if (beside.exists) return {beside.path, besideWritable ? beside.path : user.path};
  const std::string& fresh = besideWritable ? beside.path : user.path;
  return {fresh, fresh};
}

std::string UserSettingsPath(const std::string& xdgConfigHome, const std::string& home) {
  // An empty string is not an absolute path, so an unset variable ends up at .config as well.
  const fs::path config =
      fs::path(xdgConfigHome).is_absolute() ? fs::path(xdgConfigHome) : fs::path(home) / ".config";
  return (config / "veltrane" / kSettingsFileName).string();
}

SettingsFiles FindSettingsFiles(const std::string& exeDir, const std::string& xdgConfigHome,
                                const std::string& home) {
  // Without a known folder of its own, the tool keeps no file beside itself.
  const SettingsPlace beside =
      exeDir.empty() ? SettingsPlace{} : Probe((fs::path(exeDir) / kSettingsFileName).string());
  return ChooseSettingsFiles(Probe(UserSettingsPath(xdgConfigHome, home)), beside, IsInstalledLayout(exeDir));
}

std::string OwnExecutableDir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : executable.parent_path().string();
}

SettingsFiles FindOwnSettingsFiles() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // getenv gives null for an unset variable, which std::string can't be built from.
  return FindSettingsFiles(OwnExecutableDir(), xdg ? xdg : "", HomeDir());
}

FileRead LoadForWriting(IniFile& file, const SettingsFiles& files) {
  std::error_code error;
  // Once the write file exists it is loaded itself; reading the old one again would lose what was
  // saved since.
  if (files.read != files.write && !fs::exists(files.write, error)) return file.LoadFrom(files.read);
  return file.Load();
}

std::string SettingsFilesText(const SettingsFiles& files) {
  if (files.read == files.write) return files.read;
  return files.read + ", saved to " + files.write;
}

bool IsInstalledLayout(const std::string& exeDir) {
  const fs::path exe(exeDir);
  std::error_code error;
  // For /usr/bin the second test looks at /usr/share/veltrane.
  return !fs::exists(exe / "isa", error) && fs::is_directory(exe.parent_path() / "share" / "veltrane", error);
}

std::string FindShippedIsaDir(const std::string& exeDir) {
  const fs::path exe(exeDir);
  for (const fs::path& dir : {exe / "isa", exe.parent_path() / "share" / "veltrane" / "isa"}) {
    if (HoldsShippedIsa(dir)) return dir.lexically_normal().string();
  }
  return {};
}

std::vector<std::string> ShippedInstructionSets(const std::string& isaDir) {
  const fs::path dir(isaDir);
  const std::string x16 = (dir / kIsaFiles[0]).string();
  const std::string x32 = (dir / kIsaFiles[1]).string();
  return {x16, x32, x32};
}

void ApplyFirstStart(const IniFile& file, MainSettings& settings, const std::string& isaDir) {
  if (isaDir.empty() || file.Has("Instruction sets", "SET0")) return;
  settings.instructionSets = ShippedInstructionSets(isaDir);
}

}  // namespace veltrane
