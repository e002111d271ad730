#include "connection_state.h"

namespace tw::engine {

const char* stateName(ConnectionState state) {
    switch (state) {
    case ConnectionState::Idle: return "Idle";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Listing: return "Listing";
    case ConnectionState::ChangingDirectory: return "ChangingDirectory";
    case ConnectionState::Downloading: return "Downloading";
    case ConnectionState::Uploading: return "Uploading";
    case ConnectionState::Transferring: return "Transferring";
    case ConnectionState::KeepAlive: return "KeepAlive";
    case ConnectionState::ReadingText: return "ReadingText";
    case ConnectionState::TransferFailed: return "TransferFailed";
    case ConnectionState::EnteringDefaultDir: return "EnteringDefaultDir";
    case ConnectionState::Deleting: return "Deleting";
    case ConnectionState::MakingDirectory: return "MakingDirectory";
    case ConnectionState::Renaming: return "Renaming";
    case ConnectionState::RelistingAfterRename: return "RelistingAfterRename";
    }
    return "Unknown";
}

} // namespace tw::engine
