#pragma once
// The SFTP protocol's RemoteClient: connect() runs the SSH connection (socket, handshake, host
// key, login, the "sftp" subsystem) and starts an SFTP session on it. close() from any thread
// ends a connect in progress at once and closes the session it made.
#include "net/login_prompts.h"
#include "net/remote_session.h"
#include "sftp/ssh_connection.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tw::sftp {

class SftpClient : public net::RemoteClient {
public:
    SftpClient(const net::Timeouts& timeouts, net::LoginPrompts prompts);
    ~SftpClient() override;

    // `tls` does not apply: SSH always encrypts. The session's security() names "SSH", the
    // cipher, and in `summary` the whole of what was negotiated and how the host key was taken.
    net::InetError connect(const std::string& host, uint16_t port, const std::string& user,
                           const std::string& password, std::shared_ptr<net::RemoteSession>& out,
                           const net::TlsOptions& tls) override;
    // A failed connect's own words (the server refused the password ...); empty after success.
    std::string lastResponseInfo() const override;
    void close() override;
    bool isClosed() const override { return closed_.load(); }

private:
    net::Timeouts timeouts_;
    net::LoginPrompts prompts_;
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<SshConnection> ssh_;         // of the connect in progress or done
    std::weak_ptr<net::RemoteSession> session_; // the latest session made
    std::string lastText_;
};

} // namespace tw::sftp
