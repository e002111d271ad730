#pragma once
// What a site's address field says about how to reach it: "ftpes://host" explicit TLS
// required, "ftps://host" implicit TLS, "ftp://host" plain FTP, "sftp://host" SFTP over SSH, a
// bare host FTP with TLS when the server offers it. The scheme (any case), a trailing path and
// the brackets of an IPv6 address are removed; a ":port" in the address is used only when the
// Port field is empty.
#include "net/remote_session.h"

#include <cstdint>
#include <string>

namespace tw::engine {

enum class SiteProtocol { Ftp, Sftp };

struct SiteAddress {
    SiteProtocol protocol = SiteProtocol::Ftp;
    net::TlsMode tls = net::TlsMode::WhenOffered;
    std::string host;     // as resolved and shown
    std::string portText; // the port as shown and sent through a proxy ("" when none is set)
    uint16_t port = 21;   // the number: portText's leading number; else 21 (SFTP: 22)
};

// Implicit TLS uses port 990, SFTP port 22, when neither field nor address names another one
// than 21 (the Port field of a site made for FTP says 21). SFTP has no TLS mode: Off.
inline constexpr uint16_t kImplicitTlsPort = 990;
inline constexpr uint16_t kSftpPort = 22;

SiteAddress parseSiteAddress(const std::string& address, const std::string& portField);

// The host, ":" and the port text, as shown and as sent through a proxy; an IPv6 address in
// brackets ("[::1]:2121"), since its own colons would run into the port's.
std::string hostPortText(const SiteAddress& site);

} // namespace tw::engine
