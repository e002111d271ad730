// Several transfer sessions per connection against real servers: vsftpd (with a low limit of
// sessions per address, and over TLS with session reuse required) and pyftpdlib. Every file
// arrives whole and once, the queues' order and Hold Xfers hold across the sessions, a server
// that refuses a further session lowers the count with one line and costs no file.
#include "engine_fixture.h"
#include "engine/bandwidth_limit.h"
#include "test_certificates.h"
#include "vsftpd_server.h"

#include <filesystem>
#include <map>

namespace tw::engine::test {
namespace {

using tw::test::VsftpdServer;
using tw::test::readFile;
using tw::test::writeFile;
namespace fs = std::filesystem;

void setSessions(Engine& e, int n) {
    std::lock_guard lock(e.box->mutex);
    e.box->settings.simultaneousTransfers = n;
}

std::unique_ptr<Engine> vsftpdEngine(const VsftpdServer& server, const std::string& scheme = "ftp") {
    return std::make_unique<Engine>(scheme + "://" + server.host(), server.port(),
                                    VsftpdServer::kUser, VsftpdServer::kPassword);
}

// Files f00..f<n-1> of different sizes and bytes under `dir`.
std::map<std::string, std::string> makeFiles(const std::string& dir, int n, std::size_t base) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d", i);
        files[name] = randomBytes(base + static_cast<std::size_t>(i) * 977, static_cast<unsigned>(i + 1));
        writeFile(dir + "/" + name, files[name]);
    }
    return files;
}

// How often each "... of <name> complete" line was said, and by which session prefix.
std::map<std::string, int> completions(const Engine& e, const char* verb) {
    std::map<std::string, int> seen;
    for (std::string a : e.view->activities()) {
        if (a.size() > 4 && a[0] == '[') a.erase(0, a.find("] ") + 2);
        const std::string head = std::string(verb) + " of ";
        if (a.rfind(head, 0) != 0) continue;
        const auto end = a.find(' ', head.size());
        if (a.find("complete", end) != std::string::npos) ++seen[a.substr(head.size(), end - head.size())];
    }
    return seen;
}

std::set<std::string> sessionPrefixes(const Engine& e) {
    std::set<std::string> seen;
    for (const auto& a : e.view->activities())
        if (a.size() > 3 && a[0] == '[' && a.find("] ") != std::string::npos)
            seen.insert(a.substr(0, a.find("] ") + 1));
    return seen;
}

void queueAll(Engine& e, const std::string& dir, const std::map<std::string, std::string>& files) {
    std::vector<QueueEntry> entries;
    for (const auto& [name, bytes] : files)
        entries.push_back({dir + "/" + name, bytes.size(), {}, {}, {}});
    e.conn->enqueueDownloadEntries(entries);
}

// Waits for the queues to empty (or hold only failed entries) and every session to end.
bool drained(Engine& e, int ms = 30000) {
    return e.view->waitFor(
               [&] {
                   auto none = [&](QueueKind k) {
                       for (const auto& q : e.conn->queueEntries(k))
                           if (!q.failed()) return false;
                       return true;
                   };
                   return none(QueueKind::Receive) && none(QueueKind::Send) &&
                          e.conn->transferSessions() == 0 && e.conn->activeWorkers() == 0;
               },
               ms) &&
           e.idle();
}

