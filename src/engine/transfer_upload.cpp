// The upload of a file or of an empty folder, and the remote folders an upload goes into.
#include "bandwidth_limit.h"
#include "folder_transfer.h"
#include "ftp_text.h"
#include "transfer_step.h"
#include <cerrno>
#include <cinttypes>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::engine {

namespace {

ssize_t readSome(int fd, char* data, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, data, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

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
        fd_ = -1;
    }
private:
    int fd_;
};

// What a local entry that is no regular file is, for the line that skips it.
const char* specialKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "no regular file";
}

// The local file as it is now: a resumed upload must go on from the same bytes.
std::string localIdentity(const struct stat& info) {
    return formatText("%llu:%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(info.st_dev),
                      static_cast<unsigned long long>(info.st_ino),
                      static_cast<long long>(info.st_size),
                      static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
}

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

} // namespace

std::string RemoteFolders::folderFor(const QueueEntry& entry, const std::string& uploadDir,
                                     const std::shared_ptr<net::RemoteSession>& session) {
    std::string dir = withSlash(entry.targetDir.empty() ? uploadDir : entry.targetDir);
    if (entry.subdir.empty() || !session) return dir + entry.subdir;
    if (session_.lock() != session) {
        made_.clear();
        session_ = session;
    }
    std::size_t start = 0;
    while (start < entry.subdir.size()) {
        std::size_t end = entry.subdir.find('/', start);
        if (end == std::string::npos) end = entry.subdir.size();
        dir += entry.subdir.substr(start, end - start);
        start = end + 1;
        // An existing folder refuses MKD; the upload itself then tells whether it is there.
        if (made_.insert(dir).second) (void)session->createDirectory(dir);
        dir += '/';
    }
    return dir;
}

// Whether a file uploaded into `targetDir` (its folder parts made from the entry's subdir)
// changed the listing being shown: it went into the directory shown, or a folder of the
// upload was made in it. A file put deeper below the directory shown leaves its rows alone.
bool Transfer::changesShownListing(const QueueEntry& entry, const std::string& targetDir) const {
    const std::string shown = withSlash(host_.currentDirectory());
    const std::string base =
        withSlash(entry.targetDir.empty() ? host_.remoteUploadDir() : entry.targetDir);
    if (withSlash(targetDir) == shown) return true;
    return targetDir.rfind(shown, 0) == 0 && base.size() <= shown.size();
}

