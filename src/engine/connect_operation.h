#pragma once
// Connecting and logging in, with the certificate question; and the keep-alive.
#include "operation_host.h"
#include <memory>
#include <string>

namespace tw::engine {

class ConnectOperation {
public:
    struct Site {
        std::string address, port, login, password;
    };
    ConnectOperation(OperationHost& host, Site site) : host_(host), site_(std::move(site)) {}

    // Attempts on `client` until one logs in, the attempts field's number is reached or the
    // user stops. Returns the session stored on the connection (null: none);
    // `abortReported` when the stop was said already. `once`: one attempt only (a reconnect
    // pauses between its attempts itself).
    std::shared_ptr<net::RemoteSession> attempts(const std::shared_ptr<net::RemoteClient>& client,
                                                 bool& abortReported, bool once = false);
    Outcome keepAlive();

private:
    // A certificate the trust store did not vouch for: remembered, or the user's answer.
    bool trustCertificate(net::CertificateInfo info, bool& remembered);
    void reportSecurity(const net::SessionSecurity& security, bool remembered);
    OperationHost& host_;
    Site site_;
};

} // namespace tw::engine
