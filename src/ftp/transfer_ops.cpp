// The two transfer steps of the driver: one file from the head of a queue.
#include "connection.h"
#include "folder_transfer.h"
#include "ftp_text.h"
#include <cerrno>
#include <cinttypes>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::ftp {

namespace {

// Stands in for a call's result when there is no session handle or the file was given up, so those
// cases take the same error path as a refused open.
inet::InetError cancelled() { return inet::makeError(inet::kErrCancelled, "handle closed"); }

// Bytes per millisecond; 0 until the first millisecond has passed.
float rateOf(uint64_t total, uint32_t elapsedMs) {
    return elapsedMs == 0 ? 0.0f : static_cast<float>(total) / static_cast<float>(elapsedMs);
}

// Writes all of it unless the disk refuses; returns the bytes written.
std::size_t writeAll(int fd, const char* data, std::size_t n) {
    // A short count is the only sign of failure the caller gets. A write that returns 0 also ends
    // the loop, which would otherwise spin without progress.
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

ssize_t readSome(int fd, char* data, std::size_t n) {
    // Only an interrupted read is retried, so the caller sees a byte count, 0 at the end of the
    // file, or a negative value for a real error.
    for (;;) {
        ssize_t r = ::read(fd, data, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Owns one descriptor and closes it on every way out of a transfer step. Copying is deleted
// because two owners would close the same number twice.
class LocalFile {
public:
    explicit LocalFile(int fd) : fd_(fd) {}
    ~LocalFile() { close(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Makes an explicit close() followed by the destructor close only once; a second ::close
        // could hit a descriptor reused elsewhere.
        fd_ = -1;
    }
private:
    int fd_;
};

} // namespace

std::string Connection::progressText(const char* verb, uint64_t total, int64_t expected,
                                     uint32_t start, QueueKind kind, const std::string& path,
                                     const std::string& file) {
    // The cast to 32 bits keeps the elapsed time right when the millisecond count wraps. 3000000
    // bytes in 1500 ms give 2000, shown as "2000.00K/s", so K is 1000 bytes.
    float rate = rateOf(total, static_cast<uint32_t>(now() - start));
    int waiting = waitingTransfers(kind, path);
    // An expected size of 0 drops the percentage and so avoids dividing by zero. Otherwise 512 of
    // 2048 bytes shows "25%".
    if (expected != 0) {
        double percent = static_cast<double>(total) / static_cast<double>(expected) * 100.0;
        return formatText("%s: %.0f%%, %.2fK/s, %d, %s", verb, percent, rate, waiting,
                          file.c_str());
    }
    return formatText("%s: %.2fK/s, %d, %s", verb, rate, waiting, file.c_str());
}

void Connection::failLocalGet(const std::string& localPath) {
    status("Get failed: Unable to write local file");
    activity("Get failed: Unable to write to " + localPath);
}

// Returns true when the entry is done with, which includes a transfer the user stopped, and false
// after a failure. Only the ending at the bottom calls removeQueueEntry.
bool Connection::downloadNext() {
    setState(ConnectionState::Downloading);
    QueueEntry head;
    {
        std::lock_guard lock(mutex_);
        if (receiveQueue_.empty()) return true; // removed from the queue view meanwhile
        // Copied so that the lock is not held during the transfer. The queue may change meanwhile,
        // which is why the entry is later removed by its path and not by its position.
        head = receiveQueue_.front();
    }
    const std::string path = head.path;
    // Used for messages and the percentage only; the end of the file is decided by read().
    const int64_t expected = leadingNumber(head.size);
    const std::string file = fileNameOf(path);

    status("Attempting Get...");
    activity("Downloading " + file + "  (" + std::to_string(expected) + " bytes)");

    auto stepFailed = [&] {
        refreshTimes();
        setState(ConnectionState::TransferFailed);
        refillQueueList(QueueKind::Receive);
        return false;
    };

    // A hand-edited settings file may hold the folder without its final "/": the file still
    // goes into it, not beside it.
    std::string localPath = head.targetDir.empty() ? settings().downloadToDir : head.targetDir;
    if (!localPath.empty() && localPath.back() != '/')
        localPath += '/';
    std::string folderFailed;
    if (!makeLocalFolders(localPath, head.subdir, folderFailed)) {
        failLocalGet(folderFailed);
        return stepFailed();
    }
    // Nothing is put between the parts, so subdir must be empty or end in "/": "/dl/", "docs/" and
    // "a.txt" give "/dl/docs/a.txt".
    localPath += head.subdir + file;
    // The local name is the last part of a remote path: "", "." and ".." would name the
    // download directory or its parent, never a file in it.
    if (!isSafeLocalName(file)) {
        failLocalGet(localPath);
        return stepFailed();
    }

    auto ftp = ftpHandle();
    std::shared_ptr<inet::FtpFile> remote;
    inet::InetError err =
        ftp ? ftp->openFile(path, inet::Access::Read, inet::TransferType::Binary, remote)
            : cancelled();
    // The file has to be adopted before the loop, since ownsFile() is how a stop is noticed. When
    // adoption fails, the remote file is closed here and the case is reported as cancelled.
    if (!err && !adoptFile(ftp, remote)) {
        if (remote) remote->close();
        err = cancelled();
    }
    if (err) {
        fail("Get failed: ", err, ftp);
        return stepFailed();
    }

    // Opened only after the server has opened the remote file: O_TRUNC empties an existing local
    // file, which a refused Get must leave alone.
    LocalFile local(::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!local.ok()) {
        closeFile(remote);
        failLocalGet(localPath);
        return stepFailed();
    }

    status("Downloading...");
    const uint32_t start = now();
    uint64_t total = 0;
    // Both transfer steps use this one member buffer, so they must not run at the same time. It
    // has to hold kTransferChunk bytes.
    char* buffer = transferBuffer_.data();
    for (;;) {
        if (!ownsFile(remote)) break; // Abort Transfer, disconnect or close: finished
        std::size_t got = 0;
        err = remote->read(buffer, kTransferChunk, got);
        refreshTimes();
        if (err) {
            // A stop from another thread makes the blocked read fail too. Lost ownership tells
            // that apart from a real error, which would set TransferFailed.
            if (!ownsFile(remote)) break; // the user's own stop
            closeFile(remote);
            local.close();
            fail("Get failed: ", err, ftp);
            return stepFailed();
        }
        if (got == 0) break; // the end, confirmed by the server
        std::size_t written = writeAll(local.fd(), buffer, got);
        total += written;
        // A short count means the local disk refused, so the message is the local one. The part
        // already written stays on disk.
        if (written < got) {
            closeFile(remote);
            local.close();
            failLocalGet(localPath);
            return stepFailed();
        }
        progress(progressText("Downloading", total, expected, start, QueueKind::Receive, path,
                              file));
    }

    float rate = rateOf(total, static_cast<uint32_t>(now() - start));
    closeFile(remote);
    status("Download Complete!");
    activity(formatText("Download of %s complete.  Received %" PRIu64 " bytes at %.2fK/s",
                        file.c_str(), total, rate));
    local.close();
    removeQueueEntry(QueueKind::Receive, path);
    refreshTimes();
    refillQueueList(QueueKind::Receive);
    return true;
}

// Mirrors downloadNext(), but opens the local file first, so an unreadable one fails before a
// remote file is opened for writing.
bool Connection::uploadNext() {
    setState(ConnectionState::Uploading);
    fixRemoteUploadDir();
    QueueEntry head;
    {
        std::lock_guard lock(mutex_);
        if (sendQueue_.empty()) return true;
        head = sendQueue_.front();
    }
    const std::string path = head.path;
    const int64_t expected = leadingNumber(head.size);
    const std::string file = fileNameOf(path);

    status("Attempting Put...");
    activity("Uploading " + file + "  (" + std::to_string(expected) + " bytes)");

    // Unlike the download's version this does not call refreshTimes(); the paths that fail after
    // talking to the server call it themselves.
    auto stepFailed = [&] {
        setState(ConnectionState::TransferFailed);
        refillQueueList(QueueKind::Send);
        return false;
    };
    auto localFailed = [&] {
        status("Put failed: Unable to read local file");
        activity("Put failed: Unable to read from " + path);
    };

    LocalFile local(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // Opening a directory read-only succeeds, so the type is checked as well. The order matters:
    // fstat needs a valid descriptor, and info is read only once fstat has filled it.
    if (!local.ok() || ::fstat(local.fd(), &info) != 0 || S_ISDIR(info.st_mode)) {
        localFailed();
        return stepFailed();
    }

    auto ftp = ftpHandle();
    std::shared_ptr<inet::FtpFile> remote;
    inet::InetError err =
        ftp ? ftp->openFile(remoteFolderFor(head, ftp) + file, inet::Access::Write,
                            inet::TransferType::Binary, remote)
            : cancelled();
    if (!err && !adoptFile(ftp, remote)) {
        if (remote) remote->close();
        err = cancelled();
    }
    if (err) {
        fail("Put failed: ", err, ftp);
        local.close();
        refreshTimes();
        return stepFailed();
    }

    status("Uploading...");
    const uint32_t start = now();
    uint64_t total = 0;
    char* buffer = transferBuffer_.data();
    // Tells the two ways out of the loop apart: the end of the local file still needs finish(), a
    // stop does not.
    bool stopped = false;
    for (;;) {
        ssize_t n = readSome(local.fd(), buffer, kTransferChunk);
        if (n < 0) {
            closeFile(remote);
            local.close();
            localFailed();
            refreshTimes();
            return stepFailed();
        }
        // An empty file leaves here on the first pass, sends nothing and still goes through
        // finish().
        if (n == 0) break;
        if (!ownsFile(remote)) {
            stopped = true;
            break;
        }
        std::size_t sent = 0;
        err = remote->write(buffer, static_cast<std::size_t>(n), sent);
        refreshTimes();
        total += sent;
        // A short write counts as a failure even without an error code; it is then reported as
        // cancelled().
        if (err || sent < static_cast<std::size_t>(n)) {
            if (!ownsFile(remote)) {
                stopped = true; // the user's own stop: finished with what was sent
                break;
            }
            closeFile(remote);
            local.close();
            fail("Put failed: ", err ? err : cancelled(), ftp);
            return stepFailed();
        }
        progress(progressText("Uploading", total, expected, start, QueueKind::Send, path, file));
    }

    if (!stopped) {
        // The server's final reply decides whether the file arrived.
        err = remote->finish();
        refreshTimes();
        // An error after ownership was lost comes from a stop during finish(), so it falls through
        // to the normal ending.
        if (err && ownsFile(remote)) {
            closeFile(remote);
            local.close();
            fail("Put failed: ", err, ftp);
            return stepFailed();
        }
    }

    float rate = rateOf(total, static_cast<uint32_t>(now() - start));
    closeFile(remote);
    status("Upload Complete!");
    activity(formatText("Upload of %s complete.  Sent %" PRIu64 " bytes at %.2fK/s",
                        file.c_str(), total, rate));
    local.close();
    removeQueueEntry(QueueKind::Send, path);
    refreshTimes();
    refillQueueList(QueueKind::Send);
    return true;
}

} // namespace tw::ftp
