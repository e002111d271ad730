// The window's transfer sessions: starting them, logging them in with the main session's trust,
// each taking the queues' next entry, the server's limit on sessions, and the whole's progress.
#include "connection.h"
#include "failure_report.h"
#include "folder_transfer.h"
#include "ftp_text.h"
#include "remote_clients.h"
#include "site_address.h"
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <optional>
#include <utility>
#include <system_error>

namespace tw::engine {

namespace {

// Gives logInLane an error to work with when connect() reports none but hands back no session
// either.
net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

// The last line of a server reply without its line end: "421-Busy\r\n421 Too many users\r\n" gives
// "421 Too many users". The trailing line ends go first, or the search for '\n' would find the
// final one and leave nothing. Empty text stays empty.
std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::size_t nl = text.rfind('\n');
    if (nl != std::string::npos) text.erase(0, nl + 1);
    return text;
}

// 1536 bytes give "1.5 KB"; from 1048576 bytes on the unit is MB, starting at "1.0 MB".
std::string sizeText(uint64_t bytes) {
    if (bytes < 1024 * 1024) return formatText("%.1f KB", static_cast<double>(bytes) / 1024.0);
    return formatText("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

} // namespace

// Reads lanes_ without locking, so the caller must hold mutex_. The kind is compared too, since
// the same path can stand in both queues.
bool Connection::takenBySession(QueueKind kind, const std::string& path) const {
    return std::any_of(lanes_.begin(), lanes_.end(), [&](const auto& l) {
        return l->claimed && l->claimKind == kind && l->claimEntry.path == path;
    });
}

// The user's setting, cut down to what the server has been found to take: a setting of 5 with a
// limit of 3 gives 3. It locks mutex_ itself, so startTransferSessions and runLane call it before
// they take the lock.
int Connection::wantedSessions() const {
    const int set = std::clamp(settings().simultaneousTransfers, 1, kMaxSimultaneousTransfers);
    std::lock_guard lock(mutex_);
    return std::min(set, sessionLimit_);
}

// Counts sessions still logging in as well: a lane is in lanes_ from its creation until laneEnded
// removes it.
int Connection::transferSessions() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(lanes_.size());
}

int Connection::sessionLimit() const {
    std::lock_guard lock(mutex_);
    return sessionLimit_;
}

// Kept for logInLane, which lets a transfer session trust this one certificate without asking.
void Connection::acceptedCertificate(const std::string& sha256) {
    std::lock_guard lock(mutex_);
    acceptedCertificate_ = sha256;
}

// An SFTP transfer session's login: the host key the main session's user accepted passes
// without a question (one on record passes anyway), any other is refused; a secret the main
// login asked for is answered with what the user typed there, and nothing else is asked.
net::LoginPrompts Connection::transferSessionPrompts(TransferLane& lane) {
    net::LoginPrompts p;
    {
        std::lock_guard lock(mutex_);
        p.ownKnownHostsPath = knownHostsPath_;
    }
    // Called on the transfer session's thread, which holds this connection.
    p.askHostKey = [this](const net::HostKeyInfo& info) {
        std::lock_guard lock(mutex_);
        // Without the check for empty, an info with no fingerprint would match when no key was
        // accepted.
        return !acceptedHostKey_.empty() && info.fingerprint == acceptedHostKey_
                   ? net::HostKeyAnswer::ConnectOnce
                   : net::HostKeyAnswer::Cancel;
    };
    // Matches the prompt's whole text. For an unknown prompt `answer` stays untouched and false is
    // returned.
    p.askSecret = [this](const std::string& prompt, std::string& answer) {
        std::lock_guard lock(mutex_);
        for (const auto& [asked, typed] : loginSecrets_)
            if (asked == prompt) {
                answer = typed;
                return true;
            }
        return false;
    };
    // Its lines as the main session's, named by its number.
    p.notice = [&lane](const std::string& line) { lane.host.activity(line); };
    p.requestLog = [&lane](const std::string& line) { lane.host.activity(line); };
    return p;
}

// Afterwards transferSessionPrompts has nothing left to answer with: its callbacks refuse the host
// key and give no secret.
void Connection::wipeLoginSecrets() {
    std::lock_guard lock(mutex_);
    for (auto& [prompt, typed] : loginSecrets_) {
        // Writing through volatile keeps the compiler from dropping the zeroing as dead stores
        // ahead of clear().
        volatile char* p = typed.data();
        for (std::size_t i = 0; i < typed.size(); ++i) p[i] = 0;
    }
    loginSecrets_.clear();
    acceptedHostKey_.clear();
    acceptedCertificate_.clear();
}

// False means the count is 1 and the main session must transfer by itself. True means the queues
// belong to the transfer sessions, even when this call started none.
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
                if (!e.failed() && !takenBySession(kind, e.path)) ++toDo;
        // Lanes without an entry, including those still logging in, are expected to take one, so
        // new lanes are added just for entries beyond them. With 4 wanted, one busy lane and 3
        // entries to do, free is 0 and three lanes start; with 1 entry to do, one starts.
        int free = static_cast<int>(std::count_if(lanes_.begin(), lanes_.end(),
                                                  [](const auto& l) { return !l->claimed; }));
        // With no lane left a new run begins, so the finished bytes shown by showWholeProgress
        // count from zero again.
        if (lanes_.empty() && toDo > 0) laneRunDone_ = 0;
        while (static_cast<int>(lanes_.size()) < wanted && free < toDo) {
            // The lowest number not in use: the main session is 1.
            int number = 2;
            // With lanes 2 and 4 running the new one gets 3. The number matters beyond the label:
            // when the count drops, runLane keeps the lowest numbers.
            while (std::any_of(lanes_.begin(), lanes_.end(),
                               [number](const auto& l) { return l->number == number; }))
                ++number;
            auto lane = std::make_shared<TransferLane>(*this, number);
            // Set for all new lanes under this one lock, before a thread starts. Otherwise a quick
            // refusal could find no other login pending in loginEnded and announce a count that is
            // still falling.
            lane->loggingIn = true;
            lanes_.push_back(lane);
            started.push_back(lane);
            ++free;
        }
    }
    // The thread's function holds the connection and the lane, because the lane's SessionHost has
    // plain references to both.
    auto self = shared_from_this();
    for (auto& lane : started) {
        try {
            laneThreads_.run([self, lane] { self->runLane(lane); });
        } catch (const std::system_error&) {
            // No thread could be started. The lane has to leave lanes_, or it would count as free
            // and as logging in with nobody to end it.
            std::lock_guard lock(mutex_);
            lanes_.erase(std::remove(lanes_.begin(), lanes_.end(), lane), lanes_.end());
        }
    }
    return true;
}

