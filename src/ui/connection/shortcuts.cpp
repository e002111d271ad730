// ConnectionWindow: the keys of a desktop file manager, acting where the focus is, and the
// window's own menu commands (Close, Exit, Help Topics).
#include "ui/connection/connection_window.h"

#include "ui/common/global_keys.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/local_listing.h"
#include "ui/connection/remote_paths.h"
#include "ui/dialogs/help_topics.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

namespace tw::ui {

// Puts the connection's current directory back in the field before entering it, so text typed
// there but not yet entered is replaced and the refresh lists the directory the connection is
// really in.
void ConnectionWindow::refreshRemote() {
    setDirectoryField(connection_->currentDirectory());
    enterInDirectoryField();
}

void ConnectionWindow::refreshLocal() {
    listLocalDirectory();
}

void ConnectionWindow::remoteParent() {
    engine::Connection& c = *connection_;
    if (!connectedBoth())
        return;
    if (c.getState() != engine::ConnectionState::Idle) {
        c.reportNotCompleted("Change directory");
        return;
    }
    setDirectoryField(remoteParentPath(c.currentDirectory()));
    c.requestChangeDirectory();
}

void ConnectionWindow::localParent() {
    // Needs no connection, unlike `remoteParent`. The new directory must be stored before the
    // listing is rebuilt; at "/" the parent is "/" again, so the same rows are simply listed anew.
    connection_->setUploadSourceDir(localParentDirectory(connection_->uploadSourceDir()));
    listLocalDirectory();
}

void ConnectionWindow::addWindowCommands(QMenu* menu) {
    menu->addSeparator();
    QAction* close = menu->addAction(QStringLiteral("&Close"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, [this] { this->close(); }); // as the close box
    QAction* exit = menu->addAction(QStringLiteral("E&xit"));
    showKeyInMenu(exit, kExitKey);
    connect(exit, &QAction::triggered, this, &ConnectionWindow::exitRequested);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* topics = help->addAction(QStringLiteral("&Help Topics"));
    showKeyInMenu(topics, kHelpTopicsKey);
    connect(topics, &QAction::triggered, this, [this] { runHelpTopics(this); });
}

// Keys pressed in a control of the window. Where a key already means something in a control
// (Enter, Delete or Backspace in a field), only the listings take it over.
bool ConnectionWindow::handleShortcut(QKeyEvent* key) {
    // The focus is application-wide: it may be null or lie in another window. It then matches none
    // of this window's controls, and the key is declined.
    QWidget* focus = QApplication::focusWidget();
    const bool inRemote = focus == remote_;
    const bool inUpload = focus == upload_;
    // The modifiers are compared for equality below, so the keypad flag has to go first; otherwise
    // Alt+Up from the keypad would not match.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const int k = key->key();
    if (k == Qt::Key_F5 && mods == Qt::NoModifier) {
        // F5 in the directory field refreshes the remote side too; with the focus in another
        // control the key is left alone.
        if (inRemote || focus == directory_)
            refreshRemote();
        else if (inUpload)
            refreshLocal();
        else
            return false;
        return true;
    }
    // Also guards the cast below: past this point `focus` is one of the two listings.
    if (!inRemote && !inUpload)
        return false;
    auto* view = static_cast<ListingView*>(focus);
    // Renaming exists for the remote side only, so F2 in the upload listing falls through and
    // returns false.
    if (k == Qt::Key_F2 && mods == Qt::NoModifier && inRemote) {
        renameClicked();
        return true;
    }
    if (k == Qt::Key_A && mods == Qt::ControlModifier) {
        view->selectAll();
        return true;
    }
    if ((k == Qt::Key_Backspace && mods == Qt::NoModifier) ||
        (k == Qt::Key_Up && mods == Qt::AltModifier)) {
        if (inRemote)
            remoteParent();
        else
            localParent();
        // The key counts as handled even when `remoteParent` declines to move, for instance while
        // not connected.
        return true;
    }
    return false;
}

} // namespace tw::ui
