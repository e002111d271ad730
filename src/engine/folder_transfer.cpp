// Folder transfers: every file below a chosen folder, in the same layout on the other side.
#include "folder_transfer.h"
#include "ftp_text.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace tw::engine {

namespace {

std::string withoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string realPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

bool inside(const std::string& path, const std::string& root) {
    if (path == root) return true;
    const std::string prefix = root == "/" ? root : root + "/";
    return path.rfind(prefix, 0) == 0;
}

std::string countText(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Many servers put a summary line first ("total 24"), as in a listing.
bool isSummaryEntry(const net::RemoteEntry& entry) {
    return entry.name.rfind("total", 0) == 0 && entry.size == 0 &&
           (entry.attributes & net::kAttrReadOnly) == 0;
}

} // namespace

bool isSafeTransferName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\r\n\0", 5)) == std::string::npos;
}

LocalFolderWalk walkLocalFolder(const std::string& folder) {
    LocalFolderWalk out;
    const std::string top = withoutFinalSlash(folder);
    const std::string root = realPathOf(top);
    const std::string name = fileNameOf(top);
    struct stat st {};
    // The chosen folder itself may be a link: the user picked what it leads to.
    if (root.empty() || !isSafeTransferName(name) || ::stat(top.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        out.readable = false;
        return out;
    }
    // Depth first with an explicit stack: a deep tree cannot exhaust the thread's stack.
    std::vector<std::pair<std::string, std::string>> stack{{top, name + "/"}};
    std::vector<std::pair<std::string, std::string>> folders; // read whole, in walk order
    while (!stack.empty()) {
        auto [dir, subdir] = std::move(stack.back());
        stack.pop_back();
        std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
        if (!handle) {
            ++out.skipped;
            if (dir == top) out.readable = false;
            continue;
        }
        std::vector<std::pair<std::string, std::string>> below;
        while (const dirent* entry = ::readdir(handle.get())) {
            const std::string entryName = entry->d_name;
            if (entryName == "." || entryName == "..") continue;
            if (!isSafeTransferName(entryName)) {
                ++out.skipped;
                continue;
            }
            const std::string path = dir + "/" + entryName;
            struct stat link {};
            if (::lstat(path.c_str(), &link) != 0) continue; // vanished meanwhile
            if (S_ISDIR(link.st_mode)) {
                below.emplace_back(path, subdir + entryName + "/");
                continue;
            }
            struct stat target = link;
            if (S_ISLNK(link.st_mode)) {
                // Followed only to a file that lies inside the chosen folder.
                if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) ||
                    !inside(realPathOf(path), root)) {
                    ++out.skipped;
                    continue;
                }
            }
            if (!S_ISREG(target.st_mode)) { // devices, pipes, sockets
                ++out.skipped;
                ++out.special;
                continue;
            }
            out.files.push_back(
                {path, static_cast<uint64_t>(target.st_size), subdir, "", ""});
        }
        // Reversed onto the stack, so folders are walked in the order they were read.
        stack.insert(stack.end(), below.rbegin(), below.rend());
        folders.emplace_back(dir, subdir);
    }
    // Folders with nothing to send below them are made on their own; the others come with
    // their files.
    std::unordered_set<std::string> filled;
    for (const auto& f : out.files)
        for (std::size_t cut = f.subdir.find('/'); cut != std::string::npos;
             cut = f.subdir.find('/', cut + 1))
            filled.insert(f.subdir.substr(0, cut + 1));
    for (const auto& [dir, subdir] : folders) {
        const std::size_t parent = subdir.rfind('/', subdir.size() - 2);
        if (parent != std::string::npos) filled.insert(subdir.substr(0, parent + 1));
    }
    for (const auto& [dir, subdir] : folders) {
        if (filled.count(subdir)) continue;
        const std::size_t parent = subdir.rfind('/', subdir.size() - 2);
        const std::string above = parent == std::string::npos ? "" : subdir.substr(0, parent + 1);
        out.folders.push_back({dir + "/", 0, above, "", ""});
    }
    return out;
}

