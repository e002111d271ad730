#pragma once
// One open site's connection. Shared (std::shared_ptr, create with std::make_shared) by its
// window and every worker, so a worker's last steps never touch freed memory. Operations run
// one at a time, admitted by one compare-and-set of `state` from Idle, on the connection's own
// worker threads (worker_threads.h): started at the first operation, reused by the next ones,
// ended when the close completes or the connection goes. The work of an operation is a class
// of its own (connect_operation.h, directory_listing.h, file_commands.h, folder_delete.h,
// folder_walk.h, transfer.h) that
// sees the Connection only through OperationHost; the entry points here admit it, run it and
// publish the state after it.
//
// Threads:
// - Requests (requestX, abortX, finishX, enqueueX, queue edits, renameSelected) are made on the
//   UI thread. They never wait for a worker; they may close a handle a worker is blocked on,
//   which makes that worker's call fail at once.
// - Workers call the view without holding any lock of the Connection; the Connection's mutex
//   guards the handles, the queues, the directories and the wiring below, and is only ever
//   held for a few instructions.
// - The site fields and setClock are set before the first request and not changed after;
//   the rest of the wiring (attachView/detachView, setSettingsProvider, setLogSink,
//   setTimeouts, setCloseHandler) may be changed at any time.
#include "connection_state.h"
#include "connection_view.h"
#include "engine_values.h"
#include "operation_host.h"
#include "reconnect.h"
#include "transfer.h"
#include "transfer_run.h"
#include "transfer_sessions.h"
#include "worker_threads.h"
#include "core/app_settings.h"
#include "net/login_prompts.h"
#include "net/remote_session.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::engine {

class Connection : public std::enable_shared_from_this<Connection>, private OperationHost {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // --- Wiring ---
    // The view stays alive while a worker is inside one of its calls; after detachView() no new
    // call starts and every view call is a no-op (getters answer "held", 0, empty, No).
    void attachView(std::shared_ptr<ConnectionView> view);
    void detachView();
    std::shared_ptr<ConnectionView> view() const override;
    void setSettingsProvider(std::function<WorkerSettings()> provider);
    WorkerSettings settings() const override; // a copy from the provider; empty values without one
    // State changes "state Old -> New", from any thread; off by default.
    void setLogSink(std::function<void(const std::string&)> sink);
    void setClock(MsClock clock);
    uint32_t now() const override;
    void setTimeouts(const net::Timeouts& timeouts);
    // The file of server certificates the user chose to trust always (beside the settings
    // file). Unset: nothing is remembered, and every untrusted certificate is asked about.
    void setKnownCertificatesPath(const std::string& path);
    // The file of SSH host keys the user chose to trust always (beside the settings file).
    void setKnownHostsPath(const std::string& path);

    // Site fields, filled (and trimmed) before the first connect; not changed afterwards.
    std::string name, address, port, login, password, defaultDir;
    int connectionNumber = 0;

    // --- State ---
    ConnectionState getState() const override;
    void setState(ConnectionState next) override;         // logs old -> new
    bool tryAdmit(ConnectionState next);                  // one compare-and-set from Idle
    bool casState(ConnectionState expected, ConnectionState next);
    std::atomic<bool> closing{false}, disconnecting{false};
    std::atomic<bool> forceReload{false};

    // --- The window's inputs, set when the user changes them (any thread); workers read them
    // here. Without a view, transfers are held and the directory field reads empty. ---
    void setHoldTransfers(bool hold) { holdTransfers_.store(hold); }
    void setSendQueueFirst(bool first) { sendQueueFirst_.store(first); }
    void setAttemptsField(unsigned number) { attemptsField_.store(number); } // 0: no number
    void setDirectoryField(const std::string& text);
    std::string directoryField() const override;
    bool holdTransfers() const { return holdTransfers_.load(); }
    bool sendQueueFirst() const { return sendQueueFirst_.load(); }
    unsigned attemptsField() const { return attemptsField_.load(); }
    int attemptNumber() const { return attemptNumber_.load(); }
    int activeWorkers() const { return activeWorkers_.load(); } // routines not yet returned
    // Transfer sessions running now (logging in, transferring or logging out), and the count
    // the server allowed so far ("Simultaneous transfers" is the setting).
    int transferSessions() const;
    int sessionLimit() const;

