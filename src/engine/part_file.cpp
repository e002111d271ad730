#include "part_file.h"
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tw::engine {

namespace {

constexpr const char* kAttribute = "user.tidewell.part";
constexpr const char* kSidecarSuffix = ".owner"; // beside the part, hidden as it is
// Names tried for one file's part: the usual one, then ".<name>.<n>.part".
constexpr int kCandidates = 16;
// Bytes a part's name and its sidecar's add to the file's name: ".", ".<n>", ".part", ".owner".
constexpr std::size_t kAddedBytes = 1 + 3 + 5 + 6;
constexpr std::size_t kHashText = 17; // "~" and 16 hex digits
constexpr off_t kMaxSidecar = 64 * 1024;

std::atomic<bool> attributesWanted{true};

uint64_t hashOf(const std::string& s) { // FNV-1a
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// At most `n` bytes of `s`, ending at a character: a cut never leaves half a UTF-8 sequence.
std::string startOf(const std::string& s, std::size_t n) {
    if (n >= s.size()) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

bool plainFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A sidecar names the part it belongs to by its inode: a record sent by a server under the
// sidecar's name cannot vouch for a part it did not see being made.
std::string sidecarText(const std::string& record, const struct stat& part) {
    return record + "inode " + std::to_string(static_cast<unsigned long long>(part.st_dev)) +
           " " + std::to_string(static_cast<unsigned long long>(part.st_ino)) + "\n";
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// The folder `base` (which may itself be a link: the user chose it) and each folder of
// `subdir` below it, none of them followed if it is a link.
int openFolder(const std::string& base, const std::string& subdir) {
    int fd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (fd >= 0 && start < subdir.size()) {
        std::size_t end = subdir.find('/', start);
        if (end == std::string::npos) end = subdir.size();
        const std::string part = subdir.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int why = errno;
        ::close(fd);
        fd = next;
        errno = why;
    }
    return fd;
}

void appendField(std::string& out, const char* key, const std::string& value) {
    // Each value with its length: no byte of a name can pass for the end of a field.
    out += key;
    out += ' ';
    out += std::to_string(value.size());
    out += ':';
    out += value;
    out += '\n';
}

} // namespace

std::string PartOwner::record() const {
    std::string out = "tidewell part 1\n";
    appendField(out, "site", site);
    appendField(out, "path", remotePath);
    appendField(out, "size", std::to_string(size));
    appendField(out, "modified", modified);
    return out;
}

void PartFile::useExtendedAttributes(bool on) { attributesWanted.store(on); }

std::string PartFile::partNameFor(const std::string& name, int n, long nameMax) {
    const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
    std::string stem = name;
    if (name.size() + kAddedBytes > limit) {
        const std::size_t keep =
            limit > kAddedBytes + kHashText ? limit - kAddedBytes - kHashText : 0;
        char hash[kHashText + 1];
        std::snprintf(hash, sizeof hash, "~%016llx",
                      static_cast<unsigned long long>(hashOf(name)));
        stem = startOf(name, keep) + hash;
    }
    std::string part = "." + stem;
    if (n > 0) part += "." + std::to_string(n);
    return part + ".part";
}

PartFile::~PartFile() { closeAll(); }

void PartFile::closeAll() {
    if (fd_ >= 0) ::close(fd_);
    if (dirFd_ >= 0) ::close(dirFd_);
    fd_ = dirFd_ = -1;
}

PartFile::Record PartFile::recordOf(int fd, const std::string& candidate,
                                    const struct stat& info) const {
    std::string value(record_.size() + 1, '\0');
    ssize_t n = ::fgetxattr(fd, kAttribute, value.data(), value.size());
    if (n >= 0) {
        value.resize(static_cast<std::size_t>(n));
        return value == record_ ? Record::Attribute : Record::None;
    }
    if (errno != ENODATA && errno != ENOTSUP) return Record::None; // longer: another file's
    int side = ::openat(dirFd_, (candidate + kSidecarSuffix).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (side < 0) return Record::None;
    const std::string want = sidecarText(record_, info);
    struct stat st {};
    bool same = ::fstat(side, &st) == 0 && plainFile(st) &&
                st.st_size == static_cast<off_t>(want.size()) && st.st_size <= kMaxSidecar;
    if (same) {
        std::string text(want.size(), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            ssize_t r = ::read(side, text.data() + got, text.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        same = got == want.size() && text == want;
    }
    ::close(side);
    return same ? Record::Sidecar : Record::None;
}

bool PartFile::adopt(const std::string& candidate, const struct stat& seen) {
    // Looked at read-only first: a file that is not ours is never opened for writing.
    int look = ::openat(dirFd_, candidate.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (look < 0) return false;
    struct stat info {};
    Record record = Record::None;
    if (::fstat(look, &info) == 0 && plainFile(info) && sameFile(info, seen))
        record = recordOf(look, candidate, info);
    ::close(look);
    if (record == Record::None) return false;
    int fd = ::openat(dirFd_, candidate.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat now {};
    // Another window downloading the same file holds it: this one takes a part of its own.
    if (::fstat(fd, &now) != 0 || !plainFile(now) || !sameFile(now, info) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    partName_ = candidate;
    kept_ = record;
    const auto had = static_cast<uint64_t>(now.st_size);
    resumable_ = size_ > 0 && had > 0 && had < static_cast<uint64_t>(size_) ? had : 0;
    return true;
}

void PartFile::removeMade(int fd, const std::string& candidate) {
    struct stat made {}, there {};
    if (::fstat(fd, &made) == 0 &&
        ::fstatat(dirFd_, candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(made, there))
        ::unlinkat(dirFd_, candidate.c_str(), 0);
}

bool PartFile::create(const std::string& candidate) {
    int fd = ::openat(dirFd_, candidate.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) { // taken by another download the moment it came
        ::close(fd);
        errno = EEXIST;
        return false;
    }
    Record record = Record::None;
    if (attributesWanted.load() &&
        ::fsetxattr(fd, kAttribute, record_.data(), record_.size(), XATTR_CREATE) == 0) {
        record = Record::Attribute;
    } else {
        // No extended attributes here: the record goes into a sidecar of its own.
        struct stat info {};
        int side = ::fstat(fd, &info) == 0
                       ? ::openat(dirFd_, (candidate + kSidecarSuffix).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                  0666)
                       : -1;
        bool written = side >= 0 && writeAll(side, sidecarText(record_, info));
        if (side >= 0 && ::close(side) != 0) written = false;
        if (!written) {
            int why = errno;
            if (side >= 0) ::unlinkat(dirFd_, (candidate + kSidecarSuffix).c_str(), 0);
            removeMade(fd, candidate);
            ::close(fd);
            errno = why; // EEXIST: the sidecar's name is taken, the next name may do
            return false;
        }
        record = Record::Sidecar;
    }
    fd_ = fd;
    partName_ = candidate;
    kept_ = record;
    resumable_ = 0;
    return true;
}

bool PartFile::open(const std::string& base, const std::string& subdir, const std::string& name,
                    const PartOwner& owner) {
    closeAll();
    name_ = name;
    record_ = owner.record();
    size_ = owner.size;
    resumable_ = 0;
    kept_ = Record::None;
    dirFd_ = openFolder(base, subdir);
    if (dirFd_ < 0) return false;
    long nameMax = ::fpathconf(dirFd_, _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;

    // Ours may sit at any of the names (others' files took the earlier ones when it was made).
    int firstFree = -1;
    for (int n = 0; n < kCandidates; ++n) {
        const std::string candidate = partNameFor(name, n, nameMax);
        struct stat st {};
        if (::fstatat(dirFd_, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && firstFree < 0) firstFree = n;
            continue;
        }
        if (plainFile(st) && adopt(candidate, st)) return true;
    }
    for (int n = firstFree; n >= 0 && n < kCandidates; ++n) {
        if (create(partNameFor(name, n, nameMax))) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool PartFile::startAt(uint64_t offset) {
    const auto at = static_cast<off_t>(offset);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    // Truncated only when it holds other than the bytes kept: on ext4 a truncate to zero, even
    // of an empty file, has the close start writing the whole file out, and the close of a
    // fresh part then waits until every page of the download is handed to the disk.
    if (st.st_size != at && ::ftruncate(fd_, at) != 0) return false;
    return ::lseek(fd_, at, SEEK_SET) == at;
}

bool PartFile::close() {
    if (fd_ < 0) return true;
    bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
}

bool PartFile::commit() {
    if (fd_ < 0 || dirFd_ < 0) return false;
    // A second descriptor outlives the checked close, to drop the record once renamed.
    int keep = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    struct stat made {}, there {};
    bool ok = keep >= 0 && ::fstat(keep, &made) == 0;
    if (!close()) ok = false;
    // Still ours at its name: what is renamed into place is what was written.
    ok = ok && ::fstatat(dirFd_, partName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(made, there) &&
         ::renameat(dirFd_, partName_.c_str(), dirFd_, name_.c_str()) == 0;
    int why = errno;
    if (ok && kept_ == Record::Attribute) ::fremovexattr(keep, kAttribute);
    if (ok && kept_ == Record::Sidecar) ::unlinkat(dirFd_, (partName_ + kSidecarSuffix).c_str(), 0);
    if (keep >= 0) ::close(keep);
    errno = why;
    return ok;
}

} // namespace tw::engine
