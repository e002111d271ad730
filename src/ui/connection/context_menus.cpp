// ConnectionWindow: the context menus of the remote listing, the upload listing and the queue
// list. Each item runs its button's command and is enabled as that button is.
#include "ui/connection/connection_window.h"

#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"

#include <QPushButton>
#include <QAction>
#include <QListWidget>
#include <QMenu>

namespace tw::ui {
namespace {

// An item that mirrors `button`: same command, enabled with it (checked when the menu opens).
QAction* addButtonItem(QMenu* menu, const QString& caption, QAbstractButton* button,
                       const QKeySequence& key = {}) {
    QAction* action = menu->addAction(caption);
    if (!key.isEmpty()) {
        action->setShortcut(key); // shown in the menu; the window's key handling acts on it
        // WidgetShortcut ties the key to the menu itself rather than to the whole window, so F5
        // and Delete, each given to items of two menus, do not compete.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    // Clicking the button runs the command by the same path as the mouse. The button is asked
    // again here, since the item's state dates from when the menu opened and may be out of date by
    // now. As the context object it also ends this connection if it is destroyed.
    QObject::connect(action, &QAction::triggered, button, [button] {
        if (button->isEnabled())
            button->click();
    });
    QObject::connect(menu, &QMenu::aboutToShow, action,
                     [action, button] { action->setEnabled(button->isEnabled()); });
    return action;
}

// For commands without a button: the item stays enabled unless the caller connects its own check
// to aboutToShow, as is done for Download To, Delete Folder and Contents, and Retry.
template <typename F>
QAction* addItem(QMenu* menu, const QString& caption, const QKeySequence& key, QObject* context,
                 F command) {
    QAction* action = menu->addAction(caption);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    QObject::connect(action, &QAction::triggered, context, command);
    return action;
}

void popUpOn(QAbstractScrollArea* view, QMenu* menu) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, menu, [view, menu](QPoint at) {
        // For a scroll area the requested position is in viewport coordinates, so it is the
        // viewport, not the view, that maps it to the screen.
        menu->popup(view->viewport()->mapToGlobal(at));
    });
}

} // namespace

// The buttons and the three lists must exist before this runs, since the items connect to them
// here.
void ConnectionWindow::createContextMenus() {
    remoteMenu_ = new QMenu(this);
    remoteMenu_->setObjectName(QStringLiteral("remoteMenu"));
    addItem(remoteMenu_, QStringLiteral("Open"), {}, this,
            [this] { openRemoteEntry(); });
    remoteMenu_->addSeparator();
    addButtonItem(remoteMenu_, QStringLiteral("Download"), download_);
    QAction* downloadTo = addItem(remoteMenu_, QStringLiteral("Download To..."), {}, this,
                                  [this] { downloadToClicked(); });
    // Download To has no button of its own and follows the Download button.
    connect(remoteMenu_, &QMenu::aboutToShow, downloadTo,
            [this, downloadTo] { downloadTo->setEnabled(download_->isEnabled()); });
    addButtonItem(remoteMenu_, QStringLiteral("Read"), read_);
    addButtonItem(remoteMenu_, QStringLiteral("Rename"), rename_, QKeySequence(Qt::Key_F2));
    addButtonItem(remoteMenu_, QStringLiteral("Delete"), delete_, QKeySequence(Qt::Key_Delete));
    QAction* deleteFolders = addItem(remoteMenu_, QStringLiteral("Delete Folder and Contents"),
                                     {}, this, [this] { deleteFoldersClicked(); });
    // Needs a connection as well as a selected folder row; both are read anew at each opening.
    connect(remoteMenu_, &QMenu::aboutToShow, deleteFolders, [this, deleteFolders] {
        deleteFolders->setEnabled(folderRowsSelected() && connection_->connected());
    });
    addButtonItem(remoteMenu_, QStringLiteral("Make Directory"), makeDir_);
    remoteMenu_->addSeparator();
    addItem(remoteMenu_, QStringLiteral("Refresh"), QKeySequence(Qt::Key_F5), this,
            [this] { refreshRemote(); });
    popUpOn(remote_, remoteMenu_);

    uploadMenu_ = new QMenu(this);
    uploadMenu_->setObjectName(QStringLiteral("uploadMenu"));
    addButtonItem(uploadMenu_, QStringLiteral("Upload"), uploadCmd_);
    addItem(uploadMenu_, QStringLiteral("Open"), {}, this,
            [this] { openLocalEntry(); });
    uploadMenu_->addSeparator();
    addItem(uploadMenu_, QStringLiteral("Refresh"), QKeySequence(Qt::Key_F5), this,
            [this] { refreshLocal(); });
    popUpOn(upload_, uploadMenu_);

    queueMenu_ = new QMenu(this);
    queueMenu_->setObjectName(QStringLiteral("queueMenu"));
    addButtonItem(queueMenu_, QStringLiteral("Remove"), remove_, QKeySequence(Qt::Key_Delete));
    addButtonItem(queueMenu_, QStringLiteral("Move Up"), moveUp_);
    addButtonItem(queueMenu_, QStringLiteral("Move Down"), moveDown_);
    queueMenu_->addSeparator();
    QAction* retry = addItem(queueMenu_, QStringLiteral("Retry"), QKeySequence(Qt::Key_Return),
                             this, [this] { retrySelectedQueueEntries(); });
    // Offered for a row whose transfer failed.
    connect(queueMenu_, &QMenu::aboutToShow, retry, [this, retry] {
        // A row counts as failed when its shown text differs from the text kept under UserRole: a
        // row kept as "a.txt" but showing "a.txt (failed)" would enable the item. One such row
        // among the selected is enough, and with no selection the item is disabled.
        bool failed = false;
        for (const QListWidgetItem* item : queueList_->selectedItems())
            failed = failed || item->text() != item->data(Qt::UserRole).toString();
        retry->setEnabled(failed);
    });
    popUpOn(queueList_, queueMenu_);
}

// Gives the menu without showing it, or null for an id that belongs to none of the three lists.
QMenu* ConnectionWindow::contextMenu(int controlId) {
    QMenu* menu = controlId == cid::RemoteListing   ? remoteMenu_
                  : controlId == cid::UploadListing ? uploadMenu_
                  : controlId == cid::QueueList     ? queueMenu_
                                                    : nullptr;
    if (menu)
        emit menu->aboutToShow(); // the items' enabling, as at a right-click
    return menu;
}

} // namespace tw::ui
