// The walk of remote folders for "download folders": every file below each folder to the
// receive queue, folder by folder as each is read.
#include "folder_walk.h"
#include "directory_listing.h"
#include "failure_report.h"
#include "folder_transfer.h"
#include "ftp_text.h"
#include <algorithm>
#include <set>

namespace tw::engine {

void FolderWalk::walkPending() {
    for (;;) {
        PendingFolder folder;
        if (!host_.takePendingFolder(folder)) break;
        if (!host_.canWork()) continue; // disconnected meanwhile: nothing can be listed
        // Abort Transfer ends the walk, even in the middle of a listing that trickles in.
        host_.beginStoppable();
        walk(folder);
        host_.endStoppable(host_.sessionHandle());
    }
    // Relative commands (delete, rename, make directory) go on in the directory shown.
    auto session = host_.sessionHandle();
    const std::string shown = host_.currentDirectory();
    if (session && !shown.empty() && host_.canWork()) {
        if (net::InetError err = session->setCurrentDirectory(shown))
            host_.fail("Change dir failed: ", err, session);
    }
}

void FolderWalk::walk(const PendingFolder& folder) {
    auto session = host_.sessionHandle();
    if (!session) return;
    host_.statusAndActivity("Listing folder " + folder.remoteDir);
    std::string base = folder.localTarget.empty() ? host_.settings().downloadToDir : folder.localTarget;
    if (!base.empty() && base.back() != '/') base += '/';

    std::string root;
    net::InetError err = session->setCurrentDirectory(folder.remoteDir);
    if (!err) err = session->currentDirectory(root);
    if (err) {
        host_.fail("Dir list failed: ", err, session);
        return;
    }
    int added = 0, skipped = 0, total = 0;
    bool aborted = false;
    std::set<std::string> seen, uniques;
    std::vector<std::pair<std::string, std::string>> stack{{root, folder.name + "/"}};
    while (!stack.empty() && host_.canWork()) {
        if ((aborted = host_.stopAsked())) break;
        auto [dir, subdir] = std::move(stack.back());
        stack.pop_back();
        std::string here;
        err = session->setCurrentDirectory(dir);
        if (!err) err = session->currentDirectory(here);
        if (err) {
            host_.fail("Dir list failed: ", err, session);
            ++skipped; // a folder that cannot be entered is left out whole
            continue;
        }
        const auto depth = std::count(subdir.begin(), subdir.end(), '/');
        // A link on the server may lead anywhere: only folders inside the chosen one, once.
        if (!isInsideFolder(here, root) || !seen.insert(here).second) {
            ++skipped;
            continue;
        }
        std::string failedPath;
        if (!base.empty() && !makeLocalFolders(base, subdir, failedPath)) {
            FailureReport(host_).localGet(failedPath);
            break;
        }
        std::vector<QueueEntry> files;
        std::vector<std::pair<std::string, std::string>> below;
        std::shared_ptr<net::RemoteListing> find;
        net::RemoteEntry entry;
        std::size_t unusable = 0; // names the listing dropped: no file or command could carry them
        net::InetError findErr = session->findFirst(find, entry, &unusable);
        skipped += static_cast<int>(unusable);
        if (findErr && host_.stopAsked()) {
            aborted = true;
            break;
        }
        if (!findErr && find && host_.adoptFind(session, find)) {
            bool first = !host_.sftpSite(); // SFTP lists names only: no summary line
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
                                     subdir, folder.localTarget, "", entry.lastWrite});
                }
            } while (!find->next(entry));
            host_.releaseFind(find);
        } else if (find) {
            find->close();
        }
        if (findErr && findErr.code != net::ErrorCode::NoMoreFiles) {
            host_.fail("Dir list failed: ", findErr, session);
            ++skipped;
            continue;
        }
        total += static_cast<int>(files.size());
        added += host_.enqueueDownloadEntries(std::move(files)); // each folder as soon as it is read
        stack.insert(stack.end(), below.rbegin(), below.rend());
        host_.refreshTimes();
    }
    if (aborted) host_.statusAndActivity("Listing of folder " + folder.remoteDir + " aborted");
    std::string line = "Added to Receive Queue: " + countText(added, "file", "files") +
                       " from " + folder.name;
    if (added < total) line += " (" + std::to_string(total - added) + " already queued)";
    host_.statusAndActivity(line);
    if (skipped > 0)
        host_.activity("Skipped in " + folder.name + ": " + countText(skipped, "name", "names") +
                 " or links that would leave the folder");
}

} // namespace tw::engine
