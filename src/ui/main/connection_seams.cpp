// What the site manager does with connection windows: opening them from the site fields (or a
// Finder, by the hidden test), the rows of the connections list, closing them on exit, and
// moving, hiding and placing them all at once. The per-connection tick is connection_timer.cpp.
#include "ui/main/site_manager_window.h"

#include "finder/finder_search.h"
#include "engine/connection.h"
#include "ui/common/app_state.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_frame.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/connection_window.h"
#include "ui/finder/finder_window.h"
#include "ui/main/connection_rows.h"
#include "ui/main/known_certificates_path.h"
#include "ui/main/main_ids.h"
#include "ui/main/main_layout.h"

#include <QLineEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <vector>

namespace tw::ui {

namespace {

// The caret position that showFocusedConnection puts into the activity pane: the end of any
// shorter text.
constexpr int kActivityCaretPosition = 40000;

} // namespace

const std::vector<ConnectionWindow*>& SiteManagerWindow::openConnections() const {
    return rows_->windows();
}

// The open windows as they are now: a window may go while the caller works on another.
std::vector<QPointer<ConnectionWindow>> SiteManagerWindow::openWindows() const {
    std::vector<QPointer<ConnectionWindow>> windows;
    for (ConnectionWindow* w : openConnections())
        windows.emplace_back(w);
    return windows;
}

void SiteManagerWindow::fillSiteFields(const std::string& name, const std::string& address,
                                       const std::string& port, const std::string& login,
                                       const std::string& password, const std::string& defaultDir) {
    field(kNameEdit)->setText(toQt(name));
    field(kAddressEdit)->setText(toQt(address));
    field(kPortEdit)->setText(toQt(port));
    field(kLoginEdit)->setText(toQt(login));
    field(kPasswordEdit)->setText(toQt(password));
    field(kDefaultDirEdit)->setText(toQt(defaultDir));
}

// Go, "&Connect to selected site", Enter in a site field, a double-click on a saved site or on
// a Finder hit.
void SiteManagerWindow::openSiteConnection() {
    auto text = [this](int id) { return fromQt(field(id)->text()); };
    std::string name = text(kNameEdit);
    const std::string address = text(kAddressEdit);

    // The hidden Finder test: these exact field texts open a search in place of a connection.
    {
        const std::string port = text(kPortEdit), login = text(kLoginEdit),
                          password = text(kPasswordEdit), dir = text(kDefaultDirEdit);
        if (finder::isFinderTrigger(address, port, login, password, dir)) {
            FinderWindow::open(*this, this, finder::finderQueryFromFields(dir),
                               appState().settingsCopy().emailAddress);
            return;
        }
    }

    if (name.empty() && address.empty())
        return;
    if (name.empty()) {
        name = address + ":" + text(kPortEdit);
        field(kNameEdit)->setText(toQt(name));
    }
    if (exitRequested)
        return;

    AppState& app = appState();
    const AppSettings settings = app.settingsCopy();
    auto connection = std::make_shared<engine::Connection>();
    connection->connectionNumber = app.nextConnectionNumber++;
    connection->name = name;
    connection->address = address;
    connection->port = text(kPortEdit);
    connection->login = text(kLoginEdit);
    connection->password = text(kPasswordEdit);
    connection->defaultDir = text(kDefaultDirEdit);
    connection->setUploadSourceDir(settings.uploadFromDir);
    connection->setKnownCertificatesPath(knownCertificatesPathFor(app.settingsPath));
    connection->setKnownHostsPath(knownHostsPathFor(app.settingsPath));

    // Owned by the main window (it goes with it) and placed over it, yet a window of its own.
    auto* window = new ConnectionWindow(connection, this);
    rows_->add(window, toQt(name));
    connect(window, &ConnectionWindow::exitRequested, this, &SiteManagerWindow::requestExit);

    window->initialise(); // shows the window and starts the connect
    // Placed once more now that it is shown: the frame the default position is measured by
    // exists only from the first show on.
    if (window->isVisible() && !window->isMaximized())
        window->moveToDefaultPosition();
}

// Double-click or Enter in the connections list: bring the focused row's window forward.
void SiteManagerWindow::showFocusedConnection() {
    QTreeWidgetItem* row = connectionsList_->currentItem();
    ConnectionWindow* window = ConnectionRows::windowOfRow(row);
    if (!window || window->closeFinished())
        return;
    window->show(); // also brings back a window hidden by minimising
    window->raise();
    window->activateWindow();
    if (window->currentView() == ViewMode::ActivityView) {
        ActivityPane* pane = window->activityPane();
        QTextCursor caret = pane->textCursor();
        const int end = std::max(0, pane->document()->characterCount() - 1);
        caret.setPosition(std::min(kActivityCaretPosition, end));
        pane->setTextCursor(caret);
        pane->ensureCursorVisible();
    }
    // Activating gives the window the keyboard focus, on the control that last had it.
    row->setSelected(true);
}

// Delete in the connections list: exactly what closing the window itself does.
void SiteManagerWindow::closeFocusedConnection() {
    if (ConnectionWindow* window = ConnectionRows::windowOfRow(connectionsList_->currentItem()))
        window->requestClose(true);
}

// requestExit: every connection not closing yet is closed without the queued-transfers
// question; the tick then takes each window down once its operation has ended.
void SiteManagerWindow::closeConnectionsForExit() {
    for (const QPointer<ConnectionWindow>& window : openWindows()) {
        if (!window)
            continue;
        engine::Connection& c = window->connection();
        if (c.closing.load())
            continue;
        c.disconnecting.store(false); // the status then shows the close, not the disconnect
        window->requestClose(false);
    }
}

// "Minimize All Connections": the same hiding as a connection window's own minimise.
void SiteManagerWindow::minimizeAllConnections() {
    for (const QPointer<ConnectionWindow>& window : openWindows())
        if (window)
            window->hide();
}

// "Set All Connections to Default Positions"; a hidden window stays hidden.
void SiteManagerWindow::setAllConnectionsToDefaultPositions() {
    for (const QPointer<ConnectionWindow>& window : openWindows())
        if (window)
            window->moveToDefaultPosition();
}

// The main window has moved by (dx, dy): every connection window that lay within it moves
// along, keeping its show state (QWidget::move does not show a hidden window). A maximised
// connection window is left alone.
void SiteManagerWindow::moveConnectionWindowsBy(int dx, int dy) {
    const QRect main = restoredFrame(this);
    for (const QPointer<ConnectionWindow>& window : openWindows()) {
        if (!window || window->isMaximized())
            continue;
        if (auto shifted = shiftedIfContained(main, restoredFrame(window), dx, dy))
            window->move(shifted->topLeft());
    }
}

void SiteManagerWindow::moveContainedConnections() {
    const QRect m = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    if (appState().settings.dragWithMainWindow == "1") {
        const int dx = m.x() - lastLeft, dy = m.y() - lastTop;
        if (dx != 0 || dy != 0)
            moveConnectionWindowsBy(dx, dy);
    }
    lastLeft = m.x();
    lastTop = m.y();
}

} // namespace tw::ui
