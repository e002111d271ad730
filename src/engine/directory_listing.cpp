#include "directory_listing.h"

namespace tw::engine {

namespace {

net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

constexpr uint32_t kBatchFlushMs = 100;

} // namespace

bool isSummaryEntry(const net::RemoteEntry& entry) {
    return entry.name.rfind("total", 0) == 0 && entry.size == 0 &&
           (entry.attributes & net::kAttrReadOnly) == 0;
}

// Takes the entry's name.
void DirectoryListing::addRow(net::RemoteEntry& entry, std::vector<RemoteRow>& batch) {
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

Outcome DirectoryListing::list(const std::string& failureStatus) {
    Outcome outcome;
    host_.status("Retrieving Dir List...");
    host_.activity("Retrieving dir list...");
    auto session = host_.sessionHandle();
    std::string dir;
    net::InetError err = session ? session->currentDirectory(dir) : cancelled();
    if (err) {
        host_.showDirectoryField(host_.restoreLastGoodDirectory());
        outcome.failureStatus = host_.fail("Dir list failed: ", err, session);
        return outcome;
    }
    host_.listedDirectory(dir);
    if (auto v = host_.view()) {
        v->setDirectoryField(dir);
        v->clearRemoteListing();
        v->addRemoteRow(RemoteRow{.kind = EntryKind::Parent});
    }
    // There is no listing cache: every listing asks the server, so the cache rule
    // (forceReload, proxy, seen before) has nothing to decide.
    // Rows go to the view while the listing arrives, in batches.
    std::vector<RemoteRow> batch;
    batch.reserve(kListingBatch);
    uint32_t lastFlush = host_.now();
    bool firstEntry = !host_.sftpSite(); // SFTP lists names only: no summary line
    bool rowsSent = false;
    auto flush = [&] {
        if (batch.empty()) return;
        if (auto v = host_.view()) v->takeRemoteRows(batch);
        batch.clear();
        batch.reserve(kListingBatch);
        rowsSent = true;
        lastFlush = host_.now();
    };
    net::InetError findErr = session->list([&](std::vector<net::RemoteEntry>& entries) {
        for (net::RemoteEntry& entry : entries) {
            if (firstEntry) {
                firstEntry = false;
                if (isSummaryEntry(entry)) continue;
            }
            addRow(entry, batch);
            if (batch.size() >= kListingBatch) flush();
        }
        if (static_cast<uint32_t>(host_.now() - lastFlush) > kBatchFlushMs) flush();
    });
    host_.announcePassiveSwitch(session);
    const bool cut = findErr && findErr.code != net::ErrorCode::NoMoreFiles;
    if (cut) {
        batch.clear();
        if (rowsSent) {
            // A listing cut off or over its cap shows none of its rows.
            if (auto v = host_.view()) {
                v->clearRemoteListing();
                v->addRemoteRow(RemoteRow{.kind = EntryKind::Parent});
            }
        }
        // The listing did not arrive (refused, timed out, cut off): the parent row alone must
        // not pass for an empty directory.
        outcome.failureStatus = host_.fail("Dir list failed: ", findErr, session);
    } else {
        flush();
        if (failureStatus.empty()) {
            host_.statusAndActivity("Dir list complete!");
        } else {
            host_.activity("Dir list complete!");
            host_.status(failureStatus);
            outcome.failureStatus = failureStatus;
        }
    }
    return outcome;
}

bool DirectoryListing::enter(const std::string& target) {
    host_.status("Changing directory...");
    host_.activity("Changing directory to " + target);
    auto session = host_.sessionHandle();
    net::InetError err = session ? session->setCurrentDirectory(target) : cancelled();
    if (!err) {
        host_.enteredDirectory(target);
        return true;
    }
    host_.showDirectoryField(host_.currentDirectory());
    host_.fail("Change dir failed: ", err, session);
    return false;
}

} // namespace tw::engine
