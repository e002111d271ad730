#include "ui/connection/view_bridge.h"

#include "ui/connection/connection_window.h"
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <atomic>
#include <memory>
#include <utility>

namespace tw::ui {
namespace {

// Pending single rows are handed over in batches of this size at the latest.
constexpr size_t kRowBatch = 2000;
// A worker with this many rows waiting for the window waits until they are shown.
constexpr size_t kWaitingRows = 65536;

struct ReaderWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    void finish() {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return done; });
    }
};

// A worker's wait for the answer to a question open over the window; the first answer counts.
template <typename Answer> struct AnswerWait {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answer> answer;
    void finish(Answer a) {
        std::lock_guard lock(mutex);
        if (!answer)
            answer = a;
        cv.notify_all();
    }
    Answer wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return answer.has_value(); });
        return *answer;
    }
};
using CertificateWait = AnswerWait<engine::CertificateAnswer>;

// The helper threads that make listing rows ready; a few, kept for the process's life so their
// memory is reused from listing to listing.
QThreadPool& preparingPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Jobs for the preparing threads. Qt's hand-over to a pool thread is invisible to race
// checkers, as its hand-over of UI calls is (below): the function the pool runs captures
// nothing and takes its job from here under a mutex. One job is queued per function started,
// so each finds one.
std::mutex preparingMutex;
std::deque<std::function<void()>> preparingJobs;

void prepareOnHelper(std::function<void()> job) {
    {
        std::lock_guard lock(preparingMutex);
        preparingJobs.push_back(std::move(job));
    }
    preparingPool().start([] {
        std::function<void()> next;
        {
            std::lock_guard lock(preparingMutex);
            next = std::move(preparingJobs.front());
            preparingJobs.pop_front();
        }
        next();
    });
}

// One worker's call on its way to the UI thread. Qt's hand-over of a call (its event queue and
// semaphore) is invisible to race checkers, and so is the call object it allocates for a functor
// after anything we could publish. So the functor Qt carries captures nothing: the work goes
// through this slot under a mutex (ordering the worker's writes before the UI thread's reads),
// and its end through `state` (ordering the UI thread's writes before the worker's reads).
struct UiCall {
    std::function<void()> work;
    std::atomic<int> state{0}; // 2 once the UI thread ran it
};
std::mutex uiCallMutex;  // one worker's call in flight at a time, across all windows
std::mutex uiSlotMutex;  // guards uiSlot
UiCall* uiSlot = nullptr;

// Runs `work` on the UI thread and waits; false when Qt dropped the call unserved (the
// application went first).
bool runOnUiThread(QCoreApplication* app, std::function<void()> work) {
    UiCall c;
    c.work = std::move(work);
    std::lock_guard inFlight(uiCallMutex);
    {
        std::lock_guard lock(uiSlotMutex);
        uiSlot = &c;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            UiCall* call = nullptr;
            {
                std::lock_guard lock(uiSlotMutex);
                std::swap(call, uiSlot);
            }
            if (!call)
                return;
            call->work();
            call->state.store(2, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    {
        std::lock_guard lock(uiSlotMutex);
        if (uiSlot == &c) // dropped unserved: nothing may find it later
            uiSlot = nullptr;
    }
    return c.state.load(std::memory_order_acquire) == 2;
}

// The reports a worker thread is gathering, for one bridge at a time.
struct Gathering {
    ViewBridge* bridge = nullptr;
    int depth = 0;
    std::vector<std::function<void(ConnectionWindow&)>> calls;
};
thread_local Gathering gathering;

bool gatheringFor(const void* bridge) {
    return gathering.depth > 0 && gathering.bridge == bridge;
}

// The gathered calls of this worker for `bridge`, taken.
std::vector<std::function<void(ConnectionWindow&)>> takeGathered(const void* bridge) {
    if (gathering.bridge != bridge)
        return {};
    return std::exchange(gathering.calls, {});
}

} // namespace

struct ViewBridge::PreparedRows {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<engine::RemoteRow> rows; // until prepared
    ListingBatch batch;
    std::atomic<bool> ready{false};
    std::size_t count = 0;

    void prepare() {
        {
            std::lock_guard lock(mutex);
            batch = ConnectionWindow::prepareRemoteRows(rows);
            std::vector<engine::RemoteRow>().swap(rows);
            ready.store(true, std::memory_order_release);
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return ready.load(std::memory_order_acquire); });
    }
    ListingBatch take() {
        std::lock_guard lock(mutex);
        return std::move(batch);
    }
};

