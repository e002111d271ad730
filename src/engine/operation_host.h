#pragma once
// What an operation may use of the Connection it runs for: the session and the handles it
// opens on it, the view's texts, the state, the directories and the queue steps. The
// Connection implements it; the operations (connect, listing, file commands, folder walk,
// folder delete, transfer) see nothing else of it.
#include "connection_state.h"
#include "connection_view.h"
#include "engine_values.h"
#include "net/remote_session.h"
#include <memory>
#include <string>
#include <vector>

namespace tw::engine {

// What an operation came to, for the entry point that ran it: the status text of its last
// reported failure (a listing after it must not hide it), empty when nothing failed.
struct Outcome {
    std::string failureStatus;
    bool failed() const { return !failureStatus.empty(); }
};

// After a failed call: true when the session itself is gone (dropped, 421, timed out), which
// is no fault of the file or folder it was about.
bool sessionLost(const net::InetError& error, const std::shared_ptr<net::RemoteSession>& session);
// After a file's failed call on a session that still answers: true when the network failed
// it (a reset, a refused or cut data connection, a timeout, 425/426), which a later try may
// get past; false for the server's refusal (550 ...) and every local failure.
bool networkFailure(const net::InetError& error, const std::shared_ptr<net::RemoteSession>& session);

class OperationHost {
public:
    // --- Texts: no-ops once the view is detached ---
    virtual std::shared_ptr<ConnectionView> view() const = 0;
    virtual void status(const std::string& text) = 0;
    virtual void activity(const std::string& text) = 0;
    virtual void statusAndActivity(const std::string& text) = 0;
    // A failed call worded by FailureReport (failure_report.h), the one place that words
    // them: its notices and the reason in the activity pane, prefix and reason (or "See
    // Activity") in the status, and a session found lost is disconnected. Returns the status.
    std::string fail(const std::string& prefix, const net::InetError& error,
                     const std::shared_ptr<net::RemoteSession>& session);
    // The same with the server's text given (a failed login has no session to ask).
    std::string reportFailure(const std::string& prefix, const net::InetError& error,
                              const std::string& responseText);
    // Says once per session that its data connections went passive.
    virtual void announcePassiveSwitch(const std::shared_ptr<net::RemoteSession>& session) = 0;
    // A transfer's figures after each run of bytes, when a host shows them its own way (one of
    // several sessions: the whole, and the entry's percent); false: the transfer shows them.
    virtual bool showSessionProgress(QueueKind kind, const std::string& path,
                                     const TransferProgress& figures) {
        (void)kind;
        (void)path;
        (void)figures;
        return false;
    }

    // --- The session and what is open on it ---
    virtual std::shared_ptr<net::RemoteSession> sessionHandle() const = 0;
    virtual bool bothHandlesSet() const = 0;
    virtual bool canWork() const = 0;  // a session set, no close or disconnect
    virtual bool stopping() const = 0; // a close or disconnect asked for
    // Stores a file or listing opened on `session` unless that session was closed meanwhile;
    // Abort Transfer, disconnect and close take it away again (ownsFile turns false).
    virtual bool adoptFile(const std::shared_ptr<net::RemoteSession>& session,
                           const std::shared_ptr<net::RemoteFile>& file) = 0;
    virtual bool adoptFind(const std::shared_ptr<net::RemoteSession>& session,
                           const std::shared_ptr<net::RemoteListing>& find) = 0;
    virtual bool ownsFile(const std::shared_ptr<net::RemoteFile>& file) const = 0;
    virtual void closeFile(const std::shared_ptr<net::RemoteFile>& file) = 0;
    virtual void releaseFind(const std::shared_ptr<net::RemoteListing>& find) = 0;
    // `mayReconnect` false: a session a hostile or broken reply ended is not logged in again
    // by itself.
    virtual void dropIfLost(const std::shared_ptr<net::RemoteSession>& session,
                            bool mayReconnect = true) = 0;
    // A listing or size query that Abort Transfer may stop: between begin and end, an abort
    // stops the session's such commands and is remembered; end says whether it was.
    virtual void beginStoppable() = 0;
    virtual bool endStoppable(const std::shared_ptr<net::RemoteSession>& session) = 0;
    virtual bool stopAsked() const = 0;
    // The pause before try `n` (1 ...) of a file after a network failure; false when the
    // user's Abort Transfer, Disconnect or Close ended it.
    virtual bool pauseBeforeRetry(unsigned n) = 0;

    // --- Connecting ---
    // The client a connect attempt may use now; null once the user stopped or a session is
    // there.
    virtual std::shared_ptr<net::RemoteClient> clientToAttempt() const = 0;
    // Stores the session `client` logged in unless the user stopped meanwhile (false then).
    virtual bool adoptSession(const std::shared_ptr<net::RemoteClient>& client,
                              const std::shared_ptr<net::RemoteSession>& session) = 0;
    virtual bool wasDropped(const std::shared_ptr<net::RemoteSession>& session) const = 0;
    virtual std::string knownCertificatesPath() const = 0; // empty: nothing is remembered
    // The certificate (SHA-256 fingerprint) the user or the remembered answer let the main
    // session connect with: the window's further sessions trust exactly that one.
    virtual void acceptedCertificate(const std::string& sha256) { (void)sha256; }
    // An SFTP site: reached over SSH, never through the FTP proxy; its listings name files
    // only (no summary line to skip).
    virtual bool sftpSite() const = 0;
    virtual unsigned attemptLimit() const = 0;
    virtual int nextAttempt() = 0;      // counts it; returns its number
    virtual int attemptsMade() const = 0;
    virtual void noteConnectStart() = 0; // the grace period of a Stop starts now
    virtual void noteExchange() = 0;     // a keep-alive: no activity, but the server answered

    // --- State and time ---
    virtual ConnectionState getState() const = 0;
    virtual uint32_t now() const = 0;
    virtual void refreshTimes() = 0; // an exchange with the server that counts as activity
    virtual WorkerSettings settings() const = 0;

    // --- Directories ---
    virtual std::string currentDirectory() const = 0;
    virtual std::string directoryField() const = 0;
    virtual void showDirectoryField(const std::string& text) = 0;
    virtual void enteredDirectory(const std::string& dir) = 0; // the server took it
    // A listing's directory: current, the last good one, the field and the visited list.
    virtual void listedDirectory(const std::string& dir) = 0;
    virtual std::string restoreLastGoodDirectory() = 0; // returns it
    virtual std::string remoteUploadDir() const = 0;

    // --- The queues, for the transfer of their first entry and the folder walks ---
    virtual void setState(ConnectionState next) = 0;
    virtual bool firstToDo(QueueKind kind, QueueEntry& out) const = 0; // the first unmarked
    virtual void markFailed(QueueKind kind, const std::string& path, const std::string& reason) = 0;
    virtual void removeQueueEntry(QueueKind kind, const std::string& path) = 0;
    virtual int enqueueDownloadEntries(std::vector<QueueEntry> entries) = 0; // how many added
    virtual int waitingTransfers(QueueKind kind, const std::string& path) const = 0;
    virtual void refillQueueList(QueueKind kind) = 0;
    virtual void progressEnded() = 0;
    // The next folder asked for by "download folders"; false when none is left.
    virtual bool takePendingFolder(PendingFolder& out) = 0;
    virtual std::string siteName() const = 0; // user@host:port, as a part file's owner names it

protected:
    ~OperationHost() = default;
};

} // namespace tw::engine
