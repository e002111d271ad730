#include "core/settings_file.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tw {

namespace {

// The fifteen settings in the order of their lines (2 to 16).
std::array<std::string AppSettings::*, 15> settingFields() {
    return {&AppSettings::emailAddress,   &AppSettings::displayPasswords,
            &AppSettings::uploadFromDir,  &AppSettings::downloadToDir,
            &AppSettings::connectAttempts, &AppSettings::useProxy,
            &AppSettings::proxyHost,      &AppSettings::proxyPort,
            &AppSettings::idleMinutes,    &AppSettings::dragWithMainWindow,
            &AppSettings::windowLeft,     &AppSettings::windowTop,
            &AppSettings::windowRight,    &AppSettings::windowBottom,
            &AppSettings::reservedLine};
}

std::array<std::string SiteEntry::*, 6> siteFields() {
    return {&SiteEntry::name,  &SiteEntry::address,  &SiteEntry::port,
            &SiteEntry::login, &SiteEntry::password, &SiteEntry::defaultDir};
}

std::string homeDirectory() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_dir && *found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty() || home.back() != '/')
        home += '/';
    return home;
}

// One line ending at LF (a CR before it belongs to the ending); a last line without an ending
// is still a line. False when the file has no line left.
bool readLine(std::istream& in, std::string& line) {
    line.clear();
    if (!std::getline(in, line))
        return false;
    if (!in.eof() && !line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Creates a new file next to the target, owner-only from the start; -1 when none can be made.
int createTemporary(const std::string& path, std::string& tempPath) {
    std::string folder = folderOf(path);
    std::string base = baseOf(path);
    if (base.size() > 200)
        base.resize(200);
    std::random_device seed;
    std::mt19937_64 random(seed());
    static const char digits[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        uint64_t r = random();
        for (int i = 0; i < 12; ++i, r >>= 4)
            suffix += digits[r & 15];
        tempPath = folder + "/." + base + "." + suffix + ".tmp";
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

void applyDefaultSettings(AppSettings& s) {
    s.emailAddress = "user@example.com";
    s.displayPasswords = "0";
    s.uploadFromDir = homeDirectory();
    s.downloadToDir = s.uploadFromDir;
    s.connectAttempts = "1";
    s.useProxy = "0";
    s.proxyHost = "proxy";
    s.proxyPort = "21";
    s.idleMinutes = "30";
    s.dragWithMainWindow = "1";
    s.windowLeft = "0";
    s.windowTop = "0";
    s.windowRight = "400";
    s.windowBottom = "350";
}

void loadSettings(const std::string& path, AppSettings& settings, SiteList& sites) {
    applyDefaultSettings(settings);
    sites.freeSiteList();

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::string line;
    if (!readLine(in, line) || line != kSettingsMarker)
        return;
    // From here a missing line empties its setting; the defaults no longer apply.
    for (auto field : settingFields()) {
        settings.*field = std::string();
        readLine(in, settings.*field);
    }
    if (!readLine(in, line))
        return;
    while (line == kSiteMarker) {
        SiteEntry* entry = sites.appendSite();
        for (auto field : siteFields())
            if (!readLine(in, entry->*field))
                return;
        if (!readLine(in, line))
            return;
    }
}

bool saveSettings(const std::string& path, const AppSettings& settings, const SiteList& sites) {
    if (path.empty())
        return false;
    std::string text;
    auto put = [&text](const std::string& line) {
        text += line;
        text += "\r\n";
    };
    put(kSettingsMarker);
    for (auto field : settingFields())
        put(settings.*field);
    for (const SiteEntry* e = sites.head(); e; e = e->next) {
        put(kSiteMarker);
        for (auto field : siteFields())
            put(e->*field);
    }

    // Written beside the old file and renamed over it, so a failure at any point (no room,
    // no right, no folder) leaves the old file whole.
    std::string tempPath;
    int fd = createTemporary(path, tempPath);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is in place either way.
    int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace tw
