#pragma once
// Known-hosts files in OpenSSH's format, through libssh2's parser: the user's own file (read
// only) and Tidewell's file (read, and rewritten atomically when the user trusts a key).
#include "net/inet_error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_KNOWNHOSTS;

namespace tw::sftp::detail {

// A host key as the server sent it: the wire blob and libssh2's LIBSSH2_HOSTKEY_TYPE_*.
struct ServerKey {
    std::string blob;
    int libssh2Type = 0;
    int knownHostBits() const; // LIBSSH2_KNOWNHOST_KEY_* for this type, 0 when unknown
};

enum class KeyStatus { NotFound, Match, Mismatch, Revoked };

struct KeyLookup {
    KeyStatus status = KeyStatus::NotFound;
    std::string knownFingerprint; // with Mismatch: the key on record
};

// One file's entries. A line libssh2 cannot read is skipped; marker lines are not host keys
// (@cert-authority is not supported, @revoked keys are refused).
class KnownHostsFile {
public:
    explicit KnownHostsFile(_LIBSSH2_SESSION* session);
    ~KnownHostsFile();
    KnownHostsFile(const KnownHostsFile&) = delete;
    KnownHostsFile& operator=(const KnownHostsFile&) = delete;

    void load(const std::string& path); // a missing or unreadable file holds nothing
    KeyLookup check(const std::string& host, uint16_t port, const ServerKey& key) const;

private:
    _LIBSSH2_KNOWNHOSTS* hosts_ = nullptr;
    std::vector<std::string> revoked_; // base64 of revoked key blobs
};

// The host name as known_hosts writes it: "host" on port 22, else "[host]:port".
std::string knownHostName(const std::string& host, uint16_t port);

// Writes `key` for host:port into `path` in place of any entry of the same key type for that
// host: a temporary file, fsync, rename; mode 0600.
net::InetError rememberHostKey(_LIBSSH2_SESSION* session, const std::string& path,
                               const std::string& host, uint16_t port, const ServerKey& key);

std::string base64Encode(const std::string& bytes);
bool base64Decode(const std::string& text, std::string& out);

} // namespace tw::sftp::detail
