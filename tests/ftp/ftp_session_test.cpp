// FtpSession against real servers on 127.0.0.1 and on ::1: pyftpdlib (MLSD) and vsftpd (LIST
// only), active and passive data connections (PORT/PASV, or EPRT/EPSV over IPv6).
#include "ftp/ftp_client.h"
#include "loopback.h"
#include "pyftpd_server.h"
#include "vsftpd_server.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace tw::ftp {
namespace {

using test::LoopbackTest;
using test::PyFtpdServer;
using test::TempDir;
using test::VsftpdServer;

#ifdef TW_SANITIZED
// The largest transfer size, used by the "vsftpd active" and "vsftpd passive" cases: 4 MiB in this
// build, 100 MiB (104,857,600 bytes) in the other.
constexpr std::size_t kBig = 4u << 20;
#else
constexpr std::size_t kBig = 100u << 20;
#endif

// The same size and seed give the same bytes each time, as the output of mt19937 is fixed by the
// standard. The restart check relies on this to rebuild the content of f1000 instead of keeping
// it.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < n; i += 4) {
        uint32_t v = gen();
        // Each draw supplies four bytes, lowest first, and the second bound trims the last draw:
        // with n = 6 the second draw gives two bytes.
        for (std::size_t k = 0; k < 4 && i + k < n; ++k)
            s[i + k] = char(v >> (8 * k));
    }
    return s;
}

// One running server, either kind: where the client may write, and that folder on disk.
struct Server {
    std::string kind;
    std::string host; // where it listens: "127.0.0.1" or "::1"
    // The root that pyftpd() serves; vsftpd() takes its folder from the server object instead. It
    // is declared before py, so the server object is destroyed before the directory is.
    TempDir dir;
    // Each factory sets one of these two pointers and leaves the other null; ok() and port() pick
    // the server by testing py.
    std::unique_ptr<PyFtpdServer> py;
    std::unique_ptr<VsftpdServer> vs;
    std::string user, password;
    std::string writable;      // the client's path of a writable folder
    std::string writableLocal; // the same on the local disk

    static std::unique_ptr<Server> pyftpd(const std::string& host, PyFtpdServer::Options o = {}) {
        auto s = std::make_unique<Server>();
        s->kind = "pyftpdlib";
        // The host and root in the caller's options are overwritten here, so the server listens
        // where login() connects and serves the folder the tests inspect. The other options pass
        // through.
        s->host = o.host = host;
        o.root = s->dir.path();
        s->py = std::make_unique<PyFtpdServer>(o);
        s->user = o.user;
        s->password = o.password;
        s->writable = "/";
        s->writableLocal = s->dir.path();
        return s;
    }
    static std::unique_ptr<Server> vsftpd(const std::string& host, VsftpdServer::Options o = {}) {
        auto s = std::make_unique<Server>();
        s->kind = "vsftpd";
        s->host = host;
        // The address family is passed as a flag here, not as an address: any host other than
        // "::1" leaves it false.
        o.ipv6 = host == "::1";
        s->vs = std::make_unique<VsftpdServer>(o);
        s->user = VsftpdServer::kUser;
        s->password = VsftpdServer::kPassword;
        s->writable = s->vs->pubPath();
        s->writableLocal = s->vs->pubDir();
        return s;
    }
    // Dereferences vs when py is null, so the object must come from one of the factories.
    bool ok() const { return py ? py->ok() : vs->ok(); }
    uint16_t port() const { return uint16_t(py ? py->port() : vs->port()); }
    std::string remote(const std::string& name) const {
        // The root already ends in a slash: "/" and "f1000" give "/f1000", not "//f1000", while a
        // folder "/a" gives "/a/f1000".
        return writable == "/" ? "/" + name : writable + "/" + name;
    }

    // Owned per server, so it still holds the reply after a failed login, when there is no
    // FtpSession to ask.
    std::shared_ptr<InternetSession> internet = InternetSession::open();
    // A failed login records a test failure but does not stop the test; the caller may get null
    // and has to assert on the result before using it.
    std::shared_ptr<FtpSession> login(bool passive = false) {
        std::shared_ptr<FtpSession> s;
        net::InetError e = FtpSession::connect(internet, host, port(), user, password, s);
        EXPECT_TRUE(e.ok()) << kind << ": " << e.code << " " << e.detail << " "
                            << internet->lastResponseInfo();
        if (s && passive)
            s->setPassive();
        return s;
    }
};

