// ConnectionWindow: the remote listing and its commands, the upload pane, the queue views.
#include "ui/connection/connection_window.h"

#include "ui/common/qt_text.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/local_listing.h"
#include "ui/connection/name_prompt.h"
#include "ui/connection/remote_drag.h"
#include "ui/connection/remote_paths.h"
#include "ui/common/app_state.h"
#include "ui/common/wrap_buttons.h"
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <cctype>
#include <map>
#include <set>
#include <sys/stat.h>

namespace tw::ui {
namespace {

using engine::ConnectionState;

// Turns the user's actions on the remote listing, the local upload listing and the queue list into
// requests to connection_, and shows the rows, queue paths and progress that come back. A handler
// reads the selection or focus, checks what state the connection is in where that matters, and
// passes the work on. Dialogs let other events run, so after one closes the window and the
// connection are checked again before anything is queued or sent. The queue list is rebuilt from
// the connection's paths, while entryPercents_ keeps the progress of running entries, so it
// outlives a refill or a change of view.
ListIcon iconOf(engine::EntryKind kind) {
    switch (kind) {
    case engine::EntryKind::Folder:
        return ListIcon::Directory;
    case engine::EntryKind::Parent:
        return ListIcon::Parent;
    case engine::EntryKind::File:
        break;
    }
    return ListIcon::File;
}

// The remote row as shown: a folder's name after its group blank, the parent row's text.
ListingBatch::Values valuesOf(const engine::RemoteRow& r) {
    // The values here must agree with remoteRowAt, which reads a row back from its icon: a folder
    // gets group 1 and the Directory icon, and on the way back one leading blank is cut from its
    // name.
    const ListIcon image = iconOf(r.kind);
    const std::string_view name =
        r.kind == engine::EntryKind::Parent ? std::string_view(kParentRowName) : r.name;
    const ListingDate date{r.date.year, r.date.month, r.date.day, r.date.hour, r.date.minute};
    return {name,           uint8_t(r.kind == engine::EntryKind::Folder ? 1 : 0),
            r.size,         date,
            r.kind == engine::EntryKind::Parent ? DateStyle::None : DateStyle::Day,
            image};
}

bool isFileRow(const ListingRow& r) {
    return r.isFile();
}

// The selected file rows, copied and then deselected: queueing may report through the view,
// which may change the rows.
std::vector<ListingRow> takeSelectedFiles(ListingView& view) {
    // Parent and directory rows stay selected, so takeSelectedFolders can still pick up the
    // directories after this has run.
    std::vector<ListingRow> chosen;
    for (int r : view.selectedRows()) {
        const ListingRow row = view.listing().row(r);
        if (isFileRow(row)) {
            chosen.push_back(row);
            view.deselectRow(r);
        }
    }
    return chosen;
}

// The selected directory rows' names (without the group blank), deselected; the parent row
// is no folder to transfer.
std::vector<std::string> takeSelectedFolders(ListingView& view) {
    std::vector<std::string> chosen;
    for (int r : view.selectedRows()) {
        const ListingRow& row = view.listing().row(r);
        // A name of one character is only the group blank, so such a row yields no folder. For "
        // docs" the result is "docs".
        if (row.isFolder() && row.name.size() > 1) {
            chosen.push_back(row.name.substr(1));
            view.deselectRow(r);
        }
    }
    return chosen;
}

} // namespace

// Transfers need both the connected flag and the internet handle. connectClicked is not the plain
// opposite: it needs both to be absent, so a half-open connection allows neither.
bool ConnectionWindow::connectedBoth() const {
    return connection_->connected() && connection_->hasInternetHandle();
}

// ---- the listing as the Connection sees it

void ConnectionWindow::clearRemoteListing() {
    remote_->listing().clear();
}

void ConnectionWindow::addRemoteRow(const engine::RemoteRow& row) {
    // A single row takes the same path as many: prepareRemoteRows converts it, and addRemoteBatch
    // puts it into the listing.
    addRemoteRows({row});
}

void ConnectionWindow::addRemoteRows(const std::vector<engine::RemoteRow>& rows) {
    addRemoteBatch(prepareRemoteRows(rows));
}

ListingBatch ConnectionWindow::prepareRemoteRows(const std::vector<engine::RemoteRow>& rows) {
    // Only the rows passed in are used, no member of the window, so building a batch is separate
    // from adding it. The batch is built with a default ListingOrder.
    return ListingBatch::build(rows, ListingOrder{}, [](const engine::RemoteRow& r) {
        return valuesOf(r);
    });
}

void ConnectionWindow::addRemoteBatch(ListingBatch batch) {
    remote_->listing().addBatch(std::move(batch));
}

namespace {

// A row of the remote listing as the commands see it: a folder's name without its group blank.
engine::RemoteRow remoteRowAt(const ListingModel& listing, int r) {
    // The kind is read from the row's icon. For a file it is not set here but stays at RemoteRow's
    // default, so that default matters. A parent row comes back without a name, and only files
    // carry a size.
    engine::RemoteRow row;
    switch (listing.imageAt(r)) {
    case ListIcon::Parent:
        row.kind = engine::EntryKind::Parent;
        break;
    case ListIcon::Directory:
        row.kind = engine::EntryKind::Folder;
        row.name = listing.nameAt(r).substr(1);
        break;
    default:
        row.name = listing.nameAt(r);
        row.size = listing.sizeAt(r);
    }
    return row;
}

} // namespace

std::vector<engine::RemoteRow> ConnectionWindow::selectedRemoteRows() {
    ListingModel& listing = remote_->listing();
    listing.flush(); // rows still gathering count as shown
    std::vector<engine::RemoteRow> out;
    // The indices are checked against the row count after the flush, so an index past the end is
    // dropped and not read.
    for (int r : remote_->selectedRows())
        if (r < listing.rowCount())
            out.push_back(remoteRowAt(listing, r));
    return out;
}

std::optional<engine::FocusedRow> ConnectionWindow::focusedRemoteRow() {
    ListingModel& listing = remote_->listing();
    listing.flush();
    const int focused = remote_->focusedRow();
    // A negative index means that no row has the focus. The index returned with the row is a
    // listing position, which deselectRemoteRow accepts, and it holds only until the rows change.
    if (focused < 0 || focused >= listing.rowCount())
        return std::nullopt;
    return engine::FocusedRow{remoteRowAt(listing, focused), static_cast<std::size_t>(focused)};
}

void ConnectionWindow::deselectRemoteRow(std::size_t index) {
    remote_->deselectRow(static_cast<int>(index));
}

void ConnectionWindow::setDirectoryField(const std::string& text) {
    directory_->setText(toQt(text));
}

std::string ConnectionWindow::directoryFieldText() const {
    return fromQt(directory_->text());
}

// ---- remote commands

bool ConnectionWindow::isTextFileName(const std::string& name) {
    // Case is ignored by comparing an upper-case copy: "readme.md" matches by its beginning and
    // "notes.txt" by its end, while "notes.txt.gz" matches neither. The cast to unsigned char is
    // needed because std::toupper is undefined for negative values, which bytes above 127 can be
    // where char is signed.
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.rfind("README", 0) == 0 ||
           (upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".TXT") == 0);
}

