// The receive and send queues and the transfer driver.
#include "connection.h"
#include "failure_report.h"
#include "folder_walk.h"
#include "ftp_text.h"
#include <algorithm>

namespace tw::engine {

namespace {

bool holds(const std::vector<QueueEntry>& queue, const std::string& path) {
    return std::any_of(queue.begin(), queue.end(),
                       [&](const QueueEntry& e) { return e.path == path; });
}

} // namespace

void Connection::enqueueDownload(const std::string& rowName, uint64_t rowSize) {
    {
        std::lock_guard lock(mutex_);
        std::string path = joinRemotePath(currentDirectory_, rowName);
        if (holds(receiveQueue_, path)) return;
        receiveQueue_.push_back({path, rowSize, {}, {}, {}});
    }
    refillQueueList(QueueKind::Receive);
    statusAndActivity("Added to Receive Queue: " + rowName);
    updateSummary();
}

void Connection::enqueueUpload(const std::string& rowName, uint64_t rowSize) {
    bool fixedDir = false;
    {
        std::lock_guard lock(mutex_);
        std::string path = uploadSourceDir_ + rowName;
        if (holds(sendQueue_, path)) return;
        fixedDir = fixRemoteUploadDirLocked();
        sendQueue_.push_back({path, rowSize, {}, {}, {}});
    }
    if (fixedDir) {
        if (auto v = view()) v->showRemoteUploadDir();
    }
    refillQueueList(QueueKind::Send);
    statusAndActivity("Added to Send Queue: " + rowName);
    updateSummary();
}

// Uploads go to the directory current when the first one was queued, with a final "/".
bool Connection::fixRemoteUploadDirLocked() {
    if (!remoteUploadDir_.empty()) return false;
    remoteUploadDir_ = currentDirectory_;
    if (remoteUploadDir_.empty() || remoteUploadDir_.back() != '/') remoteUploadDir_ += '/';
    return true;
}

void Connection::fixRemoteUploadDir() {
    bool fixedDir;
    {
        std::lock_guard lock(mutex_);
        fixedDir = fixRemoteUploadDirLocked();
    }
    if (fixedDir) {
        if (auto v = view()) v->showRemoteUploadDir();
    }
}

void Connection::removeQueueEntry(QueueKind kind, const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
        auto it = std::find_if(queue.begin(), queue.end(),
                               [&](const QueueEntry& e) { return e.path == path; });
        if (it == queue.end()) return;
        queue.erase(it);
    }
    updateSummary();
}

bool Connection::moveQueueEntry(QueueKind kind, const std::string& path, int delta) {
    std::lock_guard lock(mutex_);
    auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
    auto it = std::find_if(queue.begin(), queue.end(),
                           [&](const QueueEntry& e) { return e.path == path; });
    if (it == queue.end() || (delta != -1 && delta != 1)) return false;
    auto index = static_cast<std::ptrdiff_t>(it - queue.begin());
    auto target = index + delta;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(queue.size())) return false;
    std::swap(queue[static_cast<std::size_t>(index)], queue[static_cast<std::size_t>(target)]);
    return true;
}

std::vector<std::string> Connection::queuePaths(QueueKind kind) const {
    std::lock_guard lock(mutex_);
    const auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
    std::vector<std::string> paths;
    paths.reserve(queue.size());
    for (const auto& e : queue) paths.push_back(e.path);
    return paths;
}

std::vector<QueueEntry> Connection::queueEntries(QueueKind kind) const {
    std::lock_guard lock(mutex_);
    return kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
}

int Connection::queueCount(QueueKind kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>((kind == QueueKind::Receive ? receiveQueue_ : sendQueue_).size());
}

// Marked entries wait for the user, not for the driver: they are not counted.
int Connection::waitingTransfers(QueueKind kind, const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto& own = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
    const auto& other = kind == QueueKind::Receive ? sendQueue_ : receiveQueue_;
    auto mine = std::count_if(own.begin(), own.end(), [&](const QueueEntry& e) {
        return e.path != path && !e.failed();
    });
    auto theirs = std::count_if(other.begin(), other.end(),
                                [](const QueueEntry& e) { return !e.failed(); });
    return static_cast<int>(mine + theirs);
}

bool Connection::firstToDo(QueueKind kind, QueueEntry& out) const {
    std::lock_guard lock(mutex_);
    const auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
    // The main driver passes entries the transfer sessions took (the setting may have changed
    // meanwhile).
    auto it = std::find_if(queue.begin(), queue.end(), [&](const QueueEntry& e) {
        return !e.failed() && !takenBySession(kind, e.path);
    });
    if (it == queue.end()) return false;
    out = *it;
    return true;
}

