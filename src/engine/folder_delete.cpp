// "Delete Folder and Contents": a remote folder with everything in it, after the user's answer.
#include "folder_delete.h"
#include "directory_listing.h"
#include "folder_transfer.h"
#include "ftp_text.h"
#include <set>

namespace tw::engine {

namespace {

constexpr const char* kDeleteFoldersCaption = "Delete Folder and Contents";

std::string withoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string countText(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

bool FolderDelete::stopped() const { return aborted_.load() || !host_.canWork(); }

bool FolderDelete::walk(const std::shared_ptr<net::RemoteSession>& session,
                        const std::string& shown, const std::string& name, Tree& tree,
                        std::string& failed) {
    tree.folders.push_back({joinRemotePath(shown, name), name, 0, -1, {}, 0, false});
    std::set<std::string> uniques;
    // Breadth first, by index: the vector grows while it is read.
    for (std::size_t i = 0; i < tree.folders.size(); ++i) {
        if (stopped()) return false;
        const std::string path = tree.folders[i].path;
        const std::string shownPath = tree.folders[i].shown;
        const std::ptrdiff_t depth = tree.folders[i].depth;
        std::string here;
        net::InetError err = session->setCurrentDirectory(path);
        if (!err) err = session->currentDirectory(here);
        if (err) {
            failed = host_.fail("Dir list failed: ", err, session);
            return false;
        }
        if (withoutFinalSlash(here) != withoutFinalSlash(path)) {
            // The server went where a link leads: the link is deleted, never what is there.
            tree.folders[i].link = true;
            continue;
        }
        std::vector<net::RemoteEntry> found;
        bool first = !host_.sftpSite(); // SFTP lists names only: no summary line
        net::InetError listErr = session->list([&](std::vector<net::RemoteEntry>& entries) {
            for (net::RemoteEntry& entry : entries) {
                if (first) {
                    first = false;
                    if (isSummaryEntry(entry)) continue;
                }
                found.push_back(std::move(entry));
            }
        });
        host_.announcePassiveSwitch(session);
        host_.refreshTimes();
        if (listErr && listErr.code != net::ErrorCode::NoMoreFiles) {
            failed = host_.fail("Dir list failed: ", listErr, session);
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

bool FolderDelete::deleteWalked(const std::shared_ptr<net::RemoteSession>& session, Tree& tree,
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
        if (stopped()) return false;
        net::InetError err = session->deleteFile(folders[i].path);
        host_.refreshTimes();
        if (!err) {
            host_.activity("Deleted link " + folders[i].shown);
            gone[i] = 1;
        } else if (folders[i].link || err.code != net::ErrorCode::Extended) {
            // A link that stays, or no answer from the server at all.
            failed = host_.fail("File delete failed: ", err, session);
            kept[i] = 1;
            if (stopped()) return false;
        }
    }
    tree.removed = gone[0] != 0;
    // Then the files, folder by folder.
    for (std::size_t i = 0; i < n; ++i) {
        if (gone[i] || kept[i]) continue;
        if (folders[i].skipped > 0) kept[i] = 1;
        for (const auto& [path, shown] : folders[i].entries) {
            if (stopped()) return false;
            host_.statusAndActivity("Deleting file " + shown);
            net::InetError err = session->deleteFile(path);
            host_.refreshTimes();
            if (err) {
                failed = host_.fail("File delete failed: ", err, session);
                kept[i] = 1;
            }
        }
    }
    // Then the folders, deepest first (the walk put every folder after its parent); one that
    // keeps something keeps the folders above it too.
    for (std::size_t i = n; i-- > 0;) {
        if (gone[i]) continue;
        if (!kept[i]) {
            if (stopped()) return false;
            host_.statusAndActivity("Deleting directory " + folders[i].shown);
            net::InetError err = session->removeDirectory(folders[i].path);
            host_.refreshTimes();
            if (err) {
                failed = host_.fail("Directory delete failed: ", err, session);
                kept[i] = 1;
            } else if (i == 0) {
                tree.removed = true;
            }
        }
        if (kept[i] && folders[i].parent >= 0) kept[static_cast<std::size_t>(folders[i].parent)] = 1;
    }
    return true;
}

Outcome FolderDelete::run(const std::vector<RemoteRow>& rows, ConnectionState state) {
    shown_ = host_.currentDirectory();
    session_ = host_.sessionHandle();
    const std::string& shown = shown_;
    const auto& session = session_;
    std::string failed; // the last failure's status: the listing after must not hide it
    for (const auto& row : rows) {
        if (row.kind != EntryKind::Folder || row.name.empty()) continue;
        if (!session || stopped() || host_.getState() != state) break;
        const std::string& name = row.name;
        if (!isSafeTransferName(name)) {
            host_.activity("Directory delete failed: the name " + name + " cannot be sent as it is");
            host_.status(failed = "Directory delete failed: See Activity");
            continue;
        }
        host_.statusAndActivity("Listing folder " + joinRemotePath(shown, name));
        Tree tree;
        if (!walk(session, shown, name, tree, failed)) continue;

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
        auto asker = host_.view();
        if (!asker || !asker->confirm(question, kDeleteFoldersCaption)) continue;
        if (!deleteWalked(session, tree, failed)) continue;
        if (tree.removed && !tree.folders[0].link)
            host_.activity("Deleted " + name + ": " + countText(tree.files, "file", "files") + ", " +
                     countText(tree.folders.size() - 1, "folder", "folders"));
    }
    return {failed};
}

Outcome FolderDelete::returnToShown(Outcome outcome) {
    // Relative commands (delete, rename, make directory) go on in the directory shown.
    if (session_ && !shown_.empty() && host_.canWork()) {
        if (net::InetError err = session_->setCurrentDirectory(shown_))
            outcome.failureStatus = host_.fail("Change dir failed: ", err, session_);
    }
    host_.refreshTimes();
    return outcome;
}

} // namespace tw::engine
