/*
 * Keeps the shared state of one site's connection and the helpers that requests and worker threads
 * use to reach it. An operation is admitted by one atomic swap of the state from Idle, then
 * startWorker runs its routine on a worker thread. Net handles, lists and directories sit behind
 * one mutex: code copies or moves what it needs under the lock, then closes handles, logs or calls
 * the view after releasing it. A dropped session is recognised by comparing the caller's session
 * pointer with the stored one, so a late worker cannot attach its file or listing to a newer
 * session.
 */
#include "connection.h"
#include "failure_report.h"
#include "site_address.h"
#include <algorithm>
#include <chrono>
#include <system_error>

namespace tw::engine {

uint32_t nowMs() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed, so differences stay true;
    // its absolute value means nothing as a date.
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms); // wraps; callers subtract unsigned
}

uint64_t nowUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

WorkerSettings WorkerSettings::from(const AppSettings& settings) {
    // The values are matched by position, so their order here must follow the order of the fields
    // in WorkerSettings.
    return {settings.useProxy, settings.proxyHost, settings.proxyPort, settings.downloadToDir};
}

Connection::Connection() : clock_(nowMs) {}

Connection::~Connection() {
    // Normally closed by a close or disconnect request already; a dropped connection must
    // not leave sockets behind.
    closeLanes();
    wipeLoginSecrets();
    // Everything is taken in one locked step and closed from the inside out: file and listing
    // first, then the session they were opened on, then the client.
    Handles h = takeHandles(true);
    if (h.file) h.file->close();
    if (h.find) h.find->close();
    if (h.session) h.session->close();
    if (h.internet) h.internet->close();
}

// --- Wiring ---

void Connection::attachView(std::shared_ptr<ConnectionView> view) {
    std::lock_guard lock(mutex_);
    view_ = std::move(view);
}

void Connection::detachView() {
    std::shared_ptr<ConnectionView> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(view_);
    }
    // `old` may be the last owner; released here, outside the lock.
    old.reset();
    // The window is going (or the close completed): no thread waits on for the next operation.
    // One still in a routine's last steps ends after it and is joined by the destructor; a
    // later operation starts a thread again.
    workers_.stop(false);
}

// Returns an owning copy, so a view detached by another thread stays alive until the caller's call
// into it is over.
std::shared_ptr<ConnectionView> Connection::view() const {
    std::lock_guard lock(mutex_);
    return view_;
}

void Connection::setSettingsProvider(std::function<WorkerSettings()> provider) {
    std::lock_guard lock(mutex_);
    settingsProvider_ = std::move(provider);
}

WorkerSettings Connection::settings() const {
    // The provider is copied and then called without the lock. It is foreign code, and if it
    // called back into a method that locks this non-recursive mutex, it would hang.
    std::function<WorkerSettings()> provider;
    {
        std::lock_guard lock(mutex_);
        provider = settingsProvider_;
    }
    return provider ? provider() : WorkerSettings{};
}

void Connection::setLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mutex_);
    logSink_ = std::move(sink);
}

// An empty function falls back to nowMs, so now() has something to call.
void Connection::setClock(MsClock clock) { clock_ = clock ? std::move(clock) : MsClock(nowMs); }

uint32_t Connection::now() const { return clock_(); }

void Connection::setTimeouts(const net::Timeouts& timeouts) {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
}

void Connection::setKnownCertificatesPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    knownCertificatesPath_ = path;
}

void Connection::setCloseHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    closeHandler_ = std::move(handler);
}

// --- State ---

ConnectionState Connection::getState() const { return static_cast<ConnectionState>(state_.load()); }

void Connection::logTransition(ConnectionState from, ConnectionState to) {
    if (from == to) return;
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(mutex_);
        sink = logSink_;
    }
    if (sink) sink(std::string("state ") + stateName(from) + " -> " + stateName(to));
}

// Every change of `state` goes through these two.
void Connection::setState(ConnectionState next) {
    // The exchange returns the state it replaced in the same atomic step, so the logged "from" is
    // the true predecessor even when two threads change the state at once.
    int old = state_.exchange(static_cast<int>(next));
    logTransition(static_cast<ConnectionState>(old), next);
}

bool Connection::casState(ConnectionState expected, ConnectionState next) {
    int want = static_cast<int>(expected);
    // On failure the actual state is written into `want`, which is a local and is dropped; nothing
    // is logged and the state stays as it was.
    if (!state_.compare_exchange_strong(want, static_cast<int>(next))) return false;
    logTransition(expected, next);
    return true;
}

