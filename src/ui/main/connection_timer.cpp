// The per-connection part of the 300 ms tick: idle disconnect, keep-alive, and the completion
// of close and disconnect requests once the connection's operation has ended.
#include "ui/main/site_manager_window.h"

#include "engine/connection.h"
#include "ui/common/app_state.h"
#include "ui/connection/connection_window.h"
#include "ui/main/connection_timing.h"

#include <QPointer>

#include <string>
#include <vector>

namespace tw::ui {

namespace {

using engine::ConnectionState;
using engine::QueueKind;

bool queuesEmpty(const engine::Connection& c) {
    return c.queueCount(QueueKind::Receive) == 0 && c.queueCount(QueueKind::Send) == 0;
}

// Elapsed times in the 32-bit clock: unsigned subtraction stays right across a wrap.
bool longerThan(uint32_t now, uint32_t then, uint32_t limit) {
    return static_cast<uint32_t>(now - then) > limit;
}

void tickConnection(ConnectionWindow& window, const std::string& idleMinutes, uint32_t idleLimit,
                    uint32_t keepAliveAfter) {
    engine::Connection& c = window.connection();
    const uint32_t now = c.now();

    // Idle for the configured minutes with nothing queued: disconnect. A running keep-alive
    // does not hold it off (it never moves lastActivityTime).
    const ConnectionState state = c.getState();
    if (c.connected() && longerThan(now, c.lastActivityTime.load(), idleLimit) &&
        (state == ConnectionState::Idle || state == ConnectionState::KeepAlive) &&
        !c.closing.load() && !c.disconnecting.load() && queuesEmpty(c)) {
        window.addActivity("Idle time of " + idleMinutes + " minutes has expired!");
        c.requestDisconnect(); // asks nothing: both queues are empty
    }

    // Quiet for too long: a keep-alive, admitted by one compare-and-set from Idle (a worker
    // may be starting the transfer driver at this very moment).
    if (c.connected() && longerThan(now, c.lastExchangeTime.load(), keepAliveAfter)) {
        if (c.getState() != ConnectionState::Idle)
            return;
        if (!c.closing.load() && !c.disconnecting.load())
            c.requestKeepAlive();
    }

    // Complete a pending close or disconnect once no operation runs.
    if (c.getState() == ConnectionState::Idle) {
        if (c.closing.load())
            window.finishClose(); // takes the window down; its destruction unlinks it
        else if (c.disconnecting.load())
            c.finishDisconnect();
    }
}

} // namespace

void SiteManagerWindow::tickConnections() {
    AppState& app = appState();
    const std::string idleMinutes = app.settingsCopy().idleMinutes;
    const ConnectionTimings timings = connectionTimings();
    const uint32_t idleLimit = idleLimitMs(idleMinutes, timings.idleMinuteMs);

    // The list as it is now; a window that goes during another's turn is skipped.
    std::vector<QPointer<ConnectionWindow>> windows;
    windows.reserve(app.openConnections.size());
    for (ConnectionWindow* w : app.openConnections)
        windows.emplace_back(w);
    for (const QPointer<ConnectionWindow>& window : windows) {
        if (!window || window->closeFinished())
            continue;
        tickConnection(*window, idleMinutes, idleLimit, timings.keepAliveAfterMs);
    }
}

} // namespace tw::ui
