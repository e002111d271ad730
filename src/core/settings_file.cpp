#include "core/settings_file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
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

// The file's lines, read in large blocks: a line ends at LF, a CR directly before it belongs
// to the ending, a last line without an ending is still a line, and a line may be of any
// length. Between blocks the reader looks at the stop flag.
class LineReader {
public:
    LineReader(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop) {}

    // False when no line is left (or reading was stopped or failed).
    bool next(std::string& line) {
        line.clear();
        size_t scanned = pos_;
        for (;;) {
            if (const void* lf = std::memchr(buf_.data() + scanned, '\n', buf_.size() - scanned)) {
                const size_t end = size_t(static_cast<const char*>(lf) - buf_.data());
                size_t len = end - pos_;
                if (len > 0 && buf_[end - 1] == '\r')
                    --len;
                line.assign(buf_, pos_, len);
                pos_ = end + 1;
                return true;
            }
            scanned = buf_.size();
            if (!fill()) {
                if (pos_ >= buf_.size())
                    return false;
                line.assign(buf_, pos_, std::string::npos);
                pos_ = buf_.size();
                return true;
            }
            scanned -= consumed_;
        }
    }

    // True when nothing but blanks, tabs and line endings is left from the current position.
    bool restIsBlank() {
        for (;;) {
            for (size_t i = pos_; i < buf_.size(); ++i)
                if (!isBlankOrEnding(buf_[i]))
                    return false;
            pos_ = buf_.size();
            if (!fill())
                return !failed_;
        }
    }

    bool stopped() const { return stopped_; }
    bool failed() const { return failed_; }
    // Offsets in the file. Only the bytes from the start of the line that next reads on stay
    // in memory, so a seek goes back at most to there.
    size_t position() const { return dropped_ + pos_; }
    void seek(size_t offset) { pos_ = offset - dropped_; }

    static bool isBlankOrEnding(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

private:
    // Appends the next block, dropping what has been consumed; false at the end of the file.
    bool fill() {
        consumed_ = 0;
        if (eof_ || stopped_ || failed_)
            return false;
        if (stop_ && stop_->load(std::memory_order_relaxed)) {
            stopped_ = true;
            return false;
        }
        if (pos_ > 0 && pos_ >= buf_.size() / 2) {
            buf_.erase(0, pos_);
            consumed_ = pos_;
            dropped_ += pos_;
            pos_ = 0;
        }
        const size_t old = buf_.size();
        buf_.resize(old + kBlock);
        ssize_t n;
        do
            n = ::read(fd_, buf_.data() + old, kBlock);
        while (n < 0 && errno == EINTR);
        buf_.resize(old + size_t(n > 0 ? n : 0));
        if (n < 0)
            failed_ = true;
        if (n <= 0)
            eof_ = true;
        return n > 0;
    }

    static constexpr size_t kBlock = 1 << 20;
    int fd_;
    const std::atomic<bool>* stop_;
    std::string buf_;
    size_t pos_ = 0;
    size_t consumed_ = 0; // dropped by the last fill
    size_t dropped_ = 0;  // dropped in all
    bool eof_ = false;
    bool stopped_ = false;
    bool failed_ = false;
};

// The marker line as editors leave it: a UTF-8 byte-order mark before it and blanks after it
// are no part of it.
bool isMarkerLine(std::string line) {
    static const char bom[] = "\xEF\xBB\xBF";
    if (line.compare(0, 3, bom) == 0)
        line.erase(0, 3);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line == kSettingsMarker;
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

// The path with the symbolic links of its last part followed (a link into another folder is
// saved there); a link to nothing yields the path it names. Only links of this user (or of
// root) are followed: another user's link, in a shared folder say, must not make us write
// where it points; the save then replaces the link itself.
std::string resolveLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            (st.st_uid != ::geteuid() && st.st_uid != 0))
            return path;
        std::vector<char> buf(PATH_MAX);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n <= 0 || size_t(n) >= buf.size())
            return path;
        std::string target(buf.data(), size_t(n));
        if (target.front() != '/')
            target = folderOf(path) + "/" + target;
        path = std::move(target);
    }
    return path;
}