int Connection::toDoCount(QueueKind kind) const {
    std::lock_guard lock(mutex_);
    const auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
    // Entries a transfer session took are no longer to do for anyone else.
    return static_cast<int>(std::count_if(queue.begin(), queue.end(), [&](const QueueEntry& e) {
        return !e.failed() && !takenBySession(kind, e.path);
    }));
}

// The entry goes behind every entry still to do, so a failing file never holds up the rest.
void Connection::markFailed(QueueKind kind, const std::string& path, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
        auto it = std::find_if(queue.begin(), queue.end(),
                               [&](const QueueEntry& e) { return e.path == path; });
        if (it == queue.end()) return; // removed by the user meanwhile
        QueueEntry entry = std::move(*it);
        queue.erase(it);
        entry.failure = reason.empty() ? std::string("unknown reason") : reason;
        queue.push_back(std::move(entry));
    }
    updateSummary();
}

void Connection::retryQueueEntries(QueueKind kind, const std::vector<std::string>& paths) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
        for (auto& e : queue) {
            if (e.failed() && std::find(paths.begin(), paths.end(), e.path) != paths.end()) {
                e.failure.clear();
                changed = true;
            }
        }
    }
    if (!changed) return;
    refillQueueList(kind);
    updateSummary();
    startTransfersIfIdle();
}

namespace {

// What the driver keeps of a step: the user's stop (for the run's tally) and whether the
// listing shown changed.
bool noteStep(const TransferStep& step, bool& aborted, bool& changedShown) {
    if (step.aborted) aborted = true;
    if (step.changedShown) changedShown = true;
    return step.goOn;
}

} // namespace

bool Connection::downloadNext() {
    setState(ConnectionState::Downloading);
    retryPause_.reset();
    QueueEntry head;
    if (!firstToDo(QueueKind::Receive, head)) return true; // removed from the queue view
    return noteStep(transfer_.download(head, sessionHandle()), stepAborted_,
                    uploadedIntoShownDir_);
}

bool Connection::uploadNext() {
    setState(ConnectionState::Uploading);
    retryPause_.reset();
    fixRemoteUploadDir();
    QueueEntry head;
    if (!firstToDo(QueueKind::Send, head)) return true;
    return noteStep(transfer_.upload(head, sessionHandle()), stepAborted_,
                    uploadedIntoShownDir_);
}

void Connection::runTransfers() {
    // The state stays ours (Transferring between steps) until the end, so no other operation
    // can be admitted while the driver still runs.
    bool handOver = false;
    for (;;) {
        if (holdChecked()) break;
        if (getState() != ConnectionState::Transferring) break;
        if (wantedSessions() > 1) { // the setting went up: transfer sessions take over
            handOver = true;
            break;
        }
        {
            std::lock_guard lock(mutex_);
            if (handles_.file || handles_.find || !handles_.session) break;
        }
        if (closing.load() || disconnecting.load()) break;
        if (hasPendingFolders()) FolderWalk(host()).walkPending(); // asked for meanwhile
        bool sendFirst = sendFirstChecked();
        int receiving = toDoCount(QueueKind::Receive);
        int sending = toDoCount(QueueKind::Send);
        QueueKind kind;
        if (sendFirst && sending > 0) {
            kind = QueueKind::Send;
        } else if (receiving > 0) {
            kind = QueueKind::Receive;
        } else if (sending > 0) {
            kind = QueueKind::Send;
        } else {
            std::vector<std::string> lines;
            {
                std::lock_guard lock(mutex_);
                lines = run_.end(receiveQueue_, sendQueue_);
            }
            FailureReport(host()).runEnded(lines);
            break;
        }
        QueueEntry head;
        const bool stepped = firstToDo(kind, head);
        stepAborted_ = false;
        const bool goOn = kind == QueueKind::Send ? uploadNext() : downloadNext();
        if (stepped) {
            std::lock_guard lock(mutex_);
            run_.step(kind, kind == QueueKind::Receive ? receiveQueue_ : sendQueue_, head.path,
                      stepAborted_);
        }
        if (!goOn) {
            // The session was lost (not by the user): with work left it comes back by itself,
            // and the entry that ran resumes from its part.
            if (toDoCount(QueueKind::Receive) + toDoCount(QueueKind::Send) == 0 ||
                !reconnectSession(ConnectionState::Transferring))
                break;
            continue;
        }
        if (uploadedIntoShownDir_ && toDoCount(QueueKind::Send) == 0) {
            // The uploads into the directory being shown are done: show them. The listing
            // publishes Idle; the downloads still to do go on from there.
            uploadedIntoShownDir_ = false;
            setState(ConnectionState::Listing);
            runListing();
            startTransfersIfIdle();
            return;
        }
        setState(ConnectionState::Transferring);
    }
    setState(ConnectionState::Idle);
    if (handOver) startTransfersIfIdle();
}

} // namespace tw::engine
