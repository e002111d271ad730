// A transfer still running while its window is destroyed or closed, both ways through the
// scripted server: a download gets the first 64 KiB and the rest only when the test lets it go;
// an upload (of a file far larger than the sockets hold) is read only when the test lets it.
// Either way the worker is certainly mid-file when the window goes, however fast or slow the
// build. Run under ThreadSanitizer by the test script.
#include "connection_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "pyftpd_server.h" // TempDir, writeFile, readFile
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

constexpr std::size_t kFileSize = 1 << 20;
constexpr std::size_t kUploadSize = 32u << 20; // far more than two loopback sockets hold

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    return s;
}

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
        test::scriptConnected(fake);
        if (GetParam().upload) {
            // big.up's data is read only once the test lets it go, then confirmed.
            test::scriptStorStart(fake);
            fake.waitUntil([this] { return goOn.load(); })
                .readData()
                .send("226 stored\r\n")
                .reply("SIZE", "213 " + std::to_string(kUploadSize) + "\r\n")
                .silent();
        } else {
            // The first 64 KiB of big.bin, the rest once the test lets it go; b.bin never.
            test::scriptRetrStart(fake);
            fake.sendData(content.substr(0, 65536))
                .waitUntil([this] { return goOn.load(); })
                .sendData(content.substr(65536))
                .closeData()
                .send("226 done\r\n")
                .silent();
        }
        fake.start();
        site.port = std::to_string(fake.port());
        h = std::make_unique<test::WindowHarness>(site, local.path() + "/");
        ASSERT_TRUE(waitFor([&] {
            return h->connection->getState() == engine::ConnectionState::Idle &&
                   h->window->statusText() == "Dir list complete!";
        }));
    }
    void TearDown() override {
        goOn = true;
        h.reset();
    }

    const std::string content = pattern(GetParam().upload ? kUploadSize : kFileSize);
    test::TempDir local, downloads;
    test::FakeFtpServer fake;
    std::atomic<bool> goOn{false};
    std::unique_ptr<test::WindowHarness> h;
};

TEST_P(ConnectionBridgeTransferTest, WindowGoesMidFile) {
    const Case& c = GetParam();
    engine::Connection& conn = *h->connection;
    std::string received;
    auto where = [&] { return "received " + std::to_string(received.size()); };

    if (c.upload) {
        test::writeFile(local.file("big.up"), content);
        conn.setRemoteUploadDir("/up/"); // not the folder shown: nothing to list again after it
        conn.enqueueUpload("big.up", content.size());
        conn.enqueueUpload("b.up", 3000);
    } else {
        conn.enqueueDownload("big.bin", content.size());
        conn.enqueueDownload("b.bin", 3000);
    }
    conn.startTransfersIfIdle();

    // Mid-file: the worker has begun the file and cannot finish without the test.
    const std::string part = downloads.file(".big.bin.part");
    ASSERT_TRUE(waitFor([&] {
        if (c.upload)
            return conn.hasFileHandle(); // the server reads nothing yet
        std::error_code ec;
        if (fs::file_size(part, ec) < 65536 || ec) // then the server waits for the test
            return false;
        received = test::readFile(part);
        return conn.hasFileHandle();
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

    // Let the worker run on: the server reads the upload, or sends the rest of the download.
    goOn = true;
    ASSERT_TRUE(waitFor([&] { return conn.getState() == engine::ConnectionState::Idle; }))
        << where();

    if (!c.destroy) { // what the main timer does once the closing connection is idle
        ASSERT_TRUE(h->window->finishClose());
        ASSERT_TRUE(waitFor([&] { return h->window.isNull(); }));
    }
    QTest::qWait(100); // nothing more may start
    EXPECT_EQ(conn.getState(), engine::ConnectionState::Idle);
    EXPECT_EQ(conn.queueCount(engine::QueueKind::Receive), 0);
    EXPECT_EQ(conn.queueCount(engine::QueueKind::Send), 0);
    EXPECT_FALSE(fs::exists(downloads.file("b.bin")));
    if (c.upload) {
        // Nothing after big.up's STOR (and, when it went whole, its SIZE).
        conn.requestClose(false); // the client leaves, the script ends
        std::vector<std::string> commands = fake.commands(3000);
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& l) { return l.rfind("STOR", 0) == 0; }),
                  1);
        received = fake.dataReceived();
    } else {
        // In place only when it arrived whole.
        EXPECT_EQ(fs::exists(downloads.file("big.bin")), c.destroy);
        received = test::readFile(c.destroy ? downloads.file("big.bin") : part);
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
