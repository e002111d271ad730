/*
 * Connects an SSH transport, starts an SFTP session on it and hands that session to the caller.
 * The connection is published in ssh_ before the blocking work begins, so close() from another
 * thread can interrupt it. closed_ is set under mutex_ and tested again after each long stage, so
 * a close() at any moment either finds the object to close or is noticed by connect(). Nothing
 * here clears closed_, so a closed client refuses further connects.
 */
#include "sftp/sftp_client.h"

#include "sftp/sftp_session.h"

#include <cctype>

namespace tw::sftp {

namespace {

net::InetError cancelled() {
    return net::makeError(net::ErrorCode::Cancelled, "the connection was closed");
}

// libssh2's and our own lower-case detail as an activity line.
std::string sentence(std::string text) {
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127.
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

} // namespace

SftpClient::SftpClient(const net::Timeouts& timeouts, net::LoginPrompts prompts)
    : timeouts_(timeouts), prompts_(std::move(prompts)) {}

SftpClient::~SftpClient() {
    close();
}

net::InetError SftpClient::connect(const std::string& host, uint16_t port, const std::string& user,
                                   const std::string& password,
                                   std::shared_ptr<net::RemoteSession>& out,
                                   const net::TlsOptions& tls) {
    (void)tls;
    out.reset();
    SshOptions options;
    options.connectTimeoutMs = timeouts_.connectMs;
    options.replyTimeoutMs = timeouts_.replyMs;
    options.ownKnownHostsPath = prompts_.ownKnownHostsPath;
    options.askHostKey = prompts_.askHostKey;
    options.askSecret = prompts_.askSecret;
    options.notice = prompts_.notice;
    auto ssh = std::make_shared<SshConnection>(std::move(options));
    {
        std::lock_guard lock(mutex_);
        if (closed_.load()) return cancelled();
        if (ssh_) ssh_->close(); // one connection per client at a time: an earlier attempt's goes
        ssh_ = ssh;
        lastText_.clear();
    }
    // A close() that came between the check above and here has closed `ssh` under the lock.
    net::InetError err = ssh->connect(host, port, user, password);
    std::shared_ptr<SftpSession> session;
    if (!err) {
        const SshSecurity& s = ssh->security();
        SftpOptions o;
        o.timeouts = timeouts_;
        o.security.encrypted = o.security.dataEncrypted = true;
        // Only a key found in one of the two known-hosts files counts as verified; any other kind
        // of trust leaves this false.
        o.security.verified = s.trust == HostKeyTrust::UserKnownHosts ||
                              s.trust == HostKeyTrust::OwnKnownHosts;
        o.security.protocol = "SSH";
        o.security.cipher = s.cipher;
        o.security.summary = s.describe();
        err = SftpSession::start(ssh->channel(), o, session, prompts_.requestLog);
    }
    // Tested before `err`, so that a connect broken by close() reports Cancelled and not the
    // failure the closing caused.
    if (closed_.load()) {
        if (session) session->close();
        ssh->close();
        return cancelled();
    }
    if (err) {
        ssh->close();
        // What the layers below said beyond the code; their questions' refusals said it already.
        if (err.code != net::ErrorCode::Cancelled && err.code != net::ErrorCode::CertificateRefused &&
            !err.detail.empty()) {
            std::lock_guard lock(mutex_);
            lastText_ = sentence(err.detail);
        }
        return err;
    }
    {
        std::lock_guard lock(mutex_);
        // Held weakly: the caller owns the session, and the client only needs to reach it while it
        // lives.
        session_ = session;
    }
    out = std::move(session);
    // A close() that took the lock before session_ was set could not see this session, so it is
    // closed here.
    if (closed_.load()) {
        out->close();
        out.reset();
        return cancelled();
    }
    return {};
}

std::string SftpClient::lastResponseInfo() const {
    std::lock_guard lock(mutex_);
    return lastText_;
}

void SftpClient::close() {
    std::shared_ptr<SshConnection> ssh;
    std::shared_ptr<net::RemoteSession> session;
    {
        std::lock_guard lock(mutex_);
        closed_.store(true);
        ssh = ssh_;
        session = session_.lock();
    }
    // Closed outside the lock, which is held just long enough to copy the pointers;
    // lastResponseInfo() need not wait for the shutdown.
    if (session) session->close();
    if (ssh) ssh->close();
}

} // namespace tw::sftp
