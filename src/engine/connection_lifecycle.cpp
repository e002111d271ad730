// Connect and keep-alive requests, the stop/abort/disconnect/close requests and their
// completions.
#include "connect_operation.h"
#include "connection.h"
#include "remote_clients.h"
#include "site_address.h"
#include <utility>

namespace tw::engine {

bool Connection::requestConnect() {
    {
        std::lock_guard lock(mutex_);
        if (handles_.session || handles_.internet) return false;
    }
    if (!tryAdmit(ConnectionState::Connecting)) return false;
    reconnect_.reset(); // the user's own connect: a later lost session reconnects again
    startWorker(&Connection::runConnect);
    return true;
}

void Connection::runConnect() {
    wipeLoginSecrets(); // an earlier connect's
    connectStartTime.store(now());
    if (auto v = view()) v->setConnectButtons(false, true);
    attemptNumber_.store(0);

    net::Timeouts timeouts;
    {
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
    }
    // Our own reference: a Stop within the grace period clears the field without closing the
    // session, and this worker closes it once the attempt in progress has returned.
    const SiteProtocol protocol = parseSiteAddress(address, port).protocol;
    std::shared_ptr<net::RemoteClient> internet = openRemoteClient(
        protocol, timeouts, protocol == SiteProtocol::Sftp ? loginPrompts() : net::LoginPrompts{});
    {
        std::lock_guard lock(mutex_);
        handles_.internet = internet;
    }

    bool abortReported = false;
    bool ownState = true; // false once a nested listing has published Idle
    std::shared_ptr<net::RemoteSession> session =
        ConnectOperation(host(), {address, port, login, password}).attempts(internet, abortReported);
    if (session) {
        ownState = false;
        if (!defaultDir.empty()) {
            showDirectoryField(defaultDir);
            setState(ConnectionState::EnteringDefaultDir);
            runChangeDirectory();
        } else {
            setState(ConnectionState::Listing);
            runListing();
        }
    }

    if (auto v = view()) v->setConnectButtons(true, false);

    bool internetGone, ftpGone;
    {
        std::lock_guard lock(mutex_);
        internetGone = !internet || handles_.internet != internet;
        ftpGone = !session || handles_.session != session;
    }
    if (internetGone || ftpGone) {
        // A session lost after the login was not stopped by the user.
        if (internetGone && !abortReported && !wasDropped(session))
            statusAndActivity("Connect aborted by user");
        {
            // Only this operation's own handles: a later connect may own the fields by now.
            std::lock_guard lock(mutex_);
            if (session && handles_.session == session) handles_.session.reset();
            if (internet && handles_.internet == internet) handles_.internet.reset();
        }
        if (session) session->close();
        if (internet) internet->close();
    }

    if (ownState) setState(ConnectionState::Idle);
    startTransfersIfIdle();
}

bool Connection::requestKeepAlive() {
    if (!connected() || closing.load() || disconnecting.load()) return false;
    if (!tryAdmit(ConnectionState::KeepAlive)) return false;
    startWorker(&Connection::runKeepAlive);
    return true;
}

void Connection::runKeepAlive() {
    if (canWork()) (void)ConnectOperation(host(), {}).keepAlive();
    setState(ConnectionState::Idle);
    startTransfersIfIdle();
}

void Connection::abortConnect() {
    if (connected() || stopReconnect()) return;
    if (auto v = view()) {
        v->setConnectButtons(false, false);
        v->showStatus("Aborting connect...");
        v->addActivity("Aborting connect...");
    }
    std::shared_ptr<net::RemoteClient> taken;
    {
        std::lock_guard lock(mutex_);
        taken = std::move(handles_.internet);
        handles_.internet.reset();
    }
    // Within the grace period the attempt runs on; the connect worker closes the session when
    // it returns. Cleared first, closed second, so the failing attempt always sees the stop.
    if (taken && static_cast<uint32_t>(now() - connectStartTime.load()) > kHandleCloseGraceMs) {
        taken->close();
    }
}

void Connection::abortTransfer() {
    retryPause_.stop(); // a file waiting to be tried again is stopped as one in flight
    if (stopReconnect()) return;
    if (deletingFolders_.load() && !deleteAborted_.exchange(true))
        activity("Aborting delete...");
    std::shared_ptr<net::RemoteFile> taken;
    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        taken = std::move(handles_.file);
        handles_.file.reset();
        // A folder walk's listing or an upload's size check: stopped under the lock, so the
        // stop cannot outlive the step it was meant for.
        if (stoppable_ && !stopAsked_ && handles_.session) {
            stopAsked_ = stopped = true;
            handles_.session->stopCommands();
        }
    }
    // Every transfer session's file in flight too, and its upload's size check.
    std::vector<std::shared_ptr<net::RemoteFile>> lanesFiles;
    {
        std::lock_guard lock(mutex_);
        for (auto& lane : lanes_) {
            if (lane->file) lanesFiles.push_back(std::move(lane->file));
            if (lane->stoppable && !lane->stopAsked && lane->session) {
                lane->stopAsked = stopped = true;
                lane->session->stopCommands();
            }
        }
    }
    if (!taken && !stopped && lanesFiles.empty()) return;
    if (taken) taken->close();
    for (auto& f : lanesFiles) f->close();
    activity("Aborting transfer...");
}

