// Closing the site manager: the request, the 300 ms tick and the exit sequence.
#include "ui/main/site_manager_window.h"

#include "ui/common/app_state.h"
#include "ui/common/message_box.h"
#include "ui/common/window_frame.h"
#include "ui/main/main_ids.h"

#include <QCloseEvent>
#include <QTimer>

#include <mutex>
#include <string>

namespace tw::ui {

void SiteManagerWindow::requestExit() {
    if (!openConnections().empty() &&
        !askYesNo(this,
                  QStringLiteral("You have open FTP connections.  Are you sure you want to exit?"),
                  QStringLiteral("Exit?")))
        return;
    exitWithoutAsking();
}

void SiteManagerWindow::exitWithoutAsking() {
    // The new title also releases the single-instance lock: an instance started from now on
    // runs normally.
    setWindowTitle(QString::fromLatin1(kClosingTitle));
    closeConnectionsForExit(); // those closing already are left as they are
    exitRequested = true;
}

void SiteManagerWindow::endNow() {
    if (ending_)
        return;
    timer_->stop();
    laidOut = false;
    storePlacement();
    endWindow(0);
}

void SiteManagerWindow::timerTick() {
    tickConnections();
    if (exitRequested && openConnections().empty()) {
        timer_->stop();
        laidOut = false;
        storePlacement();
        endWindow(0);
    }
}

void SiteManagerWindow::storePlacement() {
    // The frame rectangle, as it is placed from at the next start: a round trip does not drift.
    const QRect r = restoredFrame(this);
    AppState& state = appState();
    std::lock_guard lock(state.settingsMutex);
    state.settings.windowLeft = std::to_string(r.x());
    state.settings.windowTop = std::to_string(r.y());
    state.settings.windowRight = std::to_string(r.x() + r.width());
    state.settings.windowBottom = std::to_string(r.y() + r.height());
}

void SiteManagerWindow::endWindow(int result) {
    ending_ = true;
    close();
    emit ended(result);
}

void SiteManagerWindow::closeEvent(QCloseEvent* event) {
    if (ending_) {
        event->accept();
        return;
    }
    // The close box and the window manager's close only ask to exit.
    event->ignore();
    requestExit();
}

} // namespace tw::ui
