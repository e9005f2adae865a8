/*
 * Checks which main menu items are enabled for a given program state. The tests fill a MenuState
 * with the visible page, the selections and the kind of device, look an item up by name in the
 * menu table, and compare MenuItemEnabled with the expected answer. No window is created: the
 * rules are exercised as a plain function of the state. The tests go from single conditions to the
 * process tree's callback and then to the read-only device that overrides both.
 */
#include <gtest/gtest.h>

#include <utility>

#include "app/MainMenu.h"

namespace veltrane {
namespace {

// The reference points into the menu table, so it stays good only as long as that table does. An
// unknown name throws, which fails the test with the name instead of comparing against some
// default item.
const MenuItemEntry& Item(const std::string& name) {
  for (const MenuEntry& menu : MainMenuTable()) {
    for (const MenuItemEntry& item : menu.items) {
      // Entries may have no name; comparing a std::string with a null pointer would be undefined,
      // so those are passed over first.
      if (item.name != nullptr && name == item.name) return item;
    }
  }
  throw std::runtime_error("no menu item " + name);
}

// One row of the table below: the item, the four inputs put into MenuState, and last the expected
// result.
struct EnablingCase {
  const char* item;
  bool pagesEnabled;
  int page;
  bool lowerLimit;
  bool fileSelected;
  bool enabled;
};

TEST(MainMenu, EnablingFollowsPagesPageAndSelection) {
  // Rows for the same item differ in as few inputs as possible, so that a failure points at one
  // condition. SaveObjectItem, for example, is on for the descriptor page with a lower limit, and
  // goes off when the limit, the page or the enabled pages are taken away.
  const EnablingCase cases[] = {
      {"LoadfileItem", false, kRegistersPage, false, false, false},
      {"LoadfileItem", true, kRegistersPage, false, false, true},
      {"SaveBlockItem", true, kFilesPage, false, false, true},
      {"SaveObjectItem", true, kDescriptorPage, true, false, true},
      {"SaveObjectItem", true, kDescriptorPage, false, false, false},
      {"SaveObjectItem", true, kRegistersPage, true, false, false},
      {"SaveObjectItem", false, kDescriptorPage, true, false, false},
      {"RefreshItem", true, kStatusPage, false, false, true},
      {"Sendcommand1", false, kStatusPage, false, false, false},
      {"EraseFlash", true, kRegistersPage, false, false, true},
      {"AutorunItem", false, kRegistersPage, false, false, false},
      {"ReadFileItem", true, kFilesPage, false, true, true},
      {"DelFileItem", true, kFilesPage, false, false, false},
      {"DelFileItem", true, kDescriptorPage, false, true, false},
      {"DelObjItem", true, kDescriptorPage, true, false, true},
      {"ExitItem", false, kRegistersPage, false, false, true},
      {"USBItem", false, kRegistersPage, false, false, true},
      {"OpenSnapshotItem", false, kRegistersPage, false, false, true},
      {"SaveSnapshotItem", false, kStatusPage, false, false, false},
      {"SaveSnapshotItem", true, kStatusPage, false, false, true},
  };
  for (const auto& c : cases) {
    // A fresh state for each row keeps one row's settings out of the next and leaves processItem
    // unset.
    MenuState state;
    state.pagesEnabled = c.pagesEnabled;
    state.visiblePage = c.page;
    state.descriptorRowHasLowerLimit = c.lowerLimit;
    state.fileSelected = c.fileSelected;
    EXPECT_EQ(MenuItemEnabled(Item(c.item), state), c.enabled)
        << c.item << " pages " << c.pagesEnabled << " page " << c.page;
  }
}

TEST(MainMenu, ProcessItemsAskTheProcessTreeOnlyWhileItShows) {
  MenuState state;
  state.pagesEnabled = true;
  state.visiblePage = kProcessesPage;
  EXPECT_FALSE(MenuItemEnabled(Item("RunProcItem"), state)) << "no tree, no process";
  // The callback stands in for the process tree: it refuses one id, so the two checks that follow
  // show that its answer decides per item.
  state.processItem = [](MenuId item) { return item != MenuId::kKillProcess; };
  EXPECT_TRUE(MenuItemEnabled(Item("RunProcItem"), state));
  EXPECT_FALSE(MenuItemEnabled(Item("KillProcItem"), state));

  // A selection the user cannot see, or one of a device that went away.
  for (const auto& [pagesEnabled, page] : {std::pair{true, kRegistersPage}, std::pair{true, kDescriptorPage},
                                           std::pair{false, kProcessesPage}}) {
    state.pagesEnabled = pagesEnabled;
    state.visiblePage = page;
    // The callback is still set and would allow these items, so page and device state must be what
    // turns them off.
    for (const char* item : {"StopProcItem", "PassItem1", "RunProcItem", "DebugProcItem"}) {
      EXPECT_FALSE(MenuItemEnabled(Item(item), state))
          << item << " pages " << pagesEnabled << " page " << page;
    }
  }
}

// On a snapshot every item that reads stays as it was, and every item that
// would change the target is off, whatever the page and selection.
TEST(MainMenu, ASnapshotTurnsOffEveryItemThatChangesTheTarget) {
  // Every selection is made as favourable as it can be, so that with a live device all items in
  // both lists are on and the snapshot flag alone can account for a change.
  MenuState state;
  state.pagesEnabled = true;
  state.descriptorRowHasLowerLimit = true;
  state.fileSelected = true;
  state.processItem = [](MenuId) { return true; };
  const std::pair<const char*, int> reads[] = {{"RefreshItem", kRegistersPage},
                                               {"SaveBlockItem", kRegistersPage},
                                               {"SaveObjectItem", kDescriptorPage},
                                               {"ViewItem", kDescriptorPage},
                                               {"PMonItem", kRegistersPage}};
  const std::pair<const char*, int> changes[] = {
      {"LoadfileItem", kRegistersPage}, {"SaveToFlashItem", kDescriptorPage},
      {"DelObjItem", kDescriptorPage},  {"RunProcItem", kProcessesPage},
      {"KillProcItem", kProcessesPage}, {"DebugProcItem", kProcessesPage},
      {"PassItem1", kProcessesPage},    {"EraseFlash", kRegistersPage},
      {"ReadFileItem", kFilesPage},     {"DelFileItem", kFilesPage},
      {"AutorunItem", kRegistersPage},  {"Sendcommand1", kRegistersPage},
  };
  // The live pass comes first and proves that the items in `changes` were on; without it, an item
  // that is off for another reason would pass the snapshot pass unnoticed.
  for (bool snapshot : {false, true}) {
    state.readOnlyDevice = snapshot;
    for (const auto& [name, page] : reads) {
      state.visiblePage = page;
      EXPECT_TRUE(MenuItemEnabled(Item(name), state)) << name << (snapshot ? " on a snapshot" : "");
    }
    for (const auto& [name, page] : changes) {
      state.visiblePage = page;
      EXPECT_EQ(MenuItemEnabled(Item(name), state), !snapshot) << name << (snapshot ? " on a snapshot" : "");
    }
    // A snapshot of a snapshot would only copy its file.
    EXPECT_EQ(MenuItemEnabled(Item("SaveSnapshotItem"), state), !snapshot);
    EXPECT_TRUE(MenuItemEnabled(Item("OpenSnapshotItem"), state));
  }
}

}  // namespace
}  // namespace veltrane
