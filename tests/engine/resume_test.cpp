// Transfers a user can trust: progress on a slow link, aborts and failures that keep what came
// in the part file and leave a good file alone, resume with REST, and a queue that goes on.
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "vsftpd_server.h"

#include <filesystem>

namespace tw::engine::test {
namespace {

using tw::test::FakeFtpServer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifdef TW_SANITIZED
constexpr std::size_t kHuge = 8u << 20;
constexpr auto kSlack = std::chrono::milliseconds(400);
#else
constexpr std::size_t kHuge = 100u << 20;
constexpr auto kSlack = std::chrono::milliseconds(150);
#endif

void runQueued(Engine& e) {
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.idle());
}

bool hasCommand(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// 1 KiB/s: 128 bytes every 125 ms. The texts move at least every 250 ms, and an abort keeps
// exactly what the server sent, in the part file, with an earlier copy left alone.
TEST(SlowLink, ProgressMovesAndAnAbortKeepsExactlyWhatCame) {
    const std::string data = randomBytes(4096, 11);
    FakeFtpServer server;
    scriptConnected(server);
    scriptRetrStart(server);
    server.trickleData(data.substr(0, 2048), 128, 125).pause(4000).closeData().send("426 aborted\r\n");
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    tw::test::writeFile(e.downloads.file("f.bin"), "an earlier good copy");
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("f.bin", 4096);

    std::mutex m;
    std::vector<Clock::time_point> texts;
    Clock::time_point started{};
    e.view->setHook([&](const Call& c) {
        std::lock_guard lock(m);
        if (c.op == "status" && c.text == "Downloading...") started = Clock::now();
        if (c.op == "progress") texts.push_back(Clock::now());
    });
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.view->waitForText("transferProgress", "2048/4096", 8000));
    e.conn->abortTransfer();
    ASSERT_TRUE(e.idle());
    e.view->setHook(nullptr);

    {
        std::lock_guard lock(m);
        ASSERT_GE(texts.size(), 8u);
        EXPECT_LT(texts.front() - started, std::chrono::milliseconds(250) + kSlack);
        for (std::size_t i = 1; i < texts.size(); ++i)
            EXPECT_LT(texts[i] - texts[i - 1], std::chrono::milliseconds(250) + kSlack) << i;
    }
    EXPECT_EQ(server.dataSent(), 2048u);
    EXPECT_TRUE(tw::test::readFile(e.downloads.file(".f.bin.part")) == data.substr(0, 2048));
    EXPECT_EQ(tw::test::readFile(e.downloads.file("f.bin")), "an earlier good copy");
    EXPECT_TRUE(e.view->has("status", "Download aborted"));
    EXPECT_TRUE(e.view->has("activity", "Download of f.bin aborted.  Received 2048 of 4096 bytes"));
    EXPECT_FALSE(e.view->has("status", "Download Complete!"));
    EXPECT_EQ(e.view->texts("transferProgress").back(), "idle");
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0); // the user's stop finishes the file
}

