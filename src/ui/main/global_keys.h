#pragma once
// Keys that work in every window of the program: F1 "Help Topics" and Ctrl+Q "Exit". One
// filter on the application sees them wherever the focus is; the menus only show them.
#include <QKeySequence>
#include <functional>

class QAction;
class QObject;
class QWidget;

namespace tw::ui {

class SiteManagerWindow;

inline const QKeySequence kHelpTopicsKey{Qt::Key_F1};
inline const QKeySequence kExitKey{Qt::CTRL | Qt::Key_Q};

// Installs the filter on the application for as long as `main` lives.
void installGlobalKeys(SiteManagerWindow* main);

// Shows `key` beside a menu item without making it a second shortcut: the item answers the key
// only while its own menu is open, so the application filter stays the one place that acts.
void showKeyInMenu(QAction* action, const QKeySequence& key);

// What F1 does; tests replace it (the default opens the help page over `over`).
using HelpHandler = std::function<void(QWidget* over)>;
void setHelpHandler(HelpHandler handler);
void runHelpTopics(QWidget* over);

} // namespace tw::ui
