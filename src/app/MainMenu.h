#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pages/MainPageIndex.h"

namespace veltrane {


// When a main menu item is enabled; evaluated each time its menu opens.
enum class MenuRule {
  kAlways,
  kPagesEnabled,
  kDescriptorObjectRow,  // pages enabled, "Descriptor Table" showing, row's "Lower limit" not empty
  kFileSelected,         // pages enabled, "Files" showing, a file selected
  kProcessSelection,     // the process tree's selection decides
};

struct MenuItemEntry {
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
  // Enabling of the process items, given by the process tree; none: disabled.
  std::function<bool(const std::string& itemName)> processItem;
};

bool MenuItemEnabled(const MenuItemEntry& item, const MenuState& state);

}  // namespace veltrane
