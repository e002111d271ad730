#pragma once
// Remote rows dragged onto a file manager's folder. The files do not exist yet, so a list of
// file URLs cannot be offered; the drag speaks the X Direct Save protocol (XdndDirectSave0):
// the drag proposes a name, the file manager answers with the URI of the place it was dropped,
// and the rows are then queued for download into that folder through the receive queue. The
// file manager is told "S" at once: the files arrive as the queue brings them.
#include "engine/connection.h"
#include "ui/connection/listing_model.h"
#include <QMimeData>
#include <memory>
#include <string>
#include <vector>

namespace tw::ui {

struct DraggedRow {
    std::string name; // as listed, without the blank a folder is shown with
    uint64_t size = 0;
    bool folder = false;
};

// A file or folder row of the remote listing.
DraggedRow draggedRow(const ListingRow& row);

inline constexpr const char* kDirectSaveFormat = "XdndDirectSave0";

// The local folder a Direct Save URI names the file in (with a final "/"), or "" when the URI
// is not a local file in an existing folder (another host, another scheme, no such folder).
// Taken as file managers write it: "file:///path", "file://localhost/path" or
// "file://<this machine's name>/path", with or without a terminating NUL.
std::string folderOfDropUri(const QString& uri);

// Queues rows of the folder shown for download into the local `folder` (a whole path with a
// final "/"): files into it, folders whole below it. "Added to Receive Queue: " per file.
void queueDownloadsInto(engine::Connection& connection, const std::vector<DraggedRow>& rows,
                        const std::string& folder);

class RemoteDragData : public QMimeData {
    Q_OBJECT
public:
    RemoteDragData(std::shared_ptr<engine::Connection> connection, std::vector<DraggedRow> rows);

    // The name proposed to the file manager: the first row's.
    QString proposedName() const;
    // The file manager's answer: queues every row for the folder of `uri`. False (and a status
    // text) when the URI names no local folder.
    bool saveInto(const QString& uri);
    bool saved() const { return saved_; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::shared_ptr<engine::Connection> connection_;
    std::vector<DraggedRow> rows_;
    bool saved_ = false;
    mutable bool answered_ = false;
};

// X11 only: the Direct Save property on the drag's source window. Without an X11 display
// (Wayland, offscreen) they do nothing and return false / "".
bool directSaveAvailable();
bool setDirectSaveName(const QString& name);
QString directSaveUri();

} // namespace tw::ui
