#pragma once
// The ConnectionView that a Connection holds for its window.
//
// Thread rules:
// - A call on the UI thread goes straight to the window (a blocking queued call to one's own
//   thread would hang).
// - A call from a worker runs on the UI thread while the worker waits
//   (QMetaObject::invokeMethod on qApp with Qt::BlockingQueuedConnection). The functor reaches
//   the window through a pointer that only the UI thread reads or writes, so a window destroyed
//   meanwhile turns the call into a no-op with a default answer.
// - showProgress, showTransferProgress, showEntryProgress, addRemoteRow and addRemoteRows never
//   wait: the newest
//   progress text and figures and the pending rows are kept under a mutex; the window's 40 ms
//   timer shows them, and every waiting call shows them first, so order is kept and the last
//   text sent is the last one shown. A
//   worker's batch of rows is made ready for the listing (texts packed, keys made, sorted) on a
//   helper thread while the worker reads on, so the UI thread only merges it; a worker that
//   gets far ahead of the window waits for it.
//
// Lifetime: the Connection holds this object through a std::shared_ptr, so a worker inside a
// call (even one waiting for the UI thread while the window is destroyed) never touches freed
// memory. The window calls windowGone() first thing in its destructor, then detachView(); the
// UI thread never waits for a worker, so neither step can deadlock. A worker blocked in a call
// at that moment is served by the UI thread's event loop as a no-op.
#include "engine/connection_view.h"
#include "ui/connection/listing_model.h"
#include <QPointer>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::ui {

class ConnectionWindow;

class ViewBridge : public engine::ConnectionView {
public:
    explicit ViewBridge(ConnectionWindow* window);

    // UI thread: the window is going; every later call is a no-op.
    void windowGone();
    // UI thread: shows the pending progress text and rows. Called by the window's timer.
    void flushPending();
    bool hasPending() const { return hasPending_.load(std::memory_order_acquire); }
    // How many times a worker has waited for the UI thread through this bridge.
    long blockingCalls() const { return blockingCalls_.load(std::memory_order_relaxed); }

    void showStatus(const std::string& text) override;
    void showProgress(const std::string& text) override;
    bool progressWanted() override;
    void showTransferProgress(const engine::TransferProgress& progress) override;
    // Never waits, as showTransferProgress: each entry's newest percent is kept until shown.
    void showEntryProgress(engine::QueueKind kind, const std::string& path, int percent) override;
    // A worker's reports in between wait in order and go over in one trip at the end, or
    // with the next call that waits anyway.
    void beginOutput() override;
    void endOutput() override;
    void addActivity(const std::string& text) override;
    void clearRemoteListing() override;
    void addRemoteRow(const engine::RemoteRow& row) override;
    void addRemoteRows(const std::vector<engine::RemoteRow>& rows) override;
    void takeRemoteRows(std::vector<engine::RemoteRow>& rows) override;
    void deselectRemoteRow(std::size_t index) override;
    void setDirectoryField(const std::string& text) override;
    void setConnectButtons(bool connect, bool stop) override;
    void showConnectionControls() override;
    void fillQueueList(engine::QueueKind kind, const std::vector<std::string>& paths) override;
    void updateSummaryLine() override;
    void showRemoteUploadDir() override;
    void setConnectionIcon(bool connected) override;
    bool askYesNo(const std::string& text, const std::string& caption) override;
    bool promptName(const std::string& title, std::string& name) override;
    void showTextReader(const std::string& title, const std::string& text) override;
    // From a worker: the question opens over the window and the worker waits outside the call
    // (as for the text reader) until it is answered; refused when the window is gone or goes.
    engine::CertificateAnswer askCertificate(const net::CertificateInfo& info) override;
    // From a worker: as askCertificate; Cancel when the window is gone or goes.
    net::HostKeyAnswer askHostKey(const net::HostKeyInfo& info) override;
    // From a worker: as askHostKey; false when the window is gone or goes. The answer passes
    // through and is kept nowhere.
    bool askSecret(const std::string& prompt, std::string& answer) override;
    void showSecurity(bool encrypted, const std::string& detail) override;
    // From a worker: as askCertificate, the question opens and the worker waits outside the
    // call until it is answered; No when the window is gone or goes.
    bool confirm(const std::string& text, const std::string& caption) override;

private:
    static bool onUiThread();
    // Runs f(window) on the UI thread, waiting when called from a worker; `fallback` when the
    // window is gone.
    template <typename R, typename F> R call(R fallback, F&& f);
    template <typename F> void run(F&& f);
    // A call that answers nothing: gathered while this worker gathers, else as run.
    void output(std::function<void(ConnectionWindow&)> f);
    // Worker: carries the gathered calls over now (before anything that does not wait).
    void sendGathered();

    QPointer<ConnectionWindow> window_; // UI thread only
    std::atomic<bool> gone_{false};     // lets workers skip the hop once the window is gone

    std::mutex pendingMutex_;
    std::optional<std::string> pendingProgress_;
    // A worker's batches of rows, made ready for the listing on helper threads meanwhile; they
    // come before pendingRows_ in arrival order.
    struct PreparedRows;
    std::deque<std::shared_ptr<PreparedRows>> pendingJobs_;
    std::optional<engine::TransferProgress> pendingFigures_;
    std::map<std::pair<engine::QueueKind, std::string>, int> pendingEntries_;
    std::vector<engine::RemoteRow> pendingRows_;
    std::size_t pendingBatchRows_ = 0;
    // Worker: until every batch handed over so far is ready, so that a waiting call finds them.
    void waitForPreparedRows();
    std::atomic<bool> hasPending_{false};
    std::atomic<long> blockingCalls_{0};
};

} // namespace tw::ui