// Runs on the lane's own thread and returns true once lane.session is set. On false, what was
// opened has been closed, and a refusal by the server has lowered the session limit.
bool Connection::logInLane(TransferLane& lane) {
    net::Timeouts timeouts;
    std::string trusted;
    {
        // Copied so that the slow connect below runs without mutex_.
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
        trusted = acceptedCertificate_;
    }
    const SiteAddress site = parseSiteAddress(address, port);
    const bool sftp = site.protocol == SiteProtocol::Sftp;
    auto client = openRemoteClient(site.protocol, timeouts,
                                   sftp ? transferSessionPrompts(lane) : net::LoginPrompts{});
    {
        // The client goes into the lane before connect(), so closeLanes can reach it while the
        // login is under way. The local pointer keeps it alive when closeLanes moves the lane's
        // pointer out.
        std::lock_guard lock(mutex_);
        if (stopping() || !handles_.session) {
            client->close();
            return false;
        }
        lane.client = client;
    }
    const WorkerSettings s = settings();
    net::TlsOptions tls;
    tls.mode = site.tls;
    tls.notice = [&lane](const std::string& line) { lane.host.activity(line); };
    // No second question: exactly the certificate the main session was let in with.
    tls.trustCertificate = [trusted](const net::CertificateInfo& info) {
        // `trusted` is a copy taken before the login, so wipeLoginSecrets does not change the
        // answer halfway. With no accepted certificate the answer is no.
        return !trusted.empty() && info.sha256 == trusted;
    };
    std::shared_ptr<net::RemoteSession> made;
    net::InetError err;
    // Through the proxy the connection goes to the proxy's address and the real site travels in
    // the user name, as login@site. SFTP connects directly even when the proxy is on.
    if (s.useProxy == "1" && !sftp)
        err = client->connect(s.proxyHost, portFromText(s.proxyPort),
                              login + "@" + hostPortText(site), password, made, tls);
    else
        err = client->connect(site.host, site.port, login, password, made, tls);
    if (!err && !made) err = cancelled();
    if (err) {
        // Read before anything is closed. A session that was made but failed has the more recent
        // reply, so it is asked ahead of the client.
        const std::string reply = lastLine(made ? made->lastResponseInfo() : client->lastResponseInfo());
        if (made) made->close();
        bool stoppedMeanwhile;
        int accepted = 0;
        {
            std::lock_guard lock(mutex_);
            // closeLanes empties lane.client, so a missing client means the login was broken off
            // from this side. That says nothing about the server's limit, which then stays as it
            // is.
            stoppedMeanwhile = !lane.client || stopping();
            lane.client.reset();
            // Set before the count so that this lane leaves itself out: of lanes 2, 3 and 4, with
            // 4 refused, accepted becomes 2.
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
        std::string why = reply.empty() ? failureReason(err, site.protocol) : reply;
        // The reason must not be empty, because loginEnded takes an empty text to mean that
        // nothing was refused.
        if (why.empty()) why = "no reason given";
        // Has to come before loginEnded, which compares the new limit with the announced one and
        // may write the line at once.
        lowerSessionLimit(accepted);
        loginEnded(lane, why);
        return false;
    }
    bool kept;
    {
        std::lock_guard lock(mutex_);
        // closeLanes may have run during the connect. It could not see this session yet, so the
        // session is closed here instead of being stored where nobody would look for it.
        kept = !stopping() && lane.client;
        if (kept) lane.session = made;
    }
    if (!kept) made->close();
    loginEnded(lane, {});
    if (!kept) return false;
    lane.host.activity("Connected!");
    return true;
}

// The line about a lowered count waits for the logins started with it: one line with the count
// they came to.
void Connection::loginEnded(TransferLane& lane, const std::string& refusal) {
    std::string line;
    {
        std::lock_guard lock(mutex_);
        lane.loggingIn = false;
        // The first refusal's reason is kept for the shared line; later ones just lower the count.
        if (!refusal.empty() && lowerReason_.empty()) lowerReason_ = refusal;
        const bool pending = std::any_of(lanes_.begin(), lanes_.end(),
                                         [](const auto& l) { return l->loggingIn; });
        // Say five lanes log in with 5 announced and two are refused: the limit goes to 4, then 3,
        // and the last login to end writes one line with 3.
        if (!pending && !lowerReason_.empty()) {
            if (sessionLimit_ < announcedLimit_) {
                announcedLimit_ = sessionLimit_;
                line = formatText("The server accepts no further session (%s): simultaneous "
                                  "transfers lowered to %d for this connection",
                                  lowerReason_.c_str(), sessionLimit_);
            }
            // Cleared even when no line was due, so an old reason does not turn up with a later
            // group of logins.
            lowerReason_.clear();
        }
    }
    // Written after the lock is released, so the view is not called under mutex_.
    if (!line.empty())
        if (auto v = view()) v->addActivity(line);
}

// The limit can only fall here, and not below 1. At 1 startTransferSessions returns false and the
// main session takes over the queues, as when accepted is 0.
void Connection::lowerSessionLimit(int accepted) {
    std::lock_guard lock(mutex_);
    sessionLimit_ = std::min(sessionLimit_, std::max(1, accepted));
}

// Choosing the entry and marking it claimed happen under one lock; that is what keeps two lanes
// from taking the same entry. False leaves `kind` and `head` as they were.
bool Connection::claimNext(TransferLane& lane, QueueKind& kind, QueueEntry& head) {
    const bool sendFirst = sendFirstChecked();
    std::lock_guard lock(mutex_);
    auto first = [&](QueueKind k) -> const QueueEntry* {
        for (const auto& e : k == QueueKind::Receive ? receiveQueue_ : sendQueue_)
            if (!e.failed() && !takenBySession(k, e.path)) return &e;
        return nullptr;
    };
    const QueueEntry* receive = first(QueueKind::Receive);
    const QueueEntry* send = first(QueueKind::Send);
    const QueueEntry* chosen = nullptr;
    // "Send first" is a preference: with no upload free, downloads are taken, and without it
    // uploads follow once no download is free.
    if (sendFirst && send) {
        kind = QueueKind::Send, chosen = send;
    } else if (receive) {
        kind = QueueKind::Receive, chosen = receive;
    } else if (send) {
        kind = QueueKind::Send, chosen = send;
    } else {
        return false;
    }
    // A copy, since `chosen` points into a queue that may change as soon as the lock is released.
    head = *chosen;
    lane.claimed = true;
    lane.claimKind = kind;
    lane.claimEntry = head;
    return true;
}

// A lane's whole life on its thread: log in, take entries until there is a reason to stop, close
// the handles, sign off. A failed login goes through the same ending, so the lane is removed from
// lanes_ in that case too.
void Connection::runLane(const std::shared_ptr<TransferLane>& lane) {
    if (logInLane(*lane)) {
        for (;;) {
            // Looked at between files; a hold lets the file in progress finish.
            if (holdChecked() || stopping()) break;
            const int wanted = wantedSessions();
            std::shared_ptr<net::RemoteSession> session;
            {
                std::lock_guard lock(mutex_);
                // Fetched anew for each entry, because dropIfLost and closeLanes empty it from
                // elsewhere.
                session = lane->session;
                if (!session) break;
                // The count went down: the sessions of the lowest numbers go on.
                const auto below = std::count_if(lanes_.begin(), lanes_.end(), [&](const auto& l) {
                    return !l->refused && l->number < lane->number;
                });
                // With 2 wanted and lanes 2, 3 and 4, lane 4 has two below it and ends, while lane
                // 3 has one and goes on. With 1 wanted all of them end and leave the queues to the
                // main session.
                if (wanted <= 1 || below >= wanted) break;
            }
            QueueKind kind;
            QueueEntry head;
            if (!claimNext(*lane, kind, head)) break;
            if (kind == QueueKind::Send) fixRemoteUploadDir();
            const TransferStep step = kind == QueueKind::Send
                                          ? lane->transfer.upload(head, session)
                                          : lane->transfer.download(head, session);
            if (step.changedShown) lane->uploadedIntoShownDir = true;
            {
                std::lock_guard lock(mutex_);
                // The claim is given up under the same lock that tallies the result. Otherwise
                // another lane could take an unfinished entry and change its state before
                // run_.step reads it.
                lane->claimed = false;
                const auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
                run_.step(kind, queue, head.path, step.aborted);
                // An entry gone from its queue no longer counts as waiting or running, so its
                // bytes move to the run's finished ones and the shown total does not shrink.
                if (std::none_of(queue.begin(), queue.end(),
                                 [&](const QueueEntry& e) { return e.path == head.path; }))
                    laneRunDone_ += head.size;
            }
            if (!step.goOn) {
                // Lost with its entry unmarked: the others (or the main session) take it.
                if (!stopping()) {
                    // One less than the count this round began with, so 4 becomes 3 and the lost
                    // session is not simply replaced.
                    lowerSessionLimit(wanted - 1);
                    std::lock_guard lock(mutex_);
                    // The announced count follows silently: this session was lost, not refused, so
                    // loginEnded must not report the drop as a refusal later.
                    announcedLimit_ = std::min(announcedLimit_, sessionLimit_);
                }
                break;
            }
        }
    }
    std::shared_ptr<net::RemoteSession> session;
    std::shared_ptr<net::RemoteClient> client;
    std::shared_ptr<net::RemoteFile> file;
    {
        std::lock_guard lock(mutex_);
        // Moving the handles out under the lock means that either this thread or closeLanes gets a
        // given one. They are closed after the lock is released, the file ahead of its session.
        session = std::move(lane->session);
        client = std::move(lane->client);
        file = std::move(lane->file);
    }
    if (file) file->close();
    if (session) session->close();
    if (client) client->close();
    laneEnded(lane);
}

void Connection::laneEnded(const std::shared_ptr<TransferLane>& lane) {
    bool last, relist = false;
    {
        std::lock_guard lock(mutex_);
        lanes_.erase(std::remove(lanes_.begin(), lanes_.end(), lane), lanes_.end());
        if (lane->uploadedIntoShownDir) laneRelist_ = true;
        // Decided under the lock that removes the lane, so of several lanes ending together just
        // one finds itself last. It also takes over the relisting that earlier lanes asked for.
        last = lanes_.empty();
        if (last) relist = std::exchange(laneRelist_, false);
    }
    showWholeProgress();
    // Lanes also end on a hold or a lost session. While entries are still to do the run is not
    // over, and its tally stays for the lanes that follow.
    if (last && toDoCount(QueueKind::Receive) == 0 && toDoCount(QueueKind::Send) == 0) {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex_);
            lines = run_.end(receiveQueue_, sendQueue_);
        }
        // The sessions show no status of their own: without failures the run ends on the
        // text a single session's last file would have left.
        if (lines.empty())
            status(lane->lastWasUpload ? "Upload Complete!" : "Download Complete!");
        else
            FailureReport(host()).runEnded(lines);
    }
    // One listing after the last lane covers the uploads of all of them, instead of one for each
    // file.
    if (relist && canWork() && tryAdmit(ConnectionState::Listing))
        startWorker(&Connection::runListing);
    // Entries may have been queued after this lane found none, or left unmarked by a lost session,
    // so the start is tried again whenever a lane ends.
    startTransfersIfIdle();
}

