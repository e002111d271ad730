// The window's transfer sessions: starting them, logging them in with the main session's trust,
// each taking the queues' next entry, the server's limit on sessions, and the whole's progress.
#include "connection.h"
#include "ftp_text.h"
#include "remote_clients.h"
#include "site_address.h"
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <system_error>

namespace tw::engine {

namespace {

// The transfer session the calling thread runs, and whose it is.
thread_local TransferLane* tlLane = nullptr;
thread_local const Connection* tlOwner = nullptr;

net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

bool takenBy(const std::vector<std::shared_ptr<TransferLane>>& lanes, QueueKind kind,
             const std::string& path) {
    return std::any_of(lanes.begin(), lanes.end(), [&](const auto& l) {
        return l->claimed && l->claimKind == kind && l->claimPath == path;
    });
}

std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::size_t nl = text.rfind('\n');
    if (nl != std::string::npos) text.erase(0, nl + 1);
    return text;
}

std::string sizeText(uint64_t bytes) {
    if (bytes < 1024 * 1024) return formatText("%.1f KB", static_cast<double>(bytes) / 1024.0);
    return formatText("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

} // namespace

TransferLane* Connection::currentLane() const { return tlOwner == this ? tlLane : nullptr; }

DriverState& Connection::driver() {
    if (TransferLane* lane = currentLane()) return lane->driver;
    return mainDriver_;
}

int Connection::wantedSessions() const {
    const int set = std::clamp(settings().simultaneousTransfers, 1, kMaxSimultaneousTransfers);
    std::lock_guard lock(mutex_);
    return std::min(set, sessionLimit_);
}

int Connection::transferSessions() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(lanes_.size());
}

int Connection::sessionLimit() const {
    std::lock_guard lock(mutex_);
    return sessionLimit_;
}

void Connection::acceptedCertificate(const std::string& sha256) {
    std::lock_guard lock(mutex_);
    acceptedCertificate_ = sha256;
}

bool Connection::startTransferSessions() {
    const int wanted = wantedSessions();
    if (wanted <= 1) return false;
    if (stopping()) return true;
    std::vector<std::shared_ptr<TransferLane>> started;
    {
        std::lock_guard lock(mutex_);
        if (!handles_.session) return true;
        int toDo = 0;
        for (QueueKind kind : {QueueKind::Receive, QueueKind::Send})
            for (const auto& e : kind == QueueKind::Receive ? receiveQueue_ : sendQueue_)
                if (!e.failed() && !takenBy(lanes_, kind, e.path)) ++toDo;
        int free = static_cast<int>(std::count_if(lanes_.begin(), lanes_.end(),
                                                  [](const auto& l) { return !l->claimed; }));
        if (lanes_.empty() && toDo > 0) laneRunDone_ = 0;
        while (static_cast<int>(lanes_.size()) < wanted && free < toDo) {
            auto lane = std::make_shared<TransferLane>();
            // The lowest number not in use: the main session is 1.
            for (int n = 2;; ++n) {
                if (std::none_of(lanes_.begin(), lanes_.end(),
                                 [n](const auto& l) { return l->number == n; })) {
                    lane->number = n;
                    break;
                }
            }
            lane->loggingIn = true;
            lanes_.push_back(lane);
            started.push_back(lane);
            ++free;
        }
    }
    auto self = shared_from_this();
    for (auto& lane : started) {
        try {
            laneThreads_.run([self, lane] { self->runLane(lane); });
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex_);
            lanes_.erase(std::remove(lanes_.begin(), lanes_.end(), lane), lanes_.end());
        }
    }
    return true;
}

