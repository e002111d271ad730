/*
 * Maps a control's id to its tool tip. Most texts are fixed; two depend on the window's state,
 * which the caller passes in, so nothing is remembered here and the text has to be asked for again
 * once that state changes.
 */
#include "ui/connection/tool_tips.h"

#include "ui/connection/control_ids.h"

namespace tw::ui {

// `remoteUploadDirSet` matters only to the upload directory button and `view` only to the queue
// list; for other ids both are ignored.
QString connectionToolTip(int id, bool remoteUploadDirSet, ViewMode view) {
    switch (id) {
    case cid::RemoteListing:
        return QStringLiteral(
            "This list contains the files and folders in the current remote directory");
    case cid::UploadDirButton:
        // The button is a toggle and the tip tells what the next press will do, not the present
        // state: with a directory set it speaks of ending that, otherwise of starting it.
        return remoteUploadDirSet ? QStringLiteral("If pressed, uploads will no longer be "
                                                   "specifically sent to the directory below")
                                  : QStringLiteral("If pressed, uploads will be specifically sent "
                                                   "to the current remote directory");
    case cid::QueueList:
        // One list control serves both queues, so the id alone does not tell which is on show; the
        // view mode decides.
        if (view == ViewMode::ReceiveQueueView)
            return QStringLiteral(
                "This list contains the pending transfers in the receive (download) queue");
        if (view == ViewMode::SendQueueView)
            return QStringLiteral(
                "This list contains the pending transfers in the send (upload) queue");
        // In a view that shows neither queue there is nothing to describe, and the empty string
        // means no tip in Qt.
        return {};
    case cid::DirectoryField:
        return QStringLiteral("Contains the current remote directory");
    case cid::ActivityPane:
        return QStringLiteral("This scrollable pane displays site activity");
    // Not to be confused with the directory field above: that one holds the directory being
    // listed, this one the fixed target for uploads, and the two may differ.
    case cid::RemoteUploadDirField:
        return QStringLiteral("Displays the remote directory that uploaded files will be sent to");
    case cid::MoveDownButton:
        return QStringLiteral("Moves the selected entry down in the queue");
    case cid::ClearButton:
        return QStringLiteral("Clears the text in the activity pane");
    case cid::ConnectButton:
        return QStringLiteral("Connects to the server");
    case cid::StopButton:
        return QStringLiteral("Abort the connect operation");
    case cid::NormalButton:
        return QStringLiteral("Displays only the remote directory listing");
    case cid::ActivityButton:
        return QStringLiteral("Displays the site activity pane");
    case cid::RecvQueueButton:
        return QStringLiteral("Displays the receive (download) queue");
    case cid::SendQueueButton:
        return QStringLiteral("Displays the send (upload) queue");
    case cid::UploadViewButton:
        return QStringLiteral("Displays a local directory listing to upload from");
    case cid::UploadListing:
        return QStringLiteral("This list contains the local files that you may upload");
    // This tip and the next describe the checked state, whatever the box shows at the moment, so
    // they need no state from the caller.
    case cid::HoldXfers:
        return QStringLiteral(
            "If checked, transfers will not begin when files are added to queues");
    case cid::SendQueuePriority:
        return QStringLiteral(
            "If checked, files in the send queue will be sent before files are received");
    case cid::RemoveButton:
        return QStringLiteral("Removes the selected entry from the queue");
    case cid::MoveUpButton:
        return QStringLiteral("Moves the selected entry up in the queue");
    case cid::AttemptsField:
        return QStringLiteral("Contains the number of connect attempts that will be made");
    case cid::DownloadButton:
        return QStringLiteral(
            "Adds selected files in the remote directory list, to the receive queue");
    case cid::UploadButton:
        return QStringLiteral(
            "Adds selected files in the local upload directory list, to the send queue");
    case cid::ReadButton:
        return QStringLiteral("Downloads and displays a remote text file without saving it");
    case cid::RenameButton:
        return QStringLiteral("Renames the selected remote files");
    case cid::MakeDirButton:
        return QStringLiteral("Creates a remote directory");
    case cid::DeleteButton:
        return QStringLiteral("Deletes the selected remote files and directories");
    // An id without a case gets no tip and no warning, so a new control needs its own case here to
    // have one.
    default:
        return {};
    }
}

} // namespace tw::ui
