// ConnectionWindow: files and folders dropped from a file manager go to the send queue.
#include "ui/connection/connection_window.h"

#include "engine/folder_transfer.h"
#include "ui/common/qt_text.h"
#include "ui/connection/list_icons.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/remote_drag.h"
#include "ui/connection/remote_paths.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <chrono>
#include <sys/stat.h>

namespace tw::ui {
namespace {

bool hasLocalFiles(const QMimeData* data) {
    // Null data or data without URLs is turned down. One local file among web links is enough, as
    // dropLocalUrls skips the rest.
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

// A press on a row of the remote listing and a move beyond the drag distance start a drag of
// the selected rows; a press beside the rows still draws the selection band.
class RemoteDragStarter : public QObject {
public:
    // The view is the QObject parent, so the filter is freed with the listing it watches.
    RemoteDragStarter(ConnectionWindow* window, ListingView* view)
        : QObject(view), window_(window), view_(view) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Only a left press on a row arms the drag; the press itself is still passed on, so
            // the view selects as usual.
            pressed_ = mouse->button() == Qt::LeftButton &&
                       view_->indexAt(mouse->position().toPoint()).isValid();
            start_ = mouse->position().toPoint();
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes: with a start distance of 10, a move from (20,
            // 20) to (26, 23) gives 9 and is left to the view, while (26, 24) gives 10 and starts
            // the drag.
            if (!pressed_ || !(mouse->buttons() & Qt::LeftButton) ||
                (mouse->position().toPoint() - start_).manhattanLength() <
                    QApplication::startDragDistance())
                break;
            // Disarmed first, because the drag runs its own event loop and further moves must not
            // start a second one. The move is then consumed, so the view draws no selection band
            // from it.
            pressed_ = false;
            window_->startRemoteDrag();
            return true;
        }
        case QEvent::MouseButtonRelease:
            pressed_ = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    ConnectionWindow* window_;
    ListingView* view_;
    bool pressed_ = false;
    QPoint start_;
};

} // namespace

void ConnectionWindow::setUpRemoteDrag() {
    // A scroll area's mouse events arrive at its viewport, so the filter must sit there.
    remote_->viewport()->installEventFilter(new RemoteDragStarter(this, remote_));
}

void ConnectionWindow::startRemoteDrag() {
    if (!connectedBoth())
        return;
    std::vector<DraggedRow> rows;
    for (int r : remote_->selectedRows()) {
        const ListingRow& row = remote_->listing().row(r);
        // Rows that are neither are passed over; if nothing remains, no drag starts.
        if (row.isFile() || row.isFolder())
            rows.push_back(draggedRow(row));
    }
    if (rows.empty())
        return;
    if (!directSaveAvailable()) {
        showStatus("Dragging to a folder needs an X11 desktop: use Download");
        return;
    }
    // QDrag takes ownership of the data in setMimeData, and the drag is a child of the window, so
    // both go with it.
    auto* data = new RemoteDragData(connection_, std::move(rows));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(listIcon(ListIcon::File).pixmap(32, 32));
    // The drag owns its selection only once it runs: the proposed name goes on then.
    const QString name = data->proposedName();
    QTimer::singleShot(0, this, [name] { setDirectSaveName(name); });
    QPointer<QDrag> alive(drag); // the window (and the drag with it) may go during the drag
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    // The file manager asks for the save after the drop, so the drag's data must outlive exec.
    if (alive)
        QTimer::singleShot(std::chrono::minutes(5), alive.data(), &QObject::deleteLater);
}

ConnectionWindow::RemoteDrop ConnectionWindow::remoteDropAt(const QPoint& at) const {
    RemoteDrop drop;
    QWidget* viewport = remote_->viewport();
    // The position given is relative to the window and must be mapped to the viewport before it
    // can be compared with its rectangle or a row.
    const QPoint p = viewport->mapFrom(this, at);
    if (!remote_->isVisible() || !viewport->rect().contains(p))
        return drop;
    drop.onListing = true;
    const std::string shown = connection_->currentDirectory();
    drop.folder = shown;
    const QModelIndex index = remote_->indexAt(p);
    if (!index.isValid())
        return drop;
    const ListingRow row = remote_->listing().row(index.row());
    if (!row.isFolder() && !row.isParent())
        return drop;
    drop.row = index.row();
    // A folder row's name starts with the blank that sorts it ahead of files, so the name check
    // below starts at the second character.
    if (row.isParent()) {
        drop.folder = remoteParentPath(shown);
    } else if (row.name.size() > 1 && engine::isSafeTransferName(row.name.substr(1))) {
        drop.folder = remoteChildPath(shown, row.name);
    } else {
        drop.refused = true; // a name the server could take for a path of its own
        drop.folder.clear();
    }
    return drop;
}

void ConnectionWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Without acceptance here Qt sends this window no move or drop events for the drag.
    if (hasLocalFiles(event->mimeData()))
        event->acceptProposedAction();
}

void ConnectionWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!hasLocalFiles(event->mimeData()))
        return;
    const RemoteDrop drop = remoteDropAt(event->position().toPoint());
    // A refused row gets no highlight; -1 clears any earlier one.
    remote_->setDropTargetRow(drop.refused ? -1 : drop.row);
    if (drop.refused)
        event->ignore();
    else
        event->acceptProposedAction();
}