bool makeLocalFolders(const std::string& base, const std::string& subdir,
                      std::string& failedPath) {
    std::string path = base;
    std::size_t start = 0;
    while (start < subdir.size()) {
        std::size_t end = subdir.find('/', start);
        if (end == std::string::npos) end = subdir.size();
        const std::string part = subdir.substr(start, end - start);
        start = end + 1;
        path += part;
        struct stat st {};
        bool ok = isSafeTransferName(part);
        if (ok && ::mkdir(path.c_str(), 0777) != 0)
            ok = errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!ok) {
            failedPath = path;
            return false;
        }
        path += '/';
    }
    return true;
}

// --- Queueing many at once ---

int Connection::addEntries(QueueKind kind, std::vector<QueueEntry>& entries) {
    int added = 0;
    bool fixedDir = false;
    {
        std::lock_guard lock(mutex_);
        auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
        std::unordered_set<std::string> held;
        held.reserve(queue.size() + entries.size());
        for (const auto& e : queue) held.insert(e.path);
        for (auto& e : entries) {
            if (!held.insert(e.path).second) continue;
            queue.push_back(std::move(e));
            ++added;
        }
        if (added > 0 && kind == QueueKind::Send) fixedDir = fixRemoteUploadDirLocked();
    }
    if (fixedDir) {
        if (auto v = view()) v->showRemoteUploadDir();
    }
    if (added > 0) {
        refillQueueList(kind);
        updateSummary();
    }
    return added;
}

int Connection::enqueueDownloadEntries(std::vector<QueueEntry> entries) {
    return addEntries(QueueKind::Receive, entries);
}

int Connection::enqueueUploadEntries(std::vector<QueueEntry> entries) {
    return addEntries(QueueKind::Send, entries);
}

void Connection::queueLocalFolders(const std::vector<std::string>& folders,
                                   const std::string& remoteTarget) {
    if (folders.empty()) return;
    auto self = shared_from_this();
    auto walk = [self, folders, remoteTarget] {
        for (const auto& folder : folders) {
            LocalFolderWalk found = walkLocalFolder(folder);
            for (QueueEntry& file : found.files) file.targetDir = remoteTarget;
            const std::string name = fileNameOf(withoutFinalSlash(folder));
            if (!found.readable) {
                self->statusAndActivity("Put failed: Unable to read from " + folder);
                continue;
            }
            const int total = static_cast<int>(found.files.size());
            const int totalFolders = static_cast<int>(found.folders.size());
            const int added = self->enqueueUploadEntries(std::move(found.files));
            const int addedFolders = self->enqueueUploadEntries(std::move(found.folders));
            std::string line = "Added to Send Queue: " + countText(added, "file", "files");
            if (addedFolders > 0)
                line += " and " + countText(addedFolders, "empty folder", "empty folders");
            line += " from " + name;
            const int already = total - added + totalFolders - addedFolders;
            if (already > 0) line += " (" + std::to_string(already) + " already queued)";
            self->statusAndActivity(line);
            if (found.skipped > 0)
                self->activity("Skipped in " + name + ": " +
                               countText(found.skipped, "name", "names") +
                               (found.special > 0
                                    ? " that cannot be sent as they are, links leading out, "
                                      "FIFOs, sockets or devices"
                                    : " that cannot be sent as they are, or links leading out"));
        }
        self->startTransfersIfIdle();
    };
    try {
        std::thread(walk).detach();
    } catch (const std::system_error&) {
        activity("Unable to start a worker thread");
    }
}

// --- Remote folders ---

void Connection::requestDownloadFolders(const std::vector<std::string>& names,
                                        const std::string& localTarget) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& name : names) {
            if (!isSafeTransferName(name)) continue;
            pendingWalks_.push_back({joinRemotePath(currentDirectory_, name), name, localTarget});
        }
    }
    startTransfersIfIdle();
}

bool Connection::hasPendingFolders() const {
    std::lock_guard lock(mutex_);
    return !pendingWalks_.empty();
}