// Downloads and uploads by 4 sessions: all identical, each exactly once, on the transfer
// sessions (not the main one), and the whole's progress shown.
TEST(TransferSessions, FourSessionsMoveEveryFileOnceAndWhole) {
    VsftpdServer::Options o;
    o.extraConfig = {"max_per_ip=10"};
    VsftpdServer server(o);
    ASSERT_TRUE(server.ok()) << server.log();
    const auto files = makeFiles(server.pubDir(), 24, 30000);
    auto e = vsftpdEngine(server);
    setSessions(*e, 4);
    ASSERT_TRUE(e->connect());
    queueAll(*e, server.pubPath(), files);
    e->conn->startTransfersIfIdle();
    ASSERT_TRUE(drained(*e)) << ::testing::PrintToString(e->view->activities());
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readFile(e->downloads.path() + "/" + name), bytes) << name;
    auto done = completions(*e, "Download");
    EXPECT_EQ(done.size(), files.size());
    for (const auto& [name, n] : done) EXPECT_EQ(n, 1) << name;
    EXPECT_EQ(sessionPrefixes(*e), (std::set<std::string>{"[2]", "[3]", "[4]", "[5]"}));
    EXPECT_EQ(e->conn->queueCount(QueueKind::Receive), 0);
    EXPECT_FALSE(e->view->texts("entryProgress").empty());
    bool whole = false;
    for (const auto& p : e->view->texts("progress"))
        if (p.find(" left, ") != std::string::npos && p.find(" sessions") != std::string::npos)
            whole = true;
    EXPECT_TRUE(whole);
    // The run ends on a closing text, not on the last figures of the whole (a listing's own
    // text may follow it).
    // The last session says so just after it left the count the wait above watched.
    EXPECT_TRUE(e->view->waitForText("status", "Download Complete!", 5000))
        << ::testing::PrintToString(e->view->texts("status"));

    // Back up again, into a folder of its own, by the same 4 sessions.
    for (const auto& [name, bytes] : files) writeFile(e->uploads.path() + "/" + name, bytes);
    fs::create_directory(server.pubDir() + "/up");
    fs::permissions(server.pubDir() + "/up", fs::perms::all); // the server's own user writes
    e->conn->setRemoteUploadDir(server.pubPath() + "/up/");
    e->view->clear();
    std::vector<QueueEntry> ups;
    for (const auto& [name, bytes] : files)
        ups.push_back({e->uploads.path() + "/" + name, bytes.size(), {}, {}, {}});
    e->conn->enqueueUploadEntries(ups);
    e->conn->startTransfersIfIdle();
    ASSERT_TRUE(drained(*e)) << ::testing::PrintToString(e->view->activities());
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readFile(server.pubDir() + "/up/" + name), bytes) << name;
    auto sent = completions(*e, "Upload");
    EXPECT_EQ(sent.size(), files.size()) << ::testing::PrintToString(e->view->activities());
    for (const auto& [name, n] : sent) EXPECT_EQ(n, 1) << name;
}

// A limit of 3 sessions per address: the main one and two transfer sessions. The further one
// is refused with 421; the count goes down to 2 with one line and every file arrives.
TEST(TransferSessions, ARefusedSessionLowersTheCountAndNoFileFails) {
    VsftpdServer::Options o;
    o.extraConfig = {"max_per_ip=3"};
    VsftpdServer server(o);
    ASSERT_TRUE(server.ok()) << server.log();
    const auto files = makeFiles(server.pubDir(), 16, 20000);
    auto e = vsftpdEngine(server);
    setSessions(*e, 4);
    ASSERT_TRUE(e->connect());
    queueAll(*e, server.pubPath(), files);
    e->conn->startTransfersIfIdle();
    ASSERT_TRUE(drained(*e)) << ::testing::PrintToString(e->view->activities());
    int lines = 0;
    for (const auto& a : e->view->activities())
        if (a.find("simultaneous transfers lowered to") != std::string::npos) {
            ++lines;
            EXPECT_NE(a.find("421"), std::string::npos) << a;
            EXPECT_NE(a.find("lowered to 2 "), std::string::npos) << a;
        }
    EXPECT_EQ(lines, 1) << ::testing::PrintToString(e->view->activities());
    EXPECT_EQ(e->conn->sessionLimit(), 2);
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readFile(e->downloads.path() + "/" + name), bytes) << name;
    EXPECT_EQ(e->conn->queueCount(QueueKind::Receive), 0);

    // A later run keeps to it (the server may still count the sessions that just logged out,
    // so it may go lower, never higher) and no file fails.
    for (const auto& [name, bytes] : files) fs::remove(e->downloads.path() + "/" + name);
    e->view->clear();
    queueAll(*e, server.pubPath(), files);
    e->conn->startTransfersIfIdle();
    ASSERT_TRUE(drained(*e));
    EXPECT_LE(e->conn->sessionLimit(), 2);
    EXPECT_EQ(completions(*e, "Download").size(), files.size());
    EXPECT_EQ(e->conn->queueCount(QueueKind::Receive), 0);
}

