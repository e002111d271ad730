// The two transfer steps of the driver: one file from the head of a queue.
#include "connection.h"
#include "bandwidth_limit.h"
#include "folder_transfer.h"
#include "ftp_text.h"
#include "gathered_output.h"
#include "site_address.h"
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::engine {

namespace {

net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

// Bytes per millisecond, timed in microseconds: a small file on a fast link moves in less than
// a millisecond. 0 only when no time at all was measured.
double rateOf(uint64_t total, uint64_t elapsedUs) {
    return elapsedUs == 0 ? 0.0
                          : static_cast<double>(total) * 1000.0 / static_cast<double>(elapsedUs);
}

// Writes all of it unless the disk refuses; returns the bytes written.
std::size_t writeAll(int fd, const char* data, std::size_t n) {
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
    void release() { fd_ = -1; } // closed by the caller
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
private:
    int fd_;
};

} // namespace

void Connection::showTransferred(bool upload, uint64_t done, std::size_t run, uint64_t moved,
                                 int64_t expected, uint64_t startUs, const std::string& path,
                                 const std::string& file) {
    auto v = view();
    if (!v) return;
    const uint64_t elapsed = nowUs() - startUs;
    if (TransferLane* lane = currentLane()) { // one of several: the whole is shown
        const double bytesPerSecond = rateOf(moved, elapsed) * 1000.0;
        const uint64_t total = expected > 0 ? static_cast<uint64_t>(expected) : 0;
        {
            std::lock_guard lock(mutex_);
            lane->progress = {true, upload, done, total, bytesPerSecond};
            lane->rate = bytesPerSecond;
        }
        v->showEntryProgress(upload ? QueueKind::Send : QueueKind::Receive, path,
                             total ? static_cast<int>(done * 100 / total) : -1);
        if (v->progressWanted()) showWholeProgress();
        return;
    }
    const int waiting = waitingTransfers(upload ? QueueKind::Send : QueueKind::Receive, path);
    const char* verb = upload ? "Uploading" : "Downloading";
    auto show = [&](uint64_t at) { // `at` bytes moved, of this run's end at `moved`
        const uint64_t of = done - (moved - at);
        const double rate = rateOf(at, elapsed);
        std::string text;
        if (expected != 0) {
            double percent = static_cast<double>(of) / static_cast<double>(expected) * 100.0;
            text = formatText("%s: %.0f%%, %.2fK/s, %d, %s", verb, percent, rate, waiting,
                              file.c_str());
        } else {
            text = formatText("%s: %.2fK/s, %d, %s", verb, rate, waiting, file.c_str());
        }
        TransferProgress figures;
        figures.active = true;
        figures.upload = upload;
        figures.done = of;
        figures.total = expected > 0 ? static_cast<uint64_t>(expected) : 0;
        figures.bytesPerSecond = rate * 1000.0;
        v->showProgress(text);
        v->showTransferProgress(figures);
    };
    const uint64_t from = moved - run;
    for (uint64_t at = (from / kTransferChunk + 1) * kTransferChunk; at < moved;
         at += kTransferChunk)
        if (v->progressWanted()) show(at);
    show(moved);
}

void Connection::failLocalGet(const std::string& localPath) {
    status("Get failed: Unable to write local file");
    activity("Get failed: Unable to write to " + localPath);
}

bool sessionLost(const net::InetError& error, const std::shared_ptr<net::RemoteSession>& session) {
    if (error.code == net::ErrorCode::Timeout || error.code == net::ErrorCode::Dropped) return true;
    return !session || !session->controlAlive();
}

std::string Connection::failureReasonOf(const net::InetError& error,
                                        const std::shared_ptr<net::RemoteSession>& session) const {
    if (error.code == net::ErrorCode::Extended && session) {
        // The server's own words: the last line of its reply.
        std::string text = session->lastResponseInfo();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::size_t nl = text.rfind('\n');
        if (nl != std::string::npos) text.erase(0, nl + 1);
        if (!text.empty()) return text;
    }
    std::string reason = failureReason(error); // a protocol failure by what was wrong
    return reason.empty() ? std::string("Unknown internet extended error") : reason;
}

namespace {

std::string receivedOf(const char* verb, uint64_t done, int64_t expected) {
    if (expected > 0)
        return formatText("%s %" PRIu64 " of %" PRId64 " bytes", verb, done, expected);
    return formatText("%s %" PRIu64 " bytes", verb, done);
}

} // namespace

net::InetError Connection::partOwnerOf(const QueueEntry& entry,
                                       const std::shared_ptr<net::RemoteSession>& session,
                                       PartOwner& out) {
    const SiteAddress site = parseSiteAddress(address, port);
    out.site = login + "@" + site.host + ":" + std::to_string(site.port);
    out.remotePath = entry.path;
    out.size = entry.expectedSize();
    out.modified.clear();
    // The server's time of the file, to the second and asked at every attempt, so that a file
    // changed since its part was made (whatever its size) is fetched again, not mixed. Without
    // it, the time of the listing it was queued from.
    std::string stamp;
    if (session) {
        if (net::InetError err = session->modificationTime(entry.path, stamp)) return err;
    }
    const net::RemoteTime& t = entry.listedTime;
    if (!stamp.empty())
        out.modified = "MDTM " + stamp;
    else if (t.year != 0)
        out.modified = formatText("listed %04d-%02d-%02d %02d:%02d", t.year, t.month, t.day,
                                  t.hour, t.minute);
    return {};
}

Connection::Stall Connection::afterStall(const std::shared_ptr<net::RemoteSession>& session,
                                         const std::string& path, uint64_t from, uint64_t reached) {
    // Only the data connection may have hung: a control connection that still answers lets
    // the file go again at once instead of at the next keep-alive.
    net::InetError err = session && session->controlAlive() ? session->keepAlive() : cancelled();
    refreshTimes();
    if (err && err.code != net::ErrorCode::Extended) {
        dropIfLost(session);
        return Stall::SessionGone;
    }
    // A server that stalls every time at the same place must not hold the queue for good.
    const uint64_t before = driver().stalls.path == path ? std::max(driver().stalls.reached, from) : from;
    if (driver().stalls.path != path) driver().stalls = Stalls{path, 0, 0};
    if (reached > before) {
        driver().stalls.withoutProgress = 0;
        driver().stalls.reached = reached;
    } else if (++driver().stalls.withoutProgress >= kStallsWithoutProgress) {
        driver().stalls = Stalls{};
        return Stall::GiveUp;
    }
    return Stall::TryAgain;
}

bool Connection::downloadNext() {
    setState(ConnectionState::Downloading);
    QueueEntry head;
    if (!firstToDo(QueueKind::Receive, head)) return true; // removed from the queue view
    const std::string path = head.path;
    const int64_t expected = head.expectedSize();
    const std::string file = fileNameOf(path);

    {
        GatheredOutput gathered(*this);
        status("Attempting Get...");
        activity("Downloading " + file + "  (" + std::to_string(expected) + " bytes)");
    }

    auto ended = [&] {
        progressEnded();
        refreshTimes();
        refillQueueList(QueueKind::Receive);
    };
    // A fault of this file: marked, and the driver goes on with the next one.
    auto fileFailed = [&](const std::string& reason) {
        GatheredOutput gathered(*this);
        if (driver().stalls.path == path) driver().stalls = Stalls{};
        markFailed(QueueKind::Receive, path, reason);
        ended();
        return true;
    };
    // No fault of the file: the session is gone. Nothing is marked and the driver stops; the
    // entry goes again when the connection is back.
    auto sessionGone = [&] {
        GatheredOutput gathered(*this);
        setState(ConnectionState::TransferFailed);
        ended();
        return false;
    };

    // A hand-edited settings file may hold the folder without its final "/": the file still
    // goes into it, not beside it.
    std::string dir = head.targetDir.empty() ? settings().downloadToDir : head.targetDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string folderFailed;
    if (!makeLocalFolders(dir, head.subdir, folderFailed)) {
        failLocalGet(folderFailed);
        return fileFailed("Unable to write local file");
    }
    const std::string localPath = dir + head.subdir + file;
    // The local name is the last part of a remote path: "", "." and ".." would name the
    // download directory or its parent, never a file in it.
    if (!isSafeLocalName(file)) {
        failLocalGet(localPath);
        return fileFailed("Unable to write local file");
    }

    auto session = sessionHandle();
    PartOwner owner;
    if (net::InetError err = partOwnerOf(head, session, owner)) {
        fail("Get failed: ", err, session);
        if (sessionLost(err, session)) return sessionGone();
        return fileFailed(failureReasonOf(err, session));
    }
    // The data goes to a hidden part file, renamed over the real name only when complete: a
    // cut or aborted download never leaves a stub where a good file was, and it can resume.
    // Only a part this file left is resumed; anything else at its name is left alone.
    PartFile part;
    if (!part.open(dir, head.subdir, file, owner)) {
        failLocalGet(localPath);
        return fileFailed("Unable to write local file");
    }
    uint64_t restartAt = part.resumable();

    for (;;) {
        std::shared_ptr<net::RemoteFile> remote;
        net::InetError err = session
                                 ? session->openFile(path, net::Access::Read,
                                                     net::TransferType::Binary, remote, restartAt)
                                 : cancelled();
        if (!err && !adoptFile(session, remote)) {
            if (remote) remote->close();
            err = cancelled();
        }
        if (err) {
            fail("Get failed: ", err, session);
            if (sessionLost(err, session)) return sessionGone();
            return fileFailed(failureReasonOf(err, session));
        }
        const uint64_t offset = remote->restartedAt(); // 0 when the server refused REST
        // Over TLS, data cut without close_notify counts only when exactly this much came.
        if (expected >= 0 && static_cast<uint64_t>(expected) >= offset)
            remote->setExpectedSize(static_cast<uint64_t>(expected) - offset);

        if (!part.startAt(offset)) {
            closeFile(remote);
            failLocalGet(localPath);
            return fileFailed("Unable to write local file");
        }
        {
            GatheredOutput gathered(*this);
            if (offset)
                activity(formatText("Resuming %s at %" PRIu64 " bytes", file.c_str(), offset));
            status("Downloading...");
        }
        const uint64_t start = nowUs();
        uint64_t received = 0;
        bool aborted = false;
        char* buffer = driver().buffer.data();
        // The download limit holds for every transfer of the program together.
        BandwidthLimit::Flow flow = BandwidthLimit::process().open(BandwidthLimit::Direction::Download);
        for (;;) {
            if (!ownsFile(remote)) { // Abort Transfer, disconnect or close
                aborted = true;
                break;
            }
            std::size_t got = 0;
            err = remote->read(buffer, flow.chunk(kTransferRun), got);
            refreshTimes();
            if (err) {
                if (!ownsFile(remote)) { // the user's own stop
                    aborted = true;
                    break;
                }
                closeFile(remote);
                part.close();
                fail("Get failed: ", err, session);
                if (err.code == net::ErrorCode::Timeout) {
                    switch (afterStall(session, path, offset, offset + received)) {
                    case Stall::TryAgain: // still the head, unmarked: it goes on from its part
                        activity("The data connection of " + file +
                                 " stalled; the server still answers, trying again");
                        ended();
                        return true;
                    case Stall::GiveUp: return fileFailed(failureReasonOf(err, session));
                    case Stall::SessionGone: return sessionGone();
                    }
                }
                if (sessionLost(err, session)) return sessionGone();
                return fileFailed(failureReasonOf(err, session));
            }
            if (got == 0) break; // the end, confirmed by the server
            std::size_t written = writeAll(part.fd(), buffer, got);
            received += written;
            if (written < got) {
                closeFile(remote);
                part.close();
                failLocalGet(localPath);
                return fileFailed("Unable to write local file");
            }
            showTransferred(false, offset + received, got, received, expected, start, path, file);
            flow.take(got, [&] { return !ownsFile(remote); });
        }

        const uint64_t total = offset + received;
        const double rate = rateOf(received, nowUs() - start);
        closeFile(remote);
        if (aborted) {
            // The user's stop: finished as designed, and the part file stays for a resume.
            part.close();
            driver().stepAborted = true;
            GatheredOutput gathered(*this);
            status("Download aborted");
            activity("Download of " + file + " aborted.  " +
                     receivedOf("Received", total, expected));
            removeQueueEntry(QueueKind::Receive, path);
            ended();
            return true;
        }
        if (expected > 0 && total != static_cast<uint64_t>(expected)) {
            if (offset) {
                // The part may be of another version of the file: fetch it whole.
                activity(formatText("Size of %s does not match; starting over", file.c_str()));
                restartAt = 0;
                continue;
            }
            if (total < static_cast<uint64_t>(expected)) {
                // Less than listed under a good final reply: a stub, not the file. (A file
                // that grew since it was listed arrives whole.)
                if (!part.close()) {
                    failLocalGet(localPath);
                    return fileFailed("Unable to write local file");
                }
                status("Get failed: Size does not match");
                activity("Get failed: " + file + ": " +
                         receivedOf("received", total, expected));
                return fileFailed("size does not match");
            }
        }
        if (!part.commit()) {
            failLocalGet(localPath);
            return fileFailed("Unable to write local file");
        }
        if (driver().stalls.path == path) driver().stalls = Stalls{};
        GatheredOutput gathered(*this);
        status("Download Complete!");
        activity(formatText("Download of %s complete.  Received %" PRIu64 " bytes at %.2fK/s",
                            file.c_str(), total, rate));
        removeQueueEntry(QueueKind::Receive, path);
        ended();
        return true;
    }
}

// Whether a file uploaded into `targetDir` (its folder parts made from the entry's subdir)
// changed the listing being shown: it went into the directory shown, or a folder of the
// upload was made in it. A file put deeper below the directory shown leaves its rows alone.
bool Connection::changesShownListing(const QueueEntry& entry, const std::string& targetDir) {
    auto withSlash = [](std::string dir) {
        if (dir.empty() || dir.back() != '/') dir += '/';
        return dir;
    };
    const std::string shown = withSlash(currentDirectory());
    const std::string base =
        withSlash(entry.targetDir.empty() ? remoteUploadDir() : entry.targetDir);
    if (withSlash(targetDir) == shown) return true;
    return targetDir.rfind(shown, 0) == 0 && base.size() <= shown.size();
}

namespace {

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

} // namespace

bool Connection::uploadNext() {
    setState(ConnectionState::Uploading);
    fixRemoteUploadDir();
    QueueEntry head;
    if (!firstToDo(QueueKind::Send, head)) return true;
    if (!head.path.empty() && head.path.back() == '/') return uploadFolder(head);
    const std::string path = head.path;
    const int64_t expected = head.expectedSize();
    const std::string file = fileNameOf(path);

    {
        GatheredOutput gathered(*this);
        status("Attempting Put...");
        activity("Uploading " + file + "  (" + std::to_string(expected) + " bytes)");
    }

    auto ended = [&] {
        progressEnded();
        refreshTimes();
        refillQueueList(QueueKind::Send);
    };
    auto fileFailed = [&](const std::string& reason) {
        GatheredOutput gathered(*this);
        markFailed(QueueKind::Send, path, reason);
        ended();
        return true;
    };
    auto sessionGone = [&] {
        GatheredOutput gathered(*this);
        setState(ConnectionState::TransferFailed);
        ended();
        return false;
    };
    auto localFailed = [&] {
        status("Put failed: Unable to read local file");
        activity("Put failed: Unable to read from " + path);
        return fileFailed("Unable to read local file");
    };
    // A FIFO would wait for a writer and a device may never end: only regular files are read.
    auto notRegular = [&](mode_t mode) {
        status("Put failed: Not a regular file");
        activity(std::string("Put failed: Skipped ") + path + ": it is " + specialKind(mode) +
                 ", not a regular file");
        return fileFailed(std::string("not a regular file (") + specialKind(mode) + ")");
    };

    // Looked at before it is opened (opening a device can itself do something), and again
    // on the open file, which may have been replaced meanwhile. The open cannot wait.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return notRegular(info.st_mode);
    LocalFile local(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!local.ok() || ::fstat(local.fd(), &info) != 0 || S_ISDIR(info.st_mode))
        return localFailed();
    if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
    const int flags = ::fcntl(local.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(local.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return localFailed();
    const std::string localFile = localIdentity(info);

    auto session = sessionHandle();
    const std::string targetDir = session ? remoteFolderFor(head, session) : remoteUploadDir();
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
            status("Upload aborted");
            activity("Upload of " + file + " aborted.  " + receivedOf("Sent", 0, expected));
            removeQueueEntry(QueueKind::Send, path);
            ended();
            return true;
        }
        if (err && sessionLost(err, session)) {
            fail("Put failed: ", err, session);
            noteUploadResume(path, resume); // for the next session
            return sessionGone();
        }
        if (!err && held == resume.at) restartAt = held;
    }

    std::shared_ptr<net::RemoteFile> remote;
    err = session ? session->openFile(remotePath, net::Access::Write, net::TransferType::Binary,
                                      remote, restartAt)
                  : cancelled();
    if (!err && !adoptFile(session, remote)) {
        if (remote) remote->close();
        err = cancelled();
    }
    if (err) {
        fail("Put failed: ", err, session);
        local.close();
        if (sessionLost(err, session)) return sessionGone();
        return fileFailed(failureReasonOf(err, session));
    }
    const uint64_t offset = remote->restartedAt(); // 0 when the server refused REST
    if (offset && ::lseek(local.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        closeFile(remote);
        return localFailed();
    }
    {
        GatheredOutput gathered(*this);
        if (offset)
            activity(formatText("Resuming %s at %" PRIu64 " bytes", file.c_str(), offset));
        status("Uploading...");
    }
    const uint64_t start = nowUs();
    uint64_t total = 0;
    char* buffer = driver().buffer.data();
    bool stopped = false;
    BandwidthLimit::Flow flow = BandwidthLimit::process().open(BandwidthLimit::Direction::Upload);
    for (;;) {
        ssize_t n = readSome(local.fd(), buffer, flow.chunk(kTransferRun));
        if (n < 0) {
            closeFile(remote);
            local.close();
            return localFailed();
        }
        if (n == 0) break;
        if (!ownsFile(remote)) {
            stopped = true;
            break;
        }
        std::size_t sent = 0;
        err = remote->write(buffer, static_cast<std::size_t>(n), sent);
        refreshTimes();
        total += sent;
        if (err || sent < static_cast<std::size_t>(n)) {
            if (!ownsFile(remote)) {
                stopped = true; // the user's own stop: finished with what was sent
                break;
            }
            closeFile(remote);
            local.close();
            if (!err) err = cancelled();
            fail("Put failed: ", err, session);
            if (sessionLost(err, session)) return sessionGone();
            return fileFailed(failureReasonOf(err, session));
        }
        showTransferred(true, offset + total, sent, total, expected, start, path, file);
        flow.take(sent, [&] { return !ownsFile(remote); });
    }

    if (!stopped) {
        // The server's final reply decides whether the file arrived.
        err = remote->finish();
        refreshTimes();
        if (err && !ownsFile(remote)) {
            stopped = true;
        } else if (err) {
            closeFile(remote);
            local.close();
            fail("Put failed: ", err, session);
            if (sessionLost(err, session)) return sessionGone();
            return fileFailed(failureReasonOf(err, session));
        }
    }

    const double rate = rateOf(total, nowUs() - start);
    closeFile(remote);
    local.close();
    const uint64_t sentAll = offset + total;
    if (!stopped) {
        // A 2xx final reply is not enough: a data connection ended early by a FIN leaves the
        // server a stub that it confirms all the same. Its size tells.
        uint64_t held = 0;
        err = remoteSizeOf(session, remotePath, held, stopped);
        if (!stopped && err) {
            if (sessionLost(err, session)) {
                fail("Put failed: ", err, session);
                return sessionGone();
            }
            // A server that will not tell (a drop box that hides what it received) leaves its
            // final reply as the only word: the upload stands, and the user is told.
            activity("The server did not confirm the size of " + remotePath + " (" +
                     failureReasonOf(err, session) + ")");
        } else if (!stopped && held != sentAll) {
            const std::string holds = formatText("the server holds %" PRIu64 " of %" PRIu64 " bytes",
                                                 held, sentAll);
            status("Put failed: Size does not match");
            activity("Put failed: " + file + ": " + holds);
            if (held > 0 && held < sentAll) noteUploadResume(path, {remotePath, held, localFile});
            return fileFailed(holds);
        }
    }
    GatheredOutput gathered(*this);
    if (stopped) {
        driver().stepAborted = true;
        status("Upload aborted");
        activity("Upload of " + file + " aborted.  " + receivedOf("Sent", sentAll, expected));
    } else {
        status("Upload Complete!");
        activity(formatText("Upload of %s to %s complete.  Sent %" PRIu64 " bytes at %.2fK/s",
                            file.c_str(), targetDir.c_str(), sentAll, rate));
        if (changesShownListing(head, targetDir)) driver().uploadedIntoShownDir = true;
    }
    removeQueueEntry(QueueKind::Send, path);
    ended();
    return true;
}

net::InetError Connection::remoteSizeOf(const std::shared_ptr<net::RemoteSession>& session,
                                        const std::string& remotePath, uint64_t& size,
                                        bool& stopped) {
    if (!session) return cancelled();
    beginStoppable();
    net::InetError err = session->fileSize(remotePath, size);
    stopped =
        endStoppable(session) && err.code == net::ErrorCode::Cancelled && !session->isClosed();
    refreshTimes();
    return err;
}

void Connection::noteUploadResume(const std::string& path, UploadResume resume) {
    std::lock_guard lock(mutex_);
    uploadResumes_[path] = std::move(resume);
}

Connection::UploadResume Connection::takeUploadResume(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = uploadResumes_.find(path);
    if (it == uploadResumes_.end()) return {};
    UploadResume resume = std::move(it->second);
    uploadResumes_.erase(it);
    return resume;
}

} // namespace tw::engine
