// The settings file as a person may have edited it: loaded, read, written
// back and read again. What the tool wrote must read back as written.

#include <cstdint>
#include <string>

#include "FeedBridge.h"
#include "common/ScreenFit.h"
#include "link/Settings.h"

namespace veltrane::fuzz {
namespace {

bool SameMain(const MainSettings& a, const MainSettings& b) {
  const auto& p = a.position;
  const auto& q = b.position;
  return a.device == b.device && a.rawData == b.rawData && a.refreshInterval == b.refreshInterval &&
         a.blockSize == b.blockSize && a.instructionSets == b.instructionSets && p.left == q.left &&
         p.top == q.top && p.width == q.width && p.height == q.height && p.maximized == q.maximized &&
         a.selectors.systemPso == b.selectors.systemPso &&
         a.selectors.descriptorTable == b.selectors.descriptorTable &&
         a.selectors.flashWriteBuffer == b.selectors.flashWriteBuffer;
}

bool SamePMon(const PMonSettings& a, const PMonSettings& b) {
  if (a.stayOnTop != b.stayOnTop || a.refresh != b.refresh) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const PMCoreSettings& x = a.entries[i];
    const PMCoreSettings& y = b.entries[i];
    if (x.accumulation != y.accumulation || x.processSwitchTime != y.processSwitchTime ||
        x.stateMask != y.stateMask || x.processSelector != y.processSelector ||
        x.codeSelector != y.codeSelector) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace veltrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrane;
  using namespace veltrane::fuzz;
  // Parsed from memory: a file per input would make the disk the bottleneck.
  const WindowPosition designed{10, 20, 800, 600, false};
  IniFile file("");
  file.LoadText(std::string(reinterpret_cast<const char*>(data), size));
  const MainSettings main = ReadMainSettings(file, designed);
  const PMonSettings pmon = ReadPMonSettings(file);
  Require(main.instructionSets.size() <= static_cast<size_t>(kInstructionSetSlots),
          "more instruction sets than slots");

  // A saved window layout, however broken, opens wholly on the screen.
  const std::vector<int> layout = ReadLayoutValues(file, "PSOForm", 4);
  if (!layout.empty()) {
    const ScreenRect screen{0, 0, 1920, 1040};
    const ScreenRect fitted = FitOnScreens({layout[0], layout[1], layout[2], layout[3]}, {screen});
    Require(fitted.width > 0 && fitted.height > 0 && fitted.left >= 0 && fitted.top >= 0 &&
                fitted.left + fitted.width <= screen.width && fitted.top + fitted.height <= screen.height,
            "a window fitted off the screen");
  }

  WriteMainSettings(file, main);
  // Writing and reading back the performance monitor's 1,275 keys costs most
  // of a run: only a file whose keys changed what was read pays it, since for
  // any other the round trip is the same every time.
  const bool withPMon = !SamePMon(pmon, PMonSettings{});
  if (withPMon) WritePMonSettings(file, pmon);
  IniFile again("");
  again.LoadText(file.Text());
  Require(SameMain(ReadMainSettings(again, designed), main), "main window settings changed on a save");
  Require(!withPMon || SamePMon(ReadPMonSettings(again), pmon),
          "performance monitor settings changed on a save");
  return 0;
}
