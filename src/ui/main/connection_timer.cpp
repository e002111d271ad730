// The 300 ms tick's turn for each connection window: the Connection does its own housekeeping
// (idle disconnect, keep-alive, the end of a close or disconnect); this only gives it the
// limits of the moment.
#include "ui/main/site_manager_window.h"

#include "engine/connection.h"
#include "ui/common/app_state.h"
#include "ui/connection/connection_window.h"
#include "ui/main/connection_timing.h"

#include <QPointer>

#include <vector>

namespace tw::ui {

void SiteManagerWindow::tickConnections() {
    AppState& app = appState();
    engine::Connection::Housekeeping limits;
    limits.idleMinutes = app.settingsCopy().idleMinutes;
    const ConnectionTimings timings = connectionTimings();
    limits.idleLimitMs = idleLimitMs(limits.idleMinutes, timings.idleMinuteMs);
    limits.keepAliveAfterMs = timings.keepAliveAfterMs;

    // The list as it is now; a window that goes during another's turn is skipped.
    for (const QPointer<ConnectionWindow>& window : openWindows()) {
        if (!window || window->closeFinished())
            continue;
        window->tick(limits); // a close completed takes the window down; its destruction unlinks it
    }
}

} // namespace tw::ui
