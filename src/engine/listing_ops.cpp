// The remote listing and the change of directory.
#include "connection.h"
#include "ftp_text.h"
#include <algorithm>

namespace tw::engine {

namespace {

net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

// Many servers put a summary line first ("total 24"); only the first entry is tested.
bool isSummaryEntry(const net::RemoteEntry& entry) {
    return entry.name.rfind("total", 0) == 0 && entry.size == 0 &&
           (entry.attributes & net::kAttrReadOnly) == 0;
}

constexpr uint32_t kBatchFlushMs = 100;

} // namespace

// Takes the entry's name.
void Connection::addListingRow(net::RemoteEntry& entry, std::vector<RemoteRow>& batch) {
    const bool directory = (entry.attributes & net::kAttrDirectory) != 0;
    if (directory && (entry.name == "." || entry.name == "..")) return;
    RemoteRow& row = batch.emplace_back();
    row.name = std::move(entry.name);
    row.kind = directory ? EntryKind::Folder : EntryKind::File;
    if (!directory) row.size = entry.size;
    const net::RemoteTime& t = entry.lastWrite;
    row.date = {t.year, t.month, t.day, t.hour, t.minute};
    row.link = entry.link;
}

void Connection::runListing() { runListingAfter({}); }

void Connection::runListingAfter(const std::string& failureStatus) {
    if (canWork()) {
        status("Retrieving Dir List...");
        activity("Retrieving dir list...");
        auto session = sessionHandle();
        std::string dir;
        net::InetError err = session ? session->currentDirectory(dir) : cancelled();
        if (err) {
            std::string restored;
            {
                std::lock_guard lock(mutex_);
                currentDirectory_ = lastGoodDirectory_;
                restored = currentDirectory_;
            }
            showDirectoryField(restored);
            fail("Dir list failed: ", err, session);
        } else {
            {
                std::lock_guard lock(mutex_);
                currentDirectory_ = dir;
                lastGoodDirectory_ = dir;
                directoryField_ = dir; // shown just below
                if (std::find(visitedDirectories_.begin(), visitedDirectories_.end(), dir) ==
                    visitedDirectories_.end()) {
                    visitedDirectories_.insert(visitedDirectories_.begin(), dir);
                }
            }
            if (auto v = view()) {
                v->setDirectoryField(dir);
                v->clearRemoteListing();
                v->addRemoteRow(RemoteRow{.kind = EntryKind::Parent});
            }
            // There is no listing cache: every listing asks the server, so the cache rule
            // (forceReload, proxy, seen before) has nothing to decide.
            // Rows go to the view while the listing arrives, in batches.
            std::vector<RemoteRow> batch;
            batch.reserve(kListingBatch);
            uint32_t lastFlush = now();
            bool firstEntry = !sftpSite(); // SFTP lists names only: no summary line
            bool rowsSent = false;
            auto flush = [&] {
                if (batch.empty()) return;
                if (auto v = view()) v->takeRemoteRows(batch);
                batch.clear();
                batch.reserve(kListingBatch);
                rowsSent = true;
                lastFlush = now();
            };
            net::InetError findErr = session->list([&](std::vector<net::RemoteEntry>& entries) {
                for (net::RemoteEntry& entry : entries) {
                    if (firstEntry) {
                        firstEntry = false;
                        if (isSummaryEntry(entry)) continue;
                    }
                    addListingRow(entry, batch);
                    if (batch.size() >= kListingBatch) flush();
                }
                if (static_cast<uint32_t>(now() - lastFlush) > kBatchFlushMs) flush();
            });
            announcePassiveSwitch(session);
            if (findErr && findErr.code != net::ErrorCode::NoMoreFiles) {
                batch.clear();
                if (rowsSent) {
                    // A listing cut off or over its cap shows none of its rows.
                    if (auto v = view()) {
                        v->clearRemoteListing();
                        v->addRemoteRow(RemoteRow{.kind = EntryKind::Parent});
                    }
                }
            } else {
                flush();
            }
            if (findErr && findErr.code != net::ErrorCode::NoMoreFiles) {
                // The listing did not arrive (refused, timed out, cut off): the parent row
                // alone must not pass for an empty directory.
                fail("Dir list failed: ", findErr, session);
            } else if (failureStatus.empty()) {
                statusAndActivity("Dir list complete!");
            } else {
                activity("Dir list complete!");
                status(failureStatus);
            }
        }
    }
    bool afterRename = getState() == ConnectionState::RelistingAfterRename;
    forceReload.store(false);
    refreshTimes();
    setState(ConnectionState::Idle);
    if (afterRename) startTransfersIfIdle();
}

void Connection::runChangeDirectory() {
    ConnectionState start = getState();
    bool ownState = true;
    if (canWork() && (start == ConnectionState::ChangingDirectory ||
                      start == ConnectionState::EnteringDefaultDir)) {
        std::string target = directoryField();
        if (!target.empty()) {
            status("Changing directory...");
            activity("Changing directory to " + target);
            auto session = sessionHandle();
            net::InetError err = session ? session->setCurrentDirectory(target) : cancelled();
            if (!err) {
                {
                    std::lock_guard lock(mutex_);
                    currentDirectory_ = target;
                }
                ownState = false;
                setState(ConnectionState::Listing);
                runListing();
            } else {
                showDirectoryField(currentDirectory());
                fail("Change dir failed: ", err, session);
                if (currentDirectory().empty()) {
                    // Nothing listed yet (right after connecting): show the server's start.
                    ownState = false;
                    setState(ConnectionState::Listing);
                    runListing();
                }
            }
        }
        refreshTimes();
    }
    // A listing that ran has published Idle already; another operation may own the state now.
    if (ownState) setState(ConnectionState::Idle);
    if (start == ConnectionState::ChangingDirectory) startTransfersIfIdle();
}

bool Connection::requestChangeDirectory() {
    std::string target = directoryField();
    if (target.empty()) return false;
    if (!bothHandlesSet() || !tryAdmit(ConnectionState::ChangingDirectory)) {
        reportNotCompleted("Change directory");
        return false;
    }
    if (target == currentDirectory()) forceReload.store(true);
    startWorker(&Connection::runChangeDirectory);
    return true;
}

} // namespace tw::engine