ViewBridge::ViewBridge(ConnectionWindow* window) : window_(window) {}

bool ViewBridge::onUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void ViewBridge::windowGone() {
    gone_.store(true, std::memory_order_release);
    window_ = nullptr;
    std::lock_guard lock(pendingMutex_);
    pendingProgress_.reset();
    pendingFigures_.reset();
    pendingEntries_.clear();
    pendingRows_.clear();
    pendingJobs_.clear();
    pendingBatchRows_ = 0;
    hasPending_.store(false, std::memory_order_release);
}

void ViewBridge::flushPending() {
    if (!hasPending_.load(std::memory_order_acquire))
        return;
    std::optional<std::string> progress;
    std::optional<engine::TransferProgress> figures;
    std::map<std::pair<engine::QueueKind, std::string>, int> entries;
    std::vector<engine::RemoteRow> rows;
    std::vector<std::shared_ptr<PreparedRows>> jobs;
    {
        std::lock_guard lock(pendingMutex_);
        progress.swap(pendingProgress_);
        figures.swap(pendingFigures_);
        entries.swap(pendingEntries_);
        // The batches ready so far, in order; single rows only after every batch before them.
        while (!pendingJobs_.empty() &&
               pendingJobs_.front()->ready.load(std::memory_order_acquire)) {
            pendingBatchRows_ -= pendingJobs_.front()->count;
            jobs.push_back(std::move(pendingJobs_.front()));
            pendingJobs_.pop_front();
        }
        if (pendingJobs_.empty())
            rows.swap(pendingRows_);
        hasPending_.store(!pendingJobs_.empty() || !pendingRows_.empty(),
                          std::memory_order_release);
    }
    ConnectionWindow* w = window_.data();
    if (!w)
        return;
    for (auto& job : jobs)
        w->addRemoteBatch(job->take());
    if (!rows.empty())
        w->addRemoteRows(rows);
    if (progress)
        w->showStatus(*progress);
    if (figures)
        w->showTransferProgress(*figures);
    for (const auto& [entry, percent] : entries)
        w->showEntryProgress(entry.first, entry.second, percent);
}

template <typename R, typename F> R ViewBridge::call(R fallback, F&& f) {
    if (onUiThread()) {
        flushPending();
        if (ConnectionWindow* w = window_.data())
            return f(*w);
        return fallback;
    }
    std::vector<std::function<void(ConnectionWindow&)>> gathered = takeGathered(this);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || gone_.load(std::memory_order_acquire))
        return fallback;
    waitForPreparedRows();
    R result = fallback;
    blockingCalls_.fetch_add(1, std::memory_order_relaxed);
    // qApp lives as long as the event loop that serves the call; if it goes first, Qt drops
    // the pending call and releases the waiting worker.
    const bool served = runOnUiThread(app, [&] {
        flushPending();
        for (auto& g : gathered) // made before this call, after what was pending
            if (ConnectionWindow* w = window_.data())
                g(*w);
        if (ConnectionWindow* w = window_.data())
            result = f(*w);
    });
    return served ? result : fallback;
}

void ViewBridge::output(std::function<void(ConnectionWindow&)> f) {
    if (!onUiThread() && gatheringFor(this)) {
        if (!gone_.load(std::memory_order_acquire))
            gathering.calls.push_back(std::move(f));
        return;
    }
    run([&](ConnectionWindow& w) { f(w); });
}

void ViewBridge::sendGathered() {
    if (gatheringFor(this) && !gathering.calls.empty())
        run([](ConnectionWindow&) {}); // carries them, then does nothing
}

void ViewBridge::beginOutput() {
    if (onUiThread())
        return;
    if (gathering.depth > 0 && gathering.bridge != this) {
        // Another bridge's run is open on this thread (its view is held by its opener): it
        // goes first, and what follows is this bridge's.
        gathering.bridge->sendGathered();
        gathering.depth = 0;
    }
    gathering.bridge = this;
    ++gathering.depth;
}

void ViewBridge::endOutput() {
    if (onUiThread() || !gatheringFor(this))
        return;
    if (--gathering.depth == 0) {
        if (!gathering.calls.empty())
            run([](ConnectionWindow&) {});
        gathering.bridge = nullptr;
    }
}

