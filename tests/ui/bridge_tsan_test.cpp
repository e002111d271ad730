// A real transfer (pyftpdlib on loopback) still running while its window is destroyed or closed.
// The local end of the transfer is a named pipe that the test reads or fills itself, so the
// worker is certainly mid-file when the window goes, however fast or slow the build. Run under
// ThreadSanitizer by the test script.
#include "connection_fixture.h"
#include "pyftpd_server.h"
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
        test::writeFile(root.file("b.bin"), std::string(3000, 'b'));
        test::writeFile(local.file("b.up"), std::string(3000, 'u'));
        {
            std::lock_guard lock(appState().settingsMutex);
            appState().settings.downloadToDir = downloads.path() + "/";
        }
        server = std::make_unique<test::PyFtpdServer>(test::PyFtpdServer::Options{root.path()});
        ASSERT_TRUE(server->ok());
        test::SiteFields site;
        site.port = std::to_string(server->port());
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
    std::unique_ptr<test::WindowHarness> h;
};

TEST_P(ConnectionBridgeTransferTest, WindowGoesMidFile) {
    const Case& c = GetParam();
    ftp::Connection& conn = *h->connection;
    const std::string content = pattern(kFileSize);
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
        test::writeFile(root.file("big.bin"), content);
        // The download goes to its part file first.
        pipe = std::make_unique<PipeEnd>(downloads.file(".big.bin.part"), O_RDONLY);
        ASSERT_TRUE(pipe->ok());
        conn.enqueueDownload("big.bin", size);
        conn.enqueueDownload("b.bin", "3000");
    }
    conn.startTransfersIfIdle();

    // Mid-file: the worker has taken the first bytes and cannot finish without the test.
    ASSERT_TRUE(waitFor([&] {
        if (c.upload)
            return pipe->unread() == 0 && conn.hasFileHandle();
        pipe->drain(received, 4096); // then reads no more: the pipe fills, the worker waits
        return !received.empty();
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

    // Let the worker run on: the rest of the upload, then the end of the file; the download
    // drained until the worker closes its end.
    bool eof = false;
    ASSERT_TRUE(waitFor([&] {
        if (c.upload) {
            fed = pipe->feed(content, fed, content.size());
            if (fed == content.size())
                pipe->close();
        } else if (!eof) {
            eof = pipe->drain(received);
        }
        return conn.getState() == ftp::ConnectionState::Idle && (c.upload || eof);
    })) << where();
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
    EXPECT_FALSE(fs::exists(root.file("b.up")));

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