// The one temporary name of a settings file, hidden beside it.
std::string temporaryName(const std::string& base) {
    std::string name = base;
    if (name.size() > 240)
        name.resize(240);
    return "." + name + ".tmp";
}

// Writes every byte, at the file's offset or, with `fromStart`, from offset 0 whatever the
// offset is (the in-place rewrite).
bool writeAll(int fd, const std::string& bytes, bool fromStart = false) {
    size_t done = 0;
    while (done < bytes.size()) {
        const char* p = bytes.data() + done;
        const size_t left = bytes.size() - done;
        ssize_t n = fromStart ? ::pwrite(fd, p, left, off_t(done)) : ::write(fd, p, left);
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

// The settings file's folder, open and locked against other saves of the same folder (and
// the removal of their temporary files) until it goes out of scope.
class LockedFolder {
public:
    explicit LockedFolder(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~LockedFolder() {
        if (fd_ >= 0)
            ::close(fd_); // also releases the lock
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

enum class Outcome { Written, Failed, NoTemporary };

// Writes the new file beside the old one and renames it over it. NoTemporary when the folder
// refuses every temporary file (nothing has been touched then).
Outcome replaceThroughTemporary(int dir, const std::string& base, const std::string& text,
                                TemporaryKind kind) {
    const std::string temp = temporaryName(base);
    ::unlinkat(dir, temp.c_str(), 0); // what a killed save left
    int fd = -1;
    bool named = false;
    if (kind == TemporaryKind::Unnamed)
        fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Written and flushed while it has no name: a save killed now leaves nothing.
        if (::fchmod(fd, 0600) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0) {
            ::close(fd);
            return Outcome::Failed;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        named = ::linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                ::linkat(fd, "", dir, temp.c_str(), AT_EMPTY_PATH) == 0;
        ::close(fd);
        fd = -1;
    }
    if (!named) {
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0) // only a folder that refuses new files is written around
            return errno == EACCES || errno == EPERM ? Outcome::NoTemporary : Outcome::Failed;
        bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
        if (::close(fd) != 0)
            ok = false;
        if (!ok) {
            ::unlinkat(dir, temp.c_str(), 0);
            return Outcome::Failed;
        }
    }
    if (::renameat(dir, temp.c_str(), dir, base.c_str()) != 0) {
        ::unlinkat(dir, temp.c_str(), 0);
        return Outcome::Failed;
    }
    ::fsync(dir); // the rename itself made durable; the new file is in place either way
    return Outcome::Written;
}

// For a folder that takes no new files: the existing file rewritten where it is. Its room is
// reserved first, so a full disk fails before a byte of the old content is touched.
bool rewriteInPlace(int dir, const std::string& base, const std::string& text) {
    const int fd = ::openat(dir, base.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && off_t(text.size()) > st.st_size) {
        const int r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(text.size()));
        ok = r == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
    }
    if (ok) {
        (void)::fchmod(fd, 0600); // owner-only where we may; the write matters more
        ok = writeAll(fd, text, true) && ::ftruncate(fd, off_t(text.size())) == 0 && ::fsync(fd) == 0;
    }
    if (::close(fd) != 0)
        ok = false;
    return ok;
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

SettingsLoad loadSettings(const std::string& path, AppSettings& settings, SiteList& sites,
                          const std::atomic<bool>* stop) {
    applyDefaultSettings(settings);
    sites.freeSiteList();
    SettingsLoad result;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A file that is there but may not be read is still the user's file.
        struct stat st = {};
        result.keep = errno != ENOENT && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      st.st_size > 0;
        return result;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // a folder, a pipe, a device
        ::close(fd);
        return result;
    }
    LineReader in(fd, stop);
    auto finish = [&] {
        result.stopped = in.stopped();
        if (in.failed() && !result.keep) { // a read error cut it short: keep the whole file
            result.keep = true;
            result.readInPart = true;
        }
        ::close(fd);
        return result;
    };

    std::string line;
    if (!in.next(line) || !isMarkerLine(line)) {
        in.seek(0);
        result.keep = !in.restIsBlank() || in.failed();
        return finish();
    }
    // From here a missing line empties its setting; the defaults no longer apply.
    for (auto field : settingFields()) {
        settings.*field = std::string();
        in.next(settings.*field);
    }
    size_t lineStart = in.position();
    if (!in.next(line))
        return finish();
    const auto siteFieldList = siteFields();
    while (line == kSiteMarker) {
        SiteEntry* entry = sites.appendSite();
        for (auto field : siteFieldList)
            if (!in.next(entry->*field))
                return finish();
        lineStart = in.position();
        if (!in.next(line))
            return finish();
    }
    // The line that ended the reading, and everything after it, was not read.
    in.seek(lineStart);
    if (!in.restIsBlank() || in.failed()) {
        result.keep = true;
        result.readInPart = true;
    }
    return finish();
}

std::string keptFileName(const std::string& path) {
    const std::string target = resolveLinks(path) + ".unreadable";
    std::string name = target;
    struct stat st = {};
    for (int n = 2; ::lstat(name.c_str(), &st) == 0; ++n)
        name = target + "." + std::to_string(n);
    return name;
}

bool keepUnreadFile(const std::string& path, std::string* keptAs) {
    const std::string target = resolveLinks(path);
    LockedFolder folder(folderOf(target));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = keptFileName(target);
        // A hard link and an unlink, so an existing name is never replaced.
        if (::link(target.c_str(), name.c_str()) == 0) {
            ::unlink(target.c_str());
            if (keptAs)
                *keptAs = name;
            return true;
        }
        if (errno == ENOENT)
            return true; // nothing left to keep
        if (errno != EEXIST) {
            // No hard links here: a rename that refuses to replace.
            int renamed = ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(),
                                      RENAME_NOREPLACE);
            if (renamed != 0 && errno == EINVAL) {
                // Nor a rename that refuses: the name was free a moment ago, under our lock.
                renamed = ::rename(target.c_str(), name.c_str());
            }
            if (renamed == 0) {
                if (keptAs)
                    *keptAs = name;
                return true;
            }
            if (errno == ENOENT)
                return true;
            if (errno != EEXIST)
                return false;
        }
    }
    return false;
}

bool saveSettings(const std::string& path, const AppSettings& settings, const SiteList& sites,
                  TemporaryKind temporary) {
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
    for (const SiteEntry& e : sites) {
        put(kSiteMarker);
        for (auto field : siteFields())
            put(e.*field);
    }

    return writePrivateFile(path, text, temporary);
}

bool writePrivateFile(const std::string& path, const std::string& text, TemporaryKind temporary) {
    if (path.empty())
        return false;
    // A link stays a link: its target is what gets replaced.
    const std::string target = resolveLinks(path);
    const std::string base = baseOf(target);
    if (base.empty())
        return false;
    LockedFolder folder(folderOf(target));
    if (folder.fd() < 0)
        return false;
    switch (replaceThroughTemporary(folder.fd(), base, text, temporary)) {
    case Outcome::Written:
        return true;
    case Outcome::Failed:
        return false;
    case Outcome::NoTemporary:
        break;
    }
    return rewriteInPlace(folder.fd(), base, text);
}

void removeStaleTemporary(const std::string& path) {
    const std::string target = resolveLinks(path);
    LockedFolder folder(folderOf(target));
    if (folder.fd() >= 0)
        ::unlinkat(folder.fd(), temporaryName(baseOf(target)).c_str(), 0);
}

} // namespace tw