template <typename F> void ViewBridge::run(F&& f) {
    call(0, [&](ConnectionWindow& w) {
        f(w);
        return 0;
    });
}

void ViewBridge::showStatus(const std::string& text) {
    output([text](ConnectionWindow& w) { w.showStatus(text); });
}

void ViewBridge::showProgress(const std::string& text) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.showStatus(text); });
        return;
    }
    if (gone_.load(std::memory_order_acquire))
        return;
    sendGathered(); // a text sent later must not be shown before them
    std::lock_guard lock(pendingMutex_);
    pendingProgress_ = text;
    hasPending_.store(true, std::memory_order_release);
}

bool ViewBridge::progressWanted() {
    return !hasPending_.load(std::memory_order_acquire);
}

void ViewBridge::showTransferProgress(const engine::TransferProgress& progress) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.showTransferProgress(progress); });
        return;
    }
    if (gone_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(pendingMutex_);
    pendingFigures_ = progress;
    hasPending_.store(true, std::memory_order_release);
}

void ViewBridge::showEntryProgress(engine::QueueKind kind, const std::string& path, int percent) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.showEntryProgress(kind, path, percent); });
        return;
    }
    if (gone_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(pendingMutex_);
    pendingEntries_[{kind, path}] = percent;
    hasPending_.store(true, std::memory_order_release);
}

void ViewBridge::addActivity(const std::string& text) {
    output([text](ConnectionWindow& w) { w.addActivity(text); });
}

void ViewBridge::clearRemoteListing() {
    output([](ConnectionWindow& w) { w.clearRemoteListing(); });
}

void ViewBridge::addRemoteRow(const engine::RemoteRow& row) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.addRemoteRow(row); });
        return;
    }
    if (gone_.load(std::memory_order_acquire))
        return;
    sendGathered(); // rows come after the calls made before them (a clear)
    bool full = false;
    {
        std::lock_guard lock(pendingMutex_);
        pendingRows_.push_back(row);
        hasPending_.store(true, std::memory_order_release);
        full = pendingRows_.size() >= kRowBatch;
    }
    if (full) // bounds what waits; the flush runs before the (empty) call
        run([](ConnectionWindow&) {});
}

void ViewBridge::addRemoteRows(const std::vector<engine::RemoteRow>& rows) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.addRemoteRows(rows); });
        return;
    }
    std::vector<engine::RemoteRow> copy = rows;
    takeRemoteRows(copy);
}

void ViewBridge::takeRemoteRows(std::vector<engine::RemoteRow>& rows) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.addRemoteRows(rows); });
        return;
    }
    if (gone_.load(std::memory_order_acquire) || rows.empty())
        return;
    sendGathered();
    auto job = std::make_shared<PreparedRows>();
    {
        std::lock_guard lock(job->mutex);
        job->rows.swap(rows);
        job->count = job->rows.size();
    }
    bool full = false;
    {
        std::lock_guard lock(pendingMutex_);
        if (!pendingRows_.empty()) { // single rows sent before this batch go first
            auto single = std::make_shared<PreparedRows>();
            single->rows.swap(pendingRows_);
            single->count = single->rows.size();
            single->prepare();
            pendingBatchRows_ += single->count;
            pendingJobs_.push_back(std::move(single));
        }
        pendingBatchRows_ += job->count;
        pendingJobs_.push_back(job);
        hasPending_.store(true, std::memory_order_release);
        full = pendingBatchRows_ >= kWaitingRows;
    }
    prepareOnHelper([job] { job->prepare(); });
    if (full) // bounds what waits; the flush runs before the (empty) call
        run([](ConnectionWindow&) {});
}

void ViewBridge::waitForPreparedRows() {
    std::vector<std::shared_ptr<PreparedRows>> jobs;
    {
        std::lock_guard lock(pendingMutex_);
        jobs.assign(pendingJobs_.begin(), pendingJobs_.end());
    }
    for (auto& job : jobs)
        job->wait();
}

void ViewBridge::deselectRemoteRow(std::size_t index) {
    output([index](ConnectionWindow& w) { w.deselectRemoteRow(index); });
}

void ViewBridge::setDirectoryField(const std::string& text) {
    output([text](ConnectionWindow& w) { w.setDirectoryField(text); });
}

void ViewBridge::setConnectButtons(bool connect, bool stop) {
    output([connect, stop](ConnectionWindow& w) { w.setConnectButtons(connect, stop); });
}

