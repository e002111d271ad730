#pragma once
// A ConnectionView for the engine's benchmarks: it only counts and keeps the last texts; the
// thread that polls the Connection plays the window's thread.
#include "bench_util.h"
#include "engine/connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::bench {

class CountingView : public engine::ConnectionView {
public:
    std::atomic<long> progressCalls{0}, figureCalls{0}, statusCalls{0}, rows{0};

    std::string lastStatus() {
        std::lock_guard lock(mutex_);
        return lastStatus_;
    }
    std::string lastActivity() {
        std::lock_guard lock(mutex_);
        return lastActivity_;
    }

    void showStatus(const std::string& text) override {
        ++statusCalls;
        std::lock_guard lock(mutex_);
        lastStatus_ = text;
    }
    void showProgress(const std::string&) override { ++progressCalls; }
    void showTransferProgress(const engine::TransferProgress&) override { ++figureCalls; }
    void addActivity(const std::string& text) override {
        std::lock_guard lock(mutex_);
        lastActivity_ = text;
    }
    void clearRemoteListing() override { rows = 0; }
    void addRemoteRow(const engine::RemoteRow&) override { ++rows; }
    void addRemoteRows(const std::vector<engine::RemoteRow>& batch) override {
        rows += long(batch.size());
    }
    void setDirectoryField(const std::string&) override {}
    void setConnectButtons(bool, bool) override {}
    void showConnectionControls() override {}
    void fillQueueList(engine::QueueKind, const std::vector<std::string>&) override {}
    void updateSummaryLine() override {}
    void showRemoteUploadDir() override {}
    void setConnectionIcon(bool) override {}
    bool askYesNo(const std::string&, const std::string&) override { return false; }
    bool promptName(const std::string&, std::string&) override { return false; }
    void showTextReader(const std::string&, const std::string&) override {}
    // Certificates are left to the system's trust store: an unknown one is refused.
    void showSecurity(bool isEncrypted, const std::string& detail) override {
        encrypted = isEncrypted;
        std::lock_guard lock(mutex_);
        securityDetail_ = detail;
    }
    std::atomic<bool> encrypted{false};
    std::string securityDetail() {
        std::lock_guard lock(mutex_);
        return securityDetail_;
    }

private:
    std::mutex mutex_;
    std::string lastStatus_, lastActivity_, securityDetail_;
};

// Waits until the connection is idle again; the caller started an operation.
inline void waitIdle(const engine::Connection& c, double limitSeconds) {
    const double until = nowSeconds() + limitSeconds;
    while (c.getState() != engine::ConnectionState::Idle) {
        if (nowSeconds() > until)
            fail("the connection did not become idle");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

[[noreturn]] inline void failWith(CountingView& view, const std::string& what) {
    fail(what + ": status \"" + view.lastStatus() + "\", activity \"" + view.lastActivity() + "\"");
}

// A Connection to the server through `view`, connected and with uploads going to "pub/" under
// its home folder; downloads land in downDir (fails hard).
inline std::shared_ptr<engine::Connection>
connectEngine(const Server& server, const std::string& name, const std::string& address,
              const std::string& downDir, const std::shared_ptr<CountingView>& view) {
    auto conn = std::make_shared<engine::Connection>();
    conn->name = name;
    conn->address = address;
    conn->port = std::to_string(server.port);
    conn->login = server.user;
    conn->password = server.password;
    conn->attachView(view);
    conn->setSendQueueFirst(false);
    conn->setSettingsProvider([downDir] {
        engine::WorkerSettings s;
        s.useProxy = "0";
        s.downloadToDir = downDir + "/";
        return s;
    });
    conn->setUploadSourceDir(server.root + "/");

    if (!conn->requestConnect())
        fail("connect was not admitted");
    waitIdle(*conn, 30);
    if (!conn->connected())
        failWith(*view, "connect failed");
    return conn;
}

// Sets the connection's upload folder to "pub/" under its current (home) folder; returns home.
inline std::string uploadToPub(engine::Connection& conn) {
    const std::string home = conn.currentDirectory();
    conn.setRemoteUploadDir(home + (home.empty() || home.back() != '/' ? "/" : "") + "pub/");
    return home;
}

// Times one queued transfer of "big.bin" through the engine's queue, from the request until the
// connection is idle again, and raises peakDeltaKiB to the resident size it grew by over the
// smaller of idleKiB and the size before it (fails hard when the queue keeps the file).
inline double timedTransfer(engine::Connection& conn, CountingView& view, engine::QueueKind kind,
                            uint64_t size, long idleKiB, long& peakDeltaKiB) {
    settle();
    resetPeakRss();
    const long before = currentRssKiB();
    const double start = nowSeconds();
    if (kind == engine::QueueKind::Receive)
        conn.enqueueDownload("big.bin", size);
    else
        conn.enqueueUpload("big.bin", size);
    conn.startTransfersIfIdle();
    waitIdle(conn, 600);
    const double took = nowSeconds() - start;
    peakDeltaKiB = std::max(peakDeltaKiB, peakRssKiB() - std::min(before, idleKiB));
    if (conn.queueCount(kind) != 0)
        failWith(view, "transfer failed");
    return took;
}

} // namespace tw::bench
