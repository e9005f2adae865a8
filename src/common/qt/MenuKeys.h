#pragma once

#include <QList>

class QAction;
class QMenu;
class QMenuBar;

namespace veltrane {

// Gives the actions' captions their keyboard letters ('&' marks) without
// changing what they show; a caption's letter depends only on the captions
// before it in the same menu.
void AssignMnemonics(const QList<QAction*>& actions);
void AssignMnemonics(QMenuBar* bar);
// Assigns now and again each time the menu opens, so captions rebuilt while
// it was closed get their letters back.
void KeepMnemonics(QMenu* menu);

}  // namespace veltrane
