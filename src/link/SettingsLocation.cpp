#include "link/SettingsLocation.h"

#include <filesystem>
#include <system_error>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIsaFiles[] = {"x16.txt", "x32.txt"};

bool HoldsShippedIsa(const fs::path& dir) {
  std::error_code error;
  for (const char* name : kIsaFiles)
    if (!fs::is_regular_file(dir / name, error)) return false;
  return true;
}

}  // namespace

std::string SettingsFilePath(const std::string& exeDir, bool exeDirWritable, const std::string& xdgConfigHome,
                             const std::string& home) {
  if (exeDirWritable) return (fs::path(exeDir) / kSettingsFileName).string();
  const fs::path config =
      fs::path(xdgConfigHome).is_absolute() ? fs::path(xdgConfigHome) : fs::path(home) / ".config";
  return (config / "veltrane" / kSettingsFileName).string();
}

bool IsInstalledLayout(const std::string& exeDir) {
  const fs::path exe(exeDir);
  std::error_code error;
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
