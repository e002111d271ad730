#pragma once

namespace tw::engine {

enum class ConnectionState : int {
    Idle = 0,
    Connecting = 1,
    Listing = 2,
    ChangingDirectory = 3,
    Downloading = 4,
    Uploading = 5,
    Transferring = 6,
    KeepAlive = 7,
    ReadingText = 8,
    TransferFailed = 9,
    EnteringDefaultDir = 10,
    Deleting = 11,
    MakingDirectory = 12,
    Renaming = 13,
    RelistingAfterRename = 14,
};

const char* stateName(ConnectionState state);

} // namespace tw::engine
