// Reads arbitrary bytes as a settings file, writes what was read, reads that back: the second
// reading must read the whole file and give the same settings and sites, and writing them
// again the same bytes.
#include "core/settings_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A folder of our own for the three files; removed at exit (kept in a plain array, which
// outlives every exit handler).
char workDirPath[4096];

void removeWorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(workDirPath, ec);
}

std::string workDir() {
    if (!workDirPath[0]) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tidewell-fuzz-XXXXXX").string();
        if (tmpl.size() >= sizeof workDirPath || !mkdtemp(tmpl.data()))
            std::abort();
        tmpl.copy(workDirPath, tmpl.size());
        std::atexit(removeWorkDir);
    }
    return workDirPath;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool sameSettings(const tw::AppSettings& a, const tw::AppSettings& b) {
    return a.emailAddress == b.emailAddress && a.displayPasswords == b.displayPasswords &&
           a.uploadFromDir == b.uploadFromDir && a.downloadToDir == b.downloadToDir &&
           a.connectAttempts == b.connectAttempts && a.useProxy == b.useProxy &&
           a.proxyHost == b.proxyHost && a.proxyPort == b.proxyPort &&
           a.idleMinutes == b.idleMinutes && a.dragWithMainWindow == b.dragWithMainWindow &&
           a.windowLeft == b.windowLeft && a.windowTop == b.windowTop &&
           a.windowRight == b.windowRight && a.windowBottom == b.windowBottom &&
           a.reservedLine == b.reservedLine;
}

bool sameSites(const tw::SiteList& a, const tw::SiteList& b) {
    auto x = a.begin();
    auto y = b.begin();
    for (; x != a.end() && y != b.end(); ++x, ++y)
        if (x->name != y->name || x->address != y->address || x->port != y->port ||
            x->login != y->login || x->password != y->password || x->defaultDir != y->defaultDir)
            return false;
    return x == a.end() && y == b.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = workDir() + "/input.dat";
    const std::string first = workDir() + "/first.dat";
    const std::string second = workDir() + "/second.dat";
    {
        std::ofstream f(input, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    tw::AppSettings settings;
    tw::SiteList sites;
    tw::loadSettings(input, settings, sites);
    if (!tw::saveSettings(first, settings, sites))
        std::abort();

    tw::AppSettings again;
    tw::SiteList againSites;
    // What we wrote is always read whole: never taken for a file to keep aside.
    if (tw::loadSettings(first, again, againSites).keep)
        std::abort();
    if (!sameSettings(settings, again) || !sameSites(sites, againSites))
        std::abort();
    if (!tw::saveSettings(second, again, againSites) || slurp(first) != slurp(second))
        std::abort();
    return 0;
}
