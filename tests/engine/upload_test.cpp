// Uploads a user can trust: the server's size confirms every upload, a short one fails and its
// retry resumes; only regular local files are read; Abort ends the steps that wait on the
// server; and the completion line names the folder the file went to.
#include "cutting_relay.h"
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "vsftpd_server.h"

#include <atomic>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

namespace tw::engine::test {
namespace {

using tw::test::FakeFtpServer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void runQueued(Engine& e) {
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.idle());
}

bool anyActivityStarts(const Engine& e, const std::string& head) {
    for (const auto& a : e.view->activities())
        if (a.rfind(head, 0) == 0) return true;
    return false;
}

// A server keeps what came before a FIN and answers 226 (vsftpd, pyftpdlib). The server's
// size shows the stub: the upload fails, and its try again by itself resumes from what the
// server holds. (Over TLS on OpenSSL 3 both servers refuse an end without close_notify themselves:
// vsftpd with 426, pyftpdlib by never answering.)
TEST(UploadCheck, AnUploadCutByAFinFailsAndItsRetryResumes) {
    for (bool isVsftpd : {true, false}) {
        SCOPED_TRACE(isVsftpd ? "vsftpd" : "pyftpdlib");
        tw::test::CuttingRelay relay(1072);
        ASSERT_TRUE(relay.ok());
        // PORT refused: the data goes passive, to the one port the relay stands in front of.
        std::unique_ptr<tw::test::VsftpdServer> vsftpd;
        std::unique_ptr<PyServer> py;
        std::string stored, folder;
        if (isVsftpd) {
            tw::test::VsftpdServer::Options o;
            o.active = false;
            o.extraConfig = {"pasv_min_port=" + std::to_string(relay.dataPort()),
                             "pasv_max_port=" + std::to_string(relay.dataPort())};
            vsftpd = std::make_unique<tw::test::VsftpdServer>(o);
            ASSERT_TRUE(vsftpd->ok()) << vsftpd->log();
            relay.start(vsftpd->port());
            stored = vsftpd->pubDir() + "/r-01.bin";
            folder = vsftpd->pubPath() + "/";
        } else {
            PyFtpdServer::Options o;
            o.noActive = true;
            o.passivePort = relay.dataPort();
            py = std::make_unique<PyServer>(o);
            ASSERT_TRUE(py->server->ok());
            relay.start(py->port());
            stored = py->path("r-01.bin");
            folder = "/";
        }
        const std::string host = tw::test::CuttingRelay::kHost;
        std::unique_ptr<Engine> engine =
            isVsftpd ? std::make_unique<Engine>(host, relay.port(), tw::test::VsftpdServer::kUser,
                                                tw::test::VsftpdServer::kPassword)
                     : std::make_unique<Engine>(host, relay.port());
        Engine& e = *engine;
        if (vsftpd) e.conn->defaultDir = vsftpd->pubPath();
        ASSERT_TRUE(e.connect()) << ::testing::PrintToString(e.view->activities());
        const std::string data = randomBytes(17870, 21);
        const std::string local = e.uploads.file("r-01.bin");
        tw::test::writeFile(local, data);
        // What the server holds when the upload is tried again by itself.
        std::atomic<int64_t> heldAtRetry{-1};
        e.view->setHook([&](const Call& call) {
            if (call.op == "activity" &&
                call.text == "Retrying r-01.bin (1 of 3) after a network failure") {
                std::error_code ec;
                const auto size = fs::file_size(stored, ec);
                heldAtRetry.store(ec ? -2 : int64_t(size));
            }
        });
        e.conn->setHoldTransfers(true);
        e.conn->enqueueUpload("r-01.bin", data.size());
        runQueued(e);

        ASSERT_TRUE(relay.didCut());
        const auto acts = ::testing::PrintToString(e.view->activities());
        EXPECT_EQ(heldAtRetry.load(), 1072) << acts;
        const std::string holds = "the server holds 1072 of 17870 bytes";
        EXPECT_TRUE(e.view->has("status", "Put failed: Size does not match"));
        EXPECT_TRUE(e.view->has("activity", "Put failed: r-01.bin: " + holds)) << acts;
        // The try again sends only the rest, and the whole file is confirmed.
        EXPECT_TRUE(tw::test::readFile(stored) == data);
        EXPECT_TRUE(e.view->has("activity", "Resuming r-01.bin at 1072 bytes")) << acts;
        const std::string done = "Upload of r-01.bin to " + folder + " complete.  Sent 17870 bytes at ";
        EXPECT_TRUE(anyActivityStarts(e, done)) << acts;
        EXPECT_EQ(e.view->count("activity", "Resuming r-01.bin at 1072 bytes"), 1);
        EXPECT_TRUE(e.view->has("status", "Upload Complete!"));
        EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 0);
    }
}

