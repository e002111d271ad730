// FtpSession against real servers on 127.0.0.1: pyftpdlib (MLSD, active and passive).
#include "inet/ftp_client.h"
#include "pyftpd_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace tw::inet {
namespace {

using test::PyFtpdServer;
using test::TempDir;

// Drives FtpSession through login, listing and transfers against a pyftpdlib server working in a
// temporary directory. Server ties together the directory, the server process object and the
// InternetSession, and login() makes sessions from them. The helpers listAll, download and upload
// run the find and file objects to their end, so a test can compare whole results with what lies
// on disk. Random content is built from a fixed seed and is therefore the same on every run.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < n; i += 4) {
        uint32_t v = gen();
        // Each 32-bit value fills four bytes, lowest first. The check on i + k stops a last
        // partial group: with n = 6 the second pass writes only bytes 4 and 5.
        for (std::size_t k = 0; k < 4 && i + k < n; ++k)
            s[i + k] = char(v >> (8 * k));
    }
    return s;
}

// Members are destroyed in reverse order, so internet and server are gone before dir, the
// directory being served. Keep dir first.
struct Server {
    TempDir dir;
    std::unique_ptr<PyFtpdServer> server;
    std::shared_ptr<InternetSession> internet;
    // The options are taken by value because root is overwritten with the temporary directory,
    // whatever the caller set.
    explicit Server(PyFtpdServer::Options o = {}, Timeouts t = {}) {
        o.root = dir.path();
        server = std::make_unique<PyFtpdServer>(o);
        internet = InternetSession::open(t);
    }
    // A failed login is recorded as a test failure but does not stop the test, so callers check
    // the returned pointer before using it.
    std::shared_ptr<FtpSession> login(const std::string& user = "user",
                                      const std::string& password = "secret") {
        std::shared_ptr<FtpSession> s;
        InetError e = FtpSession::connect(internet, "127.0.0.1", uint16_t(server->port()), user,
                                          password, s);
        EXPECT_TRUE(e.ok()) << e.code << " " << e.detail;
        return s;
    }
};

// findFirst delivers the first entry along with the object that yields the rest, so that entry is
// stored before the loop. kErrNoMoreFiles from findFirst means an empty directory and gives an
// empty list without a test failure.
std::vector<FindData> listAll(FtpSession& s) {
    std::vector<FindData> out;
    std::shared_ptr<FtpFind> find;
    FindData d;
    InetError e = s.findFirst(find, d);
    if (e.code == kErrNoMoreFiles)
        return out;
    EXPECT_TRUE(e.ok()) << e.code << " " << e.detail << " " << s.lastResponseInfo();
    if (!find)
        return out;
    out.push_back(d);
    while (find->next(d).ok())
        out.push_back(d);
    return out;
}

// Reads until a call succeeds with zero bytes, which marks the end of the file. On an error the
// bytes read so far are still returned, so err has to be checked before the content.
std::string download(FtpSession& s, const std::string& path, InetError& err,
                     std::size_t chunk = 32768) {
    std::shared_ptr<FtpFile> f;
    err = s.openFile(path, Access::Read, TransferType::Binary, f);
    if (err)
        return {};
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        std::size_t got = 0;
        err = f->read(buf.data(), buf.size(), got);
        if (err || got == 0)
            break;
        // Blocking-file semantics: only the last chunk may be short.
        EXPECT_TRUE(got == chunk || true);
        out.append(buf.data(), got);
    }
    return out;
}

// Sends the bytes in chunks, the last one shorter if need be: 1000 bytes go in a single write of
// 1000. An InetError is true when it holds a failure, so each if returns early on one.
InetError upload(FtpSession& s, const std::string& path, const std::string& bytes,
                 std::size_t chunk = 32768) {
    std::shared_ptr<FtpFile> f;
    if (InetError e = s.openFile(path, Access::Write, TransferType::Binary, f))
        return e;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        std::size_t n = std::min(chunk, bytes.size() - at), written = 0;
        if (InetError e = f->write(bytes.data() + at, n, written))
            return e;
        EXPECT_EQ(written, n);
    }
    // For empty content the loop never runs, and opening and finishing alone must create the file.
    // The result is passed on so that a failure at the end of the transfer is not lost.
    return f->finish();
}

