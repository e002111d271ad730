/*
 * Puts a key on a menu action, confined to the widget context.
 */
#include "ui/common/global_keys.h"

#include <QAction>

namespace tw::ui {

void showKeyInMenu(QAction* action, const QKeySequence& key) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
}

} // namespace tw::ui