// The sessions start the entries in queue order; Hold Xfers stops them all after the files in
// flight, and what is left is the queue's tail, in order. The main session lists meanwhile.
TEST(TransferSessions, QueueOrderAndHoldHoldAcrossSessions) {
    PyFtpdServer::Options po;
    po.noActive = true; // passive only: its active data connections are slow to come
    PyServer server(po);
    ASSERT_TRUE(server.server->ok());
    const auto files = makeFiles(server.root.path(), 12, 200000);
    Engine e("127.0.0.1", server.port());
    setSessions(e, 3);
    ASSERT_TRUE(e.connect());
    std::vector<std::string> order;
    for (const auto& f : files) order.push_back("/" + f.first);
    std::reverse(order.begin(), order.end()); // not the listing's order
    std::vector<QueueEntry> entries;
    for (const auto& p : order) entries.push_back({p, files.at(p.substr(1)).size(), {}, {}, {}});
    e.conn->enqueueDownloadEntries(entries);
    auto conn = e.conn;
    e.view->setHook([conn](const Call& c) {
        if (c.op == "activity" && c.text.find("Download of f08 complete") != std::string::npos)
            conn->setHoldTransfers(true);
    });
    e.conn->startTransfersIfIdle();
    // The main session is free: a listing runs and ends while the sessions transfer.
    ASSERT_TRUE(e.view->waitFor([&] { return e.conn->transferSessions() > 0; }));
    e.conn->setDirectoryField("/");
    EXPECT_TRUE(e.conn->requestChangeDirectory());
    ASSERT_TRUE(e.view->waitFor([&] {
        return e.conn->getState() == ConnectionState::Idle && e.conn->transferSessions() == 0 &&
               e.conn->holdTransfers();
    }, 30000)) << ::testing::PrintToString(e.view->activities());
    EXPECT_TRUE(e.view->has("status", "Dir list complete!"));

    std::vector<std::string> started;
    for (std::string a : e.view->activities()) {
        if (a[0] == '[') a.erase(0, a.find("] ") + 2);
        if (a.rfind("Downloading ", 0) == 0) started.push_back("/" + a.substr(12, 3));
    }
    ASSERT_FALSE(started.empty());
    // Entries are taken in queue order under the lock, but the sessions' lines saying so may
    // arrive a little out of that order: what started is the queue's head, each once.
    std::vector<std::string> head(order.begin(), order.begin() + started.size());
    std::sort(started.begin(), started.end());
    std::sort(head.begin(), head.end());
    EXPECT_EQ(started, head);
    const auto left = e.conn->queuePaths(QueueKind::Receive);
    EXPECT_FALSE(left.empty()) << "Hold Xfers did not stop the sessions";
    EXPECT_EQ(left, std::vector<std::string>(order.end() - left.size(), order.end()));
    EXPECT_EQ(started.size() + left.size(), order.size())
        << ::testing::PrintToString(e.view->activities());

    e.view->setHook({});
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(drained(e));
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readFile(e.downloads.path() + "/" + name), bytes) << name;
}

// Over TLS (vsftpd, session reuse on data required) with a certificate the user let in once:
// the further sessions connect with the same trust and no second question.
TEST(TransferSessions, TlsSessionsTrustTheMainSessionsCertificateWithoutAsking) {
    ASSERT_TRUE(tw::test::testCertificates().ok()) << tw::test::testCertificates().error;
    VsftpdServer::Options o;
    o.tlsCertificate = tw::test::testCertificates().selfSigned;
    o.extraConfig = {"max_per_ip=10"};
    VsftpdServer server(o);
    ASSERT_TRUE(server.ok()) << server.log();
    const auto files = makeFiles(server.pubDir(), 12, 50000);
    auto e = vsftpdEngine(server, "ftpes");
    e->view->certificateConnect = true;
    setSessions(*e, 4);
    ASSERT_TRUE(e->connect()) << ::testing::PrintToString(e->view->activities());
    queueAll(*e, server.pubPath(), files);
    e->conn->startTransfersIfIdle();
    ASSERT_TRUE(drained(*e)) << ::testing::PrintToString(e->view->activities());
    EXPECT_EQ(e->view->texts("askCertificate").size(), 1u);
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readFile(e->downloads.path() + "/" + name), bytes) << name;
    EXPECT_EQ(sessionPrefixes(*e).size(), 4u);
}

// The download limit holds for the 4 sessions together: 3 MiB at 1024 KiB/s take 3 s, within
// 5% (the limiter's burst of 100 ms aside), and every file arrives whole.
TEST(TransferSessions, ADownloadLimitHoldsForAllSessionsTogether) {
    VsftpdServer::Options o;
    o.extraConfig = {"max_per_ip=10"};
    VsftpdServer server(o);
    ASSERT_TRUE(server.ok()) << server.log();
    std::map<std::string, std::string> files;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "big" + std::to_string(i);
        files[name] = randomBytes(384 * 1024, static_cast<unsigned>(100 + i));
        writeFile(server.pubDir() + "/" + name, files[name]);
    }
    auto e = vsftpdEngine(server);
    setSessions(*e, 4);
    ASSERT_TRUE(e->connect());
    struct Unlimit {
        ~Unlimit() { BandwidthLimit::process().setLimits(0, 0); }
    } unlimit;
    BandwidthLimit::process().setLimits(1024, 0);
    const auto start = std::chrono::steady_clock::now();
    queueAll(*e, server.pubPath(), files);
    e->conn->startTransfersIfIdle();
    ASSERT_TRUE(drained(*e)) << ::testing::PrintToString(e->view->activities());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 3.0 / 1.05 - 0.1);
    EXPECT_LE(seconds, 3.0 * 1.05 + 0.5); // logins and logouts besides
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readFile(e->downloads.path() + "/" + name), bytes) << name;
    EXPECT_EQ(sessionPrefixes(*e).size(), 4u);
}

} // namespace
} // namespace tw::engine::test
