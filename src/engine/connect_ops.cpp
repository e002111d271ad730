// Connect, keep-alive, the stop/abort/disconnect/close requests and their completions.
#include "connection.h"
#include "core/known_certificates.h"
#include "ftp_text.h"
#include "remote_clients.h"
#include "site_address.h"
#include <utility>

namespace tw::engine {

namespace {

net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

} // namespace

bool Connection::requestConnect() {
    {
        std::lock_guard lock(mutex_);
        if (handles_.session || handles_.internet) return false;
    }
    if (!tryAdmit(ConnectionState::Connecting)) return false;
    startWorker(&Connection::runConnect);
    return true;
}

void Connection::runConnect() {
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
    const bool sftp = protocol == SiteProtocol::Sftp;
    std::shared_ptr<net::RemoteClient> internet =
        openRemoteClient(protocol, timeouts, sftp ? loginPrompts() : net::LoginPrompts{});
    {
        std::lock_guard lock(mutex_);
        handles_.internet = internet;
    }

    unsigned limit = attemptLimit();
    bool abortReported = false;
    bool ownState = true; // false once a nested listing has published Idle
    std::shared_ptr<net::RemoteSession> session;
    // The proxy settings name an FTP proxy: an SSH server is reached directly.
    if (sftp && settings().useProxy == "1")
        activity("The FTP proxy does not apply to SFTP: connecting directly.");

    for (;;) {
        std::shared_ptr<net::RemoteClient> current;
        {
            std::lock_guard lock(mutex_);
            if (!handles_.internet || handles_.session) break;
            current = handles_.internet;
        }
        if (closing.load() || disconnecting.load()) break;
        if (getState() != ConnectionState::Connecting) break;
        if (static_cast<unsigned>(attemptNumber_.load()) >= limit) break;

        refreshTimes();
        int attempt = ++attemptNumber_;
        // The scheme of the address chooses TLS; the host is shown and resolved without it.
        const SiteAddress site = parseSiteAddress(address, port);
        activity("Connecting to " + hostPortText(site) + "...");
        status(formatText("Connecting (Attempt %d of %u)", attempt, limit));

        WorkerSettings s = settings();
        uint16_t proxyPort = portFromText(s.proxyPort);
        connectStartTime.store(now());

        bool remembered = false;
        net::TlsOptions tls;
        tls.mode = site.tls;
        tls.notice = [this](const std::string& line) { activity(line); };
        tls.trustCertificate = [this, &remembered](const net::CertificateInfo& info) {
            return trustCertificate(info, remembered);
        };
        std::shared_ptr<net::RemoteSession> made;
        net::InetError err;
        if (s.useProxy == "1" && !sftp) {
            // Through the proxy the TLS peer, and so the certificate's name, is the proxy.
            err = current->connect(s.proxyHost, proxyPort, login + "@" + hostPortText(site),
                                   password, made, tls);
        } else {
            err = current->connect(site.host, site.port, login, password, made, tls);
        }
        if (!err && !made) err = cancelled();

        bool internetSet;
        {
            std::lock_guard lock(mutex_);
            internetSet = handles_.internet == internet && internet;
            if (internetSet && !err) handles_.session = made;
        }
        if (!internetSet) {
            // Stopped (or closed) meanwhile: a login that completed anyway is closed at once.
            if (made) made->close();
            statusAndActivity("Connect aborted by user");
            abortReported = true;
        } else if (err) {
            // A failed login has no session; the internet handle keeps its last reply.
            std::string response = made ? made->lastResponseInfo() : current->lastResponseInfo();
            if (made) made->close();
            // SSH's own words on why (no reply codes): shown before the failure's line.
            if (sftp && err.code != net::ErrorCode::Extended && !response.empty()) activity(response);
            reportFailure("Connect Failed: ", err, response);
        } else {
            session = made;
            refreshTimes();
            if (auto v = view()) {
                v->setConnectionIcon(true);
                v->addActivity("Connected!");
                v->showConnectionControls();
            }
            std::string reply = made->lastResponseInfo();
            if (!reply.empty()) activity(reply);
            reportSecurity(made->security(), remembered);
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
        limit = attemptLimit();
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

bool Connection::trustCertificate(net::CertificateInfo info, bool& remembered) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = knownCertificatesPath_;
    }
    KnownCertificates known(path);
    const std::string before = known.lookup(info.host, info.port);
    if (!before.empty() && before == info.sha256) {
        remembered = true;
        return true;
    }
    // Another certificate than the one the user trusted: asked again, with the warning.
    info.changed = !before.empty();
    auto v = view();
    if (!v) return false;
    CertificateAnswer answer = v->askCertificate(info);
    if (!answer.connect) return false;
    if (answer.remember) {
        if (path.empty()) {
            activity("The certificate is trusted for this connection only (no file to remember "
                     "it in).");
        } else if (!known.remember(info.host, info.port, info.sha256)) {
            activity("The certificate is trusted for this connection only: " + path +
                     " could not be written.");
        }
    }
    return true;
}

void Connection::reportSecurity(const net::SessionSecurity& security, bool remembered) {
    auto v = view();
    if (!security.encrypted) {
        if (v) v->showSecurity(false, "");
        return;
    }
    if (!security.summary.empty()) { // SSH: it names the cipher and how the key was trusted
        activity("Encrypted connection: " + security.summary + ".");
        if (v) v->showSecurity(true, security.summary);
        return;
    }
    std::string how = security.verified ? "certificate verified"
                      : remembered       ? "certificate trusted by the user (remembered)"
                                         : "certificate trusted by the user";
    std::string detail = security.protocol + ", " + security.cipher + ", " + how;
    if (!security.dataEncrypted) detail += ", data not encrypted";
    activity("Encrypted connection: " + detail + ".");
    if (v) v->showSecurity(true, detail);
}

bool Connection::requestKeepAlive() {
    if (!connected() || closing.load() || disconnecting.load()) return false;
    if (!tryAdmit(ConnectionState::KeepAlive)) return false;
    startWorker(&Connection::runKeepAlive);
    return true;
}

void Connection::runKeepAlive() {
    if (canWork()) {
        status("Sending keep-alive...");
        auto session = sessionHandle();
        net::InetError err = session ? session->keepAlive() : cancelled();
        if (!err) {
            statusAndActivity("Keep-Alive sent");
        } else {
            fail("Keep-Alive failed: ", err, session);
        }
        lastExchangeTime.store(now()); // never lastActivityTime: keep-alives do not postpone idling
    }
    setState(ConnectionState::Idle);
    startTransfersIfIdle();
}

void Connection::abortConnect() {
    if (connected()) return;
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
    if (!taken && !stopped) return;
    if (taken) taken->close();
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
    if (h.file) h.file->close();
    if (h.find) h.find->close();
    if (h.session) h.session->close();
    if (h.internet) h.internet->close();
    disconnecting.store(true);
    status("");
    activity("Disconnecting...");
}

bool Connection::finishDisconnect() {
    if (getState() != ConnectionState::Idle || !disconnecting.load() || closing.load()) return false;
    if (auto v = view()) {
        v->setConnectionIcon(false);
        v->showSecurity(false, "");
        v->clearRemoteListing();
    }
    freeLists(false);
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
    if (h.file) h.file->close();
    if (h.find) h.find->close();
    if (h.session) h.session->close();
    // Within the grace period a running connect closes its own session when its attempt
    // returns; otherwise the last reference going closes it.
    if (h.internet && closeInternet) h.internet->close();
    closing.store(true);
    status("");
    return true;
}

bool Connection::finishClose() {
    if (getState() != ConnectionState::Idle || !closing.load()) return false;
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
