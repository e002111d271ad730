#pragma once
// One SSH connection: a socket our network layer connects, libssh2's handshake on it, the
// server's host key checked against the known-hosts files, the login, and one session channel
// running the "sftp" subsystem, given out as an SftpChannel.
//
// libssh2 runs non-blocking: every wait is a poll on the socket, so timeouts hold and close()
// from any thread ends a blocked call at once with ErrorCode::Cancelled.
#include "net/host_key.h"
#include "net/inet_error.h"
#include "sftp/sftp_channel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tw::sftp {

// How the server's host key came to be trusted.
enum class HostKeyTrust { None, UserKnownHosts, OwnKnownHosts, AcceptedNow, AcceptedAndSaved };

struct SshOptions {
    int connectTimeoutMs = 60000;
    int replyTimeoutMs = 60000; // any wait for the server during handshake, login and data
    // Tidewell's own known-hosts file (beside the settings file): read, and written when the
    // user trusts a key for good. Empty: nothing is remembered.
    std::string ownKnownHostsPath;
    // The user's SSH folder; empty: $HOME/.ssh. Its known_hosts is read, never written.
    std::string sshFolder;
    // The host key is not on record, or differs from the one on record (knownFingerprint set).
    // No callback: refused.
    std::function<net::HostKeyAnswer(const net::HostKeyInfo&)> askHostKey;
    // A key's passphrase, or a keyboard-interactive prompt that is not a password prompt.
    // Returns false when the user cancels. The answer is never stored or logged.
    std::function<bool(const std::string& prompt, std::string& answer)> askSecret;
    // Activity lines in plain English ("Logged in with public key ~/.ssh/id_ed25519").
    std::function<void(const std::string& line)> notice;
};

// What was negotiated, for the padlock's tool tip.
struct SshSecurity {
    std::string keyExchange;
    std::string hostKeyAlgorithm; // as negotiated: "ssh-ed25519", "rsa-sha2-512" ...
    std::string hostKeyType;      // the key's own type: "ssh-ed25519", "ssh-rsa" ...
    std::string fingerprint;      // "SHA256:..."
    std::string cipher;           // client to server; libssh2 uses the same both ways here
    std::string mac;
    HostKeyTrust trust = HostKeyTrust::None;
    std::string loginMethod;      // "public key ~/.ssh/id_ed25519", "password", "SSH agent key ..."
    // "SSH, aes256-ctr, hmac-sha2-256, curve25519-sha256; host key ssh-ed25519 SHA256:... from
    // ~/.ssh/known_hosts"
    std::string describe() const;
};

class SshConnection : public std::enable_shared_from_this<SshConnection> {
public:
    explicit SshConnection(SshOptions options);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Connects, checks the host key, logs in and starts the "sftp" subsystem. Blocking; call
    // once. An empty user is the local user's name. Failures: CertificateRefused (host key not
    // trusted, changed or revoked), IncorrectPassword, LoginFailure (no method accepted),
    // Aborted (the server hung up), SecureChannel (handshake, no common algorithm, channel or
    // subsystem refused), Timeout, CannotConnect, NameNotResolved, Cancelled (close()).
    net::InetError connect(const std::string& host, uint16_t port, const std::string& user,
                           const std::string& password);

    // The "sftp" subsystem's byte stream, after a successful connect (null before). Each call
    // gives a handle on the same one channel, for one reader/writer thread; it keeps this
    // connection alive, and its close() closes the whole connection.
    std::shared_ptr<SftpChannel> channel();

    // Any thread, any time, more than once: a blocked call fails at once with Cancelled.
    void close();
    bool isClosed() const { return closed_.load(); }

    const SshSecurity& security() const; // filled in by connect

    struct Impl;

private:
    SshOptions options_;
    std::atomic<bool> closed_{false};
    std::unique_ptr<Impl> impl_;
};

} // namespace tw::sftp
