#pragma once
// What the user is shown about a server certificate that the system's trust store did not
// vouch for, so that they can decide whether to connect.
#include <cstdint>
#include <string>

namespace tw::net {

struct CertificateInfo {
    std::string host;      // the TLS peer as shown (scheme stripped; the proxy in proxy mode)
    uint16_t port = 0;
    std::string problem;   // why verification failed, in words ("The certificate is self-signed")
    std::string subject;   // one-line distinguished names
    std::string issuer;
    std::string notBefore; // validity, as readable dates (UTC)
    std::string notAfter;
    std::string sha256;    // fingerprint of the DER certificate, "AB:CD:..." upper-case hex
    bool changed = false;  // another certificate was remembered for this host and port
};

} // namespace tw::net
