#include "ui/connection/local_listing.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::ui {

std::string formatLocalDate(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    int hour = tm.tm_hour % 12;
    if (hour == 0)
        hour = 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/%d/%02d %d:%02d %s", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year % 100, hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

std::string homeDirectory() {
    std::string home;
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
    rows.push_back({"   /", "", "", ListIcon::Drive});
    std::string home = homeDirectory();
    if (home != "/")
        rows.push_back({"   " + home, "", "", ListIcon::Drive});
    return rows;
}

std::vector<ListingRow> localDirectoryRows(const std::string& dir) {
    std::vector<ListingRow> rows;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    if (!handle)
        return rows;
    if (dir != "/")
        rows.push_back({kParentRowName, kDirSize, "", ListIcon::Parent});
    std::string base = dir;
    if (base.empty() || base.back() != '/')
        base += '/';
    while (const dirent* entry = readdir(handle.get())) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') // ".", ".." and hidden entries
            continue;
        std::string path = base + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
            continue; // vanished meanwhile
        if (S_ISDIR(st.st_mode))
            rows.push_back(
                {" " + name, kDirSize, formatLocalDate(st.st_mtime), ListIcon::Directory});
        else if (S_ISREG(st.st_mode))
            rows.push_back({name, std::to_string(static_cast<long long>(st.st_size)),
                            formatLocalDate(st.st_mtime), ListIcon::File});
        // FIFOs, sockets, devices and dangling links are no files to upload: not listed.
    }
    return rows;
}

std::string localParentDirectory(const std::string& dir) {
    std::string p = dir;
    if (!p.empty())
        p.pop_back();
    while (!p.empty() && p.back() != '/')
        p.pop_back();
    return p.empty() ? "/" : p;
}

} // namespace tw::ui
