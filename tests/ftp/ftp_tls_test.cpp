// FtpSession over TLS against real servers on 127.0.0.1 and on ::1: vsftpd (session reuse
// required on data connections, capped to TLS 1.2 or to TLS 1.3, explicit and implicit) and
// pyftpdlib's TLS handler, with certificates of a test CA made trusted through SSL_CERT_FILE.
#include "ftp/ftp_client.h"
#include "loopback.h"
#include "pyftpd_server.h"
#include "test_certificates.h"
#include "vsftpd_server.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace tw::ftp {
namespace {

using test::PyFtpdServer;
using test::TempDir;
using test::VsftpdServer;

// The same seed gives the same bytes, so a failing run can be repeated. Each byte is the low eight
// bits of one generator value, so NUL and line ends occur too, which a binary transfer must leave
// alone.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char(gen());
    return s;
}

// An empty result can be an empty file or a failed open, so callers have to look at err. After an
// error in the middle, the bytes read so far are returned.
std::string download(FtpSession& s, const std::string& path, net::InetError& err,
                     TransferType type = TransferType::Binary) {
    std::shared_ptr<FtpFile> f;
    err = s.openFile(path, Access::Read, type, f);
    if (err)
        return {};
    std::string out;
    std::vector<char> buf(32768);
    for (;;) {
        std::size_t got = 0;
        err = f->read(buf.data(), buf.size(), got);
        if (err || got == 0)
            break;
        out.append(buf.data(), got);
    }
    return out;
}

net::InetError upload(FtpSession& s, const std::string& path, const std::string& bytes) {
    std::shared_ptr<FtpFile> f;
    if (net::InetError e = s.openFile(path, Access::Write, TransferType::Binary, f))
        return e;
    // Sends pieces of at most 32768 bytes: 40000 bytes go as 32768 and 7232. Empty input skips the
    // loop and still reaches finish(), which ends the upload.
    for (std::size_t at = 0; at < bytes.size(); at += 32768) {
        std::size_t n = std::min<std::size_t>(32768, bytes.size() - at), written = 0;
        if (net::InetError e = f->write(bytes.data() + at, n, written))
            return e;
    }
    return f->finish();
}

// findFirst() already delivers an entry, so the count starts at 1. After that, any result of
// next() other than ok ends it; e tells only about findFirst().
std::size_t listingSize(FtpSession& s, net::InetError& e) {
    std::shared_ptr<FtpFind> find;
    FindData d;
    e = s.findFirst(find, d);
    if (e)
        return 0;
    std::size_t n = 1;
    while (find->next(d).ok())
        ++n;
    return n;
}

// One running server of either kind. Exactly one of vs and py is set, by vsftpd() or pyftpd()
// below, and the accessors choose by vs alone, so an object with neither must not be asked for
// anything.
struct TlsServer {
    std::string name;
    std::string host; // where it listens: "127.0.0.1" or "::1"
    std::unique_ptr<VsftpdServer> vs;
    std::unique_ptr<PyFtpdServer> py;
    TempDir pyRoot;
    TlsMode mode = TlsMode::Explicit;
    std::string protocol; // what must be negotiated, when capped

    bool ok() const { return vs ? vs->ok() : py->ok(); }
    uint16_t port() const { return uint16_t(vs ? vs->port() : py->port()); }
    std::string user() const { return vs ? VsftpdServer::kUser : "user"; }
    std::string password() const { return vs ? VsftpdServer::kPassword : "secret"; }
    std::string dirLocal() const { return vs ? vs->pubDir() : pyRoot.path(); }
    // The pyftpdlib server has pyRoot as its root, so "down1" is "/down1" there; for vsftpd the
    // public directory's path goes in front.
    std::string remote(const std::string& file) const {
        return vs ? vs->pubPath() + "/" + file : "/" + file;
    }
    std::string log() const { return vs ? vs->log() : ""; }
};

// An empty version means no cap. The host also decides the address family, by comparison with
// "::1".
std::unique_ptr<TlsServer> vsftpd(const std::string& host, const std::string& version,
                                  bool implicit) {
    auto s = std::make_unique<TlsServer>();
    s->host = host;
    VsftpdServer::Options o;
    o.ipv6 = host == "::1";
    o.tlsCertificate = test::testCertificates().server;
    o.tlsVersion = version;
    o.implicitTls = implicit;
    // vsftpd ignores the ASCII type on downloads unless told otherwise, and the readme.txt check
    // needs the line ends converted.
    o.extraConfig = {"ascii_download_enable=YES"};
    s->vs = std::make_unique<VsftpdServer>(o);
    s->mode = implicit ? TlsMode::Implicit : TlsMode::Explicit;
    // The cap doubles as the protocol the session must report after the login; empty skips that
    // check.
    s->protocol = version;
    s->name = "vsftpd " + (version.empty() ? std::string("any") : version) +
              (implicit ? " implicit" : " explicit");
    return s;
}