// Of several threads asking at once, one finds Idle and wins; the others get false and must not
// start their operation.
bool Connection::tryAdmit(ConnectionState next) { return casState(ConnectionState::Idle, next); }

// --- Handles ---

bool Connection::connected() const {
    std::lock_guard lock(mutex_);
    return handles_.session != nullptr;
}

bool Connection::hasInternetHandle() const {
    std::lock_guard lock(mutex_);
    return handles_.internet != nullptr;
}

bool Connection::hasFileHandle() const {
    std::lock_guard lock(mutex_);
    return handles_.file != nullptr;
}

bool Connection::hasFindHandle() const {
    std::lock_guard lock(mutex_);
    return handles_.find != nullptr;
}

std::shared_ptr<net::RemoteClient> Connection::internetHandle() const {
    std::lock_guard lock(mutex_);
    return handles_.internet;
}

std::shared_ptr<net::RemoteSession> Connection::sessionHandle() const {
    std::lock_guard lock(mutex_);
    return handles_.session;
}

std::shared_ptr<net::RemoteFile> Connection::fileHandle() const {
    std::lock_guard lock(mutex_);
    return handles_.file;
}

bool Connection::ownsFile(const std::shared_ptr<net::RemoteFile>& file) const {
    std::lock_guard lock(mutex_);
    // The null test matters: without it, a null argument would match an empty handle and count as
    // owned.
    return file && handles_.file == file;
}

void Connection::closeFile(const std::shared_ptr<net::RemoteFile>& file) {
    {
        std::lock_guard lock(mutex_);
        // Clears the stored handle when it is still this file, so a worker finishing late does not
        // drop one stored since. The caller's own pointer keeps the file alive for the close
        // below.
        if (handles_.file == file) handles_.file.reset();
    }
    if (file) file->close();
}

Connection::Handles Connection::takeHandles(bool internetToo) {
    std::lock_guard lock(mutex_);
    Handles taken;
    taken.file = std::move(handles_.file);
    taken.find = std::move(handles_.find);
    taken.session = std::move(handles_.session);
    if (internetToo) taken.internet = std::move(handles_.internet);
    handles_ = Handles{};
    return taken;
}

bool Connection::canWork() const {
    // The handle and the two flags are read one after another, not as one snapshot. A true answer
    // can be out of date at once, so callers still have to cope with a call that fails.
    return connected() && !closing.load() && !disconnecting.load();
}

bool Connection::stopping() const { return closing.load() || disconnecting.load(); }

// --- View calls ---

void Connection::status(const std::string& text) {
    if (auto v = view()) v->showStatus(text);
}

void Connection::activity(const std::string& text) {
    if (auto v = view()) v->addActivity(text);
}

void Connection::statusAndActivity(const std::string& text) {
    if (auto v = view()) {
        v->showStatus(text);
        v->addActivity(text);
    }
}

void Connection::progressEnded() {
    // A default-constructed progress value tells the view that no transfer is being shown any
    // more.
    if (auto v = view()) v->showTransferProgress(TransferProgress{});
}

void Connection::refillQueueList(QueueKind kind) {
    if (auto v = view()) v->fillQueueList(kind, queuePaths(kind));
}

void Connection::updateSummary() {
    if (auto v = view()) v->updateSummaryLine();
}

bool Connection::holdChecked() const {
    return !view() || holdTransfers_.load(); // no window: nothing more to transfer for
}

bool Connection::sendFirstChecked() const {
    return !view() || sendQueueFirst_.load();
}

unsigned Connection::attemptLimit() const {
    unsigned n = view() ? attemptsField_.load() : 0;
    // Out-of-range numbers become a single attempt and are not clamped to the nearest bound: 0
    // gives 1, 10000 stays 10000, 10001 gives 1. Without a view the field counts as 0, so the
    // limit is 1.
    return (n < 1 || n > 10000) ? 1 : n;
}

void Connection::setDirectoryField(const std::string& text) {
    std::lock_guard lock(mutex_);
    directoryField_ = text;
}

std::string Connection::directoryField() const {
    // This must come before the lock below, because view() takes the same mutex and std::mutex
    // cannot be locked twice by one thread.
    if (!view()) return {};
    std::lock_guard lock(mutex_);
    return directoryField_;
}

void Connection::showDirectoryField(const std::string& text) {
    setDirectoryField(text);
    if (auto v = view()) v->setDirectoryField(text);
}

// --- Workers ---

