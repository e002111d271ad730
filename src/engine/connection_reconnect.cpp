// A session that the server or the network ended is logged in again by itself: by the
// transfer driver while the queues hold work, and before a user's command on a session the
// server dropped while idle. The user's own stop ends it at once.
#include "connect_operation.h"
#include "connection.h"
#include "ftp_text.h"
#include "remote_clients.h"
#include "site_address.h"

namespace tw::engine {

bool Connection::reconnectSession(ConnectionState resumeState) {
    Handles left;
    {
        std::lock_guard lock(mutex_);
        // The user's own Disconnect or Close took the session: nothing comes back.
        if (closing.load() || (disconnecting.load() && !dropPending_)) return false;
        left = Handles{std::move(handles_.internet), std::move(handles_.session),
                       std::move(handles_.find), std::move(handles_.file)};
        handles_ = Handles{};
        dropPending_ = false;
        disconnecting.store(false);
        reconnecting_.store(true);
    }
    // A session still set (a timeout whose control connection may still answer) is not
    // trusted with the next file: a fresh one is.
    if (left.file) left.file->close();
    if (left.find) left.find->close();
    if (left.session) left.session->close();
    if (left.internet) left.internet->close();

    setState(ConnectionState::Connecting);
    attemptNumber_.store(0);
    net::Timeouts timeouts;
    {
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
    }
    const SiteProtocol protocol = parseSiteAddress(address, port).protocol;
    std::shared_ptr<net::RemoteSession> session;
    unsigned limit = attemptLimit();
    for (unsigned n = 1; n <= limit && !session; ++n, limit = attemptLimit()) {
        const bool waited = reconnect_.wait(reconnect_.pauseBefore(n), [&](unsigned seconds) {
            status(formatText("Connection lost; reconnecting in %u s (attempt %u of %u)", seconds,
                              n, limit));
        });
        if (!waited || closing.load() || disconnecting.load()) break;
        std::shared_ptr<net::RemoteClient> client = openRemoteClient(
            protocol, timeouts,
            protocol == SiteProtocol::Sftp ? loginPrompts() : net::LoginPrompts{});
        {
            std::lock_guard lock(mutex_);
            if (closing.load() || disconnecting.load()) break;
            handles_.internet = client;
        }
        if (reconnect_.stopped()) { // stopped between the wait and the handle
            std::lock_guard lock(mutex_);
            if (handles_.internet == client) handles_.internet.reset();
            break;
        }
        bool abortReported = false;
        session = ConnectOperation(host(), {address, port, login, password})
                      .attempts(client, abortReported, true);
        if (!session) {
            {
                std::lock_guard lock(mutex_);
                if (handles_.internet == client) handles_.internet.reset();
            }
            client->close();
            if (abortReported || reconnect_.stopped()) break;
        }
    }
    reconnecting_.store(false);

    if (session) {
        const std::string dir = currentDirectory();
        if (!dir.empty()) {
            if (net::InetError err = session->setCurrentDirectory(dir))
                activity("Unable to return to " + dir + " after the reconnect");
        }
        refreshTimes();
        if (canWork()) {
            setState(resumeState);
            return true;
        }
    }
    // Given up or stopped: the main timer shows the connect panel, as after any lost session.
    Handles h = takeHandles(true);
    if (h.session) h.session->close();
    if (h.internet) h.internet->close();
    if (!closing.load()) {
        if (!disconnecting.exchange(true)) statusAndActivity("Reconnect given up");
    }
    setState(resumeState);
    return false;
}

bool Connection::stopReconnect() {
    if (connected()) return false;
    reconnect_.stop();
    if (!reconnecting_.load()) return false;
    std::shared_ptr<net::RemoteClient> taken;
    {
        std::lock_guard lock(mutex_);
        taken = std::move(handles_.internet);
        handles_.internet.reset();
        disconnecting.store(true);
    }
    if (taken) taken->close();
    statusAndActivity("Reconnect stopped");
    return true;
}

void Connection::setPauses(Reconnect::Schedule reconnect, Reconnect::Schedule retry) {
    reconnect_.setSchedule(reconnect);
    retryPause_.setSchedule(retry);
}

bool Connection::pauseBeforeRetry(unsigned n) {
    return retryPause_.wait(retryPause_.pauseBefore(n), [this](unsigned seconds) {
        status(formatText("Trying again in %u s...", seconds));
    }) && !stopping();
}

bool Connection::lostByServer(const std::shared_ptr<net::RemoteSession>& session) const {
    std::lock_guard lock(mutex_);
    return dropPending_ && !closing.load() && dropped_.lock() == session;
}

bool Connection::isCommand(void (Connection::*routine)()) {
    return routine == &Connection::runListing || routine == &Connection::runChangeDirectory ||
           routine == &Connection::runDelete || routine == &Connection::runDeleteFolders ||
           routine == &Connection::runMakeDirectory || routine == &Connection::runReadText;
}

void Connection::freshenSession() {
    if (static_cast<uint32_t>(now() - lastExchangeTime.load()) <= idleProbeAfterMs_.load()) return;
    std::shared_ptr<net::RemoteSession> session = sessionHandle();
    if (!session || stopping()) return;
    net::InetError err = session->keepAlive();
    noteExchange();
    if (!err || !sessionLost(err, session)) return;
    {
        std::lock_guard lock(mutex_);
        if (handles_.session != session || closing.load() || disconnecting.load()) return;
        dropPending_ = true;
    }
    activity("The server closed the idle session; reconnecting");
    (void)reconnectSession(getState());
}

} // namespace tw::engine
