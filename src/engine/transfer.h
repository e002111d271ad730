#pragma once
// One file between the two sides: the first entry still to do of a queue, downloaded into its
// part file or uploaded from the local file, on the session it is given. Download and upload
// share the steps around the data (open at an offset, progress, the user's stop, the end and
// its check, marking a failed entry); each keeps only its own side of the data loop.
#include "operation_host.h"
#include "part_file.h"
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tw::engine {

// What a transfer step came to, for the driver.
struct TransferStep {
    bool goOn = true;          // false: the session was lost (TransferFailed, nothing marked)
    bool aborted = false;      // ended by the user's stop
    bool changedShown = false; // an upload changed the listing being shown
};

// The remote folders an upload goes into, made once per session (MKD) as they are needed.
class RemoteFolders {
public:
    // The folder of `entry` below `uploadDir` (its target when it has one), the missing parts
    // of its subdir made first.
    std::string folderFor(const QueueEntry& entry, const std::string& uploadDir,
                          const std::shared_ptr<net::RemoteSession>& session);
    void made(const std::string& dir) { made_.insert(dir); }

private:
    std::set<std::string> made_;
    std::weak_ptr<net::RemoteSession> session_;
};

// A file that failed through the network is tried again this often before it is marked; an
// attempt that got further into the file than every one before starts the count again.
inline constexpr int kFileRetries = 3;

class Transfer {
public:
    explicit Transfer(OperationHost& host);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // `head` is the first entry still to do of its queue; the step runs on `session` (null:
    // the session is gone).
    TransferStep download(const QueueEntry& head,
                          const std::shared_ptr<net::RemoteSession>& session);
    TransferStep upload(const QueueEntry& head, const std::shared_ptr<net::RemoteSession>& session);

private:
    class Step;
    // An empty folder of a folder upload: its parts made as for a file's folder, then itself.
    TransferStep uploadFolder(const QueueEntry& head,
                              const std::shared_ptr<net::RemoteSession>& session);
    // Which remote file a download's part belongs to (asks the server for the file's time).
    net::InetError partOwnerOf(const QueueEntry& entry,
                               const std::shared_ptr<net::RemoteSession>& session, PartOwner& out);
    // A download's data connection timed out: whether the session still answers, so that the
    // file may go again at once from its part. The attempt started at `from` and the part
    // holds `reached` bytes now; after kStallsWithoutProgress stalls in a row that added
    // nothing the file is given up.
    enum class Stall { SessionGone, TryAgain, GiveUp };
    Stall afterStall(const std::shared_ptr<net::RemoteSession>& session, const std::string& path,
                     uint64_t from, uint64_t reached);
    // The server's size of an uploaded file; Abort Transfer stops the query (`stopped`).
    net::InetError remoteSizeOf(const std::shared_ptr<net::RemoteSession>& session,
                                const std::string& remotePath, uint64_t& size, bool& stopped);
    // Whether a file uploaded into `targetDir` changed the listing being shown.
    bool changesShownListing(const QueueEntry& entry, const std::string& targetDir) const;

    // An upload the server kept short: it held `at` bytes at `remotePath` of the local file
    // as it was then (`localFile`: device, inode, size, modification time). A retry goes on
    // from there while all of it is unchanged.
    struct UploadResume {
        std::string remotePath;
        uint64_t at = 0;
        std::string localFile;
    };
    void noteUploadResume(const std::string& path, UploadResume resume);
    UploadResume takeUploadResume(const std::string& path);

    // The tries of the file that failed last through the network: 1..kFileRetries for the
    // next try, 0 when they are used up (the count starts again). `reached`: bytes of the
    // file the failed attempt got to.
    int nextTry(const std::string& path, uint64_t reached);
    void triesEnded(const std::string& path);
    struct Tries {
        std::string path;
        uint64_t reached = 0;
        int used = 0;
    };
    Tries tries_;

    struct Stalls {
        std::string path;
        uint64_t reached = 0;
        int withoutProgress = 0;
    };

    OperationHost& host_;
    std::vector<char> buffer_; // kTransferRun bytes
    Stalls stalls_;
    RemoteFolders folders_;
    std::mutex resumesMutex_;
    std::map<std::string, UploadResume> uploadResumes_; // by local path
};

} // namespace tw::engine