    // Handles: workers copy them before each use; the UI thread takes and closes them.
    bool connected() const; // ftpHandle set
    bool hasInternetHandle() const;
    bool hasFileHandle() const;
    bool hasFindHandle() const;

    // --- Requests (UI thread). Each returns whether it started (or accepted) anything. ---
    bool requestConnect();        // window init, Connect button, Enter in the attempts field
    void abortConnect();          // Stop
    // "Abort Transfer": the file in flight, or the listing of a folder walk or the size check
    // of an upload, whatever the server does meanwhile.
    void abortTransfer();
    void requestDisconnect();     // asks when queues are not empty
    bool requestClose(bool askAboutQueues = true); // false when the user said No
    bool finishDisconnect();      // main timer: Idle, disconnecting set, closing clear
    // Main timer: true when the close is complete (Idle and closing): the lists are freed, the
    // view is detached and the close handler (if any) has run; the window must now go.
    bool finishClose();
    void setCloseHandler(std::function<void()> handler);
    bool requestKeepAlive();      // admits (connected, no flags); tick decides when
    bool keepAliveDue(uint32_t after = kKeepAliveAfterMs) const; // now - lastExchangeTime > after
    // The 300 ms housekeeping (UI thread): the idle disconnect, the keep-alive, and the end of
    // a close or disconnect once no operation runs. True when the close is complete (as
    // finishClose): the window must now go.
    struct Housekeeping {
        uint32_t idleLimitMs = 0;
        uint32_t keepAliveAfterMs = kKeepAliveAfterMs;
        std::string idleMinutes; // the setting as written, for the expiry line
    };
    bool tick(const Housekeeping& limits);
    // Enter in the directory field: target from directoryField(); refused with
    // reportNotCompleted("Change directory"). For a double-click the window puts the target
    // path into the field first (only when Idle) and then calls this.
    bool requestChangeDirectory();
    // The commands on the remote listing carry the rows the window had selected, in its
    // display order, when the user gave them; the engine picks the ones each command acts on.
    bool requestDelete(std::vector<RemoteRow> selected);
    // "Delete Folder and Contents": each selected folder row of the remote listing with all it
    // holds, after a question (confirm) naming the folder and what it holds; then the listing.
    bool requestDeleteFolders(std::vector<RemoteRow> selected);
    bool requestMakeDirectory(const std::string& directoryName); // after the window's prompt
    // The whole rename sequence, on the UI thread.
    void renameSelected(const std::vector<RemoteRow>& selected);
    // "Read" of the first row that had the focus (none: "File was not selected."). A refusal
    // is reported when reportRefusal (the button); the "Read File?" Yes path passes false
    // (nothing is reported then).
    bool requestReadText(std::optional<FocusedRow> focused, bool reportRefusal = true);
    void startTransfersIfIdle();  // any thread

    // --- Queues (any thread; guarded by the connection's mutex) ---
    // The caller deselects the row (the window does, on its own thread).
    void enqueueDownload(const std::string& rowName, uint64_t rowSize);
    void enqueueUpload(const std::string& rowName, uint64_t rowSize);
    void removeQueueEntry(QueueKind kind, const std::string& path) override;
    bool moveQueueEntry(QueueKind kind, const std::string& path, int delta); // -1 up, +1 down
    // Clears the failure marks of these entries and starts the driver (the "Retry" command).
    void retryQueueEntries(QueueKind kind, const std::vector<std::string>& paths);
    std::vector<std::string> queuePaths(QueueKind kind) const;
    std::vector<QueueEntry> queueEntries(QueueKind kind) const;
    int queueCount(QueueKind kind) const;
    void freeLists(bool includeQueues);

