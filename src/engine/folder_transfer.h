#pragma once
// The local side of folder transfers: walking a folder and making the folders a download goes
// into. No Qt; the walk runs on any thread.
#include "connection.h"
#include <cstddef>
#include <string>
#include <vector>

namespace tw::engine {

// Whether a name from a listing or a local folder may become a folder or file name on the
// other side: not empty, not "." or "..", no "/", "\", CR, LF or NUL (either side may take
// them for separators or commands).
bool isSafeTransferName(const std::string& name);

// Whether `path` is `root` or lies below it (both whole paths, as the side gives them).
bool isInsideFolder(const std::string& path, const std::string& root);
// "1 file", "2 files".
std::string countText(int n, const char* one, const char* many);

// Folders below a chosen one are walked this deep at most (a server's link loop, a hostile
// tree); deeper ones are left out.
inline constexpr std::ptrdiff_t kMaxFolderDepth = 64;

struct LocalFolderWalk {
    std::vector<QueueEntry> files; // path: the whole local path; subdir from the folder's name
    // Folders with nothing to send below them: path the whole local path and "/", subdir the
    // parts above it ("" for the chosen folder itself).
    std::vector<QueueEntry> folders;
    // Every entry left out: names that could not travel, links that lead out, unreadable
    // folders, and (counted in `special` too) FIFOs, sockets and devices.
    int skipped = 0;
    int special = 0;
    bool readable = true; // the folder itself could be read
};

// Every file below `folder` (a whole path, with or without a final "/"), in folder order,
// each with the subdir "<folder name>/.../". Hidden names are walked like others. Symbolic
// links below it: a link to a file inside the folder is a file; a link that leads out of the
// folder, and every link to a directory, is not followed. Only regular files are files.
LocalFolderWalk walkLocalFolder(const std::string& folder);

// Makes each part of `subdir` below `base` (which exists and ends with "/"), as folders of
// their own: an existing part must be a real folder, not a link. False when a part could not
// be made; `failedPath` then names it.
bool makeLocalFolders(const std::string& base, const std::string& subdir,
                      std::string& failedPath);

} // namespace tw::engine