std::unique_ptr<TlsServer> pyftpd(const std::string& host) {
    auto s = std::make_unique<TlsServer>();
    s->host = host;
    PyFtpdServer::Options o;
    o.host = host;
    // The object is created first because its temporary directory must exist before the server is
    // given it as root.
    o.root = s->pyRoot.path();
    o.tlsCertificate = test::testCertificates().server;
    s->py = std::make_unique<PyFtpdServer>(o);
    s->name = "pyftpdlib";
    return s;
}

// Every table runs over IPv4 and over IPv6 (the certificate names both loopback addresses).
class FtpTlsReal : public test::LoopbackTest {
protected:
    void SetUp() override {
        LoopbackTest::SetUp();
        // A skip in the base class only returns from the base SetUp(), so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        ASSERT_TRUE(test::testCertificates().ok()) << test::testCertificates().error;
        test::trustTestCa();
    }
    // gtest calls this after a skipped or failed SetUp() too, so it can run without trustTestCa()
    // having been called.
    void TearDown() override { test::distrustTestCa(); }

    std::shared_ptr<InternetSession> internet = InternetSession::open();
    std::vector<std::string> notices;

    // The notice callback holds this, so a session must not outlive the fixture. A failed connect
    // is reported here, but the caller still has to check the pointer.
    std::shared_ptr<FtpSession> login(const TlsServer& srv) {
        TlsOptions tls;
        tls.mode = srv.mode;
        tls.notice = [this](const std::string& line) { notices.push_back(line); };
        std::shared_ptr<FtpSession> s;
        net::InetError e = FtpSession::connect(internet, srv.host, srv.port(), srv.user(),
                                          srv.password(), s, tls);
        EXPECT_TRUE(e.ok()) << srv.name << ": " << e.code << " " << e.detail << " "
                            << internet->lastResponseInfo() << " " << srv.log();
        return s;
    }
};

