// A real transfer still running while its window is destroyed or closed. A download (pyftpdlib
// on loopback) goes into a part file that is a named pipe the test drains itself; an upload
// (only regular files are uploaded) goes to the scripted server, which reads nothing until the
// test lets it, of a file far larger than the sockets hold. Either way the worker is certainly
// mid-file when the window goes, however fast or slow the build. Run under ThreadSanitizer by
// the test script.
#include "connection_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "pyftpd_server.h"
#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

constexpr std::size_t kFileSize = 1 << 20;    // far more than a pipe holds
constexpr std::size_t kUploadSize = 32u << 20; // far more than two loopback sockets hold

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    return s;
}

// The test's reading end of a named pipe, never blocking the UI thread.
class PipeEnd {
public:
    PipeEnd(const std::string& path, int mode) {
        if (::mkfifo(path.c_str(), 0600) == 0)
            fd_ = ::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
    }
    ~PipeEnd() { close(); }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    bool ok() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Appends what is there, up to `most` bytes; true once the writer has closed after
    // sending something.
    bool drain(std::string& into, std::size_t most = SIZE_MAX) {
        char buf[65536];
        while (most > 0) {
            ssize_t n = ::read(fd_, buf, std::min(sizeof buf, most));
            if (n <= 0)
                return n == 0 && !into.empty();
            into.append(buf, static_cast<std::size_t>(n));
            most -= static_cast<std::size_t>(n);
        }
        return false;
    }

private:
    int fd_ = -1;
};

struct Case {
    const char* name;
    bool upload;
    bool destroy; // the window deleted outright; otherwise closed by the user, answered Yes
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionBridgeTransferTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        test::writeFile(root.file("b.bin"), std::string(3000, 'b'));
        test::writeFile(local.file("b.up"), std::string(3000, 'u'));
        {
            std::lock_guard lock(appState().settingsMutex);
            appState().settings.downloadToDir = downloads.path() + "/";
        }
        test::SiteFields site;
        if (GetParam().upload) {
            // The window's connect, then the upload of big.up: its data is read only once
            // the test opens the gate, then confirmed.
            test::scriptConnected(fake);
            test::scriptStorStart(fake);
            fake.waitUntil([this] { return gate.load(); })
                .readData()
                .send("226 stored\r\n")
                .reply("SIZE", "213 " + std::to_string(kUploadSize) + "\r\n")
                .silent();
            fake.start();
            site.port = std::to_string(fake.port());
        } else {
            server = std::make_unique<test::PyFtpdServer>(test::PyFtpdServer::Options{root.path()});
            ASSERT_TRUE(server->ok());
            site.port = std::to_string(server->port());
        }
        h = std::make_unique<test::WindowHarness>(site, local.path() + "/");
        ASSERT_TRUE(waitFor([&] {
            return h->connection->getState() == ftp::ConnectionState::Idle &&
                   h->window->statusText() == "Dir list complete!";
        }));
    }
    void TearDown() override {
        h.reset();
        server.reset();
    }

    test::TempDir root, local, downloads;
    std::unique_ptr<test::PyFtpdServer> server;
    test::FakeFtpServer fake;
    std::atomic<bool> gate{false};
    std::unique_ptr<test::WindowHarness> h;
};

TEST_P(ConnectionBridgeTransferTest, WindowGoesMidFile) {
    const Case& c = GetParam();
    ftp::Connection& conn = *h->connection;
    const std::string content = pattern(c.upload ? kUploadSize : kFileSize);
    std::string received;
    auto where = [&] { return "received " + std::to_string(received.size()); };

    std::unique_ptr<PipeEnd> pipe;
    if (c.upload) {
        test::writeFile(local.file("big.up"), content);
        conn.setRemoteUploadDir("/up/"); // not the folder shown: nothing to list again after it
        conn.enqueueUpload("big.up", std::to_string(content.size()));
        conn.enqueueUpload("b.up", "3000");
    } else {
        test::writeFile(root.file("big.bin"), content);
        // The download goes to its part file first.
        pipe = std::make_unique<PipeEnd>(downloads.file(".big.bin.part"), O_RDONLY);
        ASSERT_TRUE(pipe->ok());
        conn.enqueueDownload("big.bin", std::to_string(content.size()));
        conn.enqueueDownload("b.bin", "3000");
    }
    conn.startTransfersIfIdle();

    // Mid-file: the worker has begun the file and cannot finish without the test.
    ASSERT_TRUE(waitFor([&] {
        if (c.upload)
            return conn.hasFileHandle(); // the server reads nothing yet
        pipe->drain(received, 4096); // then reads no more: the pipe fills, the worker waits
        return !received.empty();
    })) << where();
    ASSERT_LT(received.size(), content.size());

    test::ModalAnswer yes;
    if (c.destroy) {
        h->destroyWindow();
        ASSERT_TRUE(h->window.isNull());
    } else {
        yes.arm(QMessageBox::Yes); // two files are queued: closing asks first
        h->window->close();
        ASSERT_TRUE(yes.seen);
        ASSERT_TRUE(conn.closing.load());
    }

    // Let the worker run on: the server reads the upload; the download is drained until the
    // worker closes its end.
    gate = true;
    bool eof = false;
    ASSERT_TRUE(waitFor([&] {
        if (!c.upload && !eof)
            eof = pipe->drain(received);
        return conn.getState() == ftp::ConnectionState::Idle && (c.upload || eof);
    })) << where();
    if (pipe)
        pipe->close();

    if (!c.destroy) { // what the main timer does once the closing connection is idle
        ASSERT_TRUE(h->window->finishClose());
        ASSERT_TRUE(waitFor([&] { return h->window.isNull(); }));
    }
    QTest::qWait(100); // nothing more may start
    EXPECT_EQ(conn.getState(), ftp::ConnectionState::Idle);
    EXPECT_EQ(conn.queueCount(ftp::QueueKind::Receive), 0);
    EXPECT_EQ(conn.queueCount(ftp::QueueKind::Send), 0);
    EXPECT_FALSE(fs::exists(downloads.file("b.bin")));
    if (c.upload) {
        // Nothing after big.up's STOR (and, when it went whole, its SIZE).
        conn.requestClose(false); // the client leaves, the script ends
        std::vector<std::string> commands = fake.commands(3000);
        std::erase(commands, "QUIT");
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& l) { return l.rfind("STOR", 0) == 0; }),
                  1);
        received = fake.dataReceived();
    }

    if (c.destroy) { // the file in flight is finished whole
        ASSERT_EQ(received.size(), content.size());
        EXPECT_TRUE(received == content);
    } else { // closing stops it where it was
        EXPECT_LT(received.size(), content.size());
    }
}

INSTANTIATE_TEST_SUITE_P(, ConnectionBridgeTransferTest,
                         ::testing::Values(Case{"DownloadWindowDestroyed", false, true},
                                           Case{"DownloadWindowClosed", false, false},
                                           Case{"UploadWindowDestroyed", true, true},
                                           Case{"UploadWindowClosed", true, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tw::ui
