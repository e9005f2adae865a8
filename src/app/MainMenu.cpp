#include "app/MainMenu.h"

namespace veltrane {

const std::vector<MenuEntry>& MainMenuTable() {
  using R = MenuRule;
  static const std::vector<MenuEntry> kMenu = {
      {"File",
       {
           {"LoadfileItem", "Load object from file...", R::kPagesEnabled},
           {"SaveBlockItem", "Save block to file...", R::kPagesEnabled},
           {"SaveObjectItem", "Save object to file...", R::kDescriptorObjectRow},
           {nullptr, nullptr},
           {"ExitItem", "Exit"},
       }},
      {"View",
       {
           {"RefreshItem", "Refresh", R::kPagesEnabled},
           {nullptr, nullptr},
           {"Currentperformance1", "Current performance", R::kPagesEnabled},
           {"PMonItem", "Performance monitor", R::kPagesEnabled},
           {nullptr, nullptr},
           {"Sendcommand1", "Send command...", R::kPagesEnabled},
       }},
      {"Objects and Processes",
       {
           {"ViewItem", "View object...", R::kDescriptorObjectRow},
           {"SaveToFlashItem", "Save object to flash", R::kDescriptorObjectRow},
           {"DelObjItem", "Delete object...", R::kDescriptorObjectRow},
           {nullptr, nullptr},
           {"RunProcItem", "Run process", R::kProcessSelection},
           {"MCSuspItem", "Create suspended", R::kProcessSelection},
           {"StopProcItem", "Stop process", R::kProcessSelection},
           {"KillProcItem", "Kill process", R::kProcessSelection},
           {"DebugProcItem", "Debug process", R::kProcessSelection},
           {"RWPItem", "Run with parameter", R::kProcessSelection},
           {"PassItem1", "Pass parameter to process", R::kProcessSelection},
       }},
      {"Flash",
       {
           {"EraseFlash", "Erase entire flash", R::kPagesEnabled},
           {nullptr, nullptr},
           {"ReadFileItem", "Load file to memory", R::kFileSelected},
           {"DelFileItem", "Delete file", R::kFileSelected},
           {nullptr, nullptr},
           {"AutorunItem", "Autorun...", R::kPagesEnabled},
       }},
      {"Settings",
       {
           {"PredItem", "Pre-defined selectors..."},
           {"USBItem", "USB Device..."},
           {"BinaryItem", "Use binary raw data transfer", R::kAlways, true},
           {"RefIntItem", "Refresh interval : 1s"},
           {"AutoItem", "Autorefresh", R::kAlways, true},
           {"BlockItem", "Block size : 256 bytes"},
           {"ISetsItem", "Instruction sets"},
       }},
  };
  return kMenu;
}

bool MenuItemEnabled(const MenuItemEntry& item, const MenuState& state) {
  switch (item.rule) {
    case MenuRule::kAlways:
      return true;
    case MenuRule::kPagesEnabled:
      return state.pagesEnabled;
    case MenuRule::kDescriptorObjectRow:
      return state.pagesEnabled && state.visiblePage == kDescriptorPage && state.descriptorRowHasLowerLimit;
    case MenuRule::kFileSelected:
      return state.pagesEnabled && state.visiblePage == kFilesPage && state.fileSelected;
    case MenuRule::kProcessSelection:
      return item.name != nullptr && state.processItem && state.processItem(item.name);
  }
  return false;
}

}  // namespace veltrane
