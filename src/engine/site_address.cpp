#include "site_address.h"
#include "ftp_text.h"

#include <cctype>

namespace tw::engine {

namespace {

bool startsWithNoCase(const std::string& s, const char* prefix, std::size_t n) {
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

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
    };
    static const Scheme kSchemes[] = {
        {"ftpes://", 8, net::TlsMode::Explicit},
        {"ftps://", 7, net::TlsMode::Implicit},
        {"ftp://", 6, net::TlsMode::Off},
    };
    for (const Scheme& s : kSchemes) {
        if (startsWithNoCase(rest, s.text, s.length)) {
            out.tls = s.mode;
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
    if (out.tls == net::TlsMode::Implicit &&
        (portField.empty() ? addressPort.empty() : leadingNumber(portField, -1) == 21))
        out.portText = std::to_string(kImplicitTlsPort);
    out.port = portFromText(out.portText);
    return out;
}

std::string hostPortText(const SiteAddress& site) {
    if (site.host.find(':') != std::string::npos)
        return "[" + site.host + "]:" + site.portText;
    return site.host + ":" + site.portText;
}

} // namespace tw::engine