void ConnectionWindow::enterInDirectoryField() {
    // Enter in an empty field does nothing, so no request goes out without a target.
    if (directory_->text().isEmpty())
        return;
    connection_->requestChangeDirectory();
}

void ConnectionWindow::openRemoteEntry() {
    engine::Connection& c = *connection_;
    if (!connectedBoth() || remote_->listing().rowCount() == 0)
        return;
    int focused = remote_->focusedRow();
    if (focused < 0)
        return;
    remote_->deselectRow(focused);
    // The row is copied because the question below lets other events run, which may change the
    // listing before the name and size are used.
    const ListingRow row = remote_->listing().row(focused);
    if (row.isFile()) {
        if (isTextFileName(row.name) && c.getState() == ConnectionState::Idle) {
            // The window may be destroyed while the question is open. The QPointer then becomes
            // null, and no member may be touched after that.
            QPointer<ConnectionWindow> self(this);
            bool read = askYesNo("This appears to be a text file.  Do you want to read it?  "
                                 "(Click YES to read, or NO to download this file)",
                                 "Read File?");
            if (!self)
                return;
            if (read) {
                // The state was checked before the question but may have changed since. If so, a
                // "yes" ends without reading, and it does not fall through to a download.
                if (c.getState() == ConnectionState::Idle && c.connected())
                    c.requestReadText(focusedRemoteRow(), false);
                return;
            }
        }
        // Unlike reading or changing directory, this needs no idle connection: the file is queued
        // even while something else runs, and the start call is made for the idle case.
        c.enqueueDownload(row.name, row.size);
        c.startTransfersIfIdle();
        return;
    }
    // Only parent and directory rows get this far. Changing directory needs an idle connection,
    // and a busy one is reported to the user.
    if (c.getState() != ConnectionState::Idle) {
        c.reportNotCompleted("Change directory");
        return;
    }
    const std::string p = row.isParent()
                              ? remoteParentPath(c.currentDirectory())
                              : remoteChildPath(c.currentDirectory(), row.name);
    // requestChangeDirectory is given no path, so the target goes into the directory field first,
    // and both ways of changing directory end in the same call.
    setDirectoryField(p);
    c.requestChangeDirectory();
}