void ViewBridge::showConnectionControls() {
    output([](ConnectionWindow& w) { w.showConnectionControls(); });
}

void ViewBridge::fillQueueList(engine::QueueKind kind, const std::vector<std::string>& paths) {
    output([kind, paths](ConnectionWindow& w) { w.fillQueueList(kind, paths); });
}

void ViewBridge::updateSummaryLine() {
    output([](ConnectionWindow& w) { w.updateSummaryLine(); });
}

void ViewBridge::showRemoteUploadDir() {
    output([](ConnectionWindow& w) { w.showRemoteUploadDir(); });
}

void ViewBridge::setConnectionIcon(bool connected) {
    output([connected](ConnectionWindow& w) { w.setConnectionIcon(connected); });
}

bool ViewBridge::askYesNo(const std::string& text, const std::string& caption) {
    return call(false, [&](ConnectionWindow& w) { return w.askYesNo(text, caption); });
}

bool ViewBridge::promptName(const std::string& title, std::string& name) {
    return call(false, [&](ConnectionWindow& w) { return w.promptName(title, name); });
}

void ViewBridge::showTextReader(const std::string& title, const std::string& text) {
    if (onUiThread()) { // nobody may wait here: show it and return
        run([&](ConnectionWindow& w) { w.openTextReader(title, text, {}); });
        return;
    }
    auto wait = std::make_shared<ReaderWait>();
    bool shown = call(false, [&](ConnectionWindow& w) {
        w.openTextReader(title, text, [wait] { wait->finish(); });
        return true;
    });
    if (shown) // the worker waits, outside any call, until the reader or the window goes
        wait->wait();
}

engine::CertificateAnswer ViewBridge::askCertificate(const net::CertificateInfo& info) {
    if (onUiThread()) // nobody waits on the UI thread: ask modally
        return call(engine::CertificateAnswer{},
                    [&](ConnectionWindow& w) { return w.askCertificate(info); });
    auto wait = std::make_shared<CertificateWait>();
    bool shown = call(false, [&](ConnectionWindow& w) {
        w.openCertificateQuestion(info, [wait](engine::CertificateAnswer a) { wait->finish(a); });
        return true;
    });
    if (!shown)
        return {}; // no window to ask in: refused
    return wait->wait();
}

net::HostKeyAnswer ViewBridge::askHostKey(const net::HostKeyInfo& info) {
    if (onUiThread()) // nobody waits on the UI thread: ask modally
        return call(net::HostKeyAnswer::Cancel,
                    [&](ConnectionWindow& w) { return w.askHostKey(info); });
    auto wait = std::make_shared<AnswerWait<net::HostKeyAnswer>>();
    bool shown = call(false, [&](ConnectionWindow& w) {
        w.openHostKeyQuestion(info, [wait](net::HostKeyAnswer a) { wait->finish(a); });
        return true;
    });
    if (!shown)
        return net::HostKeyAnswer::Cancel; // no window to ask in: refused
    return wait->wait();
}

bool ViewBridge::askSecret(const std::string& prompt, std::string& answer) {
    if (onUiThread())
        return call(false, [&](ConnectionWindow& w) { return w.askSecret(prompt, answer); });
    auto wait = std::make_shared<AnswerWait<std::optional<std::string>>>();
    bool shown = call(false, [&](ConnectionWindow& w) {
        w.openSecretQuestion(prompt, [wait](std::optional<std::string> s) { wait->finish(std::move(s)); });
        return true;
    });
    if (!shown)
        return false;
    std::optional<std::string> given = wait->wait();
    if (!given)
        return false;
    answer = std::move(*given);
    return true;
}

bool ViewBridge::confirm(const std::string& text, const std::string& caption) {
    if (onUiThread())
        return call(false, [&](ConnectionWindow& w) { return w.confirm(text, caption); });
    auto wait = std::make_shared<CertificateWait>(); // the answer's "connect" is the Yes
    bool shown = call(false, [&](ConnectionWindow& w) {
        w.openConfirmQuestion(text, caption, [wait](bool yes) { wait->finish({yes, false}); });
        return true;
    });
    if (!shown)
        return false;
    return wait->wait().connect;
}

void ViewBridge::showSecurity(bool encrypted, const std::string& detail) {
    output([encrypted, detail](ConnectionWindow& w) { w.showSecurity(encrypted, detail); });
}

} // namespace tw::ui
