/*
 * Works out a menu's keyboard letters from its plain captions and writes the marked captions back
 * to the actions.
 */
#include "common/qt/MenuKeys.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <string>
#include <vector>

#include "common/Mnemonics.h"

namespace veltrane {

void AssignMnemonics(const QList<QAction*>& actions) {
  std::vector<std::string> captions;
  captions.reserve(static_cast<size_t>(actions.size()));
  // Separators get an empty caption so that captions, letters and actions share one index. Old
  // marks are removed first, so repeated runs start from the same text.
  for (const QAction* action : actions)
    captions.push_back(action->isSeparator() ? std::string() : WithoutMnemonic(action->text().toStdString()));
  const std::vector<int> letters = ChooseMnemonics(captions);
  for (qsizetype i = 0; i < actions.size(); ++i) {
    if (actions[i]->isSeparator()) continue;
    const std::string text = WithMnemonic(captions[static_cast<size_t>(i)], letters[static_cast<size_t>(i)]);
    if (actions[i]->text().toStdString() != text) actions[i]->setText(QString::fromStdString(text));
  }
}

void AssignMnemonics(QMenuBar* bar) { AssignMnemonics(bar->actions()); }

void KeepMnemonics(QMenu* menu) {
  AssignMnemonics(menu->actions());
  // Slots run in the order they were connected, so captions set by one connected earlier get their
  // letters at the same opening.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { AssignMnemonics(menu->actions()); });
}

}  // namespace veltrane
