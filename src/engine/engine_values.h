#pragma once
// The values the Connection and its operations share: queue entries, the clocks, the settings
// a worker reads, and the engine's fixed sizes and times.
#include "core/app_settings.h"
#include "net/remote_session.h"
#include <cstdint>
#include <functional>
#include <string>

namespace tw::engine {

struct QueueEntry {
    // Remote path for a download, local path for an upload; unique per queue. An upload entry
    // whose path ends with "/" is an empty folder of a folder upload, made on the server.
    std::string path;
    uint64_t size = 0; // as listed where it was queued from; 0 when not known
    // Folder transfers and drops: the folder the file goes into is `targetDir` (empty: the
    // download directory, or the remote upload directory, when the file is transferred)
    // followed by `subdir` ("" or "a/b/", parts made on the other side when missing).
    std::string subdir;
    std::string targetDir;
    // Why its last transfer failed; empty while it is still to do. The driver passes marked
    // entries by until the user retries them.
    std::string failure;
    // The file's time in the listing it was queued from (zero when queued without one).
    net::RemoteTime listedTime{};
    bool failed() const { return !failure.empty(); }
    // The size as the transfers count it (a listed size past the signed range saturates).
    int64_t expectedSize() const {
        return size > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    }
    bool operator==(const QueueEntry&) const = default;
};

// A remote folder to be walked, every file below it queued for download.
struct PendingFolder {
    std::string remoteDir; // the folder's whole remote path
    std::string name;      // its name, the first part of every file's subdir
    std::string localTarget;
};

// 32-bit wrapping millisecond clock (steady clock, truncated); compare with
// `now - then > limit` in unsigned arithmetic.
uint32_t nowMs();
using MsClock = std::function<uint32_t()>;
// Microseconds of the steady clock, for transfer rates only (timeouts keep the ms clock).
uint64_t nowUs();

// Settings a worker reads, copied whole under the app's settings lock (the Settings dialog may
// change them meanwhile). The window's provider returns WorkerSettings::from(appState copy).
struct WorkerSettings {
    std::string useProxy, proxyHost, proxyPort, downloadToDir;
    // "Simultaneous transfers" (1-10): the window's transfer sessions; 1 is the main session.
    int simultaneousTransfers = 1;
    static WorkerSettings from(const AppSettings& settings);
};

inline constexpr uint32_t kKeepAliveAfterMs = 100000;
inline constexpr uint32_t kHandleCloseGraceMs = 300;
inline constexpr std::size_t kTransferChunk = 32768;
// The transfer loop moves up to this much per system call (fewer calls per byte at full speed);
// progress still counts in kTransferChunk steps.
inline constexpr std::size_t kTransferRun = 8 * kTransferChunk;
inline constexpr uint64_t kTextReadLimit = 50000;
inline constexpr std::size_t kTextReadRequest = 50008;
inline constexpr std::size_t kListingBatch = 2048;
inline constexpr int kStallsWithoutProgress = 3;

} // namespace tw::engine
