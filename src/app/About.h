#pragma once

#include <string>

#include "link/Settings.h"

namespace veltrane {

// What "About Veltrane" tells: the version, the Qt it runs on, and where its
// files are, so a user can find them to report a problem or copy them.
struct AboutFacts {
  std::string version;  // VersionLine("Veltrane")
  std::string qtVersion;
  std::string settingsPath;
  ConsoleLogSettings consoleLog;
};

std::string AboutText(const AboutFacts& facts);

}  // namespace veltrane
