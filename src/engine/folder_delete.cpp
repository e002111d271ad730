// "Delete Folder and Contents": a remote folder with everything in it, after the user's answer.
#include "connection.h"
#include "folder_transfer.h"
#include "ftp_text.h"
#include <set>

namespace tw::engine {

namespace {

constexpr const char* kDeleteFoldersCaption = "Delete Folder and Contents";

// Many servers put a summary line first ("total 24"), as in a listing.
bool isSummaryEntry(const net::RemoteEntry& entry) {
    return entry.name.rfind("total", 0) == 0 && entry.size == 0 &&
           (entry.attributes & net::kAttrReadOnly) == 0;
}

std::string withoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string countText(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

struct Connection::DeleteTree {
    struct Folder {
        std::string path;  // whole remote path
        std::string shown; // below the directory shown, for the texts: "photos/2020"
        std::ptrdiff_t depth = 0;
        int parent = -1;
        std::vector<std::pair<std::string, std::string>> entries; // files and links: path, shown
        int skipped = 0;   // names in it left alone: it stays, and so do the folders above it
        bool link = false; // the server's current directory there was elsewhere
    };
    std::vector<Folder> folders; // [0] the chosen one; every folder after the one holding it
    std::size_t files = 0;
    int skipped = 0;
    bool removed = false; // the chosen folder (or the link it was) is gone
};

bool Connection::deleteStopped() const {
    return deleteAborted_.load() || !canWork();
}

bool Connection::requestDeleteFolders(std::vector<RemoteRow> selected) {
    if (!connected() || !tryAdmit(ConnectionState::Deleting)) return false;
    {
        std::lock_guard lock(mutex_);
        commandRows_ = std::move(selected);
    }
    startWorker(&Connection::runDeleteFolders);
    return true;
}

bool Connection::walkForDelete(const std::shared_ptr<net::RemoteSession>& session,
                               const std::string& shown, const std::string& name, DeleteTree& tree,
                               std::string& failed) {
    tree.folders.push_back({joinRemotePath(shown, name), name, 0, -1, {}, 0, false});
    std::set<std::string> uniques;
    // Breadth first, by index: the vector grows while it is read.
    for (std::size_t i = 0; i < tree.folders.size(); ++i) {
        if (deleteStopped()) return false;
        const std::string path = tree.folders[i].path;
        const std::string shownPath = tree.folders[i].shown;
        const std::ptrdiff_t depth = tree.folders[i].depth;
        std::string here;
        net::InetError err = session->setCurrentDirectory(path);
        if (!err) err = session->currentDirectory(here);
        if (err) {
            failed = fail("Dir list failed: ", err, session);
            return false;
        }
        if (withoutFinalSlash(here) != withoutFinalSlash(path)) {
            // The server went where a link leads: the link is deleted, never what is there.
            tree.folders[i].link = true;
            continue;
        }
        std::vector<net::RemoteEntry> found;
        bool first = !sftpSite(); // SFTP lists names only: no summary line
        net::InetError listErr = session->list([&](std::vector<net::RemoteEntry>& entries) {
            for (net::RemoteEntry& entry : entries) {
                if (first) {
                    first = false;
                    if (isSummaryEntry(entry)) continue;
                }
                found.push_back(std::move(entry));
            }
        });
        announcePassiveSwitch(session);
        refreshTimes();
        if (listErr && listErr.code != net::ErrorCode::NoMoreFiles) {
            failed = fail("Dir list failed: ", listErr, session);
            return false;
        }
        for (net::RemoteEntry& entry : found) {
            const std::string entryPath = joinRemotePath(path, entry.name);
            const std::string entryShown = shownPath + "/" + entry.name;
            if (!isSafeTransferName(entry.name)) {
                ++tree.folders[i].skipped;
            } else if (entry.link || (entry.attributes & net::kAttrDirectory) == 0) {
                tree.folders[i].entries.emplace_back(entryPath, entryShown);
                ++tree.files;
            } else if (depth + 1 >= kMaxFolderDepth ||
                       (!entry.unique.empty() && !uniques.insert(entry.unique).second)) {
                // Too deep, or a folder met before under another path (one of them a link).
                ++tree.folders[i].skipped;
            } else {
                tree.folders.push_back(
                    {entryPath, entryShown, depth + 1, static_cast<int>(i), {}, 0, false});
            }
        }
        tree.skipped += tree.folders[i].skipped;
    }
    return true;
}

bool Connection::deleteWalked(const std::shared_ptr<net::RemoteSession>& session, DeleteTree& tree,
                              std::string& failed) {
    auto& folders = tree.folders;
    const std::size_t n = folders.size();
    std::vector<char> gone(n, 0), kept(n, 0);
    // Links first. A server that lists what a link leads to shows it as a folder, under its
    // own path; only DELE tells them apart: it removes a link and is refused for a folder.
    // So every folder is offered to DELE before anything inside it is touched, and what it
    // removes is never entered.
    for (std::size_t i = 0; i < n; ++i) {
        const int parent = folders[i].parent;
        if (parent >= 0 && gone[static_cast<std::size_t>(parent)]) {
            gone[i] = 1;
            continue;
        }
        if (deleteStopped()) return false;
        net::InetError err = session->deleteFile(folders[i].path);
        refreshTimes();
        if (!err) {
            activity("Deleted link " + folders[i].shown);
            gone[i] = 1;
        } else if (folders[i].link || err.code != net::ErrorCode::Extended) {
            // A link that stays, or no answer from the server at all.
            failed = fail("File delete failed: ", err, session);
            kept[i] = 1;
            if (deleteStopped()) return false;
        }
    }
    tree.removed = gone[0] != 0;
    // Then the files, folder by folder.
    for (std::size_t i = 0; i < n; ++i) {
        if (gone[i] || kept[i]) continue;
        if (folders[i].skipped > 0) kept[i] = 1;
        for (const auto& [path, shown] : folders[i].entries) {
            if (deleteStopped()) return false;
            statusAndActivity("Deleting file " + shown);
            net::InetError err = session->deleteFile(path);
            refreshTimes();
            if (err) {
                failed = fail("File delete failed: ", err, session);
                kept[i] = 1;
            }
        }
    }
    // Then the folders, deepest first (the walk put every folder after its parent); one that
    // keeps something keeps the folders above it too.
    for (std::size_t i = n; i-- > 0;) {
        if (gone[i]) continue;
        if (!kept[i]) {
            if (deleteStopped()) return false;
            statusAndActivity("Deleting directory " + folders[i].shown);
            net::InetError err = session->removeDirectory(folders[i].path);
            refreshTimes();
            if (err) {
                failed = fail("Directory delete failed: ", err, session);
                kept[i] = 1;
            } else if (i == 0) {
                tree.removed = true;
            }
        }
        if (kept[i] && folders[i].parent >= 0) kept[static_cast<std::size_t>(folders[i].parent)] = 1;
    }
    return true;
}

void Connection::runDeleteFolders() {
    deleteAborted_.store(false);
    deletingFolders_.store(true);
    std::vector<RemoteRow> rows;
    {
        std::lock_guard lock(mutex_);
        rows.swap(commandRows_);
    }
    const std::string shown = currentDirectory();
    auto session = sessionHandle();
    std::string failed; // the last failure's status: the listing after must not hide it
    for (const auto& row : rows) {
        if (row.kind != EntryKind::Folder || row.name.empty()) continue;
        if (!session || deleteStopped() || getState() != ConnectionState::Deleting) break;
        const std::string& name = row.name;
        if (!isSafeTransferName(name)) {
            activity("Directory delete failed: the name " + name + " cannot be sent as it is");
            status(failed = "Directory delete failed: See Activity");
            continue;
        }
        statusAndActivity("Listing folder " + joinRemotePath(shown, name));
        DeleteTree tree;
        if (!walkForDelete(session, shown, name, tree, failed)) continue;

        std::string question;
        if (tree.folders[0].link) {
            question = "\"" + name + "\" is a link to another folder.  Are you sure you want to "
                       "delete the link?  What it leads to is kept.";
        } else {
            question = "Are you sure you want to delete the folder \"" + name +
                       "\" and everything in it (" + countText(tree.files, "file", "files") +
                       ", " + countText(tree.folders.size() - 1, "folder", "folders") + ")?";
            if (tree.skipped > 0)
                question += "\n\n" +
                            countText(static_cast<std::size_t>(tree.skipped), "entry", "entries") +
                            " in it cannot be deleted from here (a name that cannot be sent as "
                            "it is, a folder too deep, or one met twice): they stay, and so do "
                            "the folders holding them.";
        }
        auto asker = view();
        if (!asker || !asker->confirm(question, kDeleteFoldersCaption)) continue;
        if (!deleteWalked(session, tree, failed)) continue;
        if (tree.removed && !tree.folders[0].link)
            activity("Deleted " + name + ": " + countText(tree.files, "file", "files") + ", " +
                     countText(tree.folders.size() - 1, "folder", "folders"));
    }
    const bool aborted = deleteAborted_.load();
    deletingFolders_.store(false);
    if (aborted) {
        activity("Delete aborted");
        failed = "Delete aborted";
    }
    // Relative commands (delete, rename, make directory) go on in the directory shown.
    if (session && !shown.empty() && canWork()) {
        if (net::InetError err = session->setCurrentDirectory(shown))
            failed = fail("Change dir failed: ", err, session);
    }
    refreshTimes();
    if (getState() == ConnectionState::Deleting) {
        forceReload.store(true);
        setState(ConnectionState::Listing);
        runListingAfter(failed);
    }
    startTransfersIfIdle();
}

} // namespace tw::engine
