// ConnectionWindow: files and folders dropped from a file manager go to the send queue.
#include "ui/connection/connection_window.h"

#include "ftp/folder_transfer.h"
#include "ui/common/qt_text.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <sys/stat.h>

namespace tw::ui {
namespace {

bool hasLocalFiles(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

} // namespace

void ConnectionWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (hasLocalFiles(event->mimeData()))
        event->acceptProposedAction();
}

void ConnectionWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (hasLocalFiles(event->mimeData()))
        event->acceptProposedAction();
}

void ConnectionWindow::dropEvent(QDropEvent* event) {
    if (!hasLocalFiles(event->mimeData()))
        return;
    event->acceptProposedAction();
    dropLocalUrls(event->mimeData()->urls());
}

bool ConnectionWindow::dropLocalUrls(const QList<QUrl>& urls) {
    ftp::Connection& c = *connection_;
    if (!connectedBoth()) {
        showStatus("Upload failed: Not connected to the server");
        return false;
    }
    std::vector<ftp::QueueEntry> files;
    std::vector<std::string> folders;
    int unusable = 0;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        std::string path = fromQt(QFileInfo(url.toLocalFile()).absoluteFilePath());
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        struct stat st {};
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (!ftp::isSafeTransferName(name) || ::stat(path.c_str(), &st) != 0) {
            ++unusable;
        } else if (S_ISDIR(st.st_mode)) {
            folders.push_back(path);
        } else if (S_ISREG(st.st_mode)) {
            files.push_back({path, std::to_string(static_cast<long long>(st.st_size)), "", "", ""});
        } else {
            ++unusable;
        }
    }
    for (auto& file : files) { // as the Upload button: one line per file queued
        const std::string name = file.path.substr(file.path.find_last_of('/') + 1);
        if (c.enqueueUploadEntries({std::move(file)}) > 0) {
            showStatus("Added to Send Queue: " + name);
            addActivity("Added to Send Queue: " + name);
        }
    }
    c.queueLocalFolders(folders);
    if (unusable > 0)
        addActivity("Not queued: " + std::to_string(unusable) +
                    (unusable == 1 ? " dropped item" : " dropped items") +
                    " that cannot be read or sent");
    c.startTransfersIfIdle();
    return true;
}

} // namespace tw::ui