// Lists the session's current directory: findFirst() delivers the first entry together with the
// finder, and next() the rest.
std::vector<FindData> listAll(FtpSession& s) {
    std::vector<FindData> out;
    std::shared_ptr<FtpFind> find;
    FindData d;
    net::InetError e = s.findFirst(find, d);
    // An empty folder is reported through this code, so it yields an empty list and not a test
    // failure.
    if (e.code == net::ErrorCode::NoMoreFiles)
        return out;
    EXPECT_TRUE(e.ok()) << e.code << " " << e.detail << " " << s.lastResponseInfo();
    if (!find)
        return out;
    out.push_back(d);
    while (find->next(d).ok())
        out.push_back(d);
    // Sorting makes the result independent of the server's order, so tests can index it. A blank
    // sorts below letters, which puts " two  blanks " before "sub dir".
    std::sort(out.begin(), out.end(),
              [](const FindData& a, const FindData& b) { return a.name < b.name; });
    return out;
}

// The result points into the given vector and is valid only while that vector is unchanged; null
// means no such name.
const FindData* named(const std::vector<FindData>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Reads in chunks the way the transfer loop does: each read returns what has arrived.
std::string download(FtpSession& s, const std::string& path, net::InetError& err,
                     TransferType type = TransferType::Binary, std::size_t chunk = 32768) {
    std::shared_ptr<FtpFile> f;
    err = s.openFile(path, Access::Read, type, f);
    // InetError tests true on failure, the opposite of ok().
    if (err)
        return {};
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        std::size_t got = 0;
        err = f->read(buf.data(), buf.size(), got);
        // Zero bytes without an error marks the end of the file. On an error the bytes received so
        // far are still returned, so callers must check err.
        if (err || got == 0)
            break;
        EXPECT_LE(got, chunk);
        out.append(buf.data(), got);
    }
    return out;
}

net::InetError upload(FtpSession& s, const std::string& path, const std::string& bytes,
                 std::size_t chunk = 32768) {
    std::shared_ptr<FtpFile> f;
    if (net::InetError e = s.openFile(path, Access::Write, TransferType::Binary, f))
        return e;
    // The last chunk may be shorter: 100,000 bytes go out as three chunks of 32,768 and one of
    // 1,696. Empty input skips the loop, and opening plus finish() must still create the file.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        std::size_t n = std::min(chunk, bytes.size() - at), written = 0;
        if (net::InetError e = f->write(bytes.data() + at, n, written))
            return e;
        EXPECT_EQ(written, n);
    }
    // The result of finish() is the result of the upload, so a failure that shows up only at the
    // end of the transfer reaches the caller.
    return f->finish();
}

std::vector<std::unique_ptr<Server>> bothServers(const std::string& host) {
    std::vector<std::unique_ptr<Server>> v;
    // The elements are move-only, so they are pushed one by one; an initializer list would have to
    // copy them.
    v.push_back(Server::pyftpd(host));
    v.push_back(Server::vsftpd(host));
    return v;
}

// Every table below runs over IPv4 and over IPv6.
using FtpSessionReal = LoopbackTest;

TEST_P(FtpSessionReal, LoginGoodAndBad) {
    auto py = Server::pyftpd(host());
    ASSERT_TRUE(py->ok());
    auto s = py->login();
    ASSERT_TRUE(s);
    // rfind with position 0 can match only at the start, so this checks that the reply begins with
    // 230.
    EXPECT_EQ(s->lastResponseInfo().rfind("230", 0), 0u) << s->lastResponseInfo();

    struct Case {
        // Borrowed from py and vs, which outlive the table.
        Server* server;
        std::string user, password;
        net::ErrorCode code;
    };
    VsftpdServer::Options banned;
    // Lets one anonymous login be refused for its password while another address gets in on the
    // same server.
    banned.bannedPasswords = {"bad@example.com"};
    auto vs = Server::vsftpd(host(), banned);
    ASSERT_TRUE(vs->ok()) << vs->vs->log();
    const Case cases[] = {
        {py.get(), "user", "wrong-pw", net::ErrorCode::IncorrectPassword},
        {vs.get(), "someone", "x", net::ErrorCode::IncorrectUser},
        {vs.get(), "anonymous", "bad@example.com", net::ErrorCode::IncorrectPassword},
        {vs.get(), "anonymous", "good@example.com", net::ErrorCode::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server->kind + " " + c.user);
        std::shared_ptr<FtpSession> session;
        net::InetError e = FtpSession::connect(c.server->internet, host(), c.server->port(),
                                          c.user, c.password, session);
        EXPECT_EQ(e.code, c.code);
        // A session is handed out on success and must stay null on a refusal.
        EXPECT_EQ(bool(session), c.code == net::ErrorCode::Ok);
        std::string reply = c.server->internet->lastResponseInfo();
        // All three refusals carry reply code 530 yet expect different error codes, so the number
        // alone cannot tell a wrong user from a wrong password.
        EXPECT_EQ(reply.rfind(c.code == net::ErrorCode::Ok ? "230" : "530", 0), 0u) << reply;
        // The password must not leak into the stored reply. This is a plain substring search, so
        // for the password "x" the reply may not contain that letter at all.
        EXPECT_EQ(reply.find(c.password), std::string::npos) << reply;
    }
    // Resolver and TCP failures.
    std::shared_ptr<FtpSession> none;
    // The .invalid domain is reserved and never resolves; the empty host name below must give the
    // same error.
    EXPECT_EQ(FtpSession::connect(py->internet, "no-such-host.invalid", 21, "u", "p", none).code,
              net::ErrorCode::NameNotResolved);
    EXPECT_EQ(FtpSession::connect(py->internet, "", 21, "u", "p", none).code,
              net::ErrorCode::NameNotResolved);
    uint16_t closedPort = 1; // nothing listens on port 1 of the loopback
    EXPECT_EQ(FtpSession::connect(py->internet, host(), closedPort, "u", "p", none).code,
              net::ErrorCode::CannotConnect);
}

