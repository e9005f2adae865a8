/*
 * Builds the About text from given facts; a console log file that is chosen but switched off is
 * marked "(not logging)".
 */
#include "app/About.h"

namespace veltrane {

std::string AboutText(const AboutFacts& facts) {
  std::string log;
  if (facts.consoleLog.file.empty()) {
    log = "none chosen";
  } else {
    log = facts.consoleLog.file + (facts.consoleLog.enabled ? "" : " (not logging)");
  }
  return facts.version + "\n" + "Qt " + facts.qtVersion + "\n\n" + "Settings file: " + facts.settingsPath +
         "\n" + "Console log: " + log;
}

}  // namespace veltrane
