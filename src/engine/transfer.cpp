// The steps a download and an upload share, and the download.
#include "transfer.h"
#include "bandwidth_limit.h"
#include "folder_transfer.h"
#include "ftp_text.h"
#include "transfer_step.h"
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <unistd.h>

namespace tw::engine {

namespace {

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

} // namespace

std::string movedText(const char* verb, uint64_t done, int64_t expected) {
    if (expected > 0)
        return formatText("%s %" PRIu64 " of %" PRId64 " bytes", verb, done, expected);
    return formatText("%s %" PRIu64 " bytes", verb, done);
}

// --- The shared steps ---

Transfer::Step::Step(Transfer& t, QueueKind k, const QueueEntry& head,
                     const std::shared_ptr<net::RemoteSession>& s)
    : transfer(t), host(t.host_), kind(k), path(head.path), expected(head.expectedSize()),
      file(fileNameOf(head.path)), session(s) {}

net::InetError Transfer::Step::open(const std::string& remotePath, net::Access access,
                                    uint64_t restartAt, std::shared_ptr<net::RemoteFile>& remote) {
    net::InetError err = session ? session->openFile(remotePath, access,
                                                     net::TransferType::Binary, remote, restartAt)
                                 : cancelledTransfer();
    if (!err && !host.adoptFile(session, remote)) {
        if (remote) remote->close();
        err = cancelledTransfer();
    }
    return err;
}

void Transfer::Step::started(uint64_t offset, const char* statusText) {
    GatheredOutput gathered(host);
    if (offset) host.activity(formatText("Resuming %s at %" PRIu64 " bytes", file.c_str(), offset));
    host.status(statusText);
}

void Transfer::Step::showTransferred(uint64_t done, std::size_t run, uint64_t moved,
                                     uint64_t startUs) {
    auto v = host.view();
    if (!v) return;
    const uint64_t elapsed = nowUs() - startUs;
    {
        TransferProgress figures;
        figures.active = true;
        figures.upload = upload();
        figures.done = done;
        figures.total = expected > 0 ? static_cast<uint64_t>(expected) : 0;
        figures.bytesPerSecond = rateOf(moved, elapsed) * 1000.0;
        if (host.showSessionProgress(kind, path, figures)) return;
    }
    const int waiting = host.waitingTransfers(kind, path);
    const char* verb = upload() ? "Uploading" : "Downloading";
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
        figures.upload = upload();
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

void Transfer::Step::ended() {
    host.progressEnded();
    host.refreshTimes();
    host.refillQueueList(kind);
}

TransferStep Transfer::Step::finished(const std::string& statusText, const std::string& line,
                                      bool aborted) {
    GatheredOutput gathered(host);
    host.status(statusText);
    host.activity(line);
    host.removeQueueEntry(kind, path);
    ended();
    return TransferStep{.aborted = aborted};
}

TransferStep Transfer::Step::fileFailed(const std::string& reason) {
    GatheredOutput gathered(host);
    transfer.triesEnded(path);
    if (!upload() && transfer.stalls_.path == path) transfer.stalls_ = Stalls{};
    host.markFailed(kind, path, reason);
    ended();
    return {};
}

TransferStep Transfer::Step::sessionGone() {
    GatheredOutput gathered(host);
    host.setState(ConnectionState::TransferFailed);
    // The file goes again once the session is back; one that ends every session it runs on
    // must not hold the queue for good.
    const int n = transfer.nextTry(path, reached);
    if (n == 0) {
        host.markFailed(kind, path, "the connection was lost " + std::to_string(kFileRetries + 1) +
                                        " times");
    } else {
        host.activity(formatText("Retrying %s (%d of %d) after a network failure", file.c_str(), n,
                                 kFileRetries));
    }
    ended();
    // The file's own pause first, then the reconnect's: a server that holds the file for its
    // old session (an upload's lock) gets as long as after any other failure of it.
    if (n > 0) (void)host.pauseBeforeRetry(static_cast<unsigned>(n));
    return TransferStep{.goOn = false};
}

TransferStep Transfer::Step::retryOrFail(const net::InetError& error) {
    return retryOrFail(FailureReport(host).reasonOf(error, session));
}

TransferStep Transfer::Step::retryOrFail(const std::string& reason) {
    const int n = transfer.nextTry(path, reached);
    if (n == 0) return fileFailed(reason);
    host.activity(
        formatText("Retrying %s (%d of %d) after a network failure", file.c_str(), n, kFileRetries));
    ended();
    if (!host.pauseBeforeRetry(static_cast<unsigned>(n))) {
        if (host.stopping()) return TransferStep{.goOn = false}; // Disconnect or Close: kept
        GatheredOutput gathered(host);
        host.status(upload() ? "Upload aborted" : "Download aborted");
        host.activity((upload() ? "Upload of " : "Download of ") + file + " aborted.");
        host.removeQueueEntry(kind, path);
        ended();
        return TransferStep{.aborted = true};
    }
    return {};
}

int Transfer::nextTry(const std::string& path, uint64_t reached) {
    if (tries_.path != path) tries_ = Tries{path, 0, 0};
    if (reached > tries_.reached) {
        tries_.reached = reached;
        tries_.used = 0;
    }
    if (++tries_.used > kFileRetries) {
        tries_ = Tries{};
        return 0;
    }
    return tries_.used;
}

void Transfer::triesEnded(const std::string& path) {
    if (tries_.path == path) tries_ = Tries{};
}

TransferStep Transfer::Step::localFailed(const std::string& where) {
    if (upload()) {
        host.status("Put failed: Unable to read local file");
        host.activity("Put failed: Unable to read from " + where);
        return fileFailed("Unable to read local file");
    }
    FailureReport(host).localGet(where);
    return fileFailed("Unable to write local file");
}

void Transfer::Step::report(const net::InetError& error) {
    host.fail(upload() ? "Put failed: " : "Get failed: ", error, session);
}

TransferStep Transfer::Step::afterReport(const net::InetError& error) {
    if (sessionLost(error, session)) return sessionGone();
    if (networkFailure(error, session)) return retryOrFail(error);
    return fileFailed(FailureReport(host).reasonOf(error, session));
}

TransferStep Transfer::Step::failed(const net::InetError& error) {
    report(error);
    return afterReport(error);
}

// --- The transfer ---

Transfer::Transfer(OperationHost& host) : host_(host), buffer_(kTransferRun) {}

net::InetError Transfer::partOwnerOf(const QueueEntry& entry,
                                     const std::shared_ptr<net::RemoteSession>& session,
                                     PartOwner& out) {
    out.site = host_.siteName();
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

Transfer::Stall Transfer::afterStall(const std::shared_ptr<net::RemoteSession>& session,
                                     const std::string& path, uint64_t from, uint64_t reached) {
    // Only the data connection may have hung: a control connection that still answers lets
    // the file go again at once instead of at the next keep-alive.
    net::InetError err =
        session && session->controlAlive() ? session->keepAlive() : cancelledTransfer();
    host_.refreshTimes();
    if (err && err.code != net::ErrorCode::Extended) {
        host_.dropIfLost(session);
        return Stall::SessionGone;
    }
    // A server that stalls every time at the same place must not hold the queue for good.
    const uint64_t before = stalls_.path == path ? std::max(stalls_.reached, from) : from;
    if (stalls_.path != path) stalls_ = Stalls{path, 0, 0};
    if (reached > before) {
        stalls_.withoutProgress = 0;
        stalls_.reached = reached;
    } else if (++stalls_.withoutProgress >= kStallsWithoutProgress) {
        stalls_ = Stalls{};
        return Stall::GiveUp;
    }
    return Stall::TryAgain;
}

TransferStep Transfer::download(const QueueEntry& head,
                                const std::shared_ptr<net::RemoteSession>& session) {
    Step step(*this, QueueKind::Receive, head, session);
    const std::string& path = step.path;
    const int64_t expected = step.expected;
    const std::string& file = step.file;

    {
        GatheredOutput gathered(host_);
        host_.status("Attempting Get...");
        host_.activity("Downloading " + file + "  (" + std::to_string(expected) + " bytes)");
    }

    // A hand-edited settings file may hold the folder without its final "/": the file still
    // goes into it, not beside it.
    std::string dir = head.targetDir.empty() ? host_.settings().downloadToDir : head.targetDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string folderFailed;
    if (!makeLocalFolders(dir, head.subdir, folderFailed)) return step.localFailed(folderFailed);
    const std::string localPath = dir + head.subdir + file;
    // The local name is the last part of a remote path: "", "." and ".." would name the
    // download directory or its parent, never a file in it.
    if (!isSafeLocalName(file)) return step.localFailed(localPath);

    PartOwner owner;
    if (net::InetError err = partOwnerOf(head, session, owner)) return step.failed(err);
    // The data goes to a hidden part file, renamed over the real name only when complete: a
    // cut or aborted download never leaves a stub where a good file was, and it can resume.
    // Only a part this file left is resumed; anything else at its name is left alone.
    PartFile part;
    if (!part.open(dir, head.subdir, file, owner)) return step.localFailed(localPath);
    uint64_t restartAt = part.resumable();

    for (;;) {
        std::shared_ptr<net::RemoteFile> remote;
        net::InetError err = step.open(path, net::Access::Read, restartAt, remote);
        if (err) return step.failed(err);
        const uint64_t offset = remote->restartedAt(); // 0 when the server refused REST
        // Over TLS, data cut without close_notify counts only when exactly this much came.
        if (expected >= 0 && static_cast<uint64_t>(expected) >= offset)
            remote->setExpectedSize(static_cast<uint64_t>(expected) - offset);

        if (!part.startAt(offset)) {
            host_.closeFile(remote);
            return step.localFailed(localPath);
        }
        step.reached = offset;
        step.started(offset, "Downloading...");
        const uint64_t start = nowUs();
        uint64_t received = 0;
        bool aborted = false;
        char* buffer = buffer_.data();
        // The download limit holds for every transfer of the program together.
        BandwidthLimit::Flow flow =
            BandwidthLimit::process().open(BandwidthLimit::Direction::Download);
        for (;;) {
            if (!host_.ownsFile(remote)) { // Abort Transfer, disconnect or close
                aborted = true;
                break;
            }
            std::size_t got = 0;
            err = remote->read(buffer, flow.chunk(kTransferRun), got);
            host_.refreshTimes();
            if (err) {
                if (!host_.ownsFile(remote)) { // the user's own stop
                    aborted = true;
                    break;
                }
                host_.closeFile(remote);
                part.close();
                step.report(err);
                if (err.code == net::ErrorCode::Timeout) {
                    switch (afterStall(session, path, offset, offset + received)) {
                    case Stall::TryAgain: // still the head, unmarked: it goes on from its part
                        host_.activity("The data connection of " + file +
                                       " stalled; the server still answers, trying again");
                        step.ended();
                        return {};
                    case Stall::GiveUp:
                        return step.fileFailed(FailureReport(host_).reasonOf(err, session));
                    case Stall::SessionGone: return step.sessionGone();
                    }
                }
                return step.afterReport(err);
            }
            if (got == 0) break; // the end, confirmed by the server
            std::size_t written = writeAll(part.fd(), buffer, got);
            received += written;
            step.reached = offset + received;
            if (written < got) {
                host_.closeFile(remote);
                part.close();
                return step.localFailed(localPath);
            }
            step.showTransferred(offset + received, got, received, start);
            flow.take(got, [&] { return !host_.ownsFile(remote); });
        }

        const uint64_t total = offset + received;
        const double rate = rateOf(received, nowUs() - start);
        host_.closeFile(remote);
        if (aborted) {
            // The user's stop: finished as designed, and the part file stays for a resume.
            part.close();
            return step.finished("Download aborted",
                                 "Download of " + file + " aborted.  " +
                                     movedText("Received", total, expected),
                                 true);
        }
        if (expected > 0 && total != static_cast<uint64_t>(expected)) {
            if (offset) {
                // The part may be of another version of the file: fetch it whole.
                host_.activity(
                    formatText("Size of %s does not match; starting over", file.c_str()));
                restartAt = 0;
                continue;
            }
            if (total < static_cast<uint64_t>(expected)) {
                // Less than listed under a good final reply: a stub, not the file. (A file
                // that grew since it was listed arrives whole.)
                if (!part.close()) return step.localFailed(localPath);
                host_.status("Get failed: Size does not match");
                host_.activity("Get failed: " + file + ": " +
                               movedText("received", total, expected));
                // A data connection cut by a FIN looks just so: tried again from the part.
                return step.retryOrFail("size does not match");
            }
        }
        if (!part.commit()) return step.localFailed(localPath);
        if (stalls_.path == path) stalls_ = Stalls{};
        triesEnded(path);
        return step.finished(
            "Download Complete!",
            formatText("Download of %s complete.  Received %" PRIu64 " bytes at %.2fK/s",
                       file.c_str(), total, rate),
            false);
    }
}

} // namespace tw::engine