void ConnectionWindow::connectClicked() {
    engine::Connection& c = *connection_;
    if (!c.connected() && !c.hasInternetHandle() && c.getState() == ConnectionState::Idle)
        startConnect();
}

void ConnectionWindow::downloadClicked() {
    engine::Connection& c = *connection_;
    if (!connectedBoth())
        return;
    // The helper returns copies and has finished deselecting before the first file is queued, so
    // changes to the view during queueing cannot disturb this loop.
    for (const ListingRow& row : takeSelectedFiles(*remote_))
        c.enqueueDownload(row.name, row.size);
    c.requestDownloadFolders(takeSelectedFolders(*remote_)); // every file below each
    c.startTransfersIfIdle();
}

void ConnectionWindow::downloadToClicked() {
    engine::Connection& c = *connection_;
    if (!connectedBoth())
        return;
    std::vector<DraggedRow> rows;
    // Persistent indexes follow their rows when the model inserts, moves or removes rows while the
    // dialog is open, and become invalid when their row goes. Plain row numbers could then point
    // at other entries.
    std::vector<QPersistentModelIndex> taken;
    for (int r : remote_->selectedRows()) {
        const ListingRow row = remote_->listing().row(r);
        if (row.isParent())
            continue;
        // Name and size are taken now, before the dialog. The selection itself is left alone until
        // every check has passed, so cancelling keeps it.
        rows.push_back(draggedRow(row));
        taken.emplace_back(remote_->listing().index(r, 0));
    }
    if (rows.empty())
        return;
    // Kept to compare with the directory after the dialog, since the gathered rows belong to this
    // one.
    const std::string shown = c.currentDirectory();
    QString start = toQt(appState().settingsCopy().downloadToDir);
    // A setting that is empty or no longer names a directory falls back to the home directory.
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    QPointer<ConnectionWindow> self(this);
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Download To"), start, QFileDialog::ShowDirsOnly);
    // An empty result means that the dialog was cancelled.
    if (!self || chosen.isEmpty())
        return;
    std::string folder = fromQt(QDir::cleanPath(QFileInfo(chosen).absoluteFilePath()));
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted. A path that cannot be
    // examined is refused before anything is queued.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        showStatus("Get failed: The chosen place is not a local folder");
        return;
    }
    // cleanPath drops a final slash except for the root, so "/home/u/dl" becomes "/home/u/dl/"
    // while "/" stays as it is.
    if (folder.back() != '/')
        folder += '/';
    if (!connectedBoth()) {
        showStatus("Get failed: Not connected to the server");
        return;
    }
    // The rows name entries of the folder they were chosen in.
    if (c.currentDirectory() != shown) {
        showStatus("Get failed: The remote folder changed meanwhile; nothing was queued");
        return;
    }
    // Rows that left the listing while the dialog was open have invalid indexes and are skipped
    // here, but they are still queued from the copies in rows.
    for (const QPersistentModelIndex& index : taken)
        if (index.isValid())
            remote_->deselectRow(index.row());
    queueDownloadsInto(c, rows, folder);
}

void ConnectionWindow::readClicked() {
    // With no focused row the request is passed an empty optional, so that case is left to the
    // Connection.
    connection_->requestReadText(focusedRemoteRow());
}

void ConnectionWindow::renameClicked() {
    connection_->renameSelected(selectedRemoteRows());
}

