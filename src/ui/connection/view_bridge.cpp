#include "ui/connection/view_bridge.h"

#include "ui/connection/connection_window.h"
#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <memory>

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

struct CertificateWait {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<ftp::CertificateAnswer> answer;
    void finish(ftp::CertificateAnswer a) {
        std::lock_guard lock(mutex);
        if (!answer)
            answer = a;
        cv.notify_all();
    }
    ftp::CertificateAnswer wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return answer.has_value(); });
        return *answer;
    }
};

} // namespace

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
    pendingRows_.clear();
    pendingBatches_.clear();
    pendingBatchRows_ = 0;
    hasPending_.store(false, std::memory_order_release);
}

void ViewBridge::flushPending() {
    if (!hasPending_.load(std::memory_order_acquire))
        return;
    std::optional<std::string> progress;
    std::vector<ftp::RemoteRow> rows;
    std::vector<ListingBatch> batches;
    {
        std::lock_guard lock(pendingMutex_);
        progress.swap(pendingProgress_);
        rows.swap(pendingRows_);
        batches.swap(pendingBatches_);
        pendingBatchRows_ = 0;
        hasPending_.store(false, std::memory_order_release);
    }
    ConnectionWindow* w = window_.data();
    if (!w)
        return;
    for (ListingBatch& b : batches)
        w->addRemoteBatch(std::move(b));
    if (!rows.empty())
        w->addRemoteRows(rows);
    if (progress)
        w->showStatus(*progress);
}

template <typename R, typename F> R ViewBridge::call(R fallback, F&& f) {
    if (onUiThread()) {
        flushPending();
        if (ConnectionWindow* w = window_.data())
            return f(*w);
        return fallback;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || gone_.load(std::memory_order_acquire))
        return fallback;
    R result = fallback;
    // The blocking call orders the two threads already; the handshake states it in C++ terms
    // as well (release before the hand-over, acquire after it), where race checkers see it.
    std::atomic<int> handshake{1};
    handshake.store(1, std::memory_order_release);
    // qApp lives as long as the event loop that serves the call; if it goes first, Qt drops
    // the pending call and releases the waiting worker.
    QMetaObject::invokeMethod(
        app,
        [&] {
            (void)handshake.load(std::memory_order_acquire);
            flushPending();
            if (ConnectionWindow* w = window_.data())
                result = f(*w);
            handshake.store(2, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    if (handshake.load(std::memory_order_acquire) != 2)
        return fallback; // dropped unserved
    return result;
}

template <typename F> void ViewBridge::run(F&& f) {
    call(0, [&](ConnectionWindow& w) {
        f(w);
        return 0;
    });
}

void ViewBridge::showStatus(const std::string& text) {
    run([&](ConnectionWindow& w) { w.showStatus(text); });
}

void ViewBridge::showProgress(const std::string& text) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.showStatus(text); });
        return;
    }
    if (gone_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(pendingMutex_);
    pendingProgress_ = text;
    hasPending_.store(true, std::memory_order_release);
}

bool ViewBridge::progressWanted() {
    return !hasPending_.load(std::memory_order_acquire);
}

void ViewBridge::addActivity(const std::string& text) {
    run([&](ConnectionWindow& w) { w.addActivity(text); });
}

void ViewBridge::clearRemoteListing() {
    run([&](ConnectionWindow& w) { w.clearRemoteListing(); });
}

void ViewBridge::addRemoteRow(const ftp::RemoteRow& row) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.addRemoteRow(row); });
        return;
    }
    if (gone_.load(std::memory_order_acquire))
        return;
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

void ViewBridge::addRemoteRows(const std::vector<ftp::RemoteRow>& rows) {
    if (onUiThread()) {
        run([&](ConnectionWindow& w) { w.addRemoteRows(rows); });
        return;
    }
    if (gone_.load(std::memory_order_acquire) || rows.empty())
        return;
    ListingBatch batch = ConnectionWindow::prepareRemoteRows(rows); // the worker's time
    bool full = false;
    {
        std::lock_guard lock(pendingMutex_);
        if (!pendingRows_.empty()) { // single rows sent before this batch go first
            pendingBatches_.push_back(ConnectionWindow::prepareRemoteRows(pendingRows_));
            pendingBatchRows_ += pendingRows_.size();
            pendingRows_.clear();
        }
        pendingBatchRows_ += batch.size();
        pendingBatches_.push_back(std::move(batch));
        hasPending_.store(true, std::memory_order_release);
        full = pendingBatchRows_ >= kWaitingRows;
    }
    if (full) // bounds what waits; the flush runs before the (empty) call
        run([](ConnectionWindow&) {});
}

std::vector<ftp::ListingRowState> ViewBridge::remoteRows() {
    return call(std::vector<ftp::ListingRowState>{},
                [](ConnectionWindow& w) { return w.remoteRows(); });
}

void ViewBridge::deselectRemoteRow(std::size_t index) {
    run([&](ConnectionWindow& w) { w.deselectRemoteRow(index); });
}

void ViewBridge::setDirectoryField(const std::string& text) {
    run([&](ConnectionWindow& w) { w.setDirectoryField(text); });
}

std::string ViewBridge::directoryFieldText() {
    return call(std::string(), [](ConnectionWindow& w) { return w.directoryFieldText(); });
}

unsigned ViewBridge::attemptsFieldNumber() {
    return call(0u, [](ConnectionWindow& w) { return w.attemptsFieldNumber(); });
}

void ViewBridge::setConnectButtons(bool connect, bool stop) {
    run([&](ConnectionWindow& w) { w.setConnectButtons(connect, stop); });
}

void ViewBridge::showConnectionControls() {
    run([](ConnectionWindow& w) { w.showConnectionControls(); });
}

// With the window gone transfers are held: nothing should start for a window that is closing.
bool ViewBridge::holdTransfersChecked() {
    return call(true, [](ConnectionWindow& w) { return w.holdTransfersChecked(); });
}

bool ViewBridge::sendQueueFirstChecked() {
    return call(true, [](ConnectionWindow& w) { return w.sendQueueFirstChecked(); });
}

void ViewBridge::fillQueueList(ftp::QueueKind kind, const std::vector<std::string>& paths) {
    run([&](ConnectionWindow& w) { w.fillQueueList(kind, paths); });
}

void ViewBridge::updateSummaryLine() {
    run([](ConnectionWindow& w) { w.updateSummaryLine(); });
}

void ViewBridge::showRemoteUploadDir() {
    run([](ConnectionWindow& w) { w.showRemoteUploadDir(); });
}

void ViewBridge::setConnectionIcon(bool connected) {
    run([&](ConnectionWindow& w) { w.setConnectionIcon(connected); });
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

ftp::CertificateAnswer ViewBridge::askCertificate(const inet::CertificateInfo& info) {
    if (onUiThread()) // nobody waits on the UI thread: ask modally
        return call(ftp::CertificateAnswer{},
                    [&](ConnectionWindow& w) { return w.askCertificate(info); });
    auto wait = std::make_shared<CertificateWait>();
    bool shown = call(false, [&](ConnectionWindow& w) {
        w.openCertificateQuestion(info, [wait](ftp::CertificateAnswer a) { wait->finish(a); });
        return true;
    });
    if (!shown)
        return {}; // no window to ask in: refused
    return wait->wait();
}

void ViewBridge::showSecurity(bool encrypted, const std::string& detail) {
    run([&](ConnectionWindow& w) { w.showSecurity(encrypted, detail); });
}

} // namespace tw::ui
