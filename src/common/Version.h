#pragma once

#include <string>
#include <string_view>

namespace veltrane {

// The project's version ("0.1") and the commit the build came from (as
// git describes it, "unknown" outside a checkout). Defined in a source
// written at build time, linked into each executable.
const char* VersionNumber();
const char* VersionCommit();

// "NAME 0.1 (commit 1a2b3c4d5e)": what --version prints.
std::string VersionLine(std::string_view program);

// --help and --version, the options every Veltrane executable answers the
// same way, whatever else it takes.
enum class StandardOption { kNone, kHelp, kVersion };
// The first --help (-h) or --version (-V) among the arguments; kNone when
// neither is there. The scan stops at "--".
StandardOption FindStandardOption(int argc, const char* const* argv);

}  // namespace veltrane