bool Connection::startFolderWalksIfIdle() {
    if (!hasPendingFolders() || !canWork()) return false;
    if (!tryAdmit(ConnectionState::Listing)) return false;
    startWorker(&Connection::runFolderWalks);
    return true;
}

void Connection::runFolderWalks() {
    walkPendingFolders();
    refreshTimes();
    setState(ConnectionState::Idle);
    startTransfersIfIdle();
}

void Connection::walkPendingFolders() {
    for (;;) {
        FolderWalk walk;
        {
            std::lock_guard lock(mutex_);
            if (pendingWalks_.empty()) break;
            walk = std::move(pendingWalks_.front());
            pendingWalks_.erase(pendingWalks_.begin());
        }
        if (!canWork()) continue; // disconnected meanwhile: nothing can be listed
        // Abort Transfer ends the walk, even in the middle of a listing that trickles in.
        beginStoppable();
        walkRemoteFolder(walk);
        endStoppable(sessionHandle());
    }
    // Relative commands (delete, rename, make directory) go on in the directory shown.
    auto session = sessionHandle();
    const std::string shown = currentDirectory();
    if (session && !shown.empty() && canWork()) {
        if (net::InetError err = session->setCurrentDirectory(shown))
            fail("Change dir failed: ", err, session);
    }
}

void Connection::walkRemoteFolder(const FolderWalk& walk) {
    auto session = sessionHandle();
    if (!session) return;
    statusAndActivity("Listing folder " + walk.remoteDir);
    std::string base = walk.localTarget.empty() ? settings().downloadToDir : walk.localTarget;
    if (!base.empty() && base.back() != '/') base += '/';

    std::string root;
    net::InetError err = session->setCurrentDirectory(walk.remoteDir);
    if (!err) err = session->currentDirectory(root);
    if (err) {
        fail("Dir list failed: ", err, session);
        return;
    }
    int added = 0, skipped = 0, total = 0;
    bool aborted = false;
    std::set<std::string> seen, uniques;
    std::vector<std::pair<std::string, std::string>> stack{{root, walk.name + "/"}};
    while (!stack.empty() && canWork()) {
        if ((aborted = stopAsked())) break;
        auto [dir, subdir] = std::move(stack.back());
        stack.pop_back();
        std::string here;
        err = session->setCurrentDirectory(dir);
        if (!err) err = session->currentDirectory(here);
        if (err) {
            fail("Dir list failed: ", err, session);
            ++skipped; // a folder that cannot be entered is left out whole
            continue;
        }
        const auto depth = std::count(subdir.begin(), subdir.end(), '/');
        // A link on the server may lead anywhere: only folders inside the chosen one, once.
        if (!inside(here, root) || !seen.insert(here).second) {
            ++skipped;
            continue;
        }
        std::string failedPath;
        if (!base.empty() && !makeLocalFolders(base, subdir, failedPath)) {
            failLocalGet(failedPath);
            break;
        }
        std::vector<QueueEntry> files;
        std::vector<std::pair<std::string, std::string>> below;
        std::shared_ptr<net::RemoteListing> find;
        net::RemoteEntry entry;
        std::size_t unusable = 0; // names the listing dropped: no file or command could carry them
        net::InetError findErr = session->findFirst(find, entry, &unusable);
        skipped += static_cast<int>(unusable);
        if (findErr && stopAsked()) {
            aborted = true;
            break;
        }
        if (!findErr && find && adoptFind(session, find)) {
            bool first = true;
            do {
                if (first && isSummaryEntry(entry)) {
                    first = false;
                    continue;
                }
                first = false;
                if (!isSafeTransferName(entry.name) || entry.link) {
                    ++skipped; // a link on the server may lead anywhere: not followed
                } else if (entry.attributes & net::kAttrDirectory) {
                    // A server that shows links as folders under their own path still names
                    // the folder they lead to; a loop ends at the second sight of it.
                    if ((!entry.unique.empty() && !uniques.insert(entry.unique).second) ||
                        depth >= kMaxFolderDepth)
                        ++skipped;
                    else
                        below.emplace_back(joinRemotePath(here, entry.name),
                                           subdir + entry.name + "/");
                } else {
                    files.push_back({joinRemotePath(here, entry.name), entry.size,
                                     subdir, walk.localTarget, "", entry.lastWrite});
                }
            } while (!find->next(entry));
            releaseFind(find);
        } else if (find) {
            find->close();
        }
        if (findErr && findErr.code != net::ErrorCode::NoMoreFiles) {
            fail("Dir list failed: ", findErr, session);
            ++skipped;
            continue;
        }
        total += static_cast<int>(files.size());
        added += enqueueDownloadEntries(std::move(files)); // each folder as soon as it is read
        stack.insert(stack.end(), below.rbegin(), below.rend());
        refreshTimes();
    }
    if (aborted) statusAndActivity("Listing of folder " + walk.remoteDir + " aborted");
    std::string line = "Added to Receive Queue: " + countText(added, "file", "files") +
                       " from " + walk.name;
    if (added < total) line += " (" + std::to_string(total - added) + " already queued)";
    statusAndActivity(line);
    if (skipped > 0)
        activity("Skipped in " + walk.name + ": " + countText(skipped, "name", "names") +
                 " or links that would leave the folder");
}

