// Delete, make directory, rename and the remote text read.
#include "connection.h"
#include "ftp_text.h"

namespace tw::engine {

namespace {

// Stands for a missing session, so that case takes the same error path as a refusal by the server.
net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

} // namespace

// The rows are stored only after tryAdmit has succeeded, so a refused request cannot replace the
// rows of a delete already admitted. True means the work was handed to a worker; failures show up
// later, in the status and activity.
bool Connection::requestDelete(std::vector<RemoteRow> selected) {
    if (!connected() || !tryAdmit(ConnectionState::Deleting)) return false;
    {
        std::lock_guard lock(mutex_);
        commandRows_ = std::move(selected);
    }
    startWorker(&Connection::runDelete);
    return true;
}

void Connection::runDelete() {
    std::vector<RemoteRow> rows;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the shared list and leaves the worker with its own copy, so the mutex
        // is not held during the server calls.
        rows.swap(commandRows_);
    }
    std::string failed; // the last refusal's status: the listing after must not hide it
    for (const auto& row : rows) {
        // A closed handle, a disconnect or a new state ends the loop between two rows. What was
        // deleted before that stays deleted.
        if (!bothHandlesSet() || closing.load() || disconnecting.load() ||
            getState() != ConnectionState::Deleting) {
            break;
        }
        if (row.kind == EntryKind::Parent) continue;
        auto session = sessionHandle();
        if (row.kind == EntryKind::File) {
            if (row.name.empty()) continue;
            statusAndActivity("Deleting file " + row.name);
            net::InetError err = session ? session->deleteFile(row.name) : cancelled();
            if (err) failed = fail("File delete failed: ", err, session);
        } else {
            // Any kind other than Parent and File arrives here and is removed as a directory.
            if (row.name.empty()) continue;
            statusAndActivity("Deleting directory " + row.name);
            net::InetError err = session ? session->removeDirectory(row.name) : cancelled();
            if (err) failed = fail("Directory delete failed: ", err, session);
        }
        refreshTimes();
    }
    // The worker moves on to Listing only if the state is still the one it was admitted with; a
    // state set meanwhile by someone else is left alone. The reload is forced even after a
    // failure, since other rows may be gone from the server.
    if (getState() == ConnectionState::Deleting) {
        forceReload.store(true);
        setState(ConnectionState::Listing);
        runListingAfter(failed);
    }
    startTransfersIfIdle();
}

bool Connection::requestMakeDirectory(const std::string& directoryName) {
    // An empty name is turned away before tryAdmit, so it cannot leave the state at
    // MakingDirectory with no worker to end it.
    if (directoryName.empty() || !connected()) return false;
    if (!tryAdmit(ConnectionState::MakingDirectory)) return false;
    {
        std::lock_guard lock(mutex_);
        newDirectoryName_ = directoryName;
    }
    startWorker(&Connection::runMakeDirectory);
    return true;
}

void Connection::runMakeDirectory() {
    std::string failed;
    // When the handles are gone only the server call is skipped. The state check below still runs,
    // so the state does not stay at MakingDirectory.
    if (bothHandlesSet() && !closing.load() && !disconnecting.load()) {
        std::string dirName = newDirectoryName();
        statusAndActivity("Making directory " + dirName);
        auto session = sessionHandle();
        net::InetError err = session ? session->createDirectory(dirName) : cancelled();
        if (err) failed = fail("MakeDir failed: ", err, session);
        refreshTimes();
    }
    if (getState() == ConnectionState::MakingDirectory) {
        forceReload.store(true);
        setState(ConnectionState::Listing);
        runListingAfter(failed);
    }
    startTransfersIfIdle();
}

// Prompts and renames run in the calling thread, with the state held at Renaming throughout; only
// the listing afterwards gets a worker.
void Connection::renameSelected(const std::vector<RemoteRow>& selected) {
    if (getState() != ConnectionState::Idle || !connected()) return;
    if (!hasInternetHandle()) return;
    if (!tryAdmit(ConnectionState::Renaming)) return;
    auto v = view();
    for (const auto& row : selected) {
        if (row.kind == EntryKind::Parent) continue;
        std::string oldName = row.name;
        // The prompt starts from the old name and writes the answer back into the same string.
        std::string newName = oldName;
        if (!v || !v->promptName(kRenameTitle, newName)) continue;
        // An emptied or unchanged name means no rename: nothing is sent, and the next row is still
        // offered.
        if (newName.empty() || newName == oldName) continue;
        renameFrom = oldName;
        renameTo = newName;
        renameEntry();
    }
    if (getState() == ConnectionState::Renaming) {
        if (connected()) {
            setState(ConnectionState::RelistingAfterRename);
            forceReload.store(true);
            startWorker(&Connection::runListing);
        } else {
            // Without this the state would stay at Renaming, and later renames and text reads,
            // which both require Idle, would be refused.
            setState(ConnectionState::Idle); // disconnected or closed during the prompts
        }
    }
}

