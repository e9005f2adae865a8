#pragma once

#include <QAction>
#include <QMenu>
#include <array>
#include <cstddef>
#include <functional>

#include "common/qt/MenuKeys.h"

namespace veltrane {

struct PopupEntry {
  const char* name;  // the action's object name
  const char* caption;
  bool separatorBefore;
};

// A popup menu whose items are named by an enum (Item::kCount last) and given
// in menu order. An item is enabled only while it has a handler and its rule
// allows it, so an item whose operation the tool does not have yet stays
// disabled.
template <typename Item>
class PopupMenu {
 public:
  static constexpr size_t kItems = static_cast<size_t>(Item::kCount);

  PopupMenu(QWidget* owner, const char* objectName, const PopupEntry (&entries)[kItems])
      : menu_(new QMenu(owner)) {
    menu_->setObjectName(objectName);
    for (size_t i = 0; i < kItems; ++i) {
      if (entries[i].separatorBefore) menu_->addSeparator();
      actions_[i] = menu_->addAction(entries[i].caption);
      actions_[i]->setObjectName(entries[i].name);
      actions_[i]->setEnabled(false);
      QObject::connect(actions_[i], &QAction::triggered, menu_, [this, i] {
        if (handlers_[i]) handlers_[i]();
      });
    }
    KeepMnemonics(menu_);
  }

  QMenu* menu() const { return menu_; }
  QAction* Action(Item item) const { return actions_[Index(item)]; }
  void On(Item item, std::function<void()> handler) { handlers_[Index(item)] = std::move(handler); }
  bool Handled(Item item) const { return static_cast<bool>(handlers_[Index(item)]); }
  // Called when the menu opens, with what the item's rule says now.
  void Enable(Item item, bool ruleAllows) { Action(item)->setEnabled(ruleAllows && Handled(item)); }

 private:
  static size_t Index(Item item) { return static_cast<size_t>(item); }

  QMenu* menu_;
  std::array<QAction*, kItems> actions_{};
  std::array<std::function<void()>, kItems> handlers_{};
};

}  // namespace veltrane
