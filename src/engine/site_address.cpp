/*
 * Splits a typed site address into protocol, TLS mode, host and port, and joins host and port
 * again for display. Parsing goes in a fixed order: the scheme comes off first, since its colon
 * would confuse the port search, then brackets or a ":port". The port is settled last because its
 * default depends on the scheme found.
 */
#include "site_address.h"
#include "ftp_text.h"

#include <cctype>

namespace tw::engine {

namespace {

// Only `s` is lowered, so `prefix` must be lower case already.
bool startsWithNoCase(const std::string& s, const char* prefix, std::size_t n) {
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

// One to five digits; the range is not checked here, so "99999" passes.
bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 5)
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

SiteAddress parseSiteAddress(const std::string& address, const std::string& portField) {
    SiteAddress out;
    std::string rest = address;
    struct Scheme {
        const char* text;
        std::size_t length;
        net::TlsMode mode;
        SiteProtocol protocol;
    };
    // No entry is a prefix of another, as each includes "://", so their order does not matter.
    static const Scheme kSchemes[] = {
        {"ftpes://", 8, net::TlsMode::Explicit, SiteProtocol::Ftp},
        {"ftps://", 7, net::TlsMode::Implicit, SiteProtocol::Ftp},
        {"ftp://", 6, net::TlsMode::Off, SiteProtocol::Ftp},
        {"sftp://", 7, net::TlsMode::Off, SiteProtocol::Sftp},
    };
    for (const Scheme& s : kSchemes) {
        if (startsWithNoCase(rest, s.text, s.length)) {
            out.tls = s.mode;
            out.protocol = s.protocol;
            rest.erase(0, s.length);
            // "ftpes://host/dir": the path is not part of the host.
            std::size_t slash = rest.find('/');
            if (slash != std::string::npos)
                rest.erase(slash);
            break;
        }
    }

    std::string addressPort;
    if (!rest.empty() && rest.front() == '[') {
        std::size_t close = rest.find(']');
        if (close != std::string::npos) {
            std::string after = rest.substr(close + 1);
            // "[::1]:2121" gives host "::1" and port "2121"; with other text after the bracket, as
            // in "[::1]:x", the host keeps its brackets.
            if (after.empty() || (after.front() == ':' && allDigits(after.substr(1)))) {
                addressPort = after.empty() ? "" : after.substr(1);
                rest = rest.substr(1, close - 1);
            }
        }
    } else {
        // One colon only: "host:port". More are an IPv6 address without brackets.
        std::size_t colon = rest.find(':');
        if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos &&
            allDigits(rest.substr(colon + 1))) {
            addressPort = rest.substr(colon + 1);
            rest.erase(colon);
        }
    }
    out.host = rest;
    out.portText = portField.empty() ? addressPort : portField;
    const bool ownDefault = out.tls == net::TlsMode::Implicit || out.protocol == SiteProtocol::Sftp;
    if (ownDefault &&
        (portField.empty() ? addressPort.empty() : leadingNumber(portField, -1) == 21))
        out.portText = std::to_string(out.protocol == SiteProtocol::Sftp ? kSftpPort
                                                                         : kImplicitTlsPort);
    out.port = portFromText(out.portText);
    if (out.protocol == SiteProtocol::Sftp) { // a port text that names no port: SSH's own
        // Only the number falls back to 22: portText keeps what was typed, such as "99999".
        const int64_t n = leadingNumber(out.portText, -1);
        if (n < 1 || n > 65535)
            out.port = kSftpPort;
    }
    return out;
}

std::string hostPortText(const SiteAddress& site) {
    // A colon can only be left in the host by an IPv6 address or by text that did not parse as a
    // port.
    if (site.host.find(':') != std::string::npos)
        return "[" + site.host + "]:" + site.portText;
    return site.host + ":" + site.portText;
}

} // namespace tw::engine
