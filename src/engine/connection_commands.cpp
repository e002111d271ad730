// The requests of the listing and of the commands on it: admission, the state, and the
// listing after a command.
#include "connection.h"
#include "directory_listing.h"
#include "file_commands.h"
#include "folder_delete.h"

namespace tw::engine {

// Returning true means only that the worker was started; the outcome of the delete shows up later,
// through the listing that runDelete runs. The rows are parked in commandRows_ after admission, so
// a refused request cannot overwrite those of a command already admitted.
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
        rows.swap(commandRows_);
    }
    // The rows were swapped into a local first, so mutex_ is not held during the remote work and
    // commandRows_ is left empty.
    const Outcome outcome = FileCommands(host()).remove(rows, ConnectionState::Deleting);
    // If the state is no longer Deleting, the reload and the return to Idle are skipped and the
    // state stays as found.
    if (getState() == ConnectionState::Deleting) {
        // Set before the listing runs; runListingAfter clears it again once it has finished.
        forceReload.store(true);
        setState(ConnectionState::Listing);
        runListingAfter(outcome.failureStatus);
    }
    startTransfersIfIdle();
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

void Connection::runDeleteFolders() {
    // Cleared before deletingFolders_ is raised: abortTransfer sets this flag only while
    // deletingFolders_ is true, so in the reverse order a stop arriving in between would be wiped.
    deleteAborted_.store(false);
    deletingFolders_.store(true);
    std::vector<RemoteRow> rows;
    {
        std::lock_guard lock(mutex_);
        rows.swap(commandRows_);
    }
    FolderDelete folderDelete(host(), deleteAborted_);
    Outcome outcome = folderDelete.run(rows, ConnectionState::Deleting);
    const bool aborted = deleteAborted_.load();
    deletingFolders_.store(false);
    if (aborted) {
        activity("Delete aborted");
        // Replaces any failure the run itself reported, so the listing that follows is given the
        // abort as its status.
        outcome.failureStatus = "Delete aborted";
    }
    outcome = folderDelete.returnToShown(std::move(outcome));
    if (getState() == ConnectionState::Deleting) {
        forceReload.store(true);
        setState(ConnectionState::Listing);
        runListingAfter(outcome.failureStatus);
    }
    startTransfersIfIdle();
}

bool Connection::requestMakeDirectory(const std::string& directoryName) {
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
    const Outcome outcome = FileCommands(host()).makeDirectory(newDirectoryName());
    if (getState() == ConnectionState::MakingDirectory) {
        forceReload.store(true);
        setState(ConnectionState::Listing);
        runListingAfter(outcome.failureStatus);
    }
    startTransfersIfIdle();
}

// Runs the prompts and the renames on the caller's thread, holding the Renaming state throughout;
// only the relisting goes to a worker. The admission comes last among the checks, so an early
// return leaves the state untouched.
void Connection::renameSelected(const std::vector<RemoteRow>& selected) {
    if (getState() != ConnectionState::Idle || !connected()) return;
    if (!hasInternetHandle()) return;
    if (!tryAdmit(ConnectionState::Renaming)) return;
    auto v = view();
    for (const auto& row : selected) {
        if (row.kind == EntryKind::Parent) continue;
        std::string oldName = row.name;
        std::string newName = oldName;
        // A missing view or a declined prompt skips this row only; the loop goes on with the next
        // one.
        if (!v || !v->promptName(kRenameTitle, newName)) continue;
        if (newName.empty() || newName == oldName) continue;
        renameFrom = oldName;
        renameTo = newName;
        renameEntry();
    }
    if (getState() == ConnectionState::Renaming) {
        if (connected()) {
            // This state, rather than Listing, tells runListingAfter to start waiting transfers at
            // its end, as no other routine follows this worker to do it. The relisting runs even
            // when every row was skipped.
            setState(ConnectionState::RelistingAfterRename);
            forceReload.store(true);
            startWorker(&Connection::runListing);
        } else {
            setState(ConnectionState::Idle); // disconnected or closed during the prompts
        }
    }
}