bool Connection::logInLane(TransferLane& lane) {
    net::Timeouts timeouts;
    std::string trusted;
    {
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
        trusted = acceptedCertificate_;
    }
    auto client = openRemoteClient(timeouts);
    {
        std::lock_guard lock(mutex_);
        if (stopping() || !handles_.session) {
            client->close();
            return false;
        }
        lane.client = client;
    }
    const SiteAddress site = parseSiteAddress(address, port);
    const WorkerSettings s = settings();
    net::TlsOptions tls;
    tls.mode = site.tls;
    tls.notice = [this](const std::string& line) { activity(line); };
    // No second question: exactly the certificate the main session was let in with.
    tls.trustCertificate = [trusted](const net::CertificateInfo& info) {
        return !trusted.empty() && info.sha256 == trusted;
    };
    std::shared_ptr<net::RemoteSession> made;
    net::InetError err;
    if (s.useProxy == "1")
        err = client->connect(s.proxyHost, portFromText(s.proxyPort),
                              login + "@" + hostPortText(site), password, made, tls);
    else
        err = client->connect(site.host, site.port, login, password, made, tls);
    if (!err && !made) err = cancelled();
    if (err) {
        const std::string reply = lastLine(made ? made->lastResponseInfo() : client->lastResponseInfo());
        if (made) made->close();
        bool stoppedMeanwhile;
        int accepted = 0;
        {
            std::lock_guard lock(mutex_);
            stoppedMeanwhile = !lane.client || stopping();
            lane.client.reset();
            lane.refused = true;
            // Sessions still logging in count as taken: if the server refuses them too, they
            // lower the count further themselves.
            for (const auto& l : lanes_)
                if (!l->refused) ++accepted;
        }
        client->close();
        if (stoppedMeanwhile) {
            loginEnded(lane, {});
            return false;
        }
        // Whatever kept the server from taking one more session (421, 530 "too many", a
        // connection closed during login, or anything else), the sessions it did take carry
        // the queues; the main session alone when there are none.
        std::string why = reply.empty() ? failureReason(err) : reply;
        if (why.empty()) why = "no reason given";
        lowerSessionLimit(accepted);
        loginEnded(lane, why);
        return false;
    }
    bool kept;
    {
        std::lock_guard lock(mutex_);
        kept = !stopping() && lane.client;
        if (kept) lane.session = made;
    }
    if (!kept) made->close();
    loginEnded(lane, {});
    if (!kept) return false;
    activity("Connected!");
    return true;
}

// The line about a lowered count waits for the logins started with it: one line with the count
// they came to.
void Connection::loginEnded(TransferLane& lane, const std::string& refusal) {
    std::string line;
    {
        std::lock_guard lock(mutex_);
        lane.loggingIn = false;
        if (!refusal.empty() && lowerReason_.empty()) lowerReason_ = refusal;
        const bool pending = std::any_of(lanes_.begin(), lanes_.end(),
                                         [](const auto& l) { return l->loggingIn; });
        if (!pending && !lowerReason_.empty()) {
            if (sessionLimit_ < announcedLimit_) {
                announcedLimit_ = sessionLimit_;
                line = formatText("The server accepts no further session (%s): simultaneous "
                                  "transfers lowered to %d for this connection",
                                  lowerReason_.c_str(), sessionLimit_);
            }
            lowerReason_.clear();
        }
    }
    if (!line.empty())
        if (auto v = view()) v->addActivity(line);
}

void Connection::lowerSessionLimit(int accepted) {
    std::lock_guard lock(mutex_);
    sessionLimit_ = std::min(sessionLimit_, std::max(1, accepted));
}

bool Connection::claimNext(TransferLane& lane, QueueKind& kind, QueueEntry& head) {
    const bool sendFirst = sendFirstChecked();
    std::lock_guard lock(mutex_);
    auto first = [&](QueueKind k) -> const QueueEntry* {
        for (const auto& e : k == QueueKind::Receive ? receiveQueue_ : sendQueue_)
            if (!e.failed() && !takenBy(lanes_, k, e.path)) return &e;
        return nullptr;
    };
    const QueueEntry* receive = first(QueueKind::Receive);
    const QueueEntry* send = first(QueueKind::Send);
    const QueueEntry* chosen = nullptr;
    if (sendFirst && send) {
        kind = QueueKind::Send, chosen = send;
    } else if (receive) {
        kind = QueueKind::Receive, chosen = receive;
    } else if (send) {
        kind = QueueKind::Send, chosen = send;
    } else {
        return false;
    }
    head = *chosen;
    lane.claimed = true;
    lane.claimKind = kind;
    lane.claimPath = head.path;
    return true;
}

void Connection::runLane(const std::shared_ptr<TransferLane>& lane) {
    tlLane = lane.get();
    tlOwner = this;
    if (logInLane(*lane)) {
        for (;;) {
            if (holdChecked() || stopping()) break;
            const int wanted = wantedSessions();
            {
                std::lock_guard lock(mutex_);
                if (!lane->session) break;
                // The count went down: the sessions of the lowest numbers go on.
                const auto below = std::count_if(lanes_.begin(), lanes_.end(), [&](const auto& l) {
                    return !l->refused && l->number < lane->number;
                });
                if (wanted <= 1 || below >= wanted) break;
            }
            QueueKind kind;
            QueueEntry head;
            if (!claimNext(*lane, kind, head)) break;
            lane->driver.stepAborted = false;
            const bool goOn = kind == QueueKind::Send ? uploadNext() : downloadNext();
            tallyStep(kind, head.path);
            {
                std::lock_guard lock(mutex_);
                lane->claimed = false;
                const auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
                if (std::none_of(queue.begin(), queue.end(),
                                 [&](const QueueEntry& e) { return e.path == head.path; }))
                    laneRunDone_ += head.size;
            }
            if (!goOn) {
                // Lost with its entry unmarked: the others (or the main session) take it.
                if (!stopping()) {
                    lowerSessionLimit(wanted - 1);
                    std::lock_guard lock(mutex_);
                    announcedLimit_ = std::min(announcedLimit_, sessionLimit_);
                }
                break;
            }
        }
    }
    std::shared_ptr<net::RemoteSession> session;
    std::shared_ptr<net::RemoteClient> client;
    {
        std::lock_guard lock(mutex_);
        session = std::move(lane->session);
        client = std::move(lane->client);
        lane->file.reset();
    }
    if (session) session->close();
    if (client) client->close();
    tlLane = nullptr;
    tlOwner = nullptr;
    laneEnded(lane);
}