std::string Connection::remoteFolderFor(const QueueEntry& entry,
                                        const std::shared_ptr<net::RemoteSession>& session) {
    std::string dir = entry.targetDir.empty() ? remoteUploadDir() : entry.targetDir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (entry.subdir.empty() || !session) return dir + entry.subdir;
    if (driver().foldersSession.lock() != session) {
        driver().foldersMade.clear();
        driver().foldersSession = session;
    }
    std::size_t start = 0;
    while (start < entry.subdir.size()) {
        std::size_t end = entry.subdir.find('/', start);
        if (end == std::string::npos) end = entry.subdir.size();
        dir += entry.subdir.substr(start, end - start);
        start = end + 1;
        // An existing folder refuses MKD; the upload itself then tells whether it is there.
        if (driver().foldersMade.insert(dir).second) (void)session->createDirectory(dir);
        dir += '/';
    }
    return dir;
}

// An empty folder of a folder upload: its parts made as for a file's folder, then itself.
bool Connection::uploadFolder(const QueueEntry& head) {
    std::string local = head.path;
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    const std::string name = fileNameOf(local);
    auto ended = [&] {
        progressEnded();
        refreshTimes();
        refillQueueList(QueueKind::Send);
    };
    auto session = sessionHandle();
    if (!session) {
        setState(ConnectionState::TransferFailed);
        ended();
        return false;
    }
    status("Attempting Put...");
    const std::string dir = remoteFolderFor(head, session);
    const std::string remote = dir + name;
    net::InetError err = isSafeTransferName(name)
                             ? session->createDirectory(remote)
                             : net::makeError(net::ErrorCode::InvalidParameter, "folder name");
    if (err) {
        if (sessionLost(err, session)) {
            fail("Put failed: ", err, session);
            setState(ConnectionState::TransferFailed);
            ended();
            return false;
        }
        // MKD refuses a folder that is there already: one that can be entered is.
        const std::string why = failureReasonOf(err, session);
        bool there = false;
        if (err.code == net::ErrorCode::Extended) {
            there = !session->setCurrentDirectory(remote);
            const std::string shown = currentDirectory();
            // Back to the folder shown, at best: a lost session shows at the next command.
            if (there && !shown.empty()) (void)session->setCurrentDirectory(shown);
        }
        if (!there) {
            status("Put failed: Unable to make remote folder");
            activity("Put failed: Unable to make " + remote + " (" + why + ")");
            markFailed(QueueKind::Send, head.path, why);
            ended();
            return true;
        }
        activity("Folder " + remote + " is there already");
    } else {
        activity("Made folder " + remote);
    }
    driver().foldersMade.insert(remote);
    status("Upload Complete!");
    if (changesShownListing(head, dir)) driver().uploadedIntoShownDir = true;
    removeQueueEntry(QueueKind::Send, head.path);
    ended();
    return true;
}

} // namespace tw::engine
