/*
 * Reads OpenSSH known-hosts files through libssh2, checks a server's key against them and writes a
 * newly trusted key back. load() fills two stores: the libssh2 collection for host entries and a
 * list of base64 texts for revoked keys; check() asks the revoked list first, so revocation
 * outranks a matching entry. rememberHostKey() works on the file's text instead, one line at a
 * time, so that comments and other hosts' lines survive the rewrite. Both paths describe the key
 * to libssh2 with the same type bits, which confines a comparison to entries of that key type.
 */
#include "sftp/known_hosts.h"

#include "net/host_key.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libssh2.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::sftp::detail {

namespace {

constexpr std::size_t kMaxFileBytes = 16u << 20; // a known_hosts larger than this is not read
constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A file that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t total = 0;
    while (in && std::getline(in, line)) {
        // The extra 1 counts the newline that getline removed.
        total += line.size() + 1;
        if (total > kMaxFileBytes) break;
        // Files with CR LF endings would otherwise carry the CR into the last field of the entry.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool isBlankOrComment(const std::string& line) {
    std::size_t i = line.find_first_not_of(" \t");
    return i == std::string::npos || line[i] == '#';
}

bool isMarker(const std::string& line) {
    std::size_t i = line.find_first_not_of(" \t");
    return i != std::string::npos && line[i] == '@';
}

std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

// RAW tells libssh2 that the blob is in wire form, not base64. The key type bits keep, say, a
// stored RSA key from counting as a mismatch when the server shows an Ed25519 key.
int checkBits(const ServerKey& key) {
    return LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key.knownHostBits();
}

net::InetError writeAtomically(const std::string& path, const std::string& content) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path);
    // A failure here is not reported by itself: mkstemp then fails in the absent directory and
    // supplies the error.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // The temporary file sits beside the target because rename() replaces a file atomically only
    // within one filesystem.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return net::makeError(net::ErrorCode::InvalidOperation,
                              "cannot write " + path + ": " + std::strerror(errno));
    bool ok = fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short write is normal and the loop goes on from `done`; a write of 0 bytes counts as
        // failure, or the loop might never end.
        ok = n > 0;
        if (ok) done += std::size_t(n);
    }
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    const int saved = errno;
    // close() comes first in the expression so that the descriptor is released even after an
    // earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int reason = saved ? saved : errno;
        ::unlink(temp.c_str());
        return net::makeError(net::ErrorCode::InvalidOperation,
                              "cannot write " + path + ": " + std::strerror(reason));
    }
    // The rename itself must reach the disk too.
    int dir = ::open(target.has_parent_path() ? target.parent_path().c_str() : ".",
                     O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        (void)fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace

// The two libssh2 constant sets number key types differently, hence the mapping. 0 means no
// comparison is possible: check() then reports NotFound unless the key is revoked, and
// rememberHostKey() refuses.
int ServerKey::knownHostBits() const {
    switch (libssh2Type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return 0;
    }
}

std::string base64Encode(const std::string& bytes) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Through unsigned char, since a negative char would spread its sign bits over the whole
    // group.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // One byte left: 'M' (77) becomes 0x4D0000, whose top two sextets are 19 and 16, giving
    // "TQ==".
    if (i + 1 == bytes.size()) {
        const unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left: "Ma" becomes 0x4D6100, with sextets 19, 22 and 4, giving "TWE=".
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are there. For "TQ==", 19 and 16
// make 1232 in 12 bits; 1232 >> 4 is 77, 'M', and the four spare bits are dropped. On false, `out`
// may hold the bytes decoded so far.
bool base64Decode(const std::string& text, std::string& out) {
    out.clear();
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        // strchr also finds the terminating null, so a null character would pass as index 64
        // without this test.
        const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
        if (!p) return false;
        // Old high bits fall off the unsigned value harmlessly: at most the low 12 are still
        // needed.
        value = (value << 6) | unsigned(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return true;
}

std::string knownHostName(const std::string& host, uint16_t port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// libssh2 frees the collection through its session, so the session must outlive this object.
KnownHostsFile::KnownHostsFile(LIBSSH2_SESSION* session) : hosts_(libssh2_knownhost_init(session)) {}

KnownHostsFile::~KnownHostsFile() {
    if (hosts_) libssh2_knownhost_free(hosts_);
}

void KnownHostsFile::load(const std::string& path) {
    if (!hosts_ || path.empty()) return;
    for (const std::string& line : readLines(path)) {
        if (isBlankOrComment(line)) continue;
        if (isMarker(line)) {
            const std::vector<std::string> f = fields(line);
            // The fields are marker, hosts, key type, key. Only the key is kept, so a revoked key
            // is refused for whatever host presents it.
            if (f.size() >= 4 && f[0] == "@revoked") revoked_.push_back(f[3]);
            continue;
        }
        // A line libssh2 refuses (an unknown key type, a broken entry) leaves the rest intact.
        (void)libssh2_knownhost_readline(hosts_, line.data(), line.size(),
                                         LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
}

KeyLookup KnownHostsFile::check(const std::string& host, uint16_t port,
                                const ServerKey& key) const {
    KeyLookup out;
    if (!revoked_.empty()) {
        // The list holds base64 text as the file had it, so the server's key is encoded once and
        // compared as text.
        const std::string encoded = base64Encode(key.blob);
        for (const std::string& r : revoked_)
            if (r == encoded) {
                out.status = KeyStatus::Revoked;
                return out;
            }
    }
    if (!hosts_ || key.knownHostBits() == 0) return out;
    libssh2_knownhost* found = nullptr;
    const int rc = libssh2_knownhost_checkp(hosts_, host.c_str(), port, key.blob.data(),
                                            key.blob.size(), checkBits(key), &found);
    if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH) {
        out.status = KeyStatus::Match;
    } else if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
        out.status = KeyStatus::Mismatch;
        std::string known;
        // libssh2 hands back the stored key as base64, while the fingerprint is taken over the raw
        // bytes.
        if (found && found->key && base64Decode(found->key, known))
            out.knownFingerprint = net::sha256Fingerprint(
                reinterpret_cast<const unsigned char*>(known.data()), known.size());
        // A mismatch always carries some text, even when the recorded key cannot be decoded.
        if (out.knownFingerprint.empty()) out.knownFingerprint = "(unreadable key)";
    }
    return out;
}

net::InetError rememberHostKey(LIBSSH2_SESSION* session, const std::string& path,
                               const std::string& host, uint16_t port, const ServerKey& key) {
    if (key.knownHostBits() == 0)
        return net::makeError(net::ErrorCode::InvalidOperation, "host key of an unknown type");
    std::string content;
    for (const std::string& line : readLines(path)) {
        bool drop = false;
        if (!isBlankOrComment(line) && !isMarker(line)) {
            // Only an entry of this host and key type gives way: other hosts stay as they were.
            LIBSSH2_KNOWNHOSTS* one = libssh2_knownhost_init(session);
            // Each line gets a collection of its own, so the verdict below concerns that line
            // alone. A line libssh2 cannot parse stays in the file.
            if (one && libssh2_knownhost_readline(one, line.data(), line.size(),
                                                  LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0) {
                const int rc = libssh2_knownhost_checkp(one, host.c_str(), port, key.blob.data(),
                                                        key.blob.size(), checkBits(key), nullptr);
                // A match goes too, since the entry is appended again below and would otherwise
                // appear twice.
                drop = rc == LIBSSH2_KNOWNHOST_CHECK_MATCH ||
                       rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
            }
            if (one) libssh2_knownhost_free(one);
        }
        if (!drop) content += line + "\n";
    }

    LIBSSH2_KNOWNHOSTS* fresh = libssh2_knownhost_init(session);
    if (!fresh) return net::makeError(net::ErrorCode::InvalidOperation, "out of memory");
    libssh2_knownhost* entry = nullptr;
    const std::string name = knownHostName(host, port);
    int rc = libssh2_knownhost_addc(fresh, name.c_str(), nullptr, key.blob.data(), key.blob.size(),
                                    nullptr, 0, checkBits(key), &entry);
    char buffer[16384];
    std::size_t length = 0;
    if (rc == 0)
        rc = libssh2_knownhost_writeline(fresh, entry, buffer, sizeof buffer, &length,
                                         LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    // `entry` belongs to `fresh`, so its text has to be in `buffer` before this call.
    libssh2_knownhost_free(fresh);
    if (rc != 0 || length == 0)
        return net::makeError(net::ErrorCode::InvalidOperation, "cannot format the host key");
    content.append(buffer, length);
    if (content.back() != '\n') content += '\n';
    return writeAtomically(path, content);
}

} // namespace tw::sftp::detail
