#pragma once
#include "app_settings.h"
#include "site_list.h"
#include <atomic>
#include <string>

namespace tw {

inline constexpr const char* kSettingsMarker = "Lanternix Data File 0004";
inline constexpr const char* kSiteMarker = "[SiteEntry]";

// The values used when no settings file is read (reservedLine is not among them).
void applyDefaultSettings(AppSettings& settings);

// What loadSettings found.
struct SettingsLoad {
    // The file holds something that was not read: it is no settings file, or reading ended at
    // a line before its end. Saving over it would lose that, so keepUnreadFile goes first.
    bool keep = false;
    bool readInPart = false; // with keep: its settings and the sites before that line were read
    bool stopped = false;    // *stop became true before the end: what was read is not whole
};

// Fills settings and sites from the file at path; never reports anything. A missing, empty or
// foreign file leaves the defaults, no sites, and reservedLine as it was; in a file cut short
// the settings after the cut are empty. A UTF-8 byte-order mark and blanks after the marker
// line are accepted. Reading stops early when stop (checked between blocks of the file)
// becomes true; the caller must then not save what was read.
SettingsLoad loadSettings(const std::string& path, AppSettings& settings, SiteList& sites,
                          const std::atomic<bool>* stop = nullptr);

// The name an unread file is kept under: the file (its symbolic links followed) with
// ".unreadable" added, or ".unreadable.N" with the first N from 2 that is free.
std::string keptFileName(const std::string& path);

// Renames the file at path (the target of its links) to keptFileName, never over another
// file. True when it is kept or there is no file any more; keptAs gets the name used.
bool keepUnreadFile(const std::string& path, std::string* keptAs = nullptr);

// How a save makes its temporary copy. Unnamed (O_TMPFILE) leaves nothing behind when the
// process dies while writing; where the file system has no unnamed files, one fixed name per
// settings file is used, which removeStaleTemporary clears at the next start.
enum class TemporaryKind { Unnamed, Named };

// Writes settings and sites to path, to the target when path is a symbolic link: into a
// temporary file in the same folder, owner-only (0600) from creation, flushed, renamed over
// the old one. Where the folder refuses new files but the file itself is writable, the file
// is rewritten in place. Returns false when nothing could be written; the old file is then
// left byte for byte as it was (except after a failed rewrite in place). The caller shows the
// message.
bool saveSettings(const std::string& path, const AppSettings& settings, const SiteList& sites,
                  TemporaryKind temporary = TemporaryKind::Unnamed);

// Writes text to path the way saveSettings writes the settings file: owner-only from
// creation, through a temporary file renamed over the old one, links followed.
bool writePrivateFile(const std::string& path, const std::string& text,
                      TemporaryKind temporary = TemporaryKind::Unnamed);

// Removes the temporary file of a save that was killed midway. Safe while another process
// saves the same file: saves and this removal take turns on a lock of the folder.
void removeStaleTemporary(const std::string& path);

inline constexpr const char* kSaveFailedText = "Unable to write settings file.";
inline constexpr const char* kSaveFailedCaption = "Alert";

} // namespace tw