// An upload stopped by the user says so, with what was sent, and the driver goes on.
TEST(SlowLink, AnAbortedUploadSaysSo) {
    const std::size_t size = 8u << 20; // more than the socket buffers hold
    FakeFtpServer server;
    scriptConnected(server);
    scriptStorStart(server);
    server.pause(3000) // reads nothing: the client's writes wait
        .closeData()
        .send("426 aborted\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    tw::test::writeFile(e.uploads.file("u.bin"), std::string(size, 'u'));
    e.conn->setHoldTransfers(true);
    e.conn->enqueueUpload("u.bin", size);
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.view->waitFor([&] { return !e.view->texts("progress").empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // blocked in a write
    e.conn->abortTransfer();
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("status", "Upload aborted"));
    auto acts = e.view->activities();
    EXPECT_TRUE(std::any_of(acts.begin(), acts.end(), [&](const std::string& a) {
        const std::string head = "Upload of u.bin aborted.  Sent ";
        const std::string tail = " of " + std::to_string(size) + " bytes";
        return a.rfind(head, 0) == 0 && a.size() > head.size() + tail.size() &&
               a.compare(a.size() - tail.size(), tail.size(), tail) == 0;
    }));
    EXPECT_FALSE(e.view->has("status", "Upload Complete!"));
    EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 0);
}

// Cut by the server (426): a network failure, tried again by itself with REST, and the file
// ends equal to the source.
TEST(Resume, ACutDownloadResumesWithRestOnRetry) {
    const std::string data = randomBytes(100000, 12);
    FakeFtpServer server;
    scriptConnected(server);
    scriptRetrStart(server);
    server.sendData(data.substr(0, 30000)).closeData().send("426 cut off\r\n");
    server.reply("PORT", "200 ok\r\n")
        .reply("REST 30000", "350 Restarting at 30000\r\n")
        .expect("RETR /f.bin")
        .send("150 sending\r\n")
        .connectData()
        .sendData(data.substr(30000))
        .closeData()
        .send("226 done\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    tw::test::writeFile(e.downloads.file("f.bin"), "an earlier good copy");
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("f.bin", data.size());
    e.conn->setPauses({100, 400}, {50, 200});
    runQueued(e);

    EXPECT_TRUE(e.view->has("activity", "Retrying f.bin (1 of 3) after a network failure"));
    EXPECT_TRUE(e.view->has("activity", "Resuming f.bin at 30000 bytes"));
    EXPECT_TRUE(tw::test::readFile(e.downloads.file("f.bin")) == data);
    EXPECT_FALSE(fs::exists(e.downloads.file(".f.bin.part")));
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
    EXPECT_TRUE(e.view->has("transferProgress", "100000/100000"));
    EXPECT_TRUE(hasCommand(server.commands(50), "REST 30000"));
    EXPECT_TRUE(server.problems().empty()) << server.problems().front();
}

// Cases where the part an earlier attempt left (cut by a 426) cannot be resumed as it is, or
// the server will not resume: the try again by itself fetches the whole file from 0 into it.
TEST(Resume, StartsOverWhenItCannotResume) {
    const std::string data = randomBytes(50000, 13);
    struct Case {
        std::string name;
        std::string part;  // what the first attempt received before its 426
        uint64_t listed;
        std::function<void(FakeFtpServer&)> script; // the retry
        bool restSent;
    };
    auto whole = [&](FakeFtpServer& s) {
        s.expect("RETR").send("150 sending\r\n").connectData().sendData(data).closeData().send(
            "226 done\r\n");
    };
    const std::vector<Case> cases = {
        {"REST refused", std::string(10000, 'g'), 50000,
         [&](FakeFtpServer& s) {
             s.reply("PORT", "200 ok\r\n").reply("REST 10000", "502 REST not implemented\r\n");
             whole(s);
         },
         true},
        {"part longer than the remote file", std::string(60000, 'g'), 50000,
         [&](FakeFtpServer& s) {
             s.reply("PORT", "200 ok\r\n");
             whole(s);
         },
         false},
        {"size not listed", std::string(100, 'g'), 0,
         [&](FakeFtpServer& s) {
             s.reply("PORT", "200 ok\r\n");
             whole(s);
         },
         false},
        {"resumed size does not match", data.substr(0, 10000), 50000,
         [&](FakeFtpServer& s) {
             s.reply("PORT", "200 ok\r\n")
                 .reply("REST 10000", "350 ok\r\n")
                 .expect("RETR")
                 .send("150 sending\r\n")
                 .connectData()
                 .sendData(data.substr(10000, 5000)) // the file changed: shorter now
                 .closeData()
                 .send("226 done\r\n")
                 .reply("PORT", "200 ok\r\n");
             whole(s);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server;
        scriptConnected(server);
        scriptRetrStart(server);
        server.sendData(c.part).closeData().send("426 cut off\r\n");
        c.script(server);
        server.silent();
        server.start();
        Engine e("127.0.0.1", server.port());
        ASSERT_TRUE(e.connect());
        // The 426 is a cut data connection: tried again by itself, from the part it left.
        std::string partAtRetry;
        e.view->setHook([&](const Call& call) {
            if (call.op == "activity" && call.text == "Retrying f.bin (1 of 3) after a network failure" &&
                partAtRetry.empty())
                partAtRetry = tw::test::readFile(e.downloads.file(".f.bin.part"));
        });
        e.conn->setHoldTransfers(true);
        e.conn->enqueueDownload("f.bin", c.listed);
        runQueued(e);
        EXPECT_TRUE(partAtRetry == c.part) << partAtRetry.size();
        EXPECT_TRUE(tw::test::readFile(e.downloads.file("f.bin")) == data)
            << ::testing::PrintToString(e.view->activities());
        EXPECT_FALSE(fs::exists(e.downloads.file(".f.bin.part")));
        EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
        auto log = server.commands(50);
        EXPECT_EQ(std::any_of(log.begin(), log.end(),
                              [](const std::string& l) { return l.rfind("REST", 0) == 0; }),
                  c.restSent);
        EXPECT_TRUE(server.problems().empty()) << server.problems().front();
    }
}

// The first of three fails with 550: the other two arrive, the first is marked and moved
// behind them; a keep-alive does not try it again; Retry does.
TEST(QueueGoesOn, AFailingFileNeitherHoldsUpTheRestNorComesBackByItself) {
    FakeFtpServer server;
    scriptConnected(server);
    server.reply("TYPE I", "200 binary\r\n")
        .reply("PORT", "200 ok\r\n")
        .reply("RETR /a", "550 a: No such file or directory.\r\n");
    for (const char* f : {"b", "c"}) {
        server.reply("PORT", "200 ok\r\n")
            .expect(std::string("RETR /") + f)
            .send("150 sending\r\n")
            .connectData()
            .sendData(std::string(3, *f))
            .closeData()
            .send("226 done\r\n");
    }
    server.reply("PWD", "257 \"/\"\r\n"); // the keep-alive, and nothing after it
    server.reply("PORT", "200 ok\r\n")
        .expect("RETR /a")
        .send("150 sending\r\n")
        .connectData()
        .sendData("aaa")
        .closeData()
        .send("226 done\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    for (const char* f : {"a", "b", "c"}) e.conn->enqueueDownload(f, 3);
    runQueued(e);

    EXPECT_EQ(tw::test::readFile(e.downloads.file("b")), "bbb");
    EXPECT_EQ(tw::test::readFile(e.downloads.file("c")), "ccc");
    EXPECT_FALSE(fs::exists(e.downloads.file("a")));
    auto entries = e.conn->queueEntries(QueueKind::Receive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/a");
    EXPECT_EQ(entries[0].failure, "550 a: No such file or directory.");

    ASSERT_TRUE(e.conn->requestKeepAlive());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("status", "Keep-Alive sent"));
    EXPECT_EQ(e.view->count("activity", "Downloading a  (3 bytes)"), 1);

    e.conn->retryQueueEntries(QueueKind::Receive, {"/a"});
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(tw::test::readFile(e.downloads.file("a")), "aaa");
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
    server.commands(50);
    EXPECT_TRUE(server.problems().empty()) << server.problems().front();
}

// A session lost in the middle of the queue (421 during the data) marks nothing: the head
// stays first, unmarked, while the session comes back by itself; what came is kept, and the
// head resumes from it.
TEST(QueueGoesOn, ALostSessionMarksNothing) {
    const std::string data = randomBytes(60000, 14);
    FakeFtpServer server;
    scriptConnected(server);
    scriptRetrStart(server);
    server.sendData(data.substr(0, 20000)).pause(300).send("421 Timeout.\r\n");
    // The reconnect, to the same site and back to the folder shown: the head resumes from
    // what it had, and the rest follows.
    server.acceptControl();
    server.login();
    server.reply("CWD /", "250 ok\r\n").reply("FEAT", "211 none\r\n");
    server.reply("TYPE I", "200 binary\r\n")
        .reply("PORT", "200 ok\r\n")
        .reply("REST 20000", "350 Restarting at 20000\r\n")
        .expect("RETR /a")
        .send("150 sending\r\n")
        .connectData()
        .sendData(data.substr(20000))
        .closeData()
        .send("226 done\r\n");
    server.reply("PORT", "200 ok\r\n")
        .expect("RETR /b")
        .send("150 sending\r\n")
        .connectData()
        .sendData("bee")
        .closeData()
        .send("226 done\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    // What the queue and the part hold while the session is away.
    std::vector<QueueEntry> whileAway;
    std::string partWhileAway;
    e.view->setHook([&](const Call& c) {
        if (c.op == "status" && c.text.rfind("Connection lost; reconnecting in ", 0) == 0 &&
            whileAway.empty()) {
            whileAway = e.conn->queueEntries(QueueKind::Receive);
            partWhileAway = tw::test::readFile(e.downloads.file(".a.part"));
        }
    });
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("a", 60000);
    e.conn->enqueueDownload("b", 3);
    runQueued(e);

    ASSERT_EQ(whileAway.size(), 2u) << ::testing::PrintToString(e.view->activities());
    EXPECT_EQ(whileAway[0].path, "/a");
    EXPECT_FALSE(whileAway[0].failed());
    EXPECT_FALSE(whileAway[1].failed());
    EXPECT_TRUE(partWhileAway == data.substr(0, 20000)) << partWhileAway.size();
    EXPECT_TRUE(e.view->has("activity", "421 Timeout."));
    EXPECT_TRUE(tw::test::readFile(e.downloads.file("a")) == data)
        << ::testing::PrintToString(e.view->activities());
    EXPECT_TRUE(tw::test::readFile(e.downloads.file("b")) == "bee");
    EXPECT_TRUE(e.view->has("activity", "Resuming a at 20000 bytes"));
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
    EXPECT_TRUE(e.conn->connected());
    EXPECT_FALSE(e.view->has("activity", "Disconnected!"));
    server.commands(50);
    EXPECT_TRUE(server.problems().empty()) << server.problems().front();
}

// A data connection that stalls past the data timeout while the control connection still
// answers: the file goes on at once from its part, not at the next keep-alive.
TEST(Stall, AStalledDownloadResumesAtOnce) {
    const std::string data = randomBytes(60000, 16);
    FakeFtpServer server;
    scriptConnected(server);
    scriptRetrStart(server);
    server.sendData(data.substr(0, 20000))
        .pause(1200) // the data stops; the client gives it up after 300 ms
        .closeData()
        .send("426 Transfer aborted\r\n")
        .reply("PWD", "257 \"/\"\r\n")
        .reply("PORT", "200 ok\r\n")
        .reply("REST 20000", "350 Restarting at 20000\r\n")
        .expect("RETR /f.bin")
        .send("150 sending\r\n")
        .connectData()
        .sendData(data.substr(20000))
        .closeData()
        .send("226 done\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    e.conn->setTimeouts(net::Timeouts{5000, 5000, 300, 2000});
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("f.bin", data.size());
    const auto started = std::chrono::steady_clock::now();
    runQueued(e);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(e.view->has("status", "Get failed: Request has timed out"));
    EXPECT_TRUE(e.view->has("activity", "Resuming f.bin at 20000 bytes"));
    EXPECT_TRUE(tw::test::readFile(e.downloads.file("f.bin")) == data);
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
    EXPECT_TRUE(e.conn->connected());
    server.commands(50);
    EXPECT_TRUE(server.problems().empty()) << server.problems().front();
}

// A server that stalls every time at the same byte: after three stalls that added nothing the
// file is marked, and the driver goes on with the next one.
TEST(Stall, AFileThatStallsEveryTimeIsGivenUp) {
    FakeFtpServer server;
    scriptConnected(server);
    scriptRetrStart(server);
    auto stall = [&server] {
        server.pause(700).closeData().send("426 Transfer aborted\r\n").reply("PWD", "257 \"/\"\r\n");
    };
    server.sendData(std::string(5000, 's'));
    stall();
    for (int i = 0; i < 3; ++i) {
        server.reply("PORT", "200 ok\r\n")
            .reply("REST 5000", "350 Restarting at 5000\r\n")
            .expect("RETR /s.bin")
            .send("150 sending\r\n")
            .connectData();
        stall();
    }
    server.reply("PORT", "200 ok\r\n")
        .expect("RETR /next")
        .send("150 sending\r\n")
        .connectData()
        .sendData("next")
        .closeData()
        .send("226 done\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    e.conn->setTimeouts(net::Timeouts{5000, 5000, 300, 2000});
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("s.bin", 10000);
    e.conn->enqueueDownload("next", 4);
    runQueued(e);
    EXPECT_EQ(tw::test::readFile(e.downloads.file("next")), "next");
    auto entries = e.conn->queueEntries(QueueKind::Receive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/s.bin");
    EXPECT_EQ(entries[0].failure, "Request has timed out");
    EXPECT_EQ(e.view->count("status", "Get failed: Request has timed out"), 4);
    EXPECT_EQ(tw::test::readFile(e.downloads.file(".s.bin.part")), std::string(5000, 's'));
    server.commands(50);
    EXPECT_TRUE(server.problems().empty()) << server.problems().front();
}

// Real servers: a large file cut at random points resumes each time with what it had, and
// ends equal to the source byte for byte.
TEST(Resume, LargeFileCutAtRandomPointsOnRealServers) {
    const std::string data = randomBytes(kHuge, 15);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    for (const std::string kind : {"vsftpd", "pyftpdlib"}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<tw::test::VsftpdServer> vs;
        std::unique_ptr<PyServer> py;
        std::unique_ptr<Engine> e;
        if (kind == "vsftpd") {
            vs = std::make_unique<tw::test::VsftpdServer>();
            ASSERT_TRUE(vs->ok()) << vs->log();
            tw::test::writeFile(vs->pubDir() + "/big.bin", data);
            e = std::make_unique<Engine>("127.0.0.1", vs->port(), tw::test::VsftpdServer::kUser,
                                         tw::test::VsftpdServer::kPassword);
            e->conn->defaultDir = vs->pubPath();
        } else {
            py = std::make_unique<PyServer>();
            ASSERT_TRUE(py->server->ok());
            tw::test::writeFile(py->path("big.bin"), data);
            e = std::make_unique<Engine>("127.0.0.1", py->port());
        }
        ASSERT_TRUE(e->connect());
        // Two cuts in increasing order, then a run to the end.
        std::uniform_int_distribution<std::size_t> pick(1, kHuge / 2);
        std::size_t first = pick(gen), second = first + pick(gen) - 1;
        std::vector<std::size_t> cuts = {first, second};
        std::atomic<std::size_t> cutAt{0};
        Connection* conn = e->conn.get();
        e->view->setHook([&cutAt, conn](const Call& c) {
            if (c.op != "transferProgress" || c.text == "idle") return;
            std::size_t limit = cutAt.load();
            if (limit != 0 && std::stoull(c.text) >= limit) {
                cutAt = 0;
                conn->abortTransfer();
            }
        });
        for (std::size_t cut : cuts) {
            SCOPED_TRACE(cut);
            cutAt = cut;
            e->conn->setHoldTransfers(true);
            e->conn->enqueueDownload("big.bin", kHuge);
            runQueued(*e);
            std::uintmax_t kept = fs::file_size(e->downloads.file(".big.bin.part"));
            EXPECT_GE(kept, cut);
            EXPECT_TRUE(tw::test::readFile(e->downloads.file(".big.bin.part")) ==
                        data.substr(0, kept));
            EXPECT_FALSE(fs::exists(e->downloads.file("big.bin")));
        }
        e->conn->setHoldTransfers(true);
        e->conn->enqueueDownload("big.bin", kHuge);
        runQueued(*e);
        e->view->setHook(nullptr);
        EXPECT_TRUE(tw::test::readFile(e->downloads.file("big.bin")) == data);
        EXPECT_FALSE(fs::exists(e->downloads.file(".big.bin.part")));
        auto acts = e->view->activities();
        EXPECT_EQ(std::count_if(acts.begin(), acts.end(),
                                [](const std::string& a) {
                                    return a.rfind("Resuming big.bin at ", 0) == 0;
                                }),
                  2);
    }
}

} // namespace
} // namespace tw::engine::test
