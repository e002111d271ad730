/*
 * Reads the local file system into listing rows for the upload side. One function gives the
 * starting points, another turns a directory into rows in a single pass, in the order readdir
 * returns them, and the step to a parent works on the path text alone, without asking the disk.
 */
#include "ui/connection/local_listing.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::ui {

ListingDate localDate(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

std::string formatLocalDate(std::time_t when) {
    return dateText(localDate(when), DateStyle::DayAndTime);
}

std::string homeDirectory() {
    std::string home;
    // A HOME that is set but empty counts as unset, so the password entry is asked next.
    if (const char* env = std::getenv("HOME"); env && *env)
        home = env;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    if (home.empty())
        return "/";
    if (home.back() != '/')
        home += '/';
    return home;
}

std::vector<ListingRow> localRootRows() {
    std::vector<ListingRow> rows;
    rows.push_back({.name = "   /", .image = ListIcon::Drive});
    std::string home = homeDirectory();
    if (home != "/")
        rows.push_back({.name = "   " + home, .image = ListIcon::Drive});
    return rows;
}

std::vector<ListingRow> localDirectoryRows(const std::string& dir) {
    std::vector<ListingRow> rows;
    // A directory that cannot be opened gives no rows at all, not even the parent row.
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    if (!handle)
        return rows;
    if (dir != "/")
        rows.push_back({.name = kParentRowName, .image = ListIcon::Parent});
    std::string base = dir;
    if (base.empty() || base.back() != '/')
        base += '/';
    while (const dirent* entry = readdir(handle.get())) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') // ".", ".." and hidden entries
            continue;
        std::string path = base + name;
        struct stat st {};
        // stat follows links, so a link to a directory is listed as a directory. For a dangling
        // link only lstat succeeds, and the link's own mode matches neither branch below.
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
            continue; // vanished meanwhile
        if (S_ISDIR(st.st_mode))
            rows.push_back({" " + name, 0, localDate(st.st_mtime), DateStyle::DayAndTime,
                            ListIcon::Directory});
        else if (S_ISREG(st.st_mode))
            rows.push_back({name, static_cast<uint64_t>(st.st_size), localDate(st.st_mtime),
                            DateStyle::DayAndTime, ListIcon::File});
        // FIFOs, sockets, devices and dangling links are no files to upload: not listed.
    }
    return rows;
}

std::string localParentDirectory(const std::string& dir) {
    std::string p = dir;
    // "/srv/data/" loses its final "/" and is cut back to "/srv/"; "/" becomes empty and is
    // returned as "/".
    if (!p.empty())
        p.pop_back();
    while (!p.empty() && p.back() != '/')
        p.pop_back();
    return p.empty() ? "/" : p;
}

} // namespace tw::ui