// Empties the lanes' handles but leaves the lanes in lanes_. Their threads find the session or
// client gone, stop, and remove themselves through laneEnded.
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
    // Closed outside the lock, since lane threads need mutex_ to notice the change and finish.
    for (auto& f : files) f->close();
    for (auto& s : sessions) s->close();
    for (auto& c : clients) c->close();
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
            // A file of unknown size, or one that outgrew its listed size, counts with at least
            // what was moved. This keeps the whole's total from falling below its done bytes.
            total += std::max(lane->progress.total, lane->progress.done);
            rate += lane->progress.bytesPerSecond;
        }
        for (QueueKind kind : {QueueKind::Receive, QueueKind::Send})
            for (const auto& e : kind == QueueKind::Receive ? receiveQueue_ : sendQueue_)
                if (!e.failed() && !takenBySession(kind, e.path)) {
                    ++filesLeft;
                    waitingBytes += e.size;
                }
        runDone = laneRunDone_;
    }
    // Between files and during logins there are no figures, so the bar is reset and the status
    // line is left alone.
    if (running == 0) {
        v->showTransferProgress(TransferProgress{});
        return;
    }
    TransferProgress whole;
    whole.active = true;
    whole.upload = uploads == running;
    whole.done = runDone + done;
    // With 10 MB finished, a file at 3 of 5 MB and 20 MB waiting, done is 13 MB, the total 35 MB
    // and 22 MB are left.
    whole.total = runDone + total + waitingBytes;
    whole.bytesPerSecond = rate;
    const uint64_t left = whole.total - whole.done;
    // 22,000,000 bytes at 200,000 a second give 110 seconds, shown as "1:50". A rate of zero shows
    // 0:00 instead of dividing by it.
    const uint64_t seconds = rate > 0 ? static_cast<uint64_t>(static_cast<double>(left) / rate) : 0;
    const char* verb = uploads == 0 ? "Downloading" : uploads == running ? "Uploading" : "Transferring";
    v->showProgress(formatText("%s: %s left, %s of %s, %.2fK/s, %" PRIu64 ":%02" PRIu64
                               " left, %s",
                               verb, countText(filesLeft + running, "file", "files").c_str(),
                               sizeText(whole.done).c_str(), sizeText(whole.total).c_str(),
                               rate / 1000.0, seconds / 60, seconds % 60,
                               countText(running, "session", "sessions").c_str()));
    v->showTransferProgress(whole);
}

