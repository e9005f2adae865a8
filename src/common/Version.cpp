/*
 * Formats the version line and finds the standard options, leaving it to the caller to act on
 * them.
 */
#include "common/Version.h"

namespace veltrane {

std::string VersionLine(std::string_view program) {
  return std::string(program) + " " + VersionNumber() + " (commit " + VersionCommit() + ")";
}

StandardOption FindStandardOption(int argc, const char* const* argv) {
  // Starts at 1 because argv[0] holds the program's name, not an argument.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") return StandardOption::kHelp;
    if (arg == "--version" || arg == "-V") return StandardOption::kVersion;
  }
  return StandardOption::kNone;
}

}  // namespace veltrane
