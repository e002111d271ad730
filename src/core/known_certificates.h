#pragma once
// Server certificates the user chose to trust always: a small file beside the settings file,
// one line per server, "host:port FINGERPRINT" (SHA-256, "AB:CD:..."). Owner-only (0600) and
// rewritten whole through a temporary file, so a crash never leaves half a file. A damaged line
// is ignored (and dropped at the next write); a damaged file never stops a connect.
#include <cstdint>
#include <string>

namespace tw {

class KnownCertificates {
public:
    explicit KnownCertificates(std::string path) : path_(std::move(path)) {}

    // The fingerprint remembered for host and port, or "" when none is.
    std::string lookup(const std::string& host, uint16_t port) const;
    // Remembers (or replaces) the fingerprint of host and port. False when the file could not
    // be written; the old file is then as it was.
    bool remember(const std::string& host, uint16_t port, const std::string& fingerprint) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace tw