// --- A transfer session's host ---

OperationHost& SessionHost::main() const { return c_; }

std::shared_ptr<ConnectionView> SessionHost::view() const { return c_.view(); }

// With several sessions the status line shows the whole, not one session's step.
void SessionHost::status(const std::string&) {}

void SessionHost::activity(const std::string& text) {
    // Lane 3's login, for example, reads "[3] Connected!".
    if (auto v = c_.view()) v->addActivity("[" + std::to_string(lane_.number) + "] " + text);
}

void SessionHost::statusAndActivity(const std::string& text) { activity(text); }

void SessionHost::announcePassiveSwitch(const std::shared_ptr<net::RemoteSession>& session) {
    if (!session) return;
    std::string text = session->dataModeNotice();
    if (text.empty()) return;
    {
        std::lock_guard lock(c_.mutex_);
        // Announced once per session. The weak pointer does not keep an ended session alive, and
        // an expired one yields null, which cannot equal the session checked above.
        if (lane_.passiveAnnounced.lock() == session) return;
        lane_.passiveAnnounced = session;
    }
    activity(text);
}

bool SessionHost::showSessionProgress(QueueKind kind, const std::string& path,
                                      const TransferProgress& figures) {
    {
        std::lock_guard lock(c_.mutex_);
        lane_.progress = figures;
        lane_.lastWasUpload = figures.upload;
    }
    auto v = c_.view();
    if (!v) return true;
    // Asked first: the entry's percent below is pending for the view until it is shown.
    if (v->progressWanted()) c_.showWholeProgress();
    // 50 of 200 bytes give 25. The cap at 100 covers a file that grew past its total, and a total
    // of 0 is shown as unknown size.
    v->showEntryProgress(kind, path,
                         figures.total ? static_cast<int>(std::min<uint64_t>(
                                             figures.done * 100 / figures.total, 100))
                                       : ConnectionView::kEntrySizeUnknown);
    return true;
}

