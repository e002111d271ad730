#pragma once
// Keys that work in every window of the program: F1 "Help Topics" and Ctrl+Q "Exit". One
// filter on the application sees them wherever the focus is (the site manager installs it);
// the menus only show them.
#include <QKeySequence>

class QAction;

namespace tw::ui {

inline const QKeySequence kHelpTopicsKey{Qt::Key_F1};
inline const QKeySequence kExitKey{Qt::CTRL | Qt::Key_Q};

// Shows `key` beside a menu item without making it a second shortcut: the item answers the key
// only while its own menu is open, so the application filter stays the one place that acts.
void showKeyInMenu(QAction* action, const QKeySequence& key);

} // namespace tw::ui
