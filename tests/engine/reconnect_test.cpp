// The session comes back by itself: a server restarted under a running queue, a server that
// ended an idle session before the user's next command, the user's Abort during the pause, and
// the server's refusal that is no reason to try again.
#include "engine_fixture.h"

#include <chrono>
#include <filesystem>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace tw::engine::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One server together with the directory it serves. The directory belongs to Site and not to the
// server, so files written to root are still there after stop() and a second start().
struct Site {
    TempDir root;
    std::unique_ptr<PyFtpdServer> server;
    int port = 0;
    int idleTimeout = 0;
    bool start() {
        PyFtpdServer::Options o;
        o.root = root.path();
        // Zero on the first start; afterwards it is the port the first server reported. A restart
        // therefore comes up where the engine's session expects it.
        o.port = port;
        o.idleTimeoutSeconds = idleTimeout;
        // The port of the one before may still be held a moment after it ended.
        for (int i = 0; i < 50; ++i) {
            // Up to 50 tries with 100 ms between them, so about 5 s of sleeping at most. The last
            // server object stays in place even when it failed, which is why ok() can be asked
            // after the loop.
            server = std::make_unique<PyFtpdServer>(o);
            if (server->ok()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!server->ok()) return false;
        port = server->port();
        return true;
    }
    // Leaves port untouched, so the next start() asks for the same one.
    void stop() { server.reset(); }
};

// All activity lines joined, printed when an assertion fails.
std::string pane(const Engine& e) {
    std::string text;
    for (const auto& line : e.view->activities()) text += line + "\n";
    return text;
}

int countStarting(const std::vector<std::string>& lines, const std::string& start) {
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not search the rest of the line.
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

TEST(Reconnect, AServerRestartedMidQueueCostsNoFile) {
    Site site;
    std::vector<std::string> names, contents;
    for (int i = 0; i < 5; ++i) {
        names.push_back("r" + std::to_string(i) + ".bin");
        // Sizes run from 409600 to 409604 bytes and each file has its own seed, so content written
        // under the wrong name would fail the comparison below.
        contents.push_back(randomBytes(400 * 1024 + std::size_t(i), unsigned(i)));
        tw::test::writeFile(site.root.file(names.back()), contents.back());
    }
    ASSERT_TRUE(site.start());
    Engine e("127.0.0.1", site.port);
    e.conn->setAttemptsField(20);
    e.conn->setPauses({100, 400}, {100, 400});
    ASSERT_TRUE(e.connect());
    // The server goes down as soon as the second file arrived, under the running queue.
    std::atomic<bool> stopped{false}, down{false}; // down: the stop has returned
    // The hook runs on the thread that reported the activity, so that thread stands still until
    // the server is gone. The exchange lets only the first matching line stop it; a restarted
    // server is never taken down again.
    e.view->setHook([&](const Call& c) {
        if (c.op == "activity" && c.text.rfind("Download of r1.bin complete", 0) == 0 &&
            !stopped.exchange(true)) {
            site.stop();
            down.store(true);
        }
    });
    // Held while the queue is filled, so that the five files are worked off as one queue.
    e.conn->setHoldTransfers(true);
    for (std::size_t i = 0; i < names.size(); ++i)
        e.conn->enqueueDownload(names[i], contents[i].size());
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    // Waits for down and not for stopped: stopped is already true while site.stop() still runs,
    // and start() would then touch site.server from a second thread.
    ASSERT_TRUE(e.view->waitFor([&] { return down.load(); }));
    // Keeps the port closed for longer than the first pause of 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(site.start()); // the same port
    ASSERT_TRUE(e.view->waitFor([&] { return e.conn->queueCount(QueueKind::Receive) == 0; }, 20000))
        << pane(e);
    ASSERT_TRUE(e.idle());

    const auto lines = e.view->activities();
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(tw::test::readFile(e.downloads.file(names[i])) == contents[i]);
        // Exactly one line per file: one that was complete before the stop must not be fetched
        // again.
        EXPECT_EQ(countStarting(lines, "Download of " + names[i] + " complete."), 1);
    }
    std::set<std::string> there;
    for (const auto& entry : fs::directory_iterator(e.downloads.path()))
        there.insert(entry.path().filename().string());
    EXPECT_EQ(there, std::set<std::string>(names.begin(), names.end())); // no part left
    EXPECT_TRUE(e.conn->connected());
    // One connect by the user and at least one by the engine. How many attempts fall into the
    // outage depends on timing, so only the lower bound is fixed.
    EXPECT_GE(countStarting(lines, "Connecting to "), 2);
    EXPECT_FALSE(e.view->has("activity", "Disconnected!"));
}

TEST(Reconnect, AnIdleSessionTheServerEndedComesBackForTheNextCommand) {
    Site site;
    fs::create_directory(site.root.file("sub"));
    tw::test::writeFile(site.root.file("sub/inside.txt"), "x");
    // Must be set before start(), which copies it into the server's options.
    site.idleTimeout = 1;
    ASSERT_TRUE(site.start());
    Engine e("127.0.0.1", site.port);
    e.conn->setIdleProbeAfter(300);
    e.conn->setPauses({100, 400}, {100, 400});
    ASSERT_TRUE(e.connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // the server's 1 s is over
    e.conn->setDirectoryField("/sub");
    ASSERT_TRUE(e.conn->requestChangeDirectory());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("activity", "The server closed the idle session; reconnecting"))
        << pane(e);
    EXPECT_TRUE(e.conn->connected());
    // Shows that the command itself was carried out after the reconnect, not just that a session
    // exists again.
    EXPECT_EQ(e.conn->currentDirectory(), "/sub");
    EXPECT_TRUE(e.view->has("status", "Dir list complete!"));
    EXPECT_FALSE(e.view->has("activity", "Disconnected!"));
}

TEST(Reconnect, AbortInThePauseStopsAtOnceAndMarksNothing) {
    Site site;
    tw::test::writeFile(site.root.file("a.bin"), randomBytes(1000, 1));
    ASSERT_TRUE(site.start());
    Engine e("127.0.0.1", site.port);
    e.conn->setAttemptsField(5);
    // The 10000 ms of the first pair appear as "10 s" in the status awaited below, and leave ample
    // time to abort within the pause.
    e.conn->setPauses({10000, 30000}, {50, 100});
    ASSERT_TRUE(e.connect());
    site.stop();
    e.conn->enqueueDownload("a.bin", 1000);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.view->waitFor([&] {
        return e.view->has("status", "Connection lost; reconnecting in 10 s (attempt 1 of 5)");
    })) << pane(e);
    const auto asked = Clock::now();
    e.conn->abortTransfer();
    ASSERT_TRUE(waitWorkers(*e.conn, 1000));
    // One second is a tenth of the pause, so this passes only if the abort cuts the wait short.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
    const auto entries = e.conn->queueEntries(QueueKind::Receive);
    ASSERT_EQ(entries.size(), 1u);
    // The entry remains queued and unmarked: an abort is not a failure of the file.
    EXPECT_FALSE(entries[0].failed());
    EXPECT_FALSE(e.view->has("activity", "Reconnect given up"));
    EXPECT_EQ(countStarting(e.view->activities(), "Connecting to "), 1); // the user's only
}

TEST(Reconnect, TheServersRefusalIsNotTriedAgain) {
    Site site;
    ASSERT_TRUE(site.start());
    Engine e("127.0.0.1", site.port);
    e.conn->setPauses({100, 400}, {100, 400});
    ASSERT_TRUE(e.connect());
    e.conn->enqueueDownload("missing.bin", 10); // 550 to MDTM and RETR
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.view->waitFor([&] {
        const auto q = e.conn->queueEntries(QueueKind::Receive);
        // A refused file stays in the queue as a failed entry, so the size is still 1.
        return q.size() == 1 && q[0].failed();
    })) << pane(e);
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(countStarting(e.view->activities(), "Retrying "), 0);
    EXPECT_EQ(countStarting(e.view->activities(), "Downloading missing.bin"), 1);
    EXPECT_TRUE(e.conn->connected());
}

} // namespace
} // namespace tw::engine::test