    // --- Folder transfers (folder_transfer.cpp) ---
    // The named directories of the current remote directory: every file below each goes to
    // the receive queue, into the same layout below `localTarget` (the download directory
    // when empty). The folders are listed on the connection's worker as soon as the
    // connection is free (before the next file while transfers run).
    void requestDownloadFolders(const std::vector<std::string>& names,
                                const std::string& localTarget = {});
    // Every file below each local folder (walked on a thread of its own) to the send queue, in
    // the same layout below `remoteTarget` (the remote upload directory when empty).
    void queueLocalFolders(const std::vector<std::string>& folders,
                           const std::string& remoteTarget = {});
    // Entries with whole paths (drops, walks); the ones not queued yet are added in one step.
    // Returns how many were added.
    int enqueueDownloadEntries(std::vector<QueueEntry> entries) override;
    int enqueueUploadEntries(std::vector<QueueEntry> entries);
    bool hasPendingFolders() const;
    void runFolderWalks(); // worker, state Listing

    std::string currentDirectory() const override;
    std::string lastGoodDirectory() const;
    std::vector<std::string> visitedDirectories() const; // newest first
    std::string uploadSourceDir() const;
    void setUploadSourceDir(const std::string& dir);
    std::string remoteUploadDir() const override;
    void setRemoteUploadDir(const std::string& dir);     // "" releases it

    // Arguments of make-directory and rename (set by their requests).
    std::string newDirectoryName() const;
    std::string renameFrom, renameTo; // UI thread only

    // Times (32-bit ms).
    std::atomic<uint32_t> lastExchangeTime{0}, lastActivityTime{0}, connectStartTime{0};
    void refreshTimes() override;

    // Reports a failed call: the prefix and the reason by code. 12003: the server's text
    // (responseText, else the session's last reply) alone in the activity pane and
    // prefix + "See Activity" in the status. Returns the status text.
    std::string reportFailure(const std::string& prefix, const net::InetError& error);
    using OperationHost::reportFailure; // with the server's text given
    void reportNotCompleted(const std::string& request);

    // --- Worker operations (started by the requests; public for the nested runs and tests) ---
    void startWorker(void (Connection::*routine)());
    void runConnect();
    void runKeepAlive();
    void runListing();
    void runChangeDirectory();
    void runTransfers();
    void runDelete();
    void runDeleteFolders(); // folder_delete.cpp, state Deleting
    void runMakeDirectory();
    void runReadText();
    // One file: the first entry of the queue still to do. False when the driver must stop
    // (the session was lost: state TransferFailed, nothing marked); a file that failed on its
    // own is marked and moved behind the entries still to do, and the driver goes on. The
    // step is a Transfer (transfer.h) on the main session.
    bool downloadNext();
    bool uploadNext();
    // A session lost by the server or the network (not by the user) is logged in again with
    // the site's attempts, each after a growing pause shown in the status line, and goes back
    // to the folder shown. The state is Connecting meanwhile and `resumeState` after; false
    // when it was given up or the user's Disconnect, Abort, Stop or Close ended it (the window
    // then shows the connect panel, as after any lost session).
    bool reconnectSession(ConnectionState resumeState);
    bool reconnecting() const { return reconnecting_.load(); }
    // A user's command on a session quiet for longer than this first checks that the server
    // still holds it, and reconnects when it does not (connection_reconnect.cpp).
    void setIdleProbeAfter(uint32_t ms) { idleProbeAfterMs_.store(ms); }
    // The pauses: before each reconnect attempt (1, 2, 4 ... 30 s) and before each try of a
    // file again (1, 2, 4 s). Set before the first request.
    void setPauses(Reconnect::Schedule reconnect, Reconnect::Schedule retry);
    void renameEntry();  // UI thread, state Renaming

private:
    struct Handles {
        std::shared_ptr<net::RemoteClient> internet;
        std::shared_ptr<net::RemoteSession> session;
        std::shared_ptr<net::RemoteListing> find;
        std::shared_ptr<net::RemoteFile> file;
    };
    std::shared_ptr<net::RemoteClient> internetHandle() const;
    std::shared_ptr<net::RemoteSession> sessionHandle() const override;
    std::shared_ptr<net::RemoteFile> fileHandle() const;
    bool ownsFile(const std::shared_ptr<net::RemoteFile>& file) const override;
    // Stores a file or listing opened on `session` unless that session was closed meanwhile.
    bool adoptFile(const std::shared_ptr<net::RemoteSession>& session,
                   const std::shared_ptr<net::RemoteFile>& file) override;
    bool adoptFind(const std::shared_ptr<net::RemoteSession>& session,
                   const std::shared_ptr<net::RemoteListing>& find) override;
    void releaseFind(const std::shared_ptr<net::RemoteListing>& find) override;
    bool bothHandlesSet() const override;
    // Says once per session in the activity pane that its data connections went passive.
    void announcePassiveSwitch(const std::shared_ptr<net::RemoteSession>& session) override;
    // A session whose control connection is gone is disconnected as "Disconnect From Site"
    // does, without its question: the main timer then shows the connect panel.
    void dropIfLost(const std::shared_ptr<net::RemoteSession>& session,
                    bool mayReconnect = true) override;
    bool wasDropped(const std::shared_ptr<net::RemoteSession>& session) const override;
    std::shared_ptr<net::RemoteClient> clientToAttempt() const override;
    bool adoptSession(const std::shared_ptr<net::RemoteClient>& client,
                      const std::shared_ptr<net::RemoteSession>& session) override;
    std::string knownCertificatesPath() const override;
    bool sftpSite() const override;
    // An SFTP site's connect: the questions and lines of its SSH login.
    net::LoginPrompts loginPrompts();
    // The certificate or host key the main session was let in with, and the secrets typed at
    // its login: its transfer sessions log in with them and ask nothing. The secrets live in
    // memory for this connection only and are wiped when it ends.
    void acceptedCertificate(const std::string& sha256) override;
    net::LoginPrompts transferSessionPrompts(TransferLane& lane);
    void wipeLoginSecrets();
    int nextAttempt() override;
    int attemptsMade() const override;
    void noteConnectStart() override;
    void noteExchange() override;
    void closeFile(const std::shared_ptr<net::RemoteFile>& file) override; // nulls ours
    Handles takeHandles(bool internetToo);
    bool canWork() const override;
    bool stopping() const override;

