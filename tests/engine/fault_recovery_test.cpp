// A queue of files against a network that keeps breaking (cuts, resets, stalls, refused
// connections, logins closed half-way, from a seeded plan of a proxy in front of vsftpd), with
// a patient user at the window: Connect again when the connection is lost, Retry when files
// are marked failed. Every file must end whole, each exactly once; how often the user had to
// press is the figure that the engine's own reconnect and retry bring down.
#include "engine_fixture.h"
#include "fault_proxy.h"
#include "vsftpd_server.h"

#include <filesystem>
#include <iostream>
#include <set>

namespace tw::engine::test {
namespace {

using tw::test::FaultProxy;
using tw::test::VsftpdServer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The most presses the seeded plans below may need. The engine's own reconnect and retry need
// none, except one Retry for uploads: under this plan one or two files use up their three tries
// when vsftpd times out the resumed STOR after a cut (not its upload lock: the same with
// lock_upload_files=NO). Lower it to 0 once that is understood.
constexpr int kExpectedDownloadConnectPresses = 0;
constexpr int kExpectedDownloadRetryPresses = 0;
constexpr int kExpectedUploadConnectPresses = 0;
constexpr int kExpectedUploadRetryPresses = 1;

constexpr int kFiles = 20;
constexpr int kFaults = 40;
constexpr int kPassivePorts = 12;
constexpr std::size_t kMinSize = 200 * 1024, kMaxSize = 400 * 1024;
// How long the window must have shown nothing going on before the user acts.
constexpr auto kPatience = std::chrono::milliseconds(200);
#ifdef TW_SANITIZED
constexpr auto kLimit = std::chrono::seconds(240);
#else
constexpr auto kLimit = std::chrono::seconds(90);
#endif

struct Row {
    const char* name;
    QueueKind kind;
    unsigned seed;
    int expectedConnect, expectedRetry;
};

std::string fileName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.bin", i);
    return name;
}

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// The user: looks at the window every few milliseconds, runs its 300 ms timer, and presses a
// button only once the window has shown no work going on for a moment.
struct PatientUser {
    Engine& e;
    QueueKind kind;
    int connectPresses = 0, retryPresses = 0, nudges = 0;

    bool busy() const {
        const Connection& c = *e.conn;
        return c.activeWorkers() > 0 || c.getState() != ConnectionState::Idle ||
               c.disconnecting.load();
    }
    // Until the queue is empty; false when the time ran out.
    bool work(const std::function<void()>& queueFiles) {
        Connection& c = *e.conn;
        const Connection::Housekeeping limits{3600000, kKeepAliveAfterMs, "60"};
        const auto end = Clock::now() + kLimit;
        auto lastTick = Clock::now(), quietSince = Clock::now();
        bool queued = false;
        c.requestConnect(); // the window's own, as it opens
        while (!(queued && c.queueCount(kind) == 0 && !busy())) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (Clock::now() - lastTick >= std::chrono::milliseconds(300)) {
                c.tick(limits);
                lastTick = Clock::now();
            }
            if (busy()) {
                quietSince = Clock::now();
                continue;
            }
            if (Clock::now() - quietSince < kPatience) continue;
            quietSince = Clock::now();
            if (!c.connected()) {
                if (!c.hasInternetHandle() && c.requestConnect()) ++connectPresses;
            } else if (!queued) {
                queueFiles();
                queued = true;
            } else if (c.queueCount(kind) > 0) {
                std::vector<std::string> failed;
                for (const QueueEntry& entry : c.queueEntries(kind))
                    if (entry.failed()) failed.push_back(entry.path);
                if (failed.size() == std::size_t(c.queueCount(kind))) {
                    // All of them selected, one press.
                    c.retryQueueEntries(kind, failed);
                    ++retryPresses;
                } else {
                    // Files still to do and nothing runs: what Hold Xfers does when clicked.
                    c.startTransfersIfIdle();
                    ++nudges;
                }
            }
        }
        return true;
    }
};

class FaultRecovery : public ::testing::TestWithParam<Row> {};