std::shared_ptr<net::RemoteSession> SessionHost::sessionHandle() const {
    std::lock_guard lock(c_.mutex_);
    return lane_.session;
}

bool SessionHost::bothHandlesSet() const {
    std::lock_guard lock(c_.mutex_);
    return lane_.client && lane_.session;
}

bool SessionHost::canWork() const { return sessionHandle() != nullptr && !c_.stopping(); }

bool SessionHost::stopping() const { return c_.stopping(); }

bool SessionHost::adoptFile(const std::shared_ptr<net::RemoteSession>& session,
                            const std::shared_ptr<net::RemoteFile>& file) {
    {
        std::lock_guard lock(c_.mutex_);
        // The file is taken only on the lane's current session. On false the lane does not hold
        // it, so it stays with the caller. Once stored, closeLanes and dropIfLost can close it
        // from outside the transfer.
        if (!session || lane_.session != session || c_.stopping()) return false;
        lane_.file = file;
    }
    announcePassiveSwitch(session);
    return true;
}

// A transfer session lists nothing: listings are the main session's.
bool SessionHost::adoptFind(const std::shared_ptr<net::RemoteSession>&,
                            const std::shared_ptr<net::RemoteListing>&) {
    return false;
}

void SessionHost::releaseFind(const std::shared_ptr<net::RemoteListing>& find) {
    // adoptFind stores nothing, so there is no lane field to clear here.
    if (find) find->close();
}