// The whole round on one control connection: login, listing, ten downloads and ten uploads
// in a row (active, then passive), the text read, an abort in the middle of a download.
TEST_P(FtpTlsReal, ManyTransfersOnOneSessionResumeTheControlSession) {
    std::vector<std::unique_ptr<TlsServer>> servers;
    servers.push_back(vsftpd(host(), "TLSv1.2", false));
    servers.push_back(vsftpd(host(), "TLSv1.3", false));
    servers.push_back(vsftpd(host(), "", true));
    servers.push_back(pyftpd(host()));
    for (auto& srv : servers) {
        SCOPED_TRACE(srv->name);
        ASSERT_TRUE(srv->ok()) << srv->log();
        // The sizes run from 50000 to 50000 + 37011 * 9 = 383099 bytes, so each file takes more
        // than one buffer of 32768.
        for (int i = 0; i < 10; ++i)
            test::writeFile(srv->dirLocal() + "/down" + std::to_string(i),
                            randomBytes(50000 + 37011 * i, unsigned(i)));
        test::writeFile(srv->dirLocal() + "/readme.txt", "one\ntwo\n");
        // 3 << 20 is 3145728 bytes, so a single read of at most 32768 leaves the download far from
        // done when it is aborted.
        test::writeFile(srv->dirLocal() + "/big", randomBytes(3 << 20, 99));

        auto s = login(*srv);
        ASSERT_TRUE(s);
        SessionSecurity sec = s->security();
        EXPECT_TRUE(sec.encrypted);
        EXPECT_TRUE(sec.dataEncrypted);
        EXPECT_TRUE(sec.verified);
        EXPECT_FALSE(sec.cipher.empty());
        if (!srv->protocol.empty()) {
            EXPECT_EQ(sec.protocol, srv->protocol);
        }
        EXPECT_TRUE(notices.empty()) << notices.front();
        // PBSZ and PROT are sent after the login, yet the response the caller sees must still be
        // the 230.
        EXPECT_EQ(s->lastResponseInfo().rfind("230", 0), 0u) << s->lastResponseInfo();
        if (srv->vs) {
            // The listing below names no directory, so the session must stand in the one with the
            // files; for pyftpdlib that is the root.
            ASSERT_TRUE(s->setCurrentDirectory(srv->vs->pubPath()).ok());
        }

        net::InetError e;
        // Ten down files, readme.txt and big make twelve; the uploads come later.
        EXPECT_EQ(listingSize(*s, e), 12u);
        ASSERT_TRUE(e.ok()) << e.code << " " << e.detail << " " << s->lastResponseInfo();
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            // Rounds 0 to 4 use the session's default, active mode, and rounds 5 to 9 passive
            // mode.
            if (i == 5)
                s->setPassive();
            std::string name = "down" + std::to_string(i);
            std::string back = download(*s, srv->remote(name), e);
            ASSERT_TRUE(e.ok()) << e.code << " " << e.detail << " " << s->lastResponseInfo();
            // Compared with == inside EXPECT_TRUE, so that a difference does not print hundreds of
            // kilobytes of binary data.
            EXPECT_TRUE(back == test::readFile(srv->dirLocal() + "/" + name));
            // The seeds 100 to 109 differ from those of the files above, so an upload cannot pass
            // by matching a download's content.
            std::string bytes = randomBytes(40000 + 51013 * i, unsigned(100 + i));
            e = upload(*s, srv->remote("up" + std::to_string(i)), bytes);
            ASSERT_TRUE(e.ok()) << e.code << " " << e.detail << " " << s->lastResponseInfo();
            EXPECT_TRUE(test::readFile(srv->dirLocal() + "/up" + std::to_string(i)) == bytes);
        }
        EXPECT_EQ(download(*s, srv->remote("readme.txt"), e, TransferType::Ascii),
                  "one\r\ntwo\r\n");
        EXPECT_TRUE(e.ok()) << e.code << " " << e.detail;

        // Abort: the file handle closed from another thread while the download runs; the
        // session goes on with the next transfer.
        std::shared_ptr<FtpFile> f;
        ASSERT_TRUE(s->openFile(srv->remote("big"), Access::Read, TransferType::Binary, f).ok());
        std::vector<char> buf(32768);
        std::size_t got = 0;
        // One successful read proves that the transfer is under way before it is closed.
        ASSERT_TRUE(f->read(buf.data(), buf.size(), got).ok());
        // Joined at once, so close() has returned before the next read starts and Cancelled is the
        // one result possible.
        std::thread([f] { f->close(); }).join();
        EXPECT_EQ(f->read(buf.data(), buf.size(), got).code, net::ErrorCode::Cancelled);
        f.reset();
        // If a reply to the aborted transfer were still unread, it would be taken for the answer
        // to one of these commands.
        std::string back = download(*s, srv->remote("down1"), e);
        EXPECT_TRUE(e.ok()) << e.code << " " << e.detail << " " << s->lastResponseInfo();
        EXPECT_TRUE(back == test::readFile(srv->dirLocal() + "/down1"));
    }
}

// The version cap of the vsftpd fixture holds both ways (checked with the openssl client).
TEST_P(FtpTlsReal, VsftpdVersionCapHolds) {
    struct Case {
        const char* cap;
        const char* offered;
        const char* refused;
    };
    for (const Case& c : {Case{"TLSv1.2", "-tls1_2", "-tls1_3"}, Case{"TLSv1.3", "-tls1_3", "-tls1_2"}}) {
        SCOPED_TRACE(c.cap);
        auto srv = vsftpd(host(), c.cap, false);
        ASSERT_TRUE(srv->ok()) << srv->log();
        // Succeeds when openssl completes the handshake and exits with 0. It upgrades with AUTH
        // TLS, so the server has to be an explicit one; the empty input makes the client leave
        // right after connecting, and an IPv6 address needs brackets before the port.
        auto handshakes = [&](const char* version) {
            std::string to = ipv6() ? "[::1]:" : "127.0.0.1:";
            std::string cmd = "openssl s_client -starttls ftp -connect " + to +
                              std::to_string(srv->port()) + " " + version +
                              " </dev/null >/dev/null 2>&1";
            return std::system(cmd.c_str()) == 0;
        };
        EXPECT_TRUE(handshakes(c.offered));
        EXPECT_FALSE(handshakes(c.refused));
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, FtpTlsReal, test::loopbacks(), test::loopbackName);

} // namespace
} // namespace tw::ftp