TEST_P(FaultRecovery, EveryFileEndsWholeThroughAPatientUser) {
    const Row& row = GetParam();
    const bool upload = row.kind == QueueKind::Send;
    FaultProxy proxy(kPassivePorts);
    ASSERT_TRUE(proxy.ok());
    VsftpdServer::Options o;
    o.active = false; // passive only, through the proxy's data ports
    // vsftpd holds a passive port while it waits for the data connection (accept_timeout):
    // after refused data connections the range would run out for a minute.
    o.extraConfig = {"pasv_min_port=" + std::to_string(proxy.passiveMin()),
                     "pasv_max_port=" + std::to_string(proxy.passiveMax()), "accept_timeout=5",
                     "connect_timeout=5", "data_connection_timeout=4",
                     "idle_session_timeout=60"};
    VsftpdServer server(o);
    ASSERT_TRUE(server.ok()) << server.log();
    ASSERT_TRUE(proxy.start(server.port()));
    FaultProxy::PlanShape shape;
    shape.faults = kFaults;
    shape.dataBytesMax = kMinSize - 1;
    shape.skipMax = 0; // 40 faults over 20 files: nearly every data connection takes one
    proxy.addFaults(FaultProxy::randomPlan(row.seed, shape));

    Engine e(FaultProxy::kHost, proxy.port(), VsftpdServer::kUser, VsftpdServer::kPassword);
    e.conn->defaultDir = server.pubPath();
    // Short enough that stalls end in seconds, long enough for a loaded machine.
    e.conn->setTimeouts(net::Timeouts{2000, 2000, 1000, 1000});
    // The plan breaks many logins in a row: a site with a few attempts, and the reconnect's
    // pauses (1 s doubling to 30 s) scaled down as the timeouts are. A file's own pauses stay
    // (1, 2, 4 s): vsftpd holds an upload's lock until the old session notices its cut.
    e.conn->setAttemptsField(10);
    e.conn->setPauses({200, 1600}, {1000, 4000});
    e.view->answerYes = true;

    std::vector<std::string> names, contents;
    std::mt19937 sizes(row.seed);
    for (int i = 0; i < kFiles; ++i) {
        names.push_back(fileName(i));
        contents.push_back(randomBytes(kMinSize + sizes() % (kMaxSize - kMinSize), row.seed + unsigned(i)));
        tw::test::writeFile(upload ? e.uploads.file(names.back())
                                   : server.pubDir() + "/" + names.back(),
                            contents.back());
    }
    auto queueFiles = [&] {
        e.conn->setHoldTransfers(true);
        for (int i = 0; i < kFiles; ++i) {
            if (upload)
                e.conn->enqueueUpload(names[i], contents[i].size());
            else
                e.conn->enqueueDownload(names[i], contents[i].size());
        }
        e.conn->setHoldTransfers(false);
        e.conn->startTransfersIfIdle();
    };

    PatientUser user{e, row.kind};
    const auto started = Clock::now();
    // TW_FAULT_TRACE=1: every activity and status line with its time, to see where time goes.
    if (std::getenv("TW_FAULT_TRACE"))
        e.view->setHook([started](const Call& c) {
            if (c.op == "activity" || c.op == "status")
                std::cerr << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
                          << " " << c.op << " " << c.text << "\n";
        });
    const bool finished = user.work(queueFiles);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    proxy.stop();

    std::cout << "connect_presses: " << user.connectPresses << " (at most: "
              << row.expectedConnect << ")\n"
              << "retry_presses: " << user.retryPresses << " (at most: " << row.expectedRetry
              << ")\n"
              << "other_presses: " << user.nudges << "\n"
              << "faults_done: " << proxy.faultsDone() << " of " << kFaults << "\n"
              << "took_ms: " << took.count() << "\n";
    RecordProperty("connect_presses", user.connectPresses);
    RecordProperty("retry_presses", user.retryPresses);
    std::string context = "faults done:\n" + proxy.logText() + "the last lines of the activity pane:\n";
    {
        const auto lines = e.view->activities();
        for (std::size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
            context += lines[i] + "\n";
    }
    ASSERT_TRUE(finished) << "the queue did not end within the limit; " << context;

    // Each file whole, once, and nothing else where they went (no part file, no second copy).
    const std::string folder = upload ? server.pubDir() : e.downloads.path();
    EXPECT_EQ(namesIn(folder), std::set<std::string>(names.begin(), names.end())) << context;
    const auto activities = e.view->activities();
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(tw::test::readFile(folder + "/" + names[i]) == contents[i]);
        const std::string done = (upload ? "Upload of " : "Download of ") + names[i] +
                                 (upload ? " to " : " complete.");
        EXPECT_EQ(std::count_if(activities.begin(), activities.end(),
                                [&](const std::string& a) { return a.rfind(done, 0) == 0; }),
                  1);
    }
    // The plan must have reached the files: a proxy that passed everything proves nothing.
    EXPECT_GE(proxy.faultsDone(), kFaults * 3 / 4) << context;
    // Once the engine recovers by itself the figures are 0, and stay so.
    if (row.expectedConnect == 0) {
        EXPECT_EQ(user.connectPresses, 0) << context;
    }
    if (row.expectedRetry == 0) {
        EXPECT_EQ(user.retryPresses, 0) << context;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , FaultRecovery,
    ::testing::Values(Row{"Download", QueueKind::Receive, 4242, kExpectedDownloadConnectPresses,
                          kExpectedDownloadRetryPresses},
                      Row{"Upload", QueueKind::Send, 1717, kExpectedUploadConnectPresses,
                          kExpectedUploadRetryPresses}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tw::engine::test