// Looks at the handles, the flags and the state again for each row, because the connection may
// have been closed or disconnected while the name prompt was open.
void Connection::renameEntry() {
    if (!bothHandlesSet() || closing.load() || disconnecting.load() ||
        getState() != ConnectionState::Renaming) {
        return;
    }
    (void)FileCommands(host()).rename(renameFrom, renameTo);
}

// reportRefusal decides only whether a refusal is shown to the user; the return value is the same
// either way.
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

void Connection::runReadText() {
    std::optional<FocusedRow> focused;
    {
        std::lock_guard lock(mutex_);
        focused.swap(readRow_);
    }
    if (bothHandlesSet() && getState() == ConnectionState::ReadingText) {
        FileCommands::TextRead read = FileCommands(host()).readText(focused);
        if (read.read) {
            // Idle is published before the reader opens, so other operations can be admitted
            // meanwhile. That is also why this branch returns early: a second setState(Idle) after
            // the reader closes could overwrite the state of an operation started since.
            setState(ConnectionState::Idle);
            startTransfersIfIdle();
            // The connection works on while the user reads; this worker waits.
            if (auto reader = view()) reader->showTextReader(read.title, read.text);
            return;
        }
    }
    setState(ConnectionState::Idle);
    startTransfersIfIdle();
}

void Connection::runListing() { runListingAfter({}); }

void Connection::runListingAfter(const std::string& failureStatus) {
    // Kept from before the listing, because lostByServer compares the lost session with this one
    // and the handle may have changed by then.
    const std::shared_ptr<net::RemoteSession> before = sessionHandle();
    if (canWork()) (void)DirectoryListing(host()).list(failureStatus);
    // A session lost under the listing (the server or the network, not the user): listed
    // again once it is back.
    if (before && lostByServer(before) && reconnectSession(getState()) && canWork())
        (void)DirectoryListing(host()).list(failureStatus);
    // Must be read before Idle is published below, which would erase it.
    bool afterRename = getState() == ConnectionState::RelistingAfterRename;
    // Cleared only after the possible second listing, so that one is forced as well.
    forceReload.store(false);
    refreshTimes();
    setState(ConnectionState::Idle);
    if (afterRename) startTransfersIfIdle();
}

void Connection::runChangeDirectory() {
    // Remembered because the state moves to Listing and Idle below, while the last line still
    // needs to know who started the change.
    ConnectionState start = getState();
    // Stays true when nothing was listed: an empty target, a refused directory with one already
    // shown, or a connection that cannot work. This routine then has to publish Idle itself.
    bool ownState = true;
    if (canWork() && (start == ConnectionState::ChangingDirectory ||
                      start == ConnectionState::EnteringDefaultDir)) {
        std::string target = directoryField();
        if (!target.empty()) {
            // Nothing listed yet (right after connecting): a refusal shows the server's start.
            if (DirectoryListing(host()).enter(target) || currentDirectory().empty()) {
                ownState = false;
                setState(ConnectionState::Listing);
                runListing();
            }
        }
        refreshTimes();
    }
    // A listing that ran has published Idle already; another operation may own the state now.
    if (ownState) setState(ConnectionState::Idle);
    // With EnteringDefaultDir the caller is runConnect, which starts the transfers itself after
    // settling its handles.
    if (start == ConnectionState::ChangingDirectory) startTransfersIfIdle();
}

bool Connection::requestChangeDirectory() {
    std::string target = directoryField();
    if (target.empty()) return false;
    if (!bothHandlesSet() || !tryAdmit(ConnectionState::ChangingDirectory)) {
        reportNotCompleted("Change directory");
        return false;
    }
    // Asking for the directory already shown acts as a refresh. Set only after admission, so a
    // refused request leaves no forced reload behind.
    if (target == currentDirectory()) forceReload.store(true);
    startWorker(&Connection::runChangeDirectory);
    return true;
}

} // namespace tw::engine
