// What a connection to an SFTP site does beyond an FTP one: the questions and lines of the SSH
// login, and failure words that speak of host keys and SFTP in place of certificates and FTP.
#include "connection.h"
#include "ftp_text.h"
#include "site_address.h"
#include <algorithm>

namespace tw::engine {

std::string failureReason(const net::InetError& error, SiteProtocol protocol) {
    if (protocol != SiteProtocol::Sftp) return failureReason(error);
    using E = net::ErrorCode;
    switch (error.code) {
    case E::CertificateRefused: return "Server's host key not trusted";
    case E::LoginFailure: return "Login failure: no login method was accepted";
    case E::SecureChannel: return "Secure connection (SSH) failed";
    case E::Aborted: return "SFTP session has been aborted";
    case E::Reset: return "SFTP session has been reset";
    case E::Dropped: return "SFTP session has been dropped";
    case E::Protocol:
        if (error.fault == net::ProtocolFault::Unknown || error.fault == net::ProtocolFault::NotFtp)
            return "The server broke the SFTP protocol";
        break;
    default: break;
    }
    return failureReason(error);
}

bool Connection::sftpSite() const {
    return parseSiteAddress(address, port).protocol == SiteProtocol::Sftp;
}

void Connection::setKnownHostsPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    knownHostsPath_ = path;
}

net::LoginPrompts Connection::loginPrompts() {
    net::LoginPrompts p;
    {
        std::lock_guard lock(mutex_);
        p.ownKnownHostsPath = knownHostsPath_;
    }
    // Called on the connect's worker only, which holds this connection.
    p.askHostKey = [this](const net::HostKeyInfo& info) {
        auto v = view();
        const net::HostKeyAnswer answer = v ? v->askHostKey(info) : net::HostKeyAnswer::Cancel;
        if (answer == net::HostKeyAnswer::Cancel) {
            activity(info.changed() ? "The changed host key was refused." : "The host key was refused.");
        } else {
            std::lock_guard lock(mutex_);
            acceptedHostKey_ = info.fingerprint; // the transfer sessions trust this one
        }
        return answer;
    };
    p.askSecret = [this](const std::string& prompt, std::string& answer) {
        auto v = view();
        if (!v || !v->askSecret(prompt, answer)) return false;
        // Kept in memory for this connection's transfer sessions only; the last answer to a
        // question is the one a successful login took.
        std::lock_guard lock(mutex_);
        auto it = std::find_if(loginSecrets_.begin(), loginSecrets_.end(),
                               [&](const auto& e) { return e.first == prompt; });
        if (it != loginSecrets_.end())
            it->second = answer;
        else
            loginSecrets_.emplace_back(prompt, answer);
        return true;
    };
    p.notice = [this](const std::string& line) { activity(line); };
    p.requestLog = [this](const std::string& line) { activity(line); };
    return p;
}

} // namespace tw::engine
