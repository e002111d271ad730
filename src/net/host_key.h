#pragma once
// An SSH server's host key as the user is asked about it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tw::net {

struct HostKeyInfo {
    std::string host;
    uint16_t port = 22;
    std::string keyType;          // as SSH names it: "ssh-ed25519", "ecdsa-sha2-nistp256" ...
    std::string fingerprint;      // "SHA256:" + unpadded base64, as OpenSSH prints it
    std::string knownFingerprint; // the key on record when this one differs; empty on first contact
    bool changed() const { return !knownFingerprint.empty(); }
};

enum class HostKeyAnswer { Cancel, ConnectOnce, ConnectAlways };

// "SHA256:" and the unpadded base64 of the SHA-256 of a key blob (the wire form of the key).
std::string sha256Fingerprint(const unsigned char* blob, std::size_t length);

} // namespace tw::net