void Connection::laneEnded(const std::shared_ptr<TransferLane>& lane) {
    bool last, relist = false;
    {
        std::lock_guard lock(mutex_);
        lanes_.erase(std::remove(lanes_.begin(), lanes_.end(), lane), lanes_.end());
        if (lane->driver.uploadedIntoShownDir) laneRelist_ = true;
        last = lanes_.empty();
        if (last) relist = std::exchange(laneRelist_, false);
    }
    showWholeProgress();
    if (last && toDoCount(QueueKind::Receive) == 0 && toDoCount(QueueKind::Send) == 0)
        reportRunEnd();
    if (relist && canWork() && tryAdmit(ConnectionState::Listing))
        startWorker(&Connection::runListing);
    startTransfersIfIdle();
}

void Connection::closeLanes() {
    std::vector<std::shared_ptr<net::RemoteFile>> files;
    std::vector<std::shared_ptr<net::RemoteSession>> sessions;
    std::vector<std::shared_ptr<net::RemoteClient>> clients;
    {
        std::lock_guard lock(mutex_);
        for (auto& lane : lanes_) {
            if (lane->file) files.push_back(std::move(lane->file));
            if (lane->session) sessions.push_back(std::move(lane->session));
            if (lane->client) clients.push_back(std::move(lane->client));
        }
    }
    for (auto& f : files) f->close();
    for (auto& s : sessions) s->close();
    for (auto& c : clients) c->close();
}

bool Connection::laneDropIfLost(TransferLane& lane,
                                const std::shared_ptr<net::RemoteSession>& session) {
    std::shared_ptr<net::RemoteFile> file;
    {
        std::lock_guard lock(mutex_);
        if (lane.session != session) return false;
        lane.session.reset();
        file = std::move(lane.file);
    }
    if (file) file->close();
    session->close();
    return true;
}

// The status line and the bar with several sessions: the whole of what is running and what
// waits, as files left, bytes, the sessions' rates together and the time left at that rate.
void Connection::showWholeProgress() {
    auto v = view();
    if (!v) return;
    int running = 0, uploads = 0, filesLeft = 0;
    uint64_t done = 0, total = 0, waitingBytes = 0, runDone = 0;
    double rate = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& lane : lanes_) {
            if (!lane->progress.active) continue;
            ++running;
            if (lane->progress.upload) ++uploads;
            done += lane->progress.done;
            total += std::max(lane->progress.total, lane->progress.done);
            rate += lane->rate;
        }
        for (QueueKind kind : {QueueKind::Receive, QueueKind::Send})
            for (const auto& e : kind == QueueKind::Receive ? receiveQueue_ : sendQueue_)
                if (!e.failed() && !takenBy(lanes_, kind, e.path)) {
                    ++filesLeft;
                    waitingBytes += e.size;
                }
        runDone = laneRunDone_;
    }
    if (running == 0) {
        v->showTransferProgress(TransferProgress{});
        return;
    }
    TransferProgress whole;
    whole.active = true;
    whole.upload = uploads == running;
    whole.done = runDone + done;
    whole.total = runDone + total + waitingBytes;
    whole.bytesPerSecond = rate;
    const uint64_t left = whole.total - whole.done;
    const uint64_t seconds = rate > 0 ? static_cast<uint64_t>(static_cast<double>(left) / rate) : 0;
    const char* verb = uploads == 0 ? "Downloading" : uploads == running ? "Uploading" : "Transferring";
    v->showProgress(formatText("%s: %d files left, %s of %s, %.2fK/s, %" PRIu64 ":%02" PRIu64
                               " left, %d sessions",
                               verb, filesLeft + running, sizeText(whole.done).c_str(),
                               sizeText(whole.total).c_str(), rate / 1000.0, seconds / 60,
                               seconds % 60, running));
    v->showTransferProgress(whole);
}

} // namespace tw::engine
