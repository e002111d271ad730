// Closing a handle from another thread ends a call blocked on it at once (12017), parents close
// their children, and the session stays usable after an aborted transfer. Run under TSan too.
#include "fake_ftp_server.h"
#include "ftp/ftp_client.h"
#include "pyftpd_server.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace tw::ftp {
namespace {

using Clock = std::chrono::steady_clock;
using test::FakeFtpServer;

// Long enough that only a close can end the blocked calls within the test's limits.
Timeouts slow() {
    Timeouts t;
    t.connectMs = t.replyMs = t.dataMs = 8000;
    t.activeAcceptMs = 8000;
    return t;
}

// Runs `call` on a thread, closes with `close` after 150 ms, and returns the call's result
// and how long the call took after the close.
template <class Call, class Close>
std::pair<net::InetError, Clock::duration> closeWhileBlocked(Call call, Close close) {
    auto result = std::async(std::launch::async, call);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto closedAt = Clock::now();
    close();
    net::InetError e = result.get();
    return {e, Clock::now() - closedAt};
}

std::shared_ptr<FtpSession> loginTo(FakeFtpServer& fake,
                                    const std::shared_ptr<InternetSession>& internet) {
    std::shared_ptr<FtpSession> s;
    net::InetError e =
        FtpSession::connect(internet, "127.0.0.1", uint16_t(fake.port()), "u", "p", s);
    EXPECT_TRUE(e.ok()) << e.code;
    if (s)
        s->setPassive();
    return s;
}

TEST(FtpAbort, ClosingTheInternetHandleEndsABlockedConnect) {
    FakeFtpServer fake;
    fake.silent();
    fake.start();
    auto internet = InternetSession::open(slow());
    std::shared_ptr<FtpSession> s;
    auto [e, took] = closeWhileBlocked(
        [&] {
            return FtpSession::connect(internet, "127.0.0.1", uint16_t(fake.port()), "u", "p", s);
        },
        [&] { internet->close(); });
    EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(s);
    // A closed internet handle refuses new connects.
    EXPECT_EQ(FtpSession::connect(internet, "127.0.0.1", uint16_t(fake.port()), "u", "p", s).code,
              net::ErrorCode::Cancelled);
}

TEST(FtpAbort, ClosingTheSessionEndsABlockedCommandAndEveryLaterOne) {
    FakeFtpServer fake;
    fake.login().expect("PWD").silent();
    fake.start();
    auto internet = InternetSession::open(slow());
    auto s = loginTo(fake, internet);
    ASSERT_TRUE(s);
    std::string dir;
    auto [e, took] = closeWhileBlocked([&] { return s->currentDirectory(dir); },
                                       [&] { s->close(); });
    EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_TRUE(s->isClosed());
    EXPECT_EQ(s->setCurrentDirectory("x").code, net::ErrorCode::Cancelled);
    s->close(); // twice is fine
}

TEST(FtpAbort, ClosingTheFileEndsABlockedReadAndTheSessionGoesOn) {
    FakeFtpServer fake;
    fake.login()
        .reply("TYPE I", "200 ok\r\n")
        .expect("EPSV")
        .listenPassive("229 ok (|||{port}|)\r\n")
        .expect("RETR f")
        .acceptData()
        .send("150 go\r\n")
        .sendData("some")
        .pause(400) // the client gives up meanwhile
        .closeData()
        .send("426 aborted\r\n")
        .reply("PWD", "257 \"/after\"\r\n");
    fake.start();
    auto internet = InternetSession::open(slow());
    auto s = loginTo(fake, internet);
    ASSERT_TRUE(s);
    std::shared_ptr<FtpFile> f;
    ASSERT_TRUE(s->openFile("f", Access::Read, TransferType::Binary, f).ok());
    char buf[32768];
    std::size_t got = 0;
    // What has arrived comes at once, not when the buffer is full or the data ends.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(f->read(buf, sizeof buf, got).ok());
    EXPECT_EQ(std::string(buf, got), "some");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    auto [e, took] = closeWhileBlocked([&] { return f->read(buf, sizeof buf, got); },
                                       [&] { f->close(); });
    EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(f->read(buf, sizeof buf, got).code, net::ErrorCode::Cancelled);
    f.reset();
    std::string dir;
    net::InetError pwd = s->currentDirectory(dir);
    EXPECT_TRUE(pwd.ok()) << pwd.code;
    EXPECT_EQ(dir, "/after");
}

TEST(FtpAbort, ClosingTheSessionEndsItsFilesBlockedRead) {
    FakeFtpServer fake;
    fake.login()
        .reply("TYPE I", "200 ok\r\n")
        .expect("EPSV")
        .listenPassive("229 ok (|||{port}|)\r\n")
        .expect("RETR f")
        .acceptData()
        .send("150 go\r\n")
        .silent();
    fake.start();
    auto internet = InternetSession::open(slow());
    auto s = loginTo(fake, internet);
    ASSERT_TRUE(s);
    std::shared_ptr<FtpFile> f;
    ASSERT_TRUE(s->openFile("f", Access::Read, TransferType::Binary, f).ok());
    // A session command while the file is open is refused, not interleaved.
    std::string dir;
    EXPECT_EQ(s->currentDirectory(dir).code, net::ErrorCode::TransferInProgress);
    char buf[100];
    std::size_t got = 0;
    auto [e, took] = closeWhileBlocked([&] { return f->read(buf, sizeof buf, got); },
                                       [&] { internet->close(); });
    EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
    EXPECT_LT(took, std::chrono::milliseconds(500));
}

// The window thread may drop the last reference to a file while the worker waits in a session
// command; that must never wait for the command.
TEST(FtpAbort, DroppingAFileNeverWaitsForTheSession) {
    FakeFtpServer fake;
    fake.login()
        .reply("TYPE I", "200 ok\r\n")
        .expect("EPSV")
        .listenPassive("229 ok (|||{port}|)\r\n")
        .expect("RETR f")
        .acceptData()
        .send("150 go\r\n")
        .sendData("x")
        .closeData()
        .send("226 done\r\n")
        .expect("PWD")
        .silent();
    fake.start();
    auto internet = InternetSession::open(slow());
    auto s = loginTo(fake, internet);
    ASSERT_TRUE(s);
    std::shared_ptr<FtpFile> f;
    ASSERT_TRUE(s->openFile("f", Access::Read, TransferType::Binary, f).ok());
    char buf[10];
    std::size_t got = 0;
    ASSERT_TRUE(f->read(buf, sizeof buf, got).ok());
    ASSERT_TRUE(f->read(buf, sizeof buf, got).ok());
    EXPECT_EQ(got, 0u);
    std::string dir;
    auto pwd = std::async(std::launch::async, [&] { return s->currentDirectory(dir); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    f.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
    s->close();
    EXPECT_EQ(pwd.get().code, net::ErrorCode::Cancelled);
}

#ifdef TW_SANITIZED
constexpr std::size_t kBig = 8u << 20;
#else
constexpr std::size_t kBig = 64u << 20;
#endif

// A real server mid-transfer: the download is cut by a close from another thread; the upload
// likewise; the next transfer on the same session works.
TEST(FtpAbort, RealServerTransfersCutByClose) {
    test::TempDir dir;
    test::writeFile(dir.file("big"), std::string(kBig, 'b'));
    test::writeFile(dir.file("small"), "small file");
    test::PyFtpdServer server({.root = dir.path()});
    ASSERT_TRUE(server.ok());
    auto internet = InternetSession::open(slow());
    std::shared_ptr<FtpSession> s;
    ASSERT_TRUE(FtpSession::connect(internet, "127.0.0.1", uint16_t(server.port()), "user",
                                    "secret", s)
                    .ok());
    for (Access access : {Access::Read, Access::Write}) {
        SCOPED_TRACE(access == Access::Read ? "download" : "upload");
        std::shared_ptr<FtpFile> f;
        ASSERT_TRUE(
            s->openFile(access == Access::Read ? "big" : "up", access, TransferType::Binary, f)
                .ok());
        std::atomic<uint64_t> moved{0};
        std::thread closer([&] {
            while (moved.load() < 256 * 1024)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            f->close();
        });
        std::vector<char> buf(32768, 'u');
        net::InetError e;
        for (uint64_t total = 0; total < 2 * uint64_t(kBig);) {
            std::size_t n = 0;
            e = access == Access::Read ? f->read(buf.data(), buf.size(), n)
                                       : f->write(buf.data(), buf.size(), n);
            if (e || n == 0)
                break;
            total += n;
            moved = total;
            if (total >= 256 * 1024) // slow from here on, so the close comes mid-way
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        closer.join();
        EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
        f.reset();
    }
    std::shared_ptr<FtpFile> f;
    ASSERT_TRUE(s->openFile("small", Access::Read, TransferType::Binary, f).ok())
        << s->lastResponseInfo();
    char buf[100];
    std::size_t got = 0;
    ASSERT_TRUE(f->read(buf, sizeof buf, got).ok());
    EXPECT_EQ(std::string(buf, got), "small file");
    EXPECT_TRUE(f->read(buf, sizeof buf, got).ok());
    EXPECT_EQ(got, 0u);
}

} // namespace
} // namespace tw::ftp