// A server without SIZE or MLST: the listing of the one file confirms it (SIZE is asked once
// per session). The tries again of short files: a refused REST sends the file whole, and so
// does a local file that changed since.
TEST(UploadCheck, WithoutSizeOrMlstTheListingOfTheFileDecides) {
    const std::string a = randomBytes(70000, 22), b = randomBytes(3000, 23), c = randomBytes(2000, 24);
    auto listed = [](FakeFtpServer& s, const std::string& path, const std::string& size) {
        s.reply("PORT", "200 ok\r\n")
            .expect("LIST " + path)
            .send("150 here\r\n")
            .connectData()
            .sendData("-rw-r--r-- 1 u g " + size + " Jan  1  2020 " + path.substr(5) + "\r\n")
            .closeData()
            .send("226 done\r\n");
    };
    auto stored = [](FakeFtpServer& s, const std::string& path) {
        s.expect("STOR " + path).send("150 go\r\n").connectData().readData().send("226 stored\r\n");
    };
    FakeFtpServer server;
    scriptConnected(server); // FEAT names no feature
    server.reply("TYPE I", "200 binary\r\n").reply("PORT", "200 ok\r\n");
    stored(server, "/pub/a.bin");
    server.reply("SIZE /pub/a.bin", "502 SIZE not implemented\r\n");
    listed(server, "/pub/a.bin", "70000");
    server.reply("PORT", "200 ok\r\n");
    stored(server, "/pub/b.bin");
    listed(server, "/pub/b.bin", "1000");
    // b's try again: its stub is still there, but the server takes no REST.
    listed(server, "/pub/b.bin", "1000");
    server.reply("PORT", "200 ok\r\n").reply("REST 1000", "502 REST not implemented\r\n");
    stored(server, "/pub/b.bin");
    listed(server, "/pub/b.bin", "3000");
    server.reply("PORT", "200 ok\r\n");
    stored(server, "/pub/c.bin");
    listed(server, "/pub/c.bin", "500");
    // c's try again: the local file changed meanwhile.
    server.reply("PORT", "200 ok\r\n");
    stored(server, "/pub/c.bin");
    listed(server, "/pub/c.bin", "2001");
    server.silent();
    server.start();

    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setRemoteUploadDir("/pub/");
    e.view->setHook([&](const Call& call) {
        if (call.op == "activity" && call.text == "Retrying c.bin (1 of 3) after a network failure")
            tw::test::writeFile(e.uploads.file("c.bin"), c + "!");
    });
    e.conn->setHoldTransfers(true);
    for (const auto& [name, data] : {std::pair{"a.bin", a}, std::pair{"b.bin", b}, std::pair{"c.bin", c}}) {
        tw::test::writeFile(e.uploads.file(name), data);
        e.conn->enqueueUpload(name, data.size());
    }
    runQueued(e);
    const auto acts = ::testing::PrintToString(e.view->activities());
    EXPECT_TRUE(anyActivityStarts(e, "Upload of a.bin to /pub/ complete.  Sent 70000 bytes at ")) << acts;
    EXPECT_TRUE(e.view->has("activity", "Put failed: b.bin: the server holds 1000 of 3000 bytes"));
    EXPECT_TRUE(e.view->has("activity", "Put failed: c.bin: the server holds 500 of 2000 bytes"));
    EXPECT_TRUE(anyActivityStarts(e, "Upload of b.bin to /pub/ complete.  Sent 3000 bytes at ")) << acts;
    EXPECT_TRUE(anyActivityStarts(e, "Upload of c.bin to /pub/ complete.  Sent 2001 bytes at ")) << acts;
    EXPECT_FALSE(anyActivityStarts(e, "Resuming"));
    EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 0);
    EXPECT_TRUE(server.dataReceived() == a + b + b + c + c + "!");
    e.conn->requestClose(false);
    auto commands = server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "SIZE /pub/a.bin"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "REST 1000"), 1);
    EXPECT_TRUE(server.problems().empty()) << ::testing::PrintToString(server.problems());
}

// A drop box that will not say what it holds (SIZE refused, no MLST, the file not listed):
// its final reply stands, and the activity pane says the size went unconfirmed.
TEST(UploadCheck, AServerThatWillNotTellLeavesTheUploadStanding) {
    FakeFtpServer server;
    scriptConnected(server);
    scriptStorStart(server);
    server.readData().send("226 stored\r\n").reply("SIZE", "550 Permission denied\r\n").silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setRemoteUploadDir("/pub/");
    tw::test::writeFile(e.uploads.file("u.bin"), "12345");
    e.conn->enqueueUpload("u.bin", 5);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.view->waitFor(
        [&] { return anyActivityStarts(e, "Upload of u.bin to /pub/ complete.  Sent 5 bytes"); },
        5000))
        << ::testing::PrintToString(e.view->activities())
        << ::testing::PrintToString(server.problems());
    EXPECT_TRUE(e.view->has("activity",
                            "The server did not confirm the size of /pub/u.bin (550 Permission denied)"))
        << ::testing::PrintToString(e.view->activities());
    EXPECT_TRUE(e.view->has("status", "Upload Complete!"));
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 0);
}

