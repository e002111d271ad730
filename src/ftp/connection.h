#pragma once
// One open site's FTP connection. Shared (std::shared_ptr) by its window and every worker, so a
// worker's last steps never touch freed memory. Operations run one at a time on threads of
// their own, admitted by one compare-and-set of `state` from Idle.
//
// Interface draft shared by the engine and the windows; the engine may add to it.
#include "connection_state.h"
#include "connection_view.h"
#include "core/app_settings.h"
#include "inet/ftp_client.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::ftp {

struct QueueEntry {
    std::string path; // remote path for a download, local path for an upload; unique per queue
    std::string size; // the size column it was queued from
    QueueEntry* next = nullptr;
};

// 32-bit wrapping millisecond clock; compare with `now - then > limit` (unsigned).
uint32_t nowMs();

// Settings a worker reads, copied whole under a lock (the Settings dialog may change them).
struct WorkerSettings {
    std::string useProxy, proxyHost, proxyPort, downloadToDir;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The view may be detached (nullptr) when the window goes; view calls are then no-ops.
    void attachView(ConnectionView* view);
    void detachView();

    // Site fields, filled when opened.
    std::string name, address, port, login, password, defaultDir;
    int connectionNumber = 0;

    // State
    ConnectionState getState() const;
    void setState(ConnectionState next);                       // logs old -> new
    bool tryAdmit(ConnectionState next);                       // CAS from Idle
    std::atomic<bool> closing{false}, disconnecting{false};

    // Handles: re-read before each use; the UI thread closes and nulls them.
    bool connected() const;       // ftpHandle set
    bool hasInternetHandle() const;
    bool hasFileHandle() const;
    bool hasFindHandle() const;

    // Requests (UI thread).
    bool requestConnect();        // window init, Connect button, Enter in attempts
    void abortConnect();
    void abortTransfer();
    void requestDisconnect();
    bool requestClose(bool askAboutQueues = true); // false when the user said No
    void finishDisconnect();
    bool requestKeepAlive();      // main timer; CAS from Idle
    void requestChangeDirectory(); // Enter in the directory field / double-click
    void requestDelete();
    void requestMakeDirectory(const std::string& name);
    void renameSelected();        // the rename sequence on the UI thread
    void requestReadText();
    void startTransfersIfIdle();

    // Queues
    void enqueueDownload(const std::string& rowName, const std::string& rowSize);
    void enqueueUpload(const std::string& rowName, const std::string& rowSize);
    void removeQueueEntry(QueueKind kind, const std::string& path);
    bool moveQueueEntry(QueueKind kind, const std::string& path, int delta); // -1 up, +1 down
    std::vector<std::string> queuePaths(QueueKind kind) const;
    int queueCount(QueueKind kind) const;
    void freeLists(bool includeQueues);

    std::string currentDirectory() const;
    std::string uploadSourceDir() const;
    void setUploadSourceDir(const std::string& dir);
    std::string remoteUploadDir() const;
    void setRemoteUploadDir(const std::string& dir);

    // Times (32-bit ms)
    std::atomic<uint32_t> lastExchangeTime{0}, lastActivityTime{0}, connectStartTime{0};
    void refreshTimes();

    void reportFailure(const std::string& prefix, const inet::InetError& error);
    void reportNotCompleted(const std::string& request);
};

} // namespace tw::ftp
