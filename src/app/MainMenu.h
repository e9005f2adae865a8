#pragma once

#include <functional>
#include <vector>

#include "pages/MainPageIndex.h"

namespace veltrane {

// When a main menu item is enabled; evaluated each time its menu opens.
enum class MenuRule {
  kAlways,
  kPagesEnabled,
  kDescriptorObjectRow,  // pages enabled, "Descriptor Table" showing, row's "Lower limit" not empty
  kFileSelected,         // pages enabled, "Files" showing, a file selected
  kProcessSelection,     // pages enabled, "Processes" showing, the tree's selection decides
  kLiveTarget,           // pages enabled, the device no snapshot
};

// Every item of the main menu, by what it does. Handlers are registered and
// actions found under these ids, never by their object names.
enum class MenuId {
  kSeparator,
  kLoadFile,
  kSaveBlock,
  kSaveObject,
  kOpenSnapshot,
  kSaveSnapshot,
  kCompareSnapshot,
  kExit,
  kRefresh,
  kCurrentPerformance,
  kPerformanceMonitor,
  kWatchList,
  kDebugger,
  kSendCommand,
  kViewObject,
  kSaveToFlash,
  kDeleteObject,
  kRunProcess,
  kCreateSuspended,
  kStopProcess,
  kKillProcess,
  kDebugProcess,
  kRunWithParameter,
  kPassParameter,
  kEraseFlash,
  kLoadFlashFile,
  kDeleteFlashFile,
  kAutorun,
  kPredefinedSelectors,
  kUsbDevice,
  kBinaryTransfer,
  kRefreshInterval,
  kAutorefresh,
  kBlockSize,
  kInstructionSets,
  kLogConsole,
  kAbout,
};

struct MenuItemEntry {
  MenuId id;
  const char* name;  // object name; nullptr for a separator
  const char* caption;
  MenuRule rule = MenuRule::kAlways;
  bool checkable = false;
};

struct MenuEntry {
  const char* caption;
  std::vector<MenuItemEntry> items;
};

// The main menu MMenu, menus and items in order.
const std::vector<MenuEntry>& MainMenuTable();

struct MenuState {
  bool pagesEnabled = false;
  int visiblePage = kRegistersPage;
  bool descriptorRowHasLowerLimit = false;
  bool fileSelected = false;
  // The device is a snapshot: every item that would change the target is off.
  bool readOnlyDevice = false;
  // Enabling of the process items, given by the process tree; none: disabled.
  std::function<bool(MenuId item)> processItem;
};

bool MenuItemEnabled(const MenuItemEntry& item, const MenuState& state);
// Whether the item writes, loads, deletes, runs or debugs on the target.
bool ChangesTarget(MenuId item);

}  // namespace veltrane