// Abort Transfer while the server sits on its answer to the size check: the upload ends at once
// as the user's stop.
TEST(UploadCheck, AbortDuringTheSizeCheckEndsTheUploadAtOnce) {
    FakeFtpServer server;
    scriptConnected(server);
    scriptStorStart(server);
    server.readData().send("226 stored\r\n").expect("SIZE /pub/u.bin").pause(4000).silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setRemoteUploadDir("/pub/");
    tw::test::writeFile(e.uploads.file("u.bin"), "12345");
    e.conn->setHoldTransfers(true);
    e.conn->enqueueUpload("u.bin", 5);
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.view->waitFor([&] { // the client waits for the SIZE reply
        auto heard = server.commandsSoFar();
        return !heard.empty() && heard.back() == "SIZE /pub/u.bin";
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    e.conn->abortTransfer();
    ASSERT_TRUE(e.view->waitForText("activity", "Upload of u.bin aborted.  Sent 5 of 5 bytes", 3000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(e.view->has("status", "Upload aborted"));
    EXPECT_FALSE(e.view->has("status", "Upload Complete!"));
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 0);
}

// A FIFO would block the open (and a read) for good; a socket or a device is no file either.
// Each is skipped with a line that says what it is; the regular file behind them goes.
TEST(UploadLocal, OnlyRegularFilesAreReadAndNothingBlocks) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    const std::string fifo = e.uploads.file("pipe"), sock = e.uploads.file("sock");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int unixSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    tw::test::writeFile(e.uploads.file("ok.txt"), "fine");
    e.conn->setHoldTransfers(true);
    e.conn->enqueueUpload("pipe", 0);
    e.conn->enqueueUpload("sock", 0);
    QueueEntry device;
    device.path = "/dev/null";
    device.size = 0;
    e.conn->enqueueUploadEntries({device});
    e.conn->enqueueUpload("ok.txt", 4);
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    const bool ended = waitWorkers(*e.conn, 5000);
    if (!ended) { // the worker hangs in the FIFO's open: a writer lets it go
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
    }
    ::close(unixSocket);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(tw::test::readFile(server.path("ok.txt")), "fine");
    for (const auto& [path, what] : {std::pair{fifo, "a FIFO"}, std::pair{sock, "a socket"},
                                     std::pair{std::string("/dev/null"), "a device"}}) {
        EXPECT_TRUE(e.view->has("activity", "Put failed: Skipped " + path + ": it is " + what +
                                                ", not a regular file"))
            << path;
        EXPECT_FALSE(fs::exists(server.path(fs::path(path).filename().string()))) << path;
    }
    EXPECT_TRUE(e.view->has("status", "Put failed: Not a regular file"));
    auto entries = e.conn->queueEntries(QueueKind::Send);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].failure, "not a regular file (a FIFO)");
}

// Abort Transfer while a folder download waits for a listing that came in slowly and then
// stalled: the walk ends within a second, and the session goes on.
TEST(UploadLocal, AbortEndsAFolderWalkStuckInASlowListing) {
    FakeFtpServer server;
    scriptConnected(server);
    server.reply("CWD /d", "250 ok\r\n")
        .reply("PWD", "257 \"/d\"\r\n")
        .reply("CWD /d", "250 ok\r\n")
        .reply("PWD", "257 \"/d\"\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("LIST")
        .send("150 here\r\n")
        .connectData()
        .trickleData("-rw-r--r-- 1 u g 5 Jan", 2, 20)
        .readData() // until the client gives the data up, as a real server sees it
        .send("426 Connection closed; transfer aborted.\r\n")
        .reply("CWD /", "250 ok\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->requestDownloadFolders({"d"});
    ASSERT_TRUE(e.view->waitFor([&] { return server.dataSent() == 22; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    e.conn->abortTransfer();
    ASSERT_TRUE(waitWorkers(*e.conn, 5000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(e.view->has("activity", "Aborting transfer..."));
    EXPECT_TRUE(e.view->has("activity", "Listing of folder /d aborted"));
    EXPECT_TRUE(e.view->has("activity", "Added to Receive Queue: 0 files from d"));
    EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
    EXPECT_TRUE(e.conn->connected());
    e.conn->requestClose(false);
    auto commands = server.commands();
    std::erase(commands, "QUIT");
    EXPECT_EQ(commands.back(), "CWD /"); // the session went on
    EXPECT_TRUE(server.problems().empty()) << ::testing::PrintToString(server.problems());
}

} // namespace
} // namespace tw::engine::test
