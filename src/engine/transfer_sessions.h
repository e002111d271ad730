#pragma once
// The transfer sessions of a connection window: with "Simultaneous transfers" above 1, up to
// that many sessions of their own to the window's site, logged in as the main session was,
// each taking the next entry of the window's queues (under the Connection's mutex, so each
// entry goes to exactly one session), so that the main session stays free for listings and
// commands. With 1, the main session's driver transfers as it always did.
//
// A transfer step (transfer_ops.cpp) runs on whichever driver's thread calls it: the calls it
// makes on the Connection (session, file handle, texts, state) answer for that driver. The
// thread's driver is found through a thread-local pointer set for a transfer session's thread.
#include "connection_view.h"
#include "engine_values.h"
#include "net/remote_session.h"
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tw::engine {

inline constexpr int kMaxSimultaneousTransfers = 10;

// A download's data connection that stalled: where, and how often without progress.
struct TransferStalls {
    std::string path;
    uint64_t reached = 0;
    int withoutProgress = 0;
};

// What one transfer driver keeps between its steps: the main session's, or a transfer
// session's. Only the driver's own thread uses it.
struct DriverState {
    TransferStalls stalls;
    bool stepAborted = false;          // the step just ended by the user's stop
    bool uploadedIntoShownDir = false; // relist when the uploads end
    std::vector<char> buffer = std::vector<char>(kTransferRun);
    std::set<std::string> foldersMade; // remote folders made on foldersSession
    std::weak_ptr<net::RemoteSession> foldersSession;
};

// One transfer session of a window.
struct TransferLane {
    int number = 0; // 2, 3 ...: the activity pane's "[2] "
    DriverState driver;
    // Guarded by the Connection's mutex.
    std::shared_ptr<net::RemoteClient> client;
    std::shared_ptr<net::RemoteSession> session;
    std::shared_ptr<net::RemoteFile> file;
    bool loggingIn = false;
    bool refused = false; // its login failed: not counted as a session the server takes
    bool claimed = false; // an entry is taken: claimKind, claimPath
    QueueKind claimKind = QueueKind::Receive;
    std::string claimPath;
    uint64_t claimSize = 0;
    TransferProgress progress; // of the claimed entry; inactive between files
    double rate = 0;           // bytes per second of the claimed entry
};

} // namespace tw::engine
