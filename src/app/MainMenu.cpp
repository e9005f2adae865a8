/*
 * Holds the main menu as a fixed table and decides whether an entry can be used at a given moment.
 * An entry ties an id to an object name, a caption and a rule; it carries no handler, so the id is
 * the link to the action. MenuItemEnabled takes an entry and a MenuState, asks ChangesTarget
 * first, so that a read-only device overrides the entry's rule, and then works out the rule from
 * the state. Nothing but constant tables is kept between calls, so the caller must pass a current
 * state each time.
 */
#include "app/MainMenu.h"

#include <set>

namespace veltrane {

const std::vector<MenuEntry>& MainMenuTable() {
  using R = MenuRule;
  using M = MenuId;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. An entry that names no rule gets kAlways and is not checkable. An item that acts on the
  // target must also be listed in ChangesTarget, because rules such as kPagesEnabled do not look
  // at readOnlyDevice.
  static const std::vector<MenuEntry> kMenu = {
      {"File",
       {
           {M::kLoadFile, "LoadfileItem", "Load object from file...", R::kPagesEnabled},
           {M::kSaveBlock, "SaveBlockItem", "Save block to file...", R::kPagesEnabled},
           {M::kSaveObject, "SaveObjectItem", "Save object to file...", R::kDescriptorObjectRow},
           {M::kSeparator, nullptr, nullptr},
           {M::kOpenSnapshot, "OpenSnapshotItem", "Open snapshot..."},
           {M::kSaveSnapshot, "SaveSnapshotItem", "Save snapshot...", R::kLiveTarget},
           {M::kCompareSnapshot, "CompareSnapshotItem", "Compare with snapshot...", R::kPagesEnabled},
           {M::kSeparator, nullptr, nullptr},
           {M::kExit, "ExitItem", "Exit"},
       }},
      {"View",
       {
           {M::kRefresh, "RefreshItem", "Refresh", R::kPagesEnabled},
           {M::kSeparator, nullptr, nullptr},
           {M::kCurrentPerformance, "Currentperformance1", "Current performance", R::kPagesEnabled},
           {M::kPerformanceMonitor, "PMonItem", "Performance monitor", R::kPagesEnabled},
           {M::kWatchList, "WatchItem", "Watch list", R::kPagesEnabled},
           // Its sessions outlive the window: this brings them back.
           {M::kDebugger, "DebuggerItem", "Debugger"},
           {M::kSeparator, nullptr, nullptr},
           {M::kSendCommand, "Sendcommand1", "Send command...", R::kPagesEnabled},
       }},
      {"Objects and Processes",
       {
           {M::kViewObject, "ViewItem", "View object...", R::kDescriptorObjectRow},
           {M::kSaveToFlash, "SaveToFlashItem", "Save object to flash", R::kDescriptorObjectRow},
           {M::kDeleteObject, "DelObjItem", "Delete object...", R::kDescriptorObjectRow},
           {M::kSeparator, nullptr, nullptr},
           {M::kRunProcess, "RunProcItem", "Run process", R::kProcessSelection},
           {M::kCreateSuspended, "MCSuspItem", "Create suspended", R::kProcessSelection},
           {M::kStopProcess, "StopProcItem", "Stop process", R::kProcessSelection},
           {M::kKillProcess, "KillProcItem", "Kill process", R::kProcessSelection},
           {M::kDebugProcess, "DebugProcItem", "Debug process", R::kProcessSelection},
           {M::kRunWithParameter, "RWPItem", "Run with parameter", R::kProcessSelection},
           {M::kPassParameter, "PassItem1", "Pass parameter to process", R::kProcessSelection},
       }},
      {"Flash",
       {
           {M::kEraseFlash, "EraseFlash", "Erase entire flash", R::kPagesEnabled},
           {M::kSeparator, nullptr, nullptr},
           {M::kLoadFlashFile, "ReadFileItem", "Load file to memory", R::kFileSelected},
           {M::kDeleteFlashFile, "DelFileItem", "Delete file", R::kFileSelected},
           {M::kSeparator, nullptr, nullptr},
           {M::kAutorun, "AutorunItem", "Autorun...", R::kPagesEnabled},
       }},
      {"Settings",
       {
           {M::kPredefinedSelectors, "PredItem", "Pre-defined selectors..."},
           {M::kUsbDevice, "USBItem", "USB Device..."},
           {M::kBinaryTransfer, "BinaryItem", "Use binary raw data transfer", R::kAlways, true},
           {M::kRefreshInterval, "RefIntItem", "Refresh interval : 1s"},
           {M::kAutorefresh, "AutoItem", "Autorefresh", R::kAlways, true},
           {M::kBlockSize, "BlockItem", "Block size : 256 bytes"},
           {M::kInstructionSets, "ISetsItem", "Instruction sets"},
           {M::kSeparator, nullptr, nullptr},
           {M::kLogConsole, "LogItem", "Log console to file...", R::kAlways, true},
       }},
      {"Help",
       {
           {M::kAbout, "AboutItem", "About Veltrane..."},
       }},
  };
  return kMenu;
}

bool ChangesTarget(MenuId item) {
  using M = MenuId;
  // An id left out of this set counts as harmless and stays usable on a read-only device. Saving a
  // block or an object to a file is therefore absent, while loading from one is present.
  static const std::set<MenuId> kChanging = {
      M::kLoadFile,    M::kSaveToFlash,   M::kDeleteObject,    M::kRunProcess,       M::kCreateSuspended,
      M::kStopProcess, M::kKillProcess,   M::kDebugProcess,    M::kRunWithParameter, M::kPassParameter,
      M::kEraseFlash,  M::kLoadFlashFile, M::kDeleteFlashFile, M::kAutorun,          M::kSendCommand,
  };
  return kChanging.contains(item);
}

bool MenuItemEnabled(const MenuItemEntry& item, const MenuState& state) {
  // Must come before the switch. With pages enabled on a read-only device, kLoadFile stops here
  // with false, while kSaveBlock, under the same rule, goes on and gets true.
  if (state.readOnlyDevice && ChangesTarget(item.id)) return false;
  switch (item.rule) {
    case MenuRule::kAlways:
      return true;
    case MenuRule::kPagesEnabled:
      return state.pagesEnabled;
    case MenuRule::kLiveTarget:
      // kSaveSnapshot is not in ChangesTarget, so the test above lets it through and this rule has
      // to check the device itself.
      return state.pagesEnabled && !state.readOnlyDevice;
    case MenuRule::kDescriptorObjectRow:
      // The row flag counts only while its page shows: with the flag true but kFilesPage visible,
      // the result is false.
      return state.pagesEnabled && state.visiblePage == kDescriptorPage && state.descriptorRowHasLowerLimit;
    case MenuRule::kFileSelected:
      return state.pagesEnabled && state.visiblePage == kFilesPage && state.fileSelected;
    // An empty processItem is tested before the call, since calling an empty std::function throws.
    case MenuRule::kProcessSelection:
      // The commands act on the tree's selection: only where the user sees
      // it, and only while the tree is the present target's.
      return state.pagesEnabled && state.visiblePage == kProcessesPage && state.processItem &&
             state.processItem(item.id);
  }
  // Reached only by a value outside the enumerators, which leaves the item disabled.
  return false;
}

}  // namespace veltrane
