/*
 * Turns remote rows dropped on a file manager into entries of the download queue. The request for
 * the drag's data reaches retrieveData, which calls saveInto once; that resolves the dropped URI
 * to a local folder, checks the connection and hands the rows to queueDownloadsInto. No file
 * content travels through the drag: the reply is a single letter taken from saved_.
 */
#include "ui/connection/remote_drag.h"

#include "engine/ftp_text.h"
#include "ui/common/qt_text.h"
#include "ui/connection/listing_model.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>
#include <sys/stat.h>

namespace tw::ui {

std::string folderOfDropUri(const QString& given) {
    // pcmanfm (libfm) writes the address as a C string, its terminating NUL included. Only
    // trailing NULs go: one inside the address leaves it invalid.
    QString uri = given;
    while (uri.endsWith(QChar(u'\0')))
        uri.chop(1);
    const QUrl url(uri.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost") &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
        return {};
    const QString path = url.path();
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const QString folder = QFileInfo(path).absolutePath();
    std::string out = fromQt(QDir::cleanPath(folder));
    struct stat st {};
    if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    // cleanPath leaves no final "/" except on the root itself, which must not get a second one.
    if (out.back() != '/')
        out += '/';
    return out;
}

DraggedRow draggedRow(const ListingRow& row) {
    // A folder row's name starts with a blank that is not part of the remote name; it is cut here
    // so that paths can be built from the result. The size of a folder is passed on as 0.
    if (row.isFolder())
        return {row.name.empty() ? row.name : row.name.substr(1), 0, true};
    return {row.name, row.size, false};
}

RemoteDragData::RemoteDragData(std::shared_ptr<engine::Connection> connection,
                               std::vector<DraggedRow> rows)
    : connection_(std::move(connection)), rows_(std::move(rows)) {}

QString RemoteDragData::proposedName() const {
    if (rows_.empty())
        return {};
    return toQt(rows_.front().name);
}

QStringList RemoteDragData::formats() const {
    return {QString::fromLatin1(kDirectSaveFormat)};
}

bool RemoteDragData::hasFormat(const QString& mimeType) const {
    return mimeType == QLatin1String(kDirectSaveFormat);
}

QVariant RemoteDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    (void)type;
    if (mimeType != QLatin1String(kDirectSaveFormat))
        return {};
    // Asked once the file manager has written the place into the property: "S" saved (the
    // queue brings the files), "E" an error this side has reported itself.
    if (!answered_) {
        // Set before the work starts, so a repeated request for the data gets the same letter
        // again and does not queue the rows twice.
        answered_ = true;
        const_cast<RemoteDragData*>(this)->saveInto(directSaveUri());
    }
    return QByteArray(saved_ ? "S" : "E");
}

bool RemoteDragData::saveInto(const QString& uri) {
    engine::Connection& c = *connection_;
    auto view = c.view();
    const std::string folder = folderOfDropUri(uri);
    if (folder.empty()) {
        if (view)
            view->showStatus("Get failed: The drop target is not a local folder");
        return false;
    }
    // Checked only at the drop, since the connection can end while the drag is under way. saved_
    // then stays false and the reply is "E".
    if (!c.connected() || !c.hasInternetHandle()) {
        if (view)
            view->showStatus("Get failed: Not connected to the server");
        return false;
    }
    queueDownloadsInto(c, rows_, folder);
    saved_ = true;
    return true;
}

void queueDownloadsInto(engine::Connection& c, const std::vector<DraggedRow>& rows,
                        const std::string& folder) {
    auto view = c.view();
    const std::string dir = c.currentDirectory();
    std::vector<std::string> folders;
    for (const DraggedRow& row : rows) {
        if (row.folder) {
            if (!row.name.empty())
                folders.push_back(row.name);
            continue;
        }
        // The name comes from the server and becomes a local file name in the target folder; one
        // that fails the test is skipped without a message, and the remaining rows go on.
        if (!engine::isSafeLocalName(row.name))
            continue;
        engine::QueueEntry entry;
        entry.path = engine::joinRemotePath(dir, row.name);
        entry.size = row.size;
        entry.targetDir = folder; // the place chosen, not the download directory
        // The messages appear only when the queue reports that it took the entry.
        if (c.enqueueDownloadEntries({std::move(entry)}) > 0 && view) {
            view->showStatus("Added to Receive Queue: " + row.name);
            view->addActivity("Added to Receive Queue: " + row.name);
        }
    }
    // Folders are gathered in the loop and requested together, after the single files have been
    // queued.
    c.requestDownloadFolders(folders, folder);
    c.startTransfersIfIdle();
}

} // namespace tw::ui
