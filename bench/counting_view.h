#pragma once
// A ConnectionView for the engine's benchmarks: it only counts and keeps the last texts; the
// thread that polls the Connection plays the window's thread.
#include "bench_util.h"
#include "ftp/connection.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::bench {

class CountingView : public ftp::ConnectionView {
public:
    std::atomic<long> progressCalls{0}, figureCalls{0}, statusCalls{0}, rows{0};
    std::string directoryField;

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
    void showTransferProgress(const ftp::TransferProgress&) override { ++figureCalls; }
    void addActivity(const std::string& text) override {
        std::lock_guard lock(mutex_);
        lastActivity_ = text;
    }
    void clearRemoteListing() override { rows = 0; }
    void addRemoteRow(const ftp::RemoteRow&) override { ++rows; }
    void addRemoteRows(const std::vector<ftp::RemoteRow>& batch) override {
        rows += long(batch.size());
    }
    std::vector<ftp::ListingRowState> remoteRows() override { return {}; }
    void setDirectoryField(const std::string&) override {}
    std::string directoryFieldText() override { return directoryField; }
    unsigned attemptsFieldNumber() override { return 1; }
    void setConnectButtons(bool, bool) override {}
    void showConnectionControls() override {}
    bool holdTransfersChecked() override { return false; }
    bool sendQueueFirstChecked() override { return false; }
    void fillQueueList(ftp::QueueKind, const std::vector<std::string>&) override {}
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
inline void waitIdle(const ftp::Connection& c, double limitSeconds) {
    const double until = nowSeconds() + limitSeconds;
    while (c.getState() != ftp::ConnectionState::Idle) {
        if (nowSeconds() > until)
            fail("the connection did not become idle");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

[[noreturn]] inline void failWith(CountingView& view, const std::string& what) {
    fail(what + ": status \"" + view.lastStatus() + "\", activity \"" + view.lastActivity() + "\"");
}

} // namespace tw::bench