    // View calls: no-ops when detached.
    void status(const std::string& text) override;
    void activity(const std::string& text) override;
    void statusAndActivity(const std::string& text) override;
    void progressEnded() override;
    void refillQueueList(QueueKind kind) override;
    void updateSummary();
    bool holdChecked() const;
    bool sendFirstChecked() const;
    unsigned attemptLimit() const override;
    void showDirectoryField(const std::string& text) override; // the view's and our copy
    void enteredDirectory(const std::string& dir) override;
    void listedDirectory(const std::string& dir) override;
    std::string restoreLastGoodDirectory() override;
    OperationHost& host() { return *this; }

    // The listing that ends an operation which changed the directory: when a step of it failed
    // (`failureStatus`, its status text), that stays the status over "Dir list complete!".
    void runListingAfter(const std::string& failureStatus);
    void logTransition(ConnectionState from, ConnectionState to);
    void fixRemoteUploadDir();
    bool fixRemoteUploadDirLocked(); // with mutex_ held; true when it was empty
    int waitingTransfers(QueueKind kind, const std::string& path) const override;
    std::string siteName() const override;
    bool takePendingFolder(PendingFolder& out) override;
    std::atomic<bool> deletingFolders_{false}, deleteAborted_{false};
    bool startFolderWalksIfIdle();
    int addEntries(QueueKind kind, std::vector<QueueEntry>& entries);
    bool firstToDo(QueueKind kind, QueueEntry& out) const override; // the first unmarked
    int toDoCount(QueueKind kind) const;
    void markFailed(QueueKind kind, const std::string& path, const std::string& reason) override;
    bool uploadedIntoShownDir_ = false; // driver thread only: relist when the uploads end
    TransferRun run_;          // guarded by mutex_
    bool stepAborted_ = false; // driver thread only: the step just ended by the user's stop
    // A listing or size query that Abort Transfer may stop (folder walks, upload checks):
    // between begin and end, an abort stops the session's such commands and is remembered.
    void beginStoppable() override;
    bool endStoppable(const std::shared_ptr<net::RemoteSession>& session) override;
    bool stopAsked() const override;
    bool pauseBeforeRetry(unsigned n) override;
    // Before a user's command: a session the server dropped while idle is logged in again.
    void freshenSession();
    // `session` was taken by a drop (not by the user's Disconnect or Close).
    bool lostByServer(const std::shared_ptr<net::RemoteSession>& session) const;
    static bool isCommand(void (Connection::*routine)());
    // The user's Disconnect, Abort, Stop or Close while no session is there: ends a reconnect
    // (and its pause) at once. True when one was running.
    bool stopReconnect();
    Reconnect reconnect_{{1000, 30000}};
    Reconnect retryPause_{{1000, 4000}};
    std::atomic<bool> reconnecting_{false};
    std::atomic<uint32_t> idleProbeAfterMs_{10000};
    bool dropPending_ = false; // guarded by mutex_: the handles were taken by a lost session