TransferStep Transfer::upload(const QueueEntry& head,
                              const std::shared_ptr<net::RemoteSession>& session) {
    if (!head.path.empty() && head.path.back() == '/') return uploadFolder(head, session);
    Step step(*this, QueueKind::Send, head, session);
    const std::string& path = step.path;
    const int64_t expected = step.expected;
    const std::string& file = step.file;

    {
        GatheredOutput gathered(host_);
        host_.status("Attempting Put...");
        host_.activity("Uploading " + file + "  (" + std::to_string(expected) + " bytes)");
    }

    // A FIFO would wait for a writer and a device may never end: only regular files are read.
    auto notRegular = [&](mode_t mode) {
        host_.status("Put failed: Not a regular file");
        host_.activity(std::string("Put failed: Skipped ") + path + ": it is " +
                       specialKind(mode) + ", not a regular file");
        return step.fileFailed(std::string("not a regular file (") + specialKind(mode) + ")");
    };

    // Looked at before it is opened (opening a device can itself do something), and again
    // on the open file, which may have been replaced meanwhile. The open cannot wait.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return notRegular(info.st_mode);
    LocalFile local(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!local.ok() || ::fstat(local.fd(), &info) != 0 || S_ISDIR(info.st_mode))
        return step.localFailed(path);
    if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
    const int flags = ::fcntl(local.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(local.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return step.localFailed(path);
    const std::string localFile = localIdentity(info);

    const std::string targetDir = session
                                      ? folders_.folderFor(head, host_.remoteUploadDir(), session)
                                      : host_.remoteUploadDir();
    const std::string remotePath = targetDir + file;
    net::InetError err;

    // A retry of a file the server kept short goes on from what it holds, when that is still
    // what this file left there.
    uint64_t restartAt = 0;
    const UploadResume resume = takeUploadResume(path);
    if (session && resume.at > 0 && resume.remotePath == remotePath &&
        resume.localFile == localFile && resume.at < static_cast<uint64_t>(info.st_size)) {
        uint64_t held = 0;
        bool stopped = false;
        err = remoteSizeOf(session, remotePath, held, stopped);
        if (stopped) {
            host_.status("Upload aborted");
            host_.activity("Upload of " + file + " aborted.  " + movedText("Sent", 0, expected));
            host_.removeQueueEntry(QueueKind::Send, path);
            step.ended();
            return {};
        }
        if (err && sessionLost(err, session)) {
            step.report(err);
            noteUploadResume(path, resume); // for the next session
            return step.sessionGone();
        }
        // A cut connection leaves the server at most what was sent: a prefix of this file.
        if (!err && held > 0 && held <= resume.at) restartAt = held;
    }

    std::shared_ptr<net::RemoteFile> remote;
    err = step.open(remotePath, net::Access::Write, restartAt, remote);
    if (err) {
        step.report(err);
        local.close();
        return step.afterReport(err);
    }
    const uint64_t offset = remote->restartedAt(); // 0 when the server refused REST
    if (offset && ::lseek(local.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        host_.closeFile(remote);
        return step.localFailed(path);
    }
    step.reached = offset;
    step.started(offset, "Uploading...");
    const uint64_t start = nowUs();
    uint64_t total = 0;
    char* buffer = buffer_.data();
    bool stopped = false;
    BandwidthLimit::Flow flow = BandwidthLimit::process().open(BandwidthLimit::Direction::Upload);
    for (;;) {
        ssize_t n = readSome(local.fd(), buffer, flow.chunk(kTransferRun));
        if (n < 0) {
            host_.closeFile(remote);
            local.close();
            return step.localFailed(path);
        }
        if (n == 0) break;
        if (!host_.ownsFile(remote)) {
            stopped = true;
            break;
        }
        std::size_t sent = 0;
        err = remote->write(buffer, static_cast<std::size_t>(n), sent);
        host_.refreshTimes();
        total += sent;
        if (err || sent < static_cast<std::size_t>(n)) {
            if (!host_.ownsFile(remote)) {
                stopped = true; // the user's own stop: finished with what was sent
                break;
            }
            host_.closeFile(remote);
            local.close();
            if (!err) err = cancelledTransfer();
            // What the server kept may be resumed by the next try.
            if (offset + total > 0) noteUploadResume(path, {remotePath, offset + total, localFile});
            return step.failed(err);
        }
        step.reached = offset + total;
        step.showTransferred(offset + total, sent, total, start);
        flow.take(sent, [&] { return !host_.ownsFile(remote); });
    }

    if (!stopped) {
        // The server's final reply decides whether the file arrived.
        err = remote->finish();
        host_.refreshTimes();
        if (err && !host_.ownsFile(remote)) {
            stopped = true;
        } else if (err) {
            host_.closeFile(remote);
            local.close();
            if (offset + total > 0) noteUploadResume(path, {remotePath, offset + total, localFile});
            return step.failed(err);
        }
    }

    const double rate = rateOf(total, nowUs() - start);
    host_.closeFile(remote);
    local.close();
    const uint64_t sentAll = offset + total;
    if (!stopped) {
        // A 2xx final reply is not enough: a data connection ended early by a FIN leaves the
        // server a stub that it confirms all the same. Its size tells.
        uint64_t held = 0;
        err = remoteSizeOf(session, remotePath, held, stopped);
        if (!stopped && err) {
            if (sessionLost(err, session)) {
                step.report(err);
                return step.sessionGone();
            }
            // A server that will not tell (a drop box that hides what it received) leaves its
            // final reply as the only word: the upload stands, and the user is told.
            host_.activity("The server did not confirm the size of " + remotePath + " (" +
                           FailureReport(host_).reasonOf(err, session) + ")");
        } else if (!stopped && held != sentAll) {
            const std::string holds = formatText(
                "the server holds %" PRIu64 " of %" PRIu64 " bytes", held, sentAll);
            host_.status("Put failed: Size does not match");
            host_.activity("Put failed: " + file + ": " + holds);
            if (held < sentAll) {
                // Data cut short under a good final reply: the network's fault, not the file's.
                if (held > 0) noteUploadResume(path, {remotePath, held, localFile});
                return step.retryOrFail(holds);
            }
            return step.fileFailed(holds);
        }
    }
    if (stopped)
        return step.finished("Upload aborted",
                             "Upload of " + file + " aborted.  " +
                                 movedText("Sent", sentAll, expected),
                             true);
    const bool changedShown = changesShownListing(head, targetDir);
    TransferStep done = step.finished(
        "Upload Complete!",
        formatText("Upload of %s to %s complete.  Sent %" PRIu64 " bytes at %.2fK/s",
                   file.c_str(), targetDir.c_str(), sentAll, rate),
        false);
    done.changedShown = changedShown;
    return done;
}

TransferStep Transfer::uploadFolder(const QueueEntry& head,
                                    const std::shared_ptr<net::RemoteSession>& session) {
    Step step(*this, QueueKind::Send, head, session);
    std::string local = head.path;
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    const std::string name = fileNameOf(local);
    if (!session) {
        host_.setState(ConnectionState::TransferFailed);
        step.ended();
        return TransferStep{.goOn = false};
    }
    host_.status("Attempting Put...");
    const std::string dir = folders_.folderFor(head, host_.remoteUploadDir(), session);
    const std::string remote = dir + name;
    net::InetError err = isSafeTransferName(name)
                             ? session->createDirectory(remote)
                             : net::makeError(net::ErrorCode::InvalidParameter, "folder name");
    if (err) {
        if (sessionLost(err, session)) {
            step.report(err);
            host_.setState(ConnectionState::TransferFailed);
            step.ended();
            return TransferStep{.goOn = false};
        }
        // MKD refuses a folder that is there already: one that can be entered is.
        const std::string why = FailureReport(host_).reasonOf(err, session);
        bool there = false;
        if (err.code == net::ErrorCode::Extended) {
            there = !session->setCurrentDirectory(remote);
            const std::string shown = host_.currentDirectory();
            // Back to the folder shown, at best: a lost session shows at the next command.
            if (there && !shown.empty()) (void)session->setCurrentDirectory(shown);
        }
        if (!there) {
            host_.status("Put failed: Unable to make remote folder");
            host_.activity("Put failed: Unable to make " + remote + " (" + why + ")");
            host_.markFailed(QueueKind::Send, head.path, why);
            step.ended();
            return {};
        }
        host_.activity("Folder " + remote + " is there already");
    } else {
        host_.activity("Made folder " + remote);
    }
    folders_.made(remote);
    host_.status("Upload Complete!");
    TransferStep done;
    done.changedShown = changesShownListing(head, dir);
    host_.removeQueueEntry(QueueKind::Send, head.path);
    step.ended();
    return done;
}

net::InetError Transfer::remoteSizeOf(const std::shared_ptr<net::RemoteSession>& session,
                                      const std::string& remotePath, uint64_t& size,
                                      bool& stopped) {
    if (!session) return cancelledTransfer();
    host_.beginStoppable();
    net::InetError err = session->fileSize(remotePath, size);
    stopped = host_.endStoppable(session) && err.code == net::ErrorCode::Cancelled &&
              !session->isClosed();
    host_.refreshTimes();
    return err;
}

void Transfer::noteUploadResume(const std::string& path, UploadResume resume) {
    std::lock_guard lock(resumesMutex_);
    uploadResumes_[path] = std::move(resume);
}

Transfer::UploadResume Transfer::takeUploadResume(const std::string& path) {
    std::lock_guard lock(resumesMutex_);
    auto it = uploadResumes_.find(path);
    if (it == uploadResumes_.end()) return {};
    UploadResume resume = std::move(it->second);
    uploadResumes_.erase(it);
    return resume;
}

} // namespace tw::engine