void Connection::renameEntry() {
    // Checked again for each row, because the connection may have closed while the prompt was
    // open.
    if (!bothHandlesSet() || closing.load() || disconnecting.load() ||
        getState() != ConnectionState::Renaming) {
        return;
    }
    statusAndActivity("Renaming " + renameFrom + " to " + renameTo);
    auto session = sessionHandle();
    net::InetError err = session ? session->renameFile(renameFrom, renameTo) : cancelled();
    if (err) fail("Rename failed: ", err, session);
    refreshTimes();
}

// `reportRefusal` decides only whether a busy or missing connection is reported to the user. A
// missing row is not refused here: the worker finds it and gives its own message.
bool Connection::requestReadText(std::optional<FocusedRow> focused, bool reportRefusal) {
    if (getState() != ConnectionState::Idle || !connected() ||
        !tryAdmit(ConnectionState::ReadingText)) {
        if (reportRefusal) {
            status("File read failed: See activity");
            activity("File read failed: This connection is either busy or not connected.");
        }
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        readRow_ = std::move(focused);
    }
    startWorker(&Connection::runReadText);
    return true;
}

// Refusals and failures all fall through to the end, where the state returns to Idle. Only the
// successful read leaves early, having done that itself.
void Connection::runReadText() {
    auto refuse = [&](const char* reason) {
        status("File read failed: See activity");
        activity(std::string("File read failed: ") + reason);
    };
    std::optional<FocusedRow> focused;
    {
        std::lock_guard lock(mutex_);
        focused.swap(readRow_);
    }
    if (bothHandlesSet() && getState() == ConnectionState::ReadingText) {
        if (!focused) {
            refuse("File was not selected.");
        } else {
            if (auto v = view()) v->deselectRemoteRow(focused->index);
            const RemoteRow& row = focused->row;
            if (row.kind != EntryKind::File) {
                refuse("Cannot read a directory.");
            } else if (row.size > kTextReadLimit) {
                refuse("File must be smaller than 50k.");
            } else {
                std::string path = joinRemotePath(currentDirectory(), row.name);
                statusAndActivity("Reading: " + row.name);
                std::string title = "Reading: " + row.name;
                auto session = sessionHandle();
                std::shared_ptr<net::RemoteFile> remote;
                net::InetError err = session ? session->openFile(path, net::Access::Read,
                                                                 net::TransferType::Ascii, remote)
                                             : cancelled();
                // A file that was opened but not adopted is closed on the spot, then handled as a
                // cancelled open.
                if (!err && !adoptFile(session, remote)) {
                    if (remote) remote->close();
                    err = cancelled();
                }
                if (err) {
                    fail("Read failed: ", err, session);
                    refreshTimes();
                } else {
                    // One read request into a zeroed buffer. The reader shows it up to its
                    // first zero byte, so an Abort Transfer shows what had arrived.
                    std::string text(kTextReadRequest, '\0');
                    std::size_t got = 0;
                    err = remote->readFull(text.data(), kTextReadRequest, got);
                    // The length is trusted only without an error. After a stop the buffer keeps
                    // its full size, and the search for the first zero byte cuts it.
                    if (!err) text.resize(std::min(got, kTextReadRequest));
                    // A short answer means the data ended: the server's final reply says
                    // whether all of it came.
                    if (!err && got < kTextReadRequest) err = remote->finish();
                    // Must come before closeFile, so the answer is about the read. An error on a
                    // file no longer owned counts as the user's stop, and what arrived is shown.
                    const bool failed = err && ownsFile(remote); // not the user's own stop
                    closeFile(remote);
                    if (failed) {
                        fail("Read failed: ", err, session);
                        refreshTimes();
                    } else {
                        if (auto zero = text.find('\0'); zero != std::string::npos)
                            text.resize(zero);
                        status("Download Complete!");
                        activity("Download of text file is complete!");
                        refreshTimes();
                        // The state is released before the reader is shown, so other commands and
                        // transfers need not wait for the user to finish reading.
                        setState(ConnectionState::Idle);
                        startTransfersIfIdle();
                        // The connection works on while the user reads; this worker waits.
                        if (auto reader = view()) reader->showTextReader(title, text);
                        // Falling through would set Idle a second time, after the reader, and
                        // could overwrite the state of a command begun meanwhile.
                        return;
                    }
                }
            }
        }
    }
    setState(ConnectionState::Idle);
    startTransfersIfIdle();
}

} // namespace tw::engine