void ConnectionWindow::makeDirClicked() {
    engine::Connection& c = *connection_;
    if (c.getState() != ConnectionState::Idle || !c.connected())
        return;
    std::string name;
    // The prompt runs events, so the window can be gone when it returns. This is tested first,
    // before any member is used.
    QPointer<ConnectionWindow> self(this);
    bool ok =
        namePrompterCall(QStringLiteral("Make Directory"), QStringLiteral("Making a directory..."),
                         QStringLiteral("Make Dir"), name);
    if (!self || !ok || name.empty())
        return;
    // The main timer may have started a keep-alive while the prompt was open.
    if (c.getState() != ConnectionState::Idle || !c.connected())
        return;
    c.requestMakeDirectory(name);
}

void ConnectionWindow::deleteClicked() {
    engine::Connection& c = *connection_;
    if (c.getState() == ConnectionState::Idle && c.connected())
        c.requestDelete(selectedRemoteRows());
}

bool ConnectionWindow::folderRowsSelected() const {
    for (int r : remote_->selectedRows()) {
        const ListingRow& row = remote_->listing().row(r);
        // The same test as in takeSelectedFolders: the parent row and a bare group blank do not
        // count as folders.
        if (row.isFolder() && row.name.size() > 1)
            return true;
    }
    return false;
}

void ConnectionWindow::deleteFoldersClicked() {
    engine::Connection& c = *connection_;
    // The test only makes sure that at least one folder is selected. The request still gets every
    // selected row, files included.
    if (folderRowsSelected() && c.getState() == ConnectionState::Idle && c.connected())
        c.requestDeleteFolders(selectedRemoteRows());
}

// ---- upload pane

void ConnectionWindow::listLocalDirectory() {
    ListingModel& model = upload_->listing();
    model.clear();
    // Queued paths are this directory followed directly by a row's name: a value without its
    // final "/" (a hand-edited settings file) would name another file.
    std::string dir = connection_->uploadSourceDir();
    // With "/home/u" and a row "a.txt" the joined path would be "/home/ua.txt". An empty value
    // becomes "/". The corrected value is stored, so uploadClicked can join names to it directly.
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
        connection_->setUploadSourceDir(dir);
    }
    std::vector<ListingRow> rows = localRootRows();
    // The title label is shared with the other views, so it is only written while the upload view
    // is the current one.
    if (currentView_ == ViewMode::UploadView)
        viewTitle_->setText(QStringLiteral("Upload From: ") + toQt(dir));
    std::vector<ListingRow> entries = localDirectoryRows(dir);
    // The root rows come first and the directory's own entries after them. The entries are moved
    // out, so the vector entries must not be read afterwards.
    rows.insert(rows.end(), std::make_move_iterator(entries.begin()),
                std::make_move_iterator(entries.end()));
    model.addRows(std::move(rows));
}

void ConnectionWindow::openLocalEntry() {
    engine::Connection& c = *connection_;
    int focused = upload_->focusedRow();
    if (focused < 0)
        return;
    upload_->deselectRow(focused);
    // The row is copied because listLocalDirectory at the end clears the model it comes from.
    const ListingRow row = upload_->listing().row(focused);
    std::string dir = c.uploadSourceDir();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    if (isFileRow(row)) {
        // enqueueUpload is given only the row's name, so the directory, with its final slash, is
        // stored before the call. Without a connection the directory is still stored but nothing
        // is queued.
        c.setUploadSourceDir(dir);
        if (c.connected()) {
            c.enqueueUpload(row.name, row.size);
            c.startTransfersIfIdle();
        }
        return;
    }
    if (row.image == ListIcon::Drive) { // a root row: the path follows its three blanks
        // "   /mnt/usb" gives "/mnt/usb" and then "/mnt/usb/". A name of three characters or fewer
        // leaves no path and falls back to "/". The root path replaces the old directory and is
        // not appended to it.
        dir = row.name.size() > 3 ? row.name.substr(3) : std::string("/");
        if (dir.back() != '/')
            dir += '/';
    } else if (row.isParent()) {
        dir = localParentDirectory(dir);
    } else {
        // One group blank is cut off and the final slash added: "/home/u/" with " docs" gives
        // "/home/u/docs/".
        dir += row.name.substr(1) + "/";
    }
    c.setUploadSourceDir(dir);
    listLocalDirectory();
}

