// What the site manager does with connection windows. The connection windows plug in here:
// until they exist, `openConnections` stays empty and these members have nothing to work on.
#include "ui/main/site_manager_window.h"

#include "ui/common/app_state.h"

#include <QGuiApplication>

namespace tw::ui {

// Go, "&Connect to selected site", Enter in a site field, a double-click on a saved site.
// Connection windows plug in here: read Name and Address (the Finder's hidden test comes
// first), stop when both are empty, name an unnamed site Address:Port, stop when exitRequested
// is set, then create the ConnectionWindow, put it at the head of openConnections and add its
// row (image 1) to the connections list.
void SiteManagerWindow::openSiteConnection() {}

// Double-click or Enter in the connections list: bring the focused row's window forward.
// Connection windows plug in here.
void SiteManagerWindow::showFocusedConnection() {}

// Delete in the connections list: requestClose of the focused row's connection.
// Connection windows plug in here.
void SiteManagerWindow::closeFocusedConnection() {}

// The per-connection part of the 300 ms tick (idle disconnect, keep-alive, completing close and
// disconnect requests), run before the exit step. Connection windows plug in here.
void SiteManagerWindow::tickConnections() {}

// requestExit's closing of every open connection (without the queued-transfers question).
// Connection windows plug in here.
void SiteManagerWindow::closeConnectionsForExit() {}

// "Minimize All Connections": hide every connection window. Connection windows plug in here.
void SiteManagerWindow::minimizeAllConnections() {}

// "Set All Connections to Default Positions". Connection windows plug in here.
void SiteManagerWindow::setAllConnectionsToDefaultPositions() {}

// Shift every connection window that lay within the main window by the main window's move
// (use shiftedIfContained of main_layout.h on each restored rectangle, keeping its show state).
// Connection windows plug in here.
void SiteManagerWindow::moveConnectionWindowsBy(int dx, int dy) {
    (void)dx;
    (void)dy;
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