void Connection::startWorker(void (Connection::*routine)()) {
    auto self = shared_from_this();
    ++activeWorkers_;
    try {
        // The lambda holds an owning pointer, so the Connection outlives the routine. Routines
        // that count as user commands first have the session checked, and renewed if the server
        // dropped it while idle.
        workers_.run([self, routine] {
            if (isCommand(routine)) self->freshenSession();
            (self.get()->*routine)();
            --self->activeWorkers_;
        });
    } catch (const std::system_error&) {
        // The thread could not be started, so the routine will not run: the count is taken back,
        // and the state the caller admitted returns to Idle, or no later operation could be
        // admitted.
        --activeWorkers_;
        activity("Unable to start a worker thread");
        setState(ConnectionState::Idle);
    }
}

void Connection::startTransfersIfIdle() {
    // The order sets the priority: folder walks come first, even while transfers are held, then
    // the separate transfer sessions, and last the main session.
    if (startFolderWalksIfIdle()) return; // they start the transfers when done
    if (holdChecked()) return;
    if (startTransferSessions()) return; // the main session stays free
    if (getState() != ConnectionState::Idle) return;
    {
        std::lock_guard lock(mutex_);
        if (handles_.file || handles_.find || !handles_.session) return;
    }
    if (closing.load() || disconnecting.load()) return;
    // The checks above can go stale as soon as they are made. The swap from Idle decides, so two
    // threads that both get this far start one driver.
    if (tryAdmit(ConnectionState::Transferring)) startWorker(&Connection::runTransfers);
}

// --- Times ---

void Connection::refreshTimes() {
    uint32_t t = now();
    lastExchangeTime.store(t);
    lastActivityTime.store(t);
}

bool Connection::keepAliveDue(uint32_t after) const {
    // Unsigned subtraction stays right when the 32-bit clock wraps, after about 49.7 days. With
    // the last exchange at 4294967290 and now at 10, the difference is 16 ms. The cast keeps the
    // result at 32 bits.
    return static_cast<uint32_t>(now() - lastExchangeTime.load()) > after;
}

// --- Reports ---

std::string Connection::reportFailure(const std::string& prefix, const net::InetError& error) {
    std::string response;
    // For an extended error the reason is in the server's reply, so it is fetched from the current
    // session. If that session is gone already, the text stays empty.
    if (error.code == net::ErrorCode::Extended) {
        if (auto session = sessionHandle()) response = session->lastResponseInfo();
    }
    return reportFailure(prefix, error, response);
}

void Connection::reportNotCompleted(const std::string& request) {
    bool both;
    {
        std::lock_guard lock(mutex_);
        // Both handles are read under one lock so that they belong to the same moment; the report
        // itself is made after the lock is released.
        both = handles_.session && handles_.internet;
    }
    FailureReport(host()).notCompleted(request, both, getState());
}

// --- Lists and directories ---

void Connection::freeLists(bool includeQueues) {
    {
        std::lock_guard lock(mutex_);
        visitedDirectories_.clear();
        if (includeQueues) {
            receiveQueue_.clear();
            sendQueue_.clear();
            pendingWalks_.clear();
            // The run's totals are reset in the same locked step as the queues they describe, so
            // no thread sees one without the other.
            run_ = TransferRun{};
        }
    }
}

std::string Connection::currentDirectory() const {
    std::lock_guard lock(mutex_);
    return currentDirectory_;
}

void Connection::enteredDirectory(const std::string& dir) {
    std::lock_guard lock(mutex_);
    // The last good directory is left alone here, so a listing that then fails can be undone.
    // After "/a" was listed and "/a/b" entered, restoreLastGoodDirectory() goes back to "/a".
    currentDirectory_ = dir;
}

void Connection::listedDirectory(const std::string& dir) {
    std::lock_guard lock(mutex_);
    currentDirectory_ = dir;
    lastGoodDirectory_ = dir;
    directoryField_ = dir; // the listing shows it in the view's field too
    // A directory seen before keeps its old place. Visiting /a, /b and then /a again leaves /b,
    // /a, so the order is by first visit, newest first.
    if (std::find(visitedDirectories_.begin(), visitedDirectories_.end(), dir) ==
        visitedDirectories_.end()) {
        visitedDirectories_.insert(visitedDirectories_.begin(), dir);
    }
}

std::string Connection::restoreLastGoodDirectory() {
    std::lock_guard lock(mutex_);
    currentDirectory_ = lastGoodDirectory_;
    return currentDirectory_;
}

std::string Connection::lastGoodDirectory() const {
    std::lock_guard lock(mutex_);
    return lastGoodDirectory_;
}

std::vector<std::string> Connection::visitedDirectories() const {
    std::lock_guard lock(mutex_);
    return visitedDirectories_;
}

std::string Connection::uploadSourceDir() const {
    std::lock_guard lock(mutex_);
    return uploadSourceDir_;
}

