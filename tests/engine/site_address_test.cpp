// How the address and Port fields of a site become the host, the port and the TLS mode.
#include "engine/site_address.h"

#include <gtest/gtest.h>

namespace tw::engine {
namespace {

using net::TlsMode;
constexpr SiteProtocol Ftp = SiteProtocol::Ftp;
constexpr SiteProtocol Sftp = SiteProtocol::Sftp;

TEST(SiteAddress, SchemesPortsAndHosts) {
    struct Case {
        std::string address, portField;
        TlsMode tls;
        std::string host, portText;
        uint16_t port;
    };
    const Case cases[] = {
        // A bare host: TLS when offered; the Port field as before (empty: 21, shown empty).
        {"ftp.example.org", "", TlsMode::WhenOffered, "ftp.example.org", "", 21},
        {"ftp.example.org", "2121", TlsMode::WhenOffered, "ftp.example.org", "2121", 2121},
        {"ftp://ftp.example.org", "", TlsMode::Off, "ftp.example.org", "", 21},
        {"FTPES://Ftp.Example.org", "", TlsMode::Explicit, "Ftp.Example.org", "", 21},
        {"ftpes://ftp.example.org/pub/", "", TlsMode::Explicit, "ftp.example.org", "", 21},
        // Implicit TLS: 990 unless another port than 21 is asked for.
        {"ftps://ftp.example.org", "", TlsMode::Implicit, "ftp.example.org", "990", 990},
        {"ftps://ftp.example.org", "21", TlsMode::Implicit, "ftp.example.org", "990", 990},
        {"ftps://ftp.example.org", "8990", TlsMode::Implicit, "ftp.example.org", "8990", 8990},
        {"ftps://ftp.example.org:2990", "", TlsMode::Implicit, "ftp.example.org", "2990", 2990},
        // A port in the address counts only while the Port field is empty.
        {"ftpes://ftp.example.org:2121", "", TlsMode::Explicit, "ftp.example.org", "2121", 2121},
        {"ftpes://ftp.example.org:2121", "21", TlsMode::Explicit, "ftp.example.org", "21", 21},
        {"ftp.example.org:2121", "", TlsMode::WhenOffered, "ftp.example.org", "2121", 2121},
        // IPv6: brackets around an address with a port; a bare one keeps its colons.
        {"ftpes://[::1]:2121", "", TlsMode::Explicit, "::1", "2121", 2121},
        {"ftpes://[::1]", "2121", TlsMode::Explicit, "::1", "2121", 2121},
        {"ftp://[2001:db8::7]:21/pub", "", TlsMode::Off, "2001:db8::7", "21", 21},
        {"[fe80::1]", "", TlsMode::WhenOffered, "fe80::1", "", 21},
        {"::1", "", TlsMode::WhenOffered, "::1", "", 21},
        // What is not a port stays part of the host (the resolver then refuses it).
        {"ftp.example.org:abc", "", TlsMode::WhenOffered, "ftp.example.org:abc", "", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " | " + c.portField);
        SiteAddress a = parseSiteAddress(c.address, c.portField);
        EXPECT_EQ(a.protocol, Ftp);
        EXPECT_EQ(a.tls, c.tls);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.portText, c.portText);
        EXPECT_EQ(a.port, c.port);
    }
}

// SFTP: port 22 unless another port than 21 is asked for (a site made for FTP says 21); no
// TLS mode; the same host, path and bracket rules as FTP.
TEST(SiteAddress, SftpPortsAndHosts) {
    struct Case {
        std::string address, portField;
        SiteProtocol protocol;
        std::string host, portText;
        uint16_t port;
    };
    const Case cases[] = {
        {"sftp://ssh.example.org", "", Sftp, "ssh.example.org", "22", 22},
        {"SFTP://Ssh.Example.org", "", Sftp, "Ssh.Example.org", "22", 22},
        {"sftp://ssh.example.org", "21", Sftp, "ssh.example.org", "22", 22},
        {"sftp://ssh.example.org", " 21", Sftp, "ssh.example.org", "22", 22},
        {"sftp://ssh.example.org", "2222", Sftp, "ssh.example.org", "2222", 2222},
        {"sftp://ssh.example.org:2222", "", Sftp, "ssh.example.org", "2222", 2222},
        {"sftp://ssh.example.org:2222", "21", Sftp, "ssh.example.org", "22", 22},
        {"sftp://ssh.example.org:2222", "8022", Sftp, "ssh.example.org", "8022", 8022},
        {"sftp://ssh.example.org/home/demo/", "", Sftp, "ssh.example.org", "22", 22},
        {"sftp://[::1]:2222", "", Sftp, "::1", "2222", 2222},
        {"sftp://[fe80::1%lo]", "", Sftp, "fe80::1%lo", "22", 22},
        {"sftp://::1", "", Sftp, "::1", "22", 22},
        // A Port field that names no port: SSH's own, not FTP's 21.
        {"sftp://ssh.example.org", "abc", Sftp, "ssh.example.org", "abc", 22},
        {"sftp://ssh.example.org", "70000", Sftp, "ssh.example.org", "70000", 22},
        // Not the scheme: a host of that name, as before.
        {"sftp:/ssh.example.org", "", Ftp, "sftp:/ssh.example.org", "", 21},
        {"ssh.example.org", "22", Ftp, "ssh.example.org", "22", 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " | " + c.portField);
        SiteAddress a = parseSiteAddress(c.address, c.portField);
        EXPECT_EQ(a.protocol, c.protocol);
        if (c.protocol == Sftp)
            EXPECT_EQ(a.tls, TlsMode::Off);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.portText, c.portText);
        EXPECT_EQ(a.port, c.port);
    }
    EXPECT_EQ(hostPortText(parseSiteAddress("sftp://[::1]", "")), "[::1]:22");
}

// What "Connecting to" and the proxy's user name show: an IPv6 address keeps its brackets, so
// its colons cannot be taken for the port's.
TEST(SiteAddress, HostAndPortAsShown) {
    const std::pair<std::string, std::string> cases[] = {
        {"ftp.example.org", "ftp.example.org:"},
        {"ftpes://ftp.example.org:2121", "ftp.example.org:2121"},
        {"127.0.0.1", "127.0.0.1:"},
        {"ftpes://[::1]:2121", "[::1]:2121"},
        {"::1", "[::1]:"},
        {"ftps://[fe80::1%lo]", "[fe80::1%lo]:990"},
    };
    for (const auto& [address, shown] : cases)
        EXPECT_EQ(hostPortText(parseSiteAddress(address, "")), shown) << address;
}

} // namespace
} // namespace tw::engine