TEST_P(FtpSessionReal, DirectoriesListingAndFileOperations) {
    for (auto& srv : bothServers(host())) {
        SCOPED_TRACE(srv->kind);
        ASSERT_TRUE(srv->ok());
        std::filesystem::create_directory(srv->writableLocal + "/sub dir");
        // Leading, trailing and doubled blanks must survive the listing; splitting a LIST line at
        // blanks would lose them.
        test::writeFile(srv->writableLocal + "/ two  blanks ", "12345");
        test::writeFile(srv->writableLocal + "/sub dir/inner.txt", "x");
        auto s = srv->login();
        ASSERT_TRUE(s);

        ASSERT_TRUE(s->setCurrentDirectory(srv->writable).ok()) << s->lastResponseInfo();
        std::string cwd;
        ASSERT_TRUE(s->currentDirectory(cwd).ok());
        EXPECT_EQ(cwd, srv->writable);

        auto entries = listAll(*s);
        // Exactly the two entries made on disk: a "." or ".." passed through by the client would
        // break this count.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, " two  blanks ");
        EXPECT_EQ(entries[0].size, 5u);
        EXPECT_FALSE(entries[0].attributes & kAttrDirectory);
        EXPECT_EQ(entries[1].name, "sub dir");
        EXPECT_TRUE(entries[1].attributes & kAttrDirectory);
        // LIST lines for recent files show a time in place of the year, so there the client has to
        // work the year out.
        EXPECT_GT(entries[1].lastWrite.year, 2000);

        ASSERT_TRUE(s->setCurrentDirectory("sub dir").ok());
        ASSERT_TRUE(s->currentDirectory(cwd).ok());
        EXPECT_EQ(cwd, srv->remote("sub dir"));
        entries = listAll(*s);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "inner.txt");
        // Returns to the writable folder, because the relative "made" paths below are resolved
        // from there and checked on disk under it.
        ASSERT_TRUE(s->setCurrentDirectory("..").ok());

        // A refusal by the server comes back as Extended, with the server's own text kept in
        // lastResponseInfo(). The current directory must not have moved, as the next steps use
        // relative names.
        EXPECT_EQ(s->setCurrentDirectory("nosuchdir").code, net::ErrorCode::Extended);
        EXPECT_EQ(s->lastResponseInfo().rfind("550", 0), 0u) << s->lastResponseInfo();

        // MKD, RNFR+RNTO, DELE, RMD and their refusals.
        ASSERT_TRUE(s->createDirectory("made").ok()) << s->lastResponseInfo();
        ASSERT_TRUE(upload(*s, "made/file", "abc").ok());
        ASSERT_TRUE(s->renameFile("made/file", "made/renamed").ok()) << s->lastResponseInfo();
        EXPECT_EQ(test::readFile(srv->writableLocal + "/made/renamed"), "abc");
        EXPECT_EQ(s->renameFile("made/nothing", "x").code, net::ErrorCode::Extended);
        EXPECT_EQ(s->removeDirectory("made").code, net::ErrorCode::Extended); // not empty
        ASSERT_TRUE(s->deleteFile("made/renamed").ok());
        EXPECT_EQ(s->deleteFile("made/renamed").code, net::ErrorCode::Extended);
        ASSERT_TRUE(s->removeDirectory("made").ok());
        EXPECT_FALSE(std::filesystem::exists(srv->writableLocal + "/made"));
        // Also shows that the session can still open a data connection after the refused commands.
        entries = listAll(*s);
        EXPECT_FALSE(named(entries, "made"));
    }
}

