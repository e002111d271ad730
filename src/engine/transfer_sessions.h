#pragma once
// The transfer sessions of a connection window: with "Simultaneous transfers" above 1, up to
// that many sessions of their own to the window's site, logged in as the main session was,
// each taking the next entry of the window's queues (under the Connection's mutex, so each
// entry goes to exactly one session), so that the main session stays free for listings and
// commands. With 1, the main session's driver transfers as it always did.
//
// Each transfer session runs a Transfer (transfer.h) of its own on its own session, through a
// SessionHost: the session, the file in flight and the stoppable size check are the transfer
// session's; texts, queues, directories and settings are the Connection's. Its status texts
// give way to the whole's progress, and its activity lines carry its number.
#include "connection_view.h"
#include "engine_values.h"
#include "operation_host.h"
#include "transfer.h"
#include "net/remote_session.h"
#include <cstdint>
#include <memory>
#include <string>

namespace tw::engine {

class Connection;
struct TransferLane;

inline constexpr int kMaxSimultaneousTransfers = 10;

class SessionHost final : public OperationHost {
public:
    SessionHost(Connection& connection, TransferLane& lane) : c_(connection), lane_(lane) {}

    std::shared_ptr<ConnectionView> view() const override;
    void status(const std::string& text) override;
    void activity(const std::string& text) override;
    void statusAndActivity(const std::string& text) override;
    void announcePassiveSwitch(const std::shared_ptr<net::RemoteSession>& session) override;
    bool showSessionProgress(QueueKind kind, const std::string& path,
                             const TransferProgress& figures) override;

    std::shared_ptr<net::RemoteSession> sessionHandle() const override;
    bool bothHandlesSet() const override;
    bool canWork() const override;
    bool stopping() const override;
    bool adoptFile(const std::shared_ptr<net::RemoteSession>& session,
                   const std::shared_ptr<net::RemoteFile>& file) override;
    bool adoptFind(const std::shared_ptr<net::RemoteSession>& session,
                   const std::shared_ptr<net::RemoteListing>& find) override;
    bool ownsFile(const std::shared_ptr<net::RemoteFile>& file) const override;
    void closeFile(const std::shared_ptr<net::RemoteFile>& file) override;
    void releaseFind(const std::shared_ptr<net::RemoteListing>& find) override;
    void dropIfLost(const std::shared_ptr<net::RemoteSession>& session,
                    bool mayReconnect = true) override;
    bool pauseBeforeRetry(unsigned n) override;
    void beginStoppable() override;
    bool endStoppable(const std::shared_ptr<net::RemoteSession>& session) override;
    bool stopAsked() const override;

    // A transfer session logs in by itself (transfer_sessions.cpp), never through these.
    std::shared_ptr<net::RemoteClient> clientToAttempt() const override { return nullptr; }
    bool adoptSession(const std::shared_ptr<net::RemoteClient>&,
                      const std::shared_ptr<net::RemoteSession>&) override {
        return false;
    }
    bool wasDropped(const std::shared_ptr<net::RemoteSession>&) const override { return false; }
    std::string knownCertificatesPath() const override;
    bool sftpSite() const override;
    unsigned attemptLimit() const override;
    int nextAttempt() override { return 1; }
    int attemptsMade() const override { return 1; }
    void noteConnectStart() override {}
    void noteExchange() override;

    ConnectionState getState() const override;
    uint32_t now() const override;
    void refreshTimes() override;
    WorkerSettings settings() const override;

    std::string currentDirectory() const override;
    std::string directoryField() const override;
    void showDirectoryField(const std::string& text) override;
    void enteredDirectory(const std::string& dir) override;
    void listedDirectory(const std::string& dir) override;
    std::string restoreLastGoodDirectory() override;
    std::string remoteUploadDir() const override;

    void setState(ConnectionState) override {} // the window's state is the main session's
    bool firstToDo(QueueKind kind, QueueEntry& out) const override; // the entry it took
    void markFailed(QueueKind kind, const std::string& path, const std::string& reason) override;
    void removeQueueEntry(QueueKind kind, const std::string& path) override;
    int enqueueDownloadEntries(std::vector<QueueEntry> entries) override;
    int waitingTransfers(QueueKind kind, const std::string& path) const override;
    void refillQueueList(QueueKind kind) override;
    void progressEnded() override;
    bool takePendingFolder(PendingFolder&) override { return false; } // the main session's
    std::string siteName() const override;

private:
    OperationHost& main() const;
    Connection& c_;
    TransferLane& lane_;
};

// One transfer session of a window.
struct TransferLane {
    TransferLane(Connection& connection, int n) : number(n), host(connection, *this) {}
    TransferLane(const TransferLane&) = delete;
    TransferLane& operator=(const TransferLane&) = delete;

    const int number; // 2, 3 ...: the activity pane's "[2] "
    SessionHost host;
    Transfer transfer{host}; // its thread only
    bool uploadedIntoShownDir = false; // its thread only: relist when the uploads end
    // Guarded by the Connection's mutex.
    std::shared_ptr<net::RemoteClient> client;
    std::shared_ptr<net::RemoteSession> session;
    std::shared_ptr<net::RemoteFile> file;
    std::weak_ptr<net::RemoteSession> passiveAnnounced;
    bool stoppable = false, stopAsked = false; // an upload's size check Abort Transfer may stop
    bool loggingIn = false;
    bool refused = false; // its login failed: not counted as a session the server takes
    bool claimed = false; // an entry is taken: claimKind, claimEntry
    QueueKind claimKind = QueueKind::Receive;
    QueueEntry claimEntry;
    TransferProgress progress; // of the claimed entry; inactive between files
    bool lastWasUpload = false; // what its latest file was, for the run's closing status
};

} // namespace tw::engine
