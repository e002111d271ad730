#include "connect_operation.h"
#include "core/known_certificates.h"
#include "ftp_text.h"
#include "site_address.h"

namespace tw::engine {

namespace {

net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

} // namespace

std::shared_ptr<net::RemoteSession>
ConnectOperation::attempts(const std::shared_ptr<net::RemoteClient>& client, bool& abortReported,
                           bool once) {
    unsigned limit = host_.attemptLimit();
    const bool sftp = host_.sftpSite();
    // The proxy settings name an FTP proxy: an SSH server is reached directly.
    if (sftp && host_.settings().useProxy == "1")
        host_.activity("The FTP proxy does not apply to SFTP: connecting directly.");
    for (;;) {
        std::shared_ptr<net::RemoteClient> current = host_.clientToAttempt();
        if (!current) break;
        if (host_.stopping()) break;
        if (host_.getState() != ConnectionState::Connecting) break;
        if (static_cast<unsigned>(host_.attemptsMade()) >= limit) break;

        host_.refreshTimes();
        int attempt = host_.nextAttempt();
        // The scheme of the address chooses TLS; the host is shown and resolved without it.
        const SiteAddress site = parseSiteAddress(site_.address, site_.port);
        host_.activity("Connecting to " + hostPortText(site) + "...");
        host_.status(formatText("Connecting (Attempt %d of %u)", attempt, limit));

        WorkerSettings s = host_.settings();
        uint16_t proxyPort = portFromText(s.proxyPort);
        host_.noteConnectStart();

        bool remembered = false;
        net::TlsOptions tls;
        tls.mode = site.tls;
        tls.notice = [this](const std::string& line) { host_.activity(line); };
        tls.trustCertificate = [this, &remembered](const net::CertificateInfo& info) {
            return trustCertificate(info, remembered);
        };
        std::shared_ptr<net::RemoteSession> made;
        net::InetError err;
        if (s.useProxy == "1" && !sftp) {
            // Through the proxy the TLS peer, and so the certificate's name, is the proxy.
            err = current->connect(s.proxyHost, proxyPort,
                                   site_.login + "@" + hostPortText(site), site_.password, made,
                                   tls);
        } else {
            err = current->connect(site.host, site.port, site_.login, site_.password, made, tls);
        }
        if (!err && !made) err = cancelled();

        if (!host_.adoptSession(client, err ? nullptr : made)) {
            // Stopped (or closed) meanwhile: a login that completed anyway is closed at once.
            if (made) made->close();
            host_.statusAndActivity("Connect aborted by user");
            abortReported = true;
        } else if (err) {
            // A failed login has no session; the client keeps its last reply.
            std::string response = made ? made->lastResponseInfo() : current->lastResponseInfo();
            if (made) made->close();
            // SSH's own words on why (no reply codes): shown before the failure's line.
            if (sftp && err.code != net::ErrorCode::Extended && !response.empty())
                host_.activity(response);
            host_.reportFailure("Connect Failed: ", err, response);
        } else {
            host_.refreshTimes();
            if (auto v = host_.view()) {
                v->setConnectionIcon(true);
                v->addActivity("Connected!");
                v->showConnectionControls();
            }
            std::string reply = made->lastResponseInfo();
            if (!reply.empty()) host_.activity(reply);
            reportSecurity(made->security(), remembered);
            return made;
        }
        if (once) break;
        limit = host_.attemptLimit();
    }
    return nullptr;
}

bool ConnectOperation::trustCertificate(net::CertificateInfo info, bool& remembered) {
    const std::string path = host_.knownCertificatesPath();
    KnownCertificates known(path);
    const std::string before = known.lookup(info.host, info.port);
    if (!before.empty() && before == info.sha256) {
        remembered = true;
        host_.acceptedCertificate(info.sha256);
        return true;
    }
    // Another certificate than the one the user trusted: asked again, with the warning.
    info.changed = !before.empty();
    auto v = host_.view();
    if (!v) return false;
    CertificateAnswer answer = v->askCertificate(info);
    if (!answer.connect) return false;
    host_.acceptedCertificate(info.sha256);
    if (answer.remember) {
        if (path.empty()) {
            host_.activity("The certificate is trusted for this connection only (no file to "
                           "remember it in).");
        } else if (!known.remember(info.host, info.port, info.sha256)) {
            host_.activity("The certificate is trusted for this connection only: " + path +
                           " could not be written.");
        }
    }
    return true;
}

void ConnectOperation::reportSecurity(const net::SessionSecurity& security, bool remembered) {
    auto v = host_.view();
    if (!security.encrypted) {
        if (v) v->showSecurity(false, "");
        return;
    }
    if (!security.summary.empty()) { // SSH: it names the cipher and how the key was trusted
        host_.activity("Encrypted connection: " + security.summary + ".");
        if (v) v->showSecurity(true, security.summary);
        return;
    }
    std::string how = security.verified ? "certificate verified"
                      : remembered       ? "certificate trusted by the user (remembered)"
                                         : "certificate trusted by the user";
    std::string detail = security.protocol + ", " + security.cipher + ", " + how;
    if (!security.dataEncrypted) detail += ", data not encrypted";
    host_.activity("Encrypted connection: " + detail + ".");
    if (v) v->showSecurity(true, detail);
}

Outcome ConnectOperation::keepAlive() {
    Outcome outcome;
    host_.status("Sending keep-alive...");
    auto session = host_.sessionHandle();
    net::InetError err = session ? session->keepAlive() : cancelled();
    if (!err) {
        host_.statusAndActivity("Keep-Alive sent");
    } else {
        outcome.failureStatus = host_.fail("Keep-Alive failed: ", err, session);
    }
    host_.noteExchange(); // never the activity time: keep-alives do not postpone idling
    return outcome;
}

} // namespace tw::engine
