/*
 * Keeps one trusted fingerprint per host and port in a text file that is read afresh on each call,
 * so no entries are cached between calls. Lookup and remember both build their key with keyOf and
 * parse the file with readEntries, which passes on just the lines that isKey and isFingerprint
 * accept. Remember applies the same two checks to its input, then hands the complete new text to
 * writeAtomically. An empty path turns both off: lookup finds nothing and remember returns false.
 */
#include "core/known_certificates.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tw {

namespace {

// More than any real list; a bigger file is read only this far.
constexpr std::size_t kMaxFileBytes = 1 << 20;

using Entry = std::pair<std::string, std::string>; // "host:port", fingerprint

std::string keyOf(const std::string& host, uint16_t port) {
    return host + ":" + std::to_string(port);
}

// Upper-case hex only, so a lower-case fingerprint is refused. The colons sit at indexes 2, 5, ...
// 92, where i % 3 is 2.
bool isFingerprint(const std::string& s) {
    // 32 bytes: "XX:" * 31 + "XX"
    if (s.size() != 95)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ':' : !hex)
            return false;
    }
    return true;
}

// The last colon splits host from port, so a host may contain colons itself. The port has one to
// five digits: in "host:65535" the size 10 less the colon's index 4 gives 6, the most allowed. Its
// value is not checked against 65535.
bool isKey(const std::string& s) {
    std::size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size() ||
        s.size() - colon > 6)
        return false;
    for (std::size_t i = colon + 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    // A blank would break the split between key and fingerprint, and a line feed would start
    // another entry. The cast keeps bytes above 127 from comparing as negative.
    for (char c : s)
        if (static_cast<unsigned char>(c) <= ' ')
            return false;
    return true;
}

// A file that cannot be opened gives an empty list, the same as an empty file.
std::vector<Entry> readEntries(const std::string& path) {
    std::vector<Entry> out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    std::string text;
    char buf[8192];
    while (text.size() < kMaxFileBytes) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        std::string key = line.substr(0, space), print = line.substr(space + 1);
        if (isKey(key) && isFingerprint(print))
            out.emplace_back(std::move(key), std::move(print));
    }
    return out;
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool writeAtomically(const std::string& path, const std::string& text) {
    std::string folder = folderOf(path);
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name already in use, and only that failure draws another number; any other
    // ends the save at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/.certificates." + std::to_string(random() % 1000000000000ull) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The data is flushed before the rename, so the final name is not given to contents still
    // unwritten.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself durable. Its result is ignored because the new
    // file is already in place.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

std::string KnownCertificates::lookup(const std::string& host, uint16_t port) const {
    if (path_.empty())
        return {};
    const std::string key = keyOf(host, port);
    std::string found;
    for (const Entry& e : readEntries(path_))
        if (e.first == key)
            found = e.second; // the last line for a server wins
    return found;
}

bool KnownCertificates::remember(const std::string& host, uint16_t port,
                                 const std::string& fingerprint) const {
    const std::string key = keyOf(host, port);
    if (path_.empty() || !isKey(key) || !isFingerprint(fingerprint))
        return false;
    std::string text;
    // Leaving out every line with this key also clears duplicates; the new entry goes last.
    for (const Entry& e : readEntries(path_))
        if (e.first != key)
            text += e.first + " " + e.second + "\n";
    text += key + " " + fingerprint + "\n";
    return writeAtomically(path_, text);
}

} // namespace tw