void Connection::beginStoppable() {
    std::lock_guard lock(mutex_);
    stoppable_ = true;
    stopAsked_ = false;
}

bool Connection::endStoppable(const std::shared_ptr<net::RemoteSession>& session) {
    std::lock_guard lock(mutex_);
    stoppable_ = false;
    if (session) session->resumeCommands();
    return std::exchange(stopAsked_, false);
}

bool Connection::stopAsked() const {
    std::lock_guard lock(mutex_);
    return stopAsked_;
}

void Connection::requestDisconnect() {
    if (!connected()) (void)stopReconnect();
    if (!connected() || closing.load() || disconnecting.load()) return;
    if (queueCount(QueueKind::Receive) > 0 || queueCount(QueueKind::Send) > 0) {
        auto v = view();
        if (!v || !v->askYesNo("You currently have queued transfers.  Are you sure you want to "
                               "disconnect?",
                               "Disconnect?")) {
            return;
        }
        // The question was modal: look again.
        if (!connected() || closing.load() || disconnecting.load()) return;
    }
    Handles h = takeHandles(true);
    {
        std::lock_guard lock(mutex_);
        dropPending_ = false; // the user's own: no reconnect
    }
    retryPause_.stop();
    disconnecting.store(true);
    closeLanes();
    if (h.file) h.file->close();
    if (h.find) h.find->close();
    if (h.session) h.session->close();
    if (h.internet) h.internet->close();
    status("");
    activity("Disconnecting...");
}

bool Connection::finishDisconnect() {
    if (getState() != ConnectionState::Idle || !disconnecting.load() || closing.load()) return false;
    if (transferSessions() > 0) return false; // their last lines first
    wipeLoginSecrets();
    if (auto v = view()) {
        v->setConnectionIcon(false);
        v->showSecurity(false, "");
        v->clearRemoteListing();
    }
    freeLists(false);
    {
        std::lock_guard lock(mutex_);
        dropPending_ = false;
    }
    disconnecting.store(false);
    statusAndActivity("Disconnected!");
    if (auto v = view()) v->showConnectionControls();
    return true;
}

bool Connection::requestClose(bool askAboutQueues) {
    if (closing.load()) return true;
    if (askAboutQueues &&
        (queueCount(QueueKind::Receive) > 0 || queueCount(QueueKind::Send) > 0)) {
        auto v = view();
        if (!v || !v->askYesNo("You currently have queued transfers.  Are you sure you want to "
                               "close this connection?",
                               "Close Connection?")) {
            return false;
        }
        if (closing.load()) return true;
    }
    bool closeInternet =
        static_cast<uint32_t>(now() - connectStartTime.load()) > kHandleCloseGraceMs;
    Handles h = takeHandles(true);
    closing.store(true);
    closeLanes();
    if (h.file) h.file->close();
    if (h.find) h.find->close();
    if (h.session) h.session->close();
    // Within the grace period a running connect closes its own session when its attempt
    // returns; otherwise the last reference going closes it.
    if (h.internet && closeInternet) h.internet->close();
    closing.store(true);
    reconnect_.stop();
    retryPause_.stop();
    status("");
    return true;
}

bool Connection::finishClose() {
    if (getState() != ConnectionState::Idle || !closing.load()) return false;
    if (transferSessions() > 0) return false;
    wipeLoginSecrets();
    freeLists(true);
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = closeHandler_;
    }
    detachView();
    if (handler) handler();
    return true;
}

} // namespace tw::engine

namespace tw::engine {

std::shared_ptr<net::RemoteClient> Connection::clientToAttempt() const {
    std::lock_guard lock(mutex_);
    return handles_.session ? nullptr : handles_.internet;
}

bool Connection::adoptSession(const std::shared_ptr<net::RemoteClient>& client,
                              const std::shared_ptr<net::RemoteSession>& session) {
    std::lock_guard lock(mutex_);
    const bool clientSet = client && handles_.internet == client;
    if (clientSet && session) handles_.session = session;
    return clientSet;
}

std::string Connection::knownCertificatesPath() const {
    std::lock_guard lock(mutex_);
    return knownCertificatesPath_;
}

int Connection::nextAttempt() { return ++attemptNumber_; }

int Connection::attemptsMade() const { return attemptNumber_.load(); }

void Connection::noteConnectStart() { connectStartTime.store(now()); }

void Connection::noteExchange() { lastExchangeTime.store(now()); }

} // namespace tw::engine
