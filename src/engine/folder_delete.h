#pragma once
// "Delete Folder and Contents": each chosen remote folder with everything in it, walked whole
// first, deleted after the user's answer; links are deleted, never followed.
#include "operation_host.h"
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tw::engine {

class FolderDelete {
public:
    // `aborted`: the user's Abort Transfer during the run.
    FolderDelete(OperationHost& host, const std::atomic<bool>& aborted)
        : host_(host), aborted_(aborted) {}

    // The folder rows among `rows`, while the state stays `state`.
    Outcome run(const std::vector<RemoteRow>& rows, ConnectionState state);
    // Back in the directory shown, for the relative commands after.
    Outcome returnToShown(Outcome outcome);

private:
    struct Tree {
        struct Folder {
            std::string path;  // whole remote path
            std::string shown; // below the directory shown, for the texts: "photos/2020"
            std::ptrdiff_t depth = 0;
            int parent = -1;
            std::vector<std::pair<std::string, std::string>> entries; // files, links: path, shown
            int skipped = 0;   // names in it left alone: it stays, and so do the folders above
            bool link = false; // the server's current directory there was elsewhere
        };
        std::vector<Folder> folders; // [0] the chosen one; every folder after the one holding it
        std::size_t files = 0;
        int skipped = 0;
        bool removed = false; // the chosen folder (or the link it was) is gone
    };
    // Lists the folder `name` of the directory shown with all below it, changing nothing.
    // False when it could not be listed whole (reported), or on the user's stop.
    bool walk(const std::shared_ptr<net::RemoteSession>& session, const std::string& shown,
              const std::string& name, Tree& tree, std::string& failed);
    // Deletes what the walk found; false on the user's stop.
    bool deleteWalked(const std::shared_ptr<net::RemoteSession>& session, Tree& tree,
                      std::string& failed);
    bool stopped() const; // Abort Transfer, close, disconnect

    OperationHost& host_;
    const std::atomic<bool>& aborted_;
    std::string shown_;
    std::shared_ptr<net::RemoteSession> session_;
};

} // namespace tw::engine
