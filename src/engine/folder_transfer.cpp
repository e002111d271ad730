// Folder transfers: every file below a chosen folder, in the same layout on the other side.
#include "folder_transfer.h"
#include "folder_walk.h"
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

// A lone "/" is kept: "/a//" becomes "/a", but "/" stays as it is.
std::string withoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// realpath allocates the result, and the unique_ptr frees it. An empty string means the path could
// not be resolved.
std::string realPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

} // namespace

// The slash added to the root keeps "/a/bc" from counting as inside "/a/b". The comparison is
// plain text, so links and ".." must be resolved beforehand.
bool isInsideFolder(const std::string& path, const std::string& root) {
    if (path == root) return true;
    const std::string prefix = root == "/" ? root : root + "/";
    return path.rfind(prefix, 0) == 0;
}

std::string countText(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The explicit length of 5 makes the final zero byte part of the set; without it the string would
// end before that byte.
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
        // Moved out first, because pop_back destroys the element.
        auto [dir, subdir] = std::move(stack.back());
        stack.pop_back();
        std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
        if (!handle) {
            // A folder that cannot be opened is not added to `folders`, so it is not queued as an
            // empty one. Only when it is the chosen folder does the whole walk count as
            // unreadable.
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
            // lstat does not follow links, so a link to a folder fails this test and is skipped
            // below as no regular file. Links therefore cannot lead the walk round in a circle.
            if (S_ISDIR(link.st_mode)) {
                below.emplace_back(path, subdir + entryName + "/");
                continue;
            }
            // For a link this is replaced by what it leads to, so the queued size is the file's
            // and not the link's.
            struct stat target = link;
            if (S_ISLNK(link.st_mode)) {
                // Followed only to a file that lies inside the chosen folder.
                if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) ||
                    !isInsideFolder(realPathOf(path), root)) {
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
    // Every prefix that ends in a slash is marked: a file in "a/b/" marks "a/" and "a/b/".
    for (const auto& f : out.files)
        for (std::size_t cut = f.subdir.find('/'); cut != std::string::npos;
             cut = f.subdir.find('/', cut + 1))
            filled.insert(f.subdir.substr(0, cut + 1));
    // A folder that holds another folder is not queued on its own either. Marking the direct
    // parent is enough, as each folder further up is itself in the list and marks its own parent.
    for (const auto& [dir, subdir] : folders) {
        const std::size_t parent = subdir.rfind('/', subdir.size() - 2);
        if (parent != std::string::npos) filled.insert(subdir.substr(0, parent + 1));
    }
    for (const auto& [dir, subdir] : folders) {
        if (filled.count(subdir)) continue;
        // The search starts before the final slash: for "a/b/" it finds position 1, which gives
        // "a/". The chosen folder, such as "a/", has no parent here and gets an empty one.
        const std::size_t parent = subdir.rfind('/', subdir.size() - 2);
        const std::string above = parent == std::string::npos ? "" : subdir.substr(0, parent + 1);
        out.folders.push_back({dir + "/", 0, above, "", ""});
    }
    return out;
}

bool makeLocalFolders(const std::string& base, const std::string& subdir,
                      std::string& failedPath) {
    // `base` must end in a slash, as the parts are appended directly: "/tmp/" with "a/b/" makes
    // "/tmp/a", then "/tmp/a/b". An empty `subdir` makes nothing and succeeds. After a failure the
    // levels already made remain.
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
        // An existing folder is fine, but lstat refuses a link, even one to a folder. The slash is
        // appended only after this check, since with it lstat would follow the link.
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
    // Returns how many entries were really added. Those whose path is already queued, or came
    // earlier in the same batch, are dropped.
    int added = 0;
    bool fixedDir = false;
    {
        std::lock_guard lock(mutex_);
        auto& queue = kind == QueueKind::Receive ? receiveQueue_ : sendQueue_;
        std::unordered_set<std::string> held;
        held.reserve(queue.size() + entries.size());
        for (const auto& e : queue) held.insert(e.path);
        for (auto& e : entries) {
            // Compared by path alone, before the entry is moved from. The set avoids searching the
            // whole queue for each entry.
            if (!held.insert(e.path).second) continue;
            queue.push_back(std::move(e));
            ++added;
        }
        if (added > 0 && kind == QueueKind::Send) fixedDir = fixRemoteUploadDirLocked();
    }
    // The view is called after the lock is released, so no view code runs under mutex_ from here.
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
    // The detached thread holds this reference, which keeps the connection alive until the walk
    // ends.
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
            // Counted before the lists are moved away; the number already queued is worked out
            // from these.
            const int total = static_cast<int>(found.files.size());
            const int totalFolders = static_cast<int>(found.folders.size());
            const int added = self->enqueueUploadEntries(std::move(found.files));
            const int addedFolders = self->enqueueUploadEntries(std::move(found.folders));
            std::string line = "Added to Send Queue: " + countText(added, "file", "files");
            if (addedFolders > 0)
                line += " and " + countText(addedFolders, "empty folder", "empty folders");
            line += " from " + name;
            // With 5 files found and 3 added, and 1 empty folder found and none added, this is 2 +
            // 1 = 3.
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
        // When no thread can be started, nothing has been queued.
        activity("Unable to start a worker thread");
    }
}

// --- Remote folders ---

void Connection::requestDownloadFolders(const std::vector<std::string>& names,
                                        const std::string& localTarget) {
    {
        // The full path is fixed now, under the lock, so browsing elsewhere before the walk starts
        // does not change which folder is meant.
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
    // The walk takes the Listing state, so it needs admission like any other command. If that is
    // refused, the pending folders stay for a later call.
    if (!tryAdmit(ConnectionState::Listing)) return false;
    startWorker(&Connection::runFolderWalks);
    return true;
}

void Connection::runFolderWalks() {
    FolderWalk(host()).walkPending();
    refreshTimes();
    // Idle must be set before the transfers are asked to start, as they start only on an idle
    // connection.
    setState(ConnectionState::Idle);
    startTransfersIfIdle();
}

} // namespace tw::engine