void ConnectionWindow::uploadClicked() {
    engine::Connection& c = *connection_;
    if (!connectedBoth())
        return;
    for (const ListingRow& row : takeSelectedFiles(*upload_))
        c.enqueueUpload(row.name, row.size);
    std::vector<std::string> folders = takeSelectedFolders(*upload_);
    // Files are queued by bare name, but folders are passed as full paths: "/home/u/" and "docs"
    // give "/home/u/docs".
    for (std::string& name : folders)
        name = c.uploadSourceDir() + name;
    c.queueLocalFolders(folders); // walked apart from the window; every file below each
    c.startTransfersIfIdle();
}

void ConnectionWindow::toggleRemoteUploadDir() {
    engine::Connection& c = *connection_;
    // An empty string stands for "not set", so one button both sets and forgets the directory.
    // Setting takes the current remote directory with a final slash: "/pub" becomes "/pub/".
    if (!c.remoteUploadDir().empty()) {
        c.setRemoteUploadDir("");
    } else {
        std::string dir = c.currentDirectory();
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        c.setRemoteUploadDir(dir);
    }
    showRemoteUploadDir();
}

void ConnectionWindow::showRemoteUploadDir() {
    const std::string dir = connection_->remoteUploadDir();
    remoteUploadDirField_->setText(toQt(dir));
    const QString caption = dir.empty() ? QStringLiteral("Set Remote Upload Dir")
                                        : QStringLiteral("Forget Remote Upload Dir");
    uploadDir_->setText(caption);
    // The accessible name is set along with the caption, so that assistive tools announce what the
    // button will do now.
    uploadDir_->setAccessibleName(caption);
    updateDescriptions();
}

// ---- queue views

std::optional<engine::QueueKind> ConnectionWindow::shownQueue() const {
    // The normal, activity and upload views show no queue and give an empty optional, on which the
    // queue commands return without doing anything.
    if (currentView_ == ViewMode::ReceiveQueueView)
        return engine::QueueKind::Receive;
    if (currentView_ == ViewMode::SendQueueView)
        return engine::QueueKind::Send;
    return std::nullopt;
}

namespace {

// A row's text: the entry's path, why it failed when it did, how far it is while it runs.
QString queueRowText(const QString& path, const std::string* failure, const int* percent) {
    // A failure takes precedence over progress; a null pointer means that there is none.
    // showEntryProgress recognises a failed row by this exact text after the path, so the two must
    // change together.
    if (failure)
        return path + QStringLiteral("  (failed: ") + toQt(*failure) + QStringLiteral(")");
    if (!percent)
        return path;
    // This special value must be tested before the number is formatted, or it would be shown as a
    // percentage.
    if (*percent == engine::ConnectionView::kEntrySizeUnknown)
        return path + QStringLiteral("  (running)");
    // arg() applies to the literal alone, before the path is joined on, so a "%1" inside a file
    // name is left untouched. A value of 42 reads "  (42%)".
    return path + QStringLiteral("  (%1%)").arg(*percent);
}

} // namespace

// A row shows its entry's path, and why it failed when it did; the path itself rides along
// as the row's data, so the buttons find the entry whatever the row reads.
void ConnectionWindow::fillQueueList(engine::QueueKind kind,
                                     const std::vector<std::string>& paths) {
    // An empty optional never equals a kind, so this also returns when no queue is shown. A later
    // refill on entering the view catches up.
    if (shownQueue() != kind)
        return;
    std::map<std::string, std::string> failures;
    for (auto& e : connection_->queueEntries(kind))
        if (e.failed())
            failures.emplace(std::move(e.path), std::move(e.failure));
    // Entries that left the queue run no more.
    std::set<std::string> queued(paths.begin(), paths.end());
    // Only keys of this queue are pruned, so progress in the other queue is kept even for the same
    // path. erase returns the next iterator, which keeps the loop valid after a removal.
    for (auto it = entryPercents_.begin(); it != entryPercents_.end();)
        it = it->first.first == kind && !queued.count(it->first.second) ? entryPercents_.erase(it)
                                                                        : std::next(it);
    queueList_->clear();
    for (const auto& p : paths) {
        const QString path = toQt(p);
        auto failed = failures.find(p);
        auto running = entryPercents_.find({kind, p});
        auto* item = new QListWidgetItem(
            queueRowText(path, failed == failures.end() ? nullptr : &failed->second,
                         running == entryPercents_.end() ? nullptr : &running->second));
        item->setData(Qt::UserRole, path);
        queueList_->addItem(item);
    }
}

