// A transfer still running while its window is destroyed or closed. An upload (to pyftpdlib on
// loopback) reads from a named pipe that the test fills itself; a download comes from the
// scripted server, which sends the rest of the file only when the test lets it. Either way the
// worker is certainly mid-file when the window goes, however fast or slow the build. Run under
// ThreadSanitizer by the test script.
#include "connection_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "pyftpd_server.h"
#include <atomic>
#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

constexpr std::size_t kFileSize = 1 << 20; // far more than a pipe holds

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    return s;
}

// The test's end of a named pipe, never blocking the UI thread.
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
    // Writes what fits of data[from, to); returns the new `from`.
    std::size_t feed(const std::string& data, std::size_t from, std::size_t to) {
        while (from < to) {
            ssize_t n = ::write(fd_, data.data() + from, to - from);
            if (n <= 0)
                break;
            from += static_cast<std::size_t>(n);
        }
        return from;
    }
    int unread() const {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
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
        test::writeFile(local.file("b.up"), std::string(3000, 'u'));
        {
            std::lock_guard lock(appState().settingsMutex);
            appState().settings.downloadToDir = downloads.path() + "/";
        }
        test::SiteFields site;
        if (GetParam().upload) {
            server = std::make_unique<test::PyFtpdServer>(test::PyFtpdServer::Options{root.path()});
            ASSERT_TRUE(server->ok());
            site.port = std::to_string(server->port());
        } else {
            // The first 64 KiB of big.bin, the rest once the test lets it go; b.bin never.
            test::scriptConnected(fake);
            test::scriptRetrStart(fake);
            fake.sendData(content.substr(0, 65536))
                .waitUntil([this] { return goOn.load(); })
                .sendData(content.substr(65536))
                .closeData()
                .send("226 done\r\n")
                .silent();
            fake.start();
            site.port = std::to_string(fake.port());
        }
        h = std::make_unique<test::WindowHarness>(site, local.path() + "/");
        ASSERT_TRUE(waitFor([&] {
            return h->connection->getState() == ftp::ConnectionState::Idle &&
                   h->window->statusText() == "Dir list complete!";
        }));
    }
    void TearDown() override {
        goOn = true;
        h.reset();
        server.reset();
    }

    const std::string content = pattern(kFileSize);
    test::TempDir root, local, downloads;
    std::unique_ptr<test::PyFtpdServer> server;
    test::FakeFtpServer fake;
    std::atomic<bool> goOn{false};
    std::unique_ptr<test::WindowHarness> h;
};

TEST_P(ConnectionBridgeTransferTest, WindowGoesMidFile) {
    const Case& c = GetParam();
    ftp::Connection& conn = *h->connection;
    const std::string size = std::to_string(kFileSize);
    std::string received;
    std::size_t fed = 0;
    auto where = [&] {
        return "fed " + std::to_string(fed) + ", received " + std::to_string(received.size());
    };

    std::unique_ptr<PipeEnd> pipe;
    if (c.upload) {
        // Read-write, so the worker's open for reading does not wait for a writer.
        pipe = std::make_unique<PipeEnd>(local.file("big.up"), O_RDWR);
        ASSERT_TRUE(pipe->ok());
        fed = pipe->feed(content, 0, 65536);
        conn.enqueueUpload("big.up", size);
        conn.enqueueUpload("b.up", "3000");
    } else {
        conn.enqueueDownload("big.bin", size);
        conn.enqueueDownload("b.bin", "3000");
    }
    conn.startTransfersIfIdle();

    // Mid-file: the worker has taken the first bytes and cannot finish without the test.
    const std::string part = downloads.file(".big.bin.part");
    ASSERT_TRUE(waitFor([&] {
        if (c.upload)
            return pipe->unread() == 0 && conn.hasFileHandle();
        std::error_code ec;
        if (fs::file_size(part, ec) < 65536 || ec) // then the server waits for the test
            return false;
        received = test::readFile(part);
        return conn.hasFileHandle();
    })) << where();
    const std::size_t passedBeforeTheWindowWent = c.upload ? fed : received.size();
    ASSERT_LT(passedBeforeTheWindowWent, kFileSize);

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

    // Let the worker run on: the rest of the upload, then the end of the file; the rest of
    // the download.
    goOn = true;
    ASSERT_TRUE(waitFor([&] {
        if (c.upload) {
            fed = pipe->feed(content, fed, content.size());
            if (fed == content.size())
                pipe->close();
        }
        return conn.getState() == ftp::ConnectionState::Idle;
    })) << where();
    if (pipe)
        pipe->close();
    if (!c.upload) {
        received = fs::exists(downloads.file("big.bin")) ? test::readFile(downloads.file("big.bin"))
                                                         : test::readFile(part);
    }

    if (!c.destroy) { // what the main timer does once the closing connection is idle
        ASSERT_TRUE(h->window->finishClose());
        ASSERT_TRUE(waitFor([&] { return h->window.isNull(); }));
    }
    QTest::qWait(100); // nothing more may start
    EXPECT_EQ(conn.getState(), ftp::ConnectionState::Idle);
    EXPECT_EQ(conn.queueCount(ftp::QueueKind::Receive), 0);
    EXPECT_EQ(conn.queueCount(ftp::QueueKind::Send), 0);
    EXPECT_FALSE(fs::exists(downloads.file("b.bin")));
    EXPECT_FALSE(fs::exists(root.file("b.up")));
    if (!c.upload) { // in place only when it arrived whole
        EXPECT_EQ(fs::exists(downloads.file("big.bin")), c.destroy);
    }

    if (c.destroy) { // the file in flight is finished whole
        if (c.upload) {
            ASSERT_TRUE(waitFor([&] { return fs::file_size(root.file("big.up")) == kFileSize; }));
            EXPECT_TRUE(test::readFile(root.file("big.up")) == content);
        } else {
            ASSERT_EQ(received.size(), kFileSize);
            EXPECT_TRUE(received == content);
        }
    } else { // closing stops it where it was
        if (c.upload)
            EXPECT_LT(fs::file_size(root.file("big.up")), kFileSize);
        else
            EXPECT_LT(received.size(), kFileSize);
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