void Connection::setUploadSourceDir(const std::string& dir) {
    std::lock_guard lock(mutex_);
    uploadSourceDir_ = dir;
}

std::string Connection::remoteUploadDir() const {
    std::lock_guard lock(mutex_);
    return remoteUploadDir_;
}

void Connection::setRemoteUploadDir(const std::string& dir) {
    std::lock_guard lock(mutex_);
    remoteUploadDir_ = dir;
}

std::string Connection::siteName() const {
    const SiteAddress site = parseSiteAddress(address, port);
    // The port comes from the parsed address as a number, not from the raw field, so the name
    // shows what the parser made of both fields.
    return login + "@" + site.host + ":" + std::to_string(site.port);
}

bool Connection::takePendingFolder(PendingFolder& out) {
    std::lock_guard lock(mutex_);
    // Folders leave in the order they were queued. With none waiting, `out` is left untouched and
    // must not be used.
    if (pendingWalks_.empty()) return false;
    out = std::move(pendingWalks_.front());
    pendingWalks_.erase(pendingWalks_.begin());
    return true;
}

std::string Connection::newDirectoryName() const {
    std::lock_guard lock(mutex_);
    return newDirectoryName_;
}

} // namespace tw::engine

namespace tw::engine {

bool Connection::adoptFile(const std::shared_ptr<net::RemoteSession>& session,
                           const std::shared_ptr<net::RemoteFile>& file) {
    {
        std::lock_guard lock(mutex_);
        // The comparison and the store share one lock with the code that takes the handles. Either
        // the file is stored in time to be taken and closed with its session, or this returns
        // false and the file is still the caller's to close.
        if (!session || handles_.session != session) return false;
        handles_.file = file;
    }
    // Called after the lock is released, because it takes the same mutex itself.
    announcePassiveSwitch(session);
    return true;
}

bool Connection::adoptFind(const std::shared_ptr<net::RemoteSession>& session,
                           const std::shared_ptr<net::RemoteListing>& find) {
    {
        std::lock_guard lock(mutex_);
        if (!session || handles_.session != session) return false;
        handles_.find = find;
    }
    announcePassiveSwitch(session);
    return true;
}

void Connection::announcePassiveSwitch(const std::shared_ptr<net::RemoteSession>& session) {
    if (!session) return;
    std::string text = session->dataModeNotice();
    if (text.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // A weak pointer remembers the session without keeping it alive. Once that session is
        // freed, lock() gives null, so a new session that happens to get the same address is still
        // announced.
        if (passiveAnnounced_.lock() == session) return;
        passiveAnnounced_ = session;
    }
    if (auto v = view()) v->addActivity(text);
}

void Connection::releaseFind(const std::shared_ptr<net::RemoteListing>& find) {
    {
        std::lock_guard lock(mutex_);
        // As in closeFile, a newer listing stored meanwhile is left in place, while the one passed
        // in is closed in either case.
        if (handles_.find == find) handles_.find.reset();
    }
    if (find) find->close();
}

bool Connection::bothHandlesSet() const {
    std::lock_guard lock(mutex_);
    return handles_.session && handles_.internet;
}

void Connection::dropIfLost(const std::shared_ptr<net::RemoteSession>& session, bool mayReconnect) {
    // Nothing is dropped while the control connection still answers, nor when our own side closed
    // the session already; a failed operation alone does not end the session.
    if (!session || session->isClosed() || session->controlAlive()) return;
    Handles h;
    {
        std::lock_guard lock(mutex_);
        // Already taken by the user's own disconnect or close.
        if (handles_.session != session || closing.load() || disconnecting.load()) return;
        h.file = std::move(handles_.file);
        h.find = std::move(handles_.find);
        h.session = std::move(handles_.session);
        h.internet = std::move(handles_.internet);
        handles_ = Handles{};
        // Handles, the dropped mark and the disconnecting flag change under one lock. When two
        // workers report the same loss, the second finds the stored session changed and returns,
        // so the handles are taken once.
        dropped_ = session;
        dropPending_ = mayReconnect;
        disconnecting.store(true);
    }
    // Closing waits until the lock is released, since it may take time and closeLanes works with
    // lanes guarded by the same mutex.
    closeLanes();
    if (h.file) h.file->close();
    if (h.find) h.find->close();
    if (h.session) h.session->close();
    if (h.internet) h.internet->close();
}

bool Connection::wasDropped(const std::shared_ptr<net::RemoteSession>& session) const {
    std::lock_guard lock(mutex_);
    // `dropped_` gives null once its session is freed, so without the test a null argument would
    // count as dropped.
    return session && dropped_.lock() == session;
}

} // namespace tw::engine