void ConnectionWindow::showEntryProgress(engine::QueueKind kind, const std::string& path,
                                         int percent) {
    const auto key = std::make_pair(kind, path);
    auto it = entryPercents_.find(key);
    if (percent == engine::ConnectionView::kEntryNotRunning) {
        // The entry was not marked as running, so its row has nothing to take back.
        if (it == entryPercents_.end())
            return;
        entryPercents_.erase(it);
    } else {
        if (it != entryPercents_.end() && it->second == percent)
            return; // the row reads so already
        // Recorded before the check for the shown queue, so fillQueueList can show the progress
        // when the user switches to that queue later.
        entryPercents_[key] = percent;
    }
    if (shownQueue() != kind)
        return;
    const QString qpath = toQt(path);
    for (int row = 0; row < queueList_->count(); ++row) {
        QListWidgetItem* item = queueList_->item(row);
        // Rows are matched by the stored path, because the visible text may have a percentage
        // after it.
        if (item->data(Qt::UserRole).toString() != qpath)
            continue;
        // A failed row keeps its reason; only a row still to do shows how far it is.
        if (item->text().startsWith(qpath + QStringLiteral("  (failed: ")))
            return;
        // Looked up again because the entry may have been erased above. The null pointer then
        // brings the row back to its plain path.
        auto now = entryPercents_.find(key);
        item->setText(queueRowText(qpath, nullptr,
                                   now == entryPercents_.end() ? nullptr : &now->second));
        return;
    }
}

void ConnectionWindow::refillQueueList() {
    if (auto kind = shownQueue())
        fillQueueList(*kind, connection_->queuePaths(*kind));
}

namespace {

int selectedQueueRow(QListWidget* list) {
    const auto selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

void selectQueueRow(QListWidget* list, int row) {
    // Callers may pass -1 or a position past the end, for instance after the last entry was
    // removed. Such rows are ignored.
    if (row < 0 || row >= list->count())
        return;
    // ClearAndSelect replaces a multiple selection with this one row.
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

std::string queuePathOf(const QListWidgetItem* item) {
    return fromQt(item->data(Qt::UserRole).toString());
}

} // namespace

void ConnectionWindow::removeQueueEntryClicked() {
    auto kind = shownQueue();
    if (!kind)
        return;
    int i = selectedQueueRow(queueList_);
    if (i < 0)
        return;
    // The path is copied out first, because refilling clears the list and deletes its items.
    std::string path = queuePathOf(queueList_->item(i));
    connection_->removeQueueEntry(*kind, path);
    refillQueueList();
    // The next entry moves up into row i. Removing row 2 of three leaves two rows, so row 1 is
    // selected; removing the only row gives -1, which selects nothing.
    selectQueueRow(queueList_, queueList_->count() > i ? i : i - 1);
}

void ConnectionWindow::moveQueueEntry(int delta) {
    auto kind = shownQueue();
    if (!kind)
        return;
    int i = selectedQueueRow(queueList_);
    if (i < 0)
        return;
    std::string path = queuePathOf(queueList_->item(i));
    connection_->moveQueueEntry(*kind, path, delta);
    refillQueueList();
    queueList_->clearSelection();
    // The selection follows the moved entry: row 2 with a delta of -1 selects row 1, so repeated
    // clicks keep moving the same entry.
    selectQueueRow(queueList_, i + delta);
}

void ConnectionWindow::retrySelectedQueueEntries() {
    auto kind = shownQueue();
    if (!kind)
        return;
    std::vector<std::string> paths;
    for (const QListWidgetItem* item : queueList_->selectedItems())
        paths.push_back(queuePathOf(item));
    if (paths.empty())
        return;
    // The paths and this row are read before the retry, because a refill deletes the selected
    // items. Afterwards only the first of the selected rows is selected again.
    const int i = selectedQueueRow(queueList_);
    connection_->retryQueueEntries(*kind, paths); // refills the list and starts the driver
    refillQueueList();
    selectQueueRow(queueList_, i);
}

void ConnectionWindow::holdTransfersClicked() {
    connection_->startTransfersIfIdle();
}

} // namespace tw::ui
