#pragma once
// Numeric ids of the connection window's controls (set with setControlId, ui/common/controls.h).

namespace tw::ui {

namespace cid {
enum : int {
    AttemptsField = 1039,
    ConnectButton = 1012,
    StopButton = 1013,
    DirectoryField = 1005,
    RemoteListing = 1000,
    NormalButton = 1016,
    ActivityButton = 1017,
    RecvQueueButton = 1020,
    SendQueueButton = 1021,
    UploadViewButton = 1023,
    HoldXfers = 1027,
    SendQueuePriority = 1028,
    ActivityPane = 1006,
    ClearButton = 1011,
    QueueList = 1004,
    RemoveButton = 1036,
    MoveUpButton = 1037,
    MoveDownButton = 1010,
    UploadListing = 1026,
    UploadDirButton = 1001,
    RemoteUploadDirField = 1007,
    DownloadButton = 1041,
    UploadButton = 1042,
    ReadButton = 1043,
    RenameButton = 1044,
    MakeDirButton = 1045,
    DeleteButton = 1046,
    SummaryLine = 1014,
    ViewsLabel = 1018,
    StatusLine = 1022,
    ViewTitle = 1015,
    TimesLabel = 1038,
    AttemptLabel = 1040,
    ConnectGroup = 1035,
    // Not in the window's template: the padlock inside the status line's rectangle.
    SecurityIcon = 1050,
};
} // namespace cid

// System-menu style commands of the window, kept as the actions' data.
enum : int { kCmdAbortTransfer = 3456, kCmdDisconnect = 3472 };

} // namespace tw::ui