bool SessionHost::ownsFile(const std::shared_ptr<net::RemoteFile>& file) const {
    std::lock_guard lock(c_.mutex_);
    // False also when closeLanes or dropIfLost has taken the file away in the meantime.
    return file && lane_.file == file;
}

void SessionHost::closeFile(const std::shared_ptr<net::RemoteFile>& file) {
    {
        std::lock_guard lock(c_.mutex_);
        // Clears the lane's pointer only if it is still this file; the caller's file is closed
        // either way.
        if (lane_.file == file) lane_.file.reset();
    }
    if (file) file->close();
}

// A transfer session that lost its control connection ends alone (it is not logged in again:
// the window's main session and the other transfer sessions go on, and take its entry).
void SessionHost::dropIfLost(const std::shared_ptr<net::RemoteSession>& session, bool) {
    // Nothing to do without a session, for one already closed, or while its control connection is
    // alive.
    if (!session || session->isClosed() || session->controlAlive()) return;
    std::shared_ptr<net::RemoteFile> file;
    {
        std::lock_guard lock(c_.mutex_);
        if (lane_.session != session) return;
        // With the session gone canWork turns false, and runLane ends at its next look.
        lane_.session.reset();
        file = std::move(lane_.file);
    }
    if (file) file->close();
    session->close();
}