TEST_P(FtpSessionReal, TransfersRoundTripActiveAndPassive) {
    struct Case {
        std::string name;
        // Each case owns its server, and all of them are created with the table, before the first
        // case runs.
        std::unique_ptr<Server> server;
        bool setPassive;   // passive from the start
        bool expectSwitch; // the server refuses PORT: the session falls back
    };
    PyFtpdServer::Options noActive;
    noActive.noActive = true;
    VsftpdServer::Options vsNoActive;
    vsNoActive.active = false;
    Case cases[] = {
        {"pyftpdlib active", Server::pyftpd(host()), false, false},
        {"pyftpdlib refusing PORT", Server::pyftpd(host(), noActive), false, true},
        {"vsftpd active", Server::vsftpd(host()), false, false},
        {"vsftpd passive", Server::vsftpd(host()), true, false},
        {"vsftpd refusing PORT", Server::vsftpd(host(), vsNoActive), false, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.server->ok());
        auto s = c.server->login(c.setPassive);
        ASSERT_TRUE(s);
        bool bigOne = c.name == "vsftpd active" || c.name == "vsftpd passive";
        // An empty file, one that fits in a single chunk, and one that needs many: 3 MiB is 96
        // chunks of 32,768 bytes.
        std::vector<std::size_t> sizes = {0, 1000};
        sizes.push_back(bigOne ? kBig : 3 << 20);
        for (std::size_t size : sizes) {
            SCOPED_TRACE(size);
            // The size doubles as the seed, so f1000 holds randomBytes(1000, 1000), which the
            // restart check below regenerates.
            std::string bytes = randomBytes(size, unsigned(size));
            std::string name = c.server->remote("f" + std::to_string(size));
            net::InetError e = upload(*s, name, bytes);
            ASSERT_TRUE(e.ok()) << e.code << " " << s->lastResponseInfo();
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random
            // bytes.
            EXPECT_TRUE(test::readFile(c.server->writableLocal + "/f" + std::to_string(size)) ==
                        bytes);
            std::string back = download(*s, name, e);
            ASSERT_TRUE(e.ok()) << e.code << " " << s->lastResponseInfo();
            EXPECT_EQ(back.size(), bytes.size());
            EXPECT_TRUE(back == bytes);
        }
        // A restart offset is taken (REST, kept across the fall-back to passive): the rest
        // of the file arrives.
        {
            std::shared_ptr<FtpFile> f;
            // Opened directly because download() takes no offset. Starting at 600 of 1,000 bytes,
            // the loop must collect the last 400.
            net::InetError e = s->openFile(c.server->remote("f1000"), Access::Read,
                                      TransferType::Binary, f, 600);
            ASSERT_TRUE(e.ok()) << e.code << " " << s->lastResponseInfo();
            EXPECT_EQ(f->restartedAt(), 600u);
            std::string rest;
            std::vector<char> buf(32768);
            std::size_t got = 0;
            while ((e = f->read(buf.data(), buf.size(), got)).ok() && got > 0)
                rest.append(buf.data(), got);
            EXPECT_TRUE(e.ok()) << e.code;
            EXPECT_TRUE(rest == randomBytes(1000, 1000).substr(600));
        }
        // Checked after the transfers, since a refused PORT is met only when a data connection is
        // needed. Sessions that started active on a willing server must still be active.
        EXPECT_EQ(s->isPassive(), c.setPassive || c.expectSwitch);
        net::InetError missing;
        // The returned text is ignored; the error is what counts here.
        download(*s, c.server->remote("missing"), missing);
        EXPECT_EQ(missing.code, net::ErrorCode::Extended);
        EXPECT_EQ(s->lastResponseInfo().rfind("550", 0), 0u) << s->lastResponseInfo();
    }
}

TEST_P(FtpSessionReal, AsciiReadGetsCrLfLines) {
    auto srv = Server::pyftpd(host());
    ASSERT_TRUE(srv->ok());
    // Eight bytes on disk with bare line feeds; the ASCII read must deliver ten, as each of the
    // two line ends gains a carriage return.
    test::writeFile(srv->dir.file("readme.txt"), "one\ntwo\n");
    auto s = srv->login();
    ASSERT_TRUE(s);
    net::InetError e;
    EXPECT_EQ(download(*s, "readme.txt", e, TransferType::Ascii), "one\r\ntwo\r\n");
    EXPECT_TRUE(e.ok());
    // Reading the same file again in the same session shows that the ASCII type does not stick to
    // later transfers.
    EXPECT_EQ(download(*s, "readme.txt", e, TransferType::Binary), "one\ntwo\n");
    EXPECT_TRUE(e.ok());
}

INSTANTIATE_TEST_SUITE_P(Loopback, FtpSessionReal, test::loopbacks(), test::loopbackName);

} // namespace
} // namespace tw::ftp