void ConnectionWindow::dragLeaveEvent(QDragLeaveEvent*) {
    remote_->setDropTargetRow(-1);
}

void ConnectionWindow::dropEvent(QDropEvent* event) {
    // A drop comes without a leave event, so the highlight is cleared here too.
    remote_->setDropTargetRow(-1);
    if (!hasLocalFiles(event->mimeData()))
        return;
    const RemoteDrop drop = remoteDropAt(event->position().toPoint());
    if (drop.refused) {
        event->ignore();
        showStatus("Upload failed: The folder's name cannot be used on the server");
        return;
    }
    event->acceptProposedAction();
    // The listing shown while connected: a drop on it is a gesture at a place.
    dropLocalUrls(event->mimeData()->urls(),
                  drop.onListing && connectedBoth() ? drop.folder : std::string());
}

// Sorts the dropped items into files, folders and unusable ones, queues the files, then the
// folders, and asks for transfers to start only after that. False means not connected; true does
// not promise that anything was queued.
bool ConnectionWindow::dropLocalUrls(const QList<QUrl>& urls, const std::string& remoteFolder) {
    engine::Connection& c = *connection_;
    if (!connectedBoth()) {
        showStatus("Upload failed: Not connected to the server");
        return false;
    }
    std::vector<engine::QueueEntry> files;
    std::vector<std::string> folders;
    int unusable = 0;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        std::string path = fromQt(QFileInfo(url.toLocalFile()).absoluteFilePath());
        // Without this a path ending in a slash would give an empty name: "/home/a/" becomes
        // "/home/a", and the name is "a".
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        struct stat st {};
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // stat follows symbolic links, so a link to a folder is sent as a folder and a broken link
        // counts as unusable.
        if (!engine::isSafeTransferName(name) || ::stat(path.c_str(), &st) != 0) {
            ++unusable;
        } else if (S_ISDIR(st.st_mode)) {
            folders.push_back(path);
        } else if (S_ISREG(st.st_mode)) {
            files.push_back({path, static_cast<uint64_t>(st.st_size), "", remoteFolder, ""});
        } else {
            ++unusable;
        }
    }
    for (auto& file : files) { // as the Upload button: one line per file queued
        // The name is copied before the entry is moved away in the next statement.
        const std::string name = file.path.substr(file.path.find_last_of('/') + 1);
        if (c.enqueueUploadEntries({std::move(file)}) > 0) {
            showStatus("Added to Send Queue: " + name);
            addActivity("Added to Send Queue: " + name);
        }
    }
    c.queueLocalFolders(folders, remoteFolder);
    if (unusable > 0)
        addActivity("Not queued: " + std::to_string(unusable) +
                    (unusable == 1 ? " dropped item" : " dropped items") +
                    " that cannot be read or sent");
    c.startTransfersIfIdle();
    return true;
}

} // namespace tw::ui