void SessionHost::beginStoppable() {
    std::lock_guard lock(c_.mutex_);
    lane_.stoppable = true;
    // A stop asked for during an earlier check must not end this one.
    lane_.stopAsked = false;
}

bool SessionHost::endStoppable(const std::shared_ptr<net::RemoteSession>& session) {
    std::lock_guard lock(c_.mutex_);
    lane_.stoppable = false;
    // Lets the session take commands again after a stop, so it can be used for the next file.
    if (session) session->resumeCommands();
    return std::exchange(lane_.stopAsked, false);
}

// The window's pause before a file is tried again; the status line shows the whole, so the
// pause is not shown.
bool SessionHost::pauseBeforeRetry(unsigned n) {
    // The pause belongs to the Connection, and a wait that ran out still counts as false when the
    // window is stopping.
    return c_.retryPause_.wait(c_.retryPause_.pauseBefore(n)) && !c_.stopping();
}

bool SessionHost::stopAsked() const {
    std::lock_guard lock(c_.mutex_);
    return lane_.stopAsked;
}

std::string SessionHost::knownCertificatesPath() const { return main().knownCertificatesPath(); }
bool SessionHost::sftpSite() const { return main().sftpSite(); }
unsigned SessionHost::attemptLimit() const { return main().attemptLimit(); }
// Goes to this class's refreshTimes, not the main session's.
void SessionHost::noteExchange() { refreshTimes(); }

ConnectionState SessionHost::getState() const { return main().getState(); }
uint32_t SessionHost::now() const { return main().now(); }

// A transfer session's exchanges are not the main session's: its keep-alive still runs, but
// the window is not idle.
void SessionHost::refreshTimes() { c_.lastActivityTime.store(c_.now()); }

WorkerSettings SessionHost::settings() const { return main().settings(); }

std::string SessionHost::currentDirectory() const { return main().currentDirectory(); }
std::string SessionHost::directoryField() const { return main().directoryField(); }
void SessionHost::showDirectoryField(const std::string& text) { main().showDirectoryField(text); }
void SessionHost::enteredDirectory(const std::string&) {} // its own session's, not the window's
void SessionHost::listedDirectory(const std::string&) {}
// The lane does not change the window's directory, so there is nothing to restore and the current
// one is the answer.
std::string SessionHost::restoreLastGoodDirectory() { return main().currentDirectory(); }
std::string SessionHost::remoteUploadDir() const { return main().remoteUploadDir(); }

bool SessionHost::firstToDo(QueueKind kind, QueueEntry& out) const {
    std::lock_guard lock(c_.mutex_);
    // Hands out the entry claimed in runLane, not the head of the queue, which another lane may be
    // transferring.
    if (!lane_.claimed || lane_.claimKind != kind) return false;
    out = lane_.claimEntry;
    return true;
}

void SessionHost::markFailed(QueueKind kind, const std::string& path, const std::string& reason) {
    // The mark goes into the window's shared queue, where claimNext skips it and the run's tally
    // finds it.
    main().markFailed(kind, path, reason);
}

void SessionHost::removeQueueEntry(QueueKind kind, const std::string& path) {
    main().removeQueueEntry(kind, path);
}

int SessionHost::enqueueDownloadEntries(std::vector<QueueEntry> entries) {
    return main().enqueueDownloadEntries(std::move(entries));
}

int SessionHost::waitingTransfers(QueueKind kind, const std::string& path) const {
    return main().waitingTransfers(kind, path);
}

void SessionHost::refillQueueList(QueueKind kind) { main().refillQueueList(kind); }

void SessionHost::progressEnded() {
    std::optional<std::pair<QueueKind, std::string>> entry;
    {
        std::lock_guard lock(c_.mutex_);
        lane_.progress = TransferProgress{};
        // The claim is still held here, as runLane gives it up after the transfer returns. Kind
        // and path are copied so the view can be called without the lock.
        if (lane_.claimed) entry.emplace(lane_.claimKind, lane_.claimEntry.path);
    }
    if (entry)
        if (auto v = c_.view())
            v->showEntryProgress(entry->first, entry->second, ConnectionView::kEntryNotRunning);
    c_.showWholeProgress();
}

std::string SessionHost::siteName() const { return main().siteName(); }

} // namespace tw::engine