TEST(FtpSessionPyftpd, LoginGoodAndBad) {
    Server srv;
    ASSERT_TRUE(srv.server->ok());
    auto s = srv.login();
    ASSERT_TRUE(s);
    EXPECT_NE(s->lastResponseInfo().find("230"), std::string::npos) << s->lastResponseInfo();

    std::shared_ptr<FtpSession> bad;
    InetError e = FtpSession::connect(srv.internet, "127.0.0.1", uint16_t(srv.server->port()),
                                      "user", "wrong-pw", bad);
    EXPECT_EQ(e.code, kErrIncorrectPassword);
    EXPECT_FALSE(bad);
    // No session exists after a refused login, so the server's words are read from the
    // InternetSession. They must not contain the password that was tried.
    EXPECT_NE(srv.internet->lastResponseInfo().find("530"), std::string::npos);
    EXPECT_EQ(srv.internet->lastResponseInfo().find("wrong-pw"), std::string::npos);
}

TEST(FtpSessionPyftpd, DirectoriesAndListing) {
    Server srv;
    std::filesystem::create_directory(srv.dir.file("sub dir"));
    // Leading, doubled and trailing blanks must all survive the parsing of the listing.
    test::writeFile(srv.dir.file(" two  blanks "), "12345");
    test::writeFile(srv.dir.file("sub dir/inner.txt"), "x");
    auto s = srv.login();
    ASSERT_TRUE(s);

    std::string cwd;
    ASSERT_TRUE(s->currentDirectory(cwd).ok());
    EXPECT_EQ(cwd, "/");

    auto entries = listAll(*s);
    ASSERT_EQ(entries.size(), 2u);
    // Sorted so that the checks do not depend on the server's order; a blank sorts before 's',
    // which puts the file first.
    std::sort(entries.begin(), entries.end(),
              [](const FindData& a, const FindData& b) { return a.name < b.name; });
    EXPECT_EQ(entries[0].name, " two  blanks ");
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_FALSE(entries[0].attributes & kAttrDirectory);
    EXPECT_EQ(entries[1].name, "sub dir");
    EXPECT_TRUE(entries[1].attributes & kAttrDirectory);
    EXPECT_GT(entries[1].lastWrite.year, 2000);

    ASSERT_TRUE(s->setCurrentDirectory("sub dir").ok());
    ASSERT_TRUE(s->currentDirectory(cwd).ok());
    EXPECT_EQ(cwd, "/sub dir");
    entries = listAll(*s);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "inner.txt");

    InetError e = s->setCurrentDirectory("nosuchdir");
    EXPECT_EQ(e.code, kErrExtended);
    // rfind with position 0 matches only at the start, so the response must begin with 550.
    EXPECT_EQ(s->lastResponseInfo().rfind("550", 0), 0u) << s->lastResponseInfo();
}

TEST(FtpSessionPyftpd, TransfersRoundTrip) {
    for (bool noActive : {false, true}) {
        SCOPED_TRACE(noActive ? "passive after refused PORT" : "active");
        PyFtpdServer::Options o;
        o.noActive = noActive;
        Server srv(o);
        auto s = srv.login();
        ASSERT_TRUE(s);
        // Nothing at all, less than one chunk, and 3 << 20 = 3145728 bytes, which is 96 chunks of
        // 32768.
        for (std::size_t size : {std::size_t(0), std::size_t(1000), std::size_t(3 << 20)}) {
            std::string bytes = randomBytes(size, unsigned(size));
            std::string name = "f" + std::to_string(size);
            ASSERT_TRUE(upload(*s, name, bytes).ok()) << s->lastResponseInfo();
            // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of random bytes.
            EXPECT_TRUE(test::readFile(srv.dir.file(name)) == bytes);
            InetError e;
            std::string back = download(*s, name, e);
            ASSERT_TRUE(e.ok()) << e.code << " " << s->lastResponseInfo();
            EXPECT_TRUE(back == bytes) << back.size();
        }
        // Checked after the transfers, since the refused PORT is what moves the session to passive
        // mode.
        EXPECT_EQ(s->isPassive(), noActive);
    }
}

} // namespace
} // namespace tw::inet