    mutable std::mutex mutex_;
    std::weak_ptr<net::RemoteSession> passiveAnnounced_; // guarded by mutex_
    std::weak_ptr<net::RemoteSession> dropped_;          // guarded by mutex_
    bool stoppable_ = false, stopAsked_ = false;       // guarded by mutex_
    std::shared_ptr<ConnectionView> view_;
    std::function<WorkerSettings()> settingsProvider_;
    std::function<void(const std::string&)> logSink_;
    std::function<void()> closeHandler_;
    MsClock clock_;
    net::Timeouts timeouts_;
    std::string knownCertificatesPath_;
    std::string knownHostsPath_;
    Handles handles_;

    std::atomic<int> state_{static_cast<int>(ConnectionState::Idle)};
    std::atomic<int> attemptNumber_{0};
    std::atomic<int> activeWorkers_{0};
    std::atomic<bool> holdTransfers_{false}, sendQueueFirst_{true};
    std::atomic<unsigned> attemptsField_{1};
    std::string directoryField_; // guarded by mutex_

    std::vector<QueueEntry> receiveQueue_, sendQueue_;
    std::vector<std::string> visitedDirectories_;
    std::string currentDirectory_, lastGoodDirectory_;
    std::string uploadSourceDir_, remoteUploadDir_;
    std::string newDirectoryName_;
    std::vector<RemoteRow> commandRows_;  // the running delete's rows
    std::optional<FocusedRow> readRow_;   // the running read's row
    std::vector<PendingFolder> pendingWalks_;

    Transfer transfer_{host()}; // the driver's: the main session's transfers

    // --- Transfer sessions (transfer_sessions.cpp) ---
    friend class SessionHost;
    int wantedSessions() const; // the setting, lowered by the server's limit
    bool startTransferSessions(); // false: the main session's driver transfers
    bool takenBySession(QueueKind kind, const std::string& path) const; // with mutex_ held
    void runLane(const std::shared_ptr<TransferLane>& lane);
    bool logInLane(TransferLane& lane);
    bool claimNext(TransferLane& lane, QueueKind& kind, QueueEntry& head);
    void laneEnded(const std::shared_ptr<TransferLane>& lane);
    void closeLanes();
    void lowerSessionLimit(int accepted);
    void loginEnded(TransferLane& lane, const std::string& refusal);
    void showWholeProgress();
    std::vector<std::shared_ptr<TransferLane>> lanes_; // guarded by mutex_
    int sessionLimit_ = kMaxSimultaneousTransfers;     // guarded by mutex_
    std::string acceptedCertificate_;                  // guarded by mutex_
    std::string acceptedHostKey_;                      // guarded by mutex_: its fingerprint
    std::vector<std::pair<std::string, std::string>> loginSecrets_; // guarded by mutex_
    int announcedLimit_ = kMaxSimultaneousTransfers;   // guarded by mutex_
    std::string lowerReason_;                          // guarded by mutex_
    uint64_t laneRunDone_ = 0;                         // guarded by mutex_: bytes of this run
    bool laneRelist_ = false;                          // guarded by mutex_
    WorkerThreads laneThreads_;

    // Last: its threads are joined before any other member goes.
    WorkerThreads workers_;
};

} // namespace tw::engine
