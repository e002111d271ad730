// Transfers over a real-looking link: the engine and lftp through the delaying relay that
// scripts/bench starts (delay_proxy: TW_BENCH_LINK_DELAY_MS each way), in the same rounds.
// Many files of 4 KiB (TW_BENCH_SMALL_FILES, default 250) downloaded and uploaded as a folder
// (ours: the folder queued as a user queues it; lftp: "mirror", "mirror -P 4", "mirror -R"),
// one large download, and the small files again over TLS. The relay serves as the site's
// address (127.0.0.2) on the control port and on every port of the servers' passive range, so
// every client works passive (the servers refuse PORT; ours falls back to passive at its first
// transfer, as against any such server).
#include "bench_util.h"
#include "counting_view.h"
#include "engine/connection.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <sys/stat.h>

using namespace tw;
using namespace tw::bench;
namespace fs = std::filesystem;

namespace {

// Several transfer sessions per connection are an engine setting still to come: the bench
// runs the 4-session cases, and prints their figures, only once WorkerSettings has it.
template <typename S>
constexpr bool kSeveralSessions = requires(S s) { s.simultaneousTransfers = 4; };

template <typename S> void setSessions(S& settings, int sessions) {
    if constexpr (kSeveralSessions<S>)
        settings.simultaneousTransfers = sessions;
    else
        (void)settings, (void)sessions;
}

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// `count` files of `bytes` each, every one of other pseudo-random content, in root/name (made
// once per run).
std::string makeSmallFiles(const Server& server, int count, int bytes) {
    const std::string name = "small" + std::to_string(count);
    const std::string dir = server.root + "/" + name;
    const std::string made = server.work + "/" + name + ".made"; // outside: it would travel
    if (fs::exists(made))
        return name;
    fs::create_directories(dir);
    std::vector<uint64_t> block(size_t(bytes + 7) / 8);
    uint64_t x = 0x2545F4914F6CDD1Dull;
    char file[64];
    for (int i = 0; i < count; ++i) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        std::snprintf(file, sizeof file, "/f%04d.bin", i);
        std::FILE* f = std::fopen((dir + file).c_str(), "wb");
        if (!f || std::fwrite(block.data(), 1, size_t(bytes), f) != size_t(bytes) || std::fclose(f))
            fail("cannot make " + dir + file);
    }
    if (std::FILE* done = std::fopen(made.c_str(), "wb"))
        std::fclose(done);
    return name;
}

// Every file of `from` is in `to` with the same bytes.
void checkCopy(const std::string& from, const std::string& to, const std::string& who) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string name = e.path().filename().string();
        if (!sameContent(e.path().string(), to + "/" + name))
            fail(who + ": " + to + "/" + name + " is not a copy of " + e.path().string());
        ++n;
    }
    if (n == 0)
        fail(who + ": nothing to compare in " + from);
}

void removeTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// lftp through the relay: passive over EPSV (its PASV would name the server's own address and
// pass the relay by), and over TLS the test CA of the run (named by SSL_CERT_FILE) as its only
// trust, data connections protected.
std::vector<std::string> lftpJob(const Server& s, bool tls, const std::string& job) {
    std::string set = "set cmd:fail-exit yes; set net:max-retries 1; set ftp:prefer-epsv yes; "
                      "set ftp:ignore-pasv-address yes; ";
    if (tls) {
        const char* ca = std::getenv("SSL_CERT_FILE");
        set += "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ftp:ssl-protect-list yes; ";
        set += std::string("set ssl:ca-file ") + (ca ? ca : "") + "; ";
    }
    return {"lftp", "-c",
            set + "open -u " + s.user + "," + s.password + " -p " + std::to_string(s.port) + " " +
                s.host + "; " + job};
}

double runPeer(const std::vector<std::string>& argv, const std::string& what) {
    settle();
    const double t = runTimed(argv);
    if (t < 0)
        fail(what + " failed");
    return t;
}

// Waits until the queue of `kind` is empty or holds failed entries only, no folder waits to be listed, and the connection
// has stayed idle for 50 ms (the transfer driver holds it a moment after each operation).
void waitDone(engine::Connection& conn, CountingView& view, engine::QueueKind kind,
              double limitSeconds) {
    const double until = nowSeconds() + limitSeconds;
    double idleSince = -1;
    for (;;) {
        const double now = nowSeconds();
        // Entries that failed stay queued, marked, until the user retries them (looked at only
        // when idle: the copy of a long queue is not free).
        auto settled = [&] {
            if (conn.queueCount(kind) == 0)
                return true;
            for (const auto& e : conn.queueEntries(kind))
                if (!e.failed())
                    return false;
            return true;
        };
        const bool done = conn.getState() == engine::ConnectionState::Idle &&
                          !conn.hasPendingFolders() && settled();
        if (!done)
            idleSince = -1;
        else if (idleSince < 0)
            idleSince = now;
        else if (now - idleSince >= 0.05)
            break;
        if (now > until)
            failWith(view, "the transfers did not end");
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    for (const auto& e : conn.queueEntries(kind))
        if (e.failed())
            failWith(view, "a transfer failed: " + e.path + ": " + e.failure);
}

struct Site {
    Server server;
    std::shared_ptr<CountingView> view;
    std::shared_ptr<engine::Connection> conn;
    std::string downDir;
};

Site connectSite(const Server& server, const std::string& name, const std::string& address,
                 int sessions) {
    Site s{server, std::make_shared<CountingView>(), nullptr, server.work + "/" + name};
    fs::create_directories(s.downDir);
    s.conn = connectEngine(server, name, address, s.downDir, s.view);
    const std::string downDir = s.downDir;
    s.conn->setSettingsProvider([downDir, sessions] {
        engine::WorkerSettings w;
        w.useProxy = "0";
        w.downloadToDir = downDir + "/";
        setSessions(w, sessions);
        return w;
    });
    uploadToPub(*s.conn);
    return s;
}

double oursDownloadFolder(Site& s, const std::string& folder) {
    removeTree(s.downDir + "/" + folder);
    settle();
    const double start = nowSeconds();
    s.conn->requestDownloadFolders({folder});
    waitDone(*s.conn, *s.view, engine::QueueKind::Receive, 600);
    const double took = nowSeconds() - start;
    checkCopy(s.server.root + "/" + folder, s.downDir + "/" + folder, "our download");
    removeTree(s.downDir + "/" + folder);
    return took;
}

double oursUploadFolder(Site& s, const std::string& folder) {
    const std::string target = s.server.root + "/pub/" + folder;
    removeTree(target);
    settle();
    const double start = nowSeconds();
    s.conn->queueLocalFolders({s.server.root + "/" + folder});
    // The local walk runs on a thread of its own before anything is queued.
    while (s.conn->queueCount(engine::QueueKind::Send) == 0 && !fs::exists(target)) {
        if (nowSeconds() - start > 30)
            failWith(*s.view, "the folder was not queued");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    waitDone(*s.conn, *s.view, engine::QueueKind::Send, 600);
    const double took = nowSeconds() - start;
    checkCopy(s.server.root + "/" + folder, target, "our upload");
    removeTree(target);
    return took;
}

double lftpMirror(const Site& s, bool tls, const std::string& folder, int parallel, bool upload) {
    const std::string p = parallel > 1 ? "-P " + std::to_string(parallel) + " " : "";
    const std::string local = s.server.work + "/lftp_" + folder;
    const std::string remoteUp = "pub/lftp_" + folder;
    removeTree(local);
    removeTree(s.server.root + "/" + remoteUp);
    const std::string job = upload ? "mirror -R " + p + s.server.root + "/" + folder + " " + remoteUp
                                   : "mirror " + p + folder + " " + local;
    const double t = runPeer(lftpJob(s.server, tls, job), "lftp " + job);
    if (upload)
        checkCopy(s.server.root + "/" + folder, s.server.root + "/" + remoteUp, "lftp mirror -R");
    else
        checkCopy(s.server.root + "/" + folder, local, "lftp mirror");
    removeTree(local);
    removeTree(s.server.root + "/" + remoteUp);
    return t;
}

} // namespace

int main() {
    const Server direct = serverFromEnv();
    Server link = direct;
    link.host = std::getenv("TW_BENCH_LINK_HOST") ? std::getenv("TW_BENCH_LINK_HOST") : "127.0.0.2";
    link.port = uint16_t(envInt("TW_BENCH_LINK_PORT", 0));
    Server tlsLink = link;
    tlsLink.port = uint16_t(envInt("TW_BENCH_LINK_TLS_PORT", 0));
    if (link.port == 0 || tlsLink.port == 0)
        fail("TW_BENCH_LINK_PORT / TW_BENCH_LINK_TLS_PORT are not set (run through scripts/bench)");
    const int delayMs = envInt("TW_BENCH_LINK_DELAY_MS", 10);
    const std::string rtt = "_" + std::to_string(2 * delayMs) + "ms";
    const int rounds = roundsFromEnv();
    const uint64_t size = sizeFromEnv();
    const double mib = double(size) / (1 << 20);
    // 250 by default: at 20 ms every client spends 3-4 round trips per file, and 1,000 files for
    // each of the seven jobs would take about 12 minutes a round.
    const int count = envInt("TW_BENCH_SMALL_FILES", 250);
    const std::string source = bigFile(direct, size);
    const std::string small = makeSmallFiles(direct, count, 4096);

    // The relay's own ceiling: the bare reader of bench_util through it and straight.
    {
        const std::string out = direct.work + "/raw_link.bin";
        settle();
        const double viaLink = rawDownload(link, "big.bin", out);
        settle();
        const double straight = rawDownload(direct, "big.bin", out);
        removeFile(out);
        if (viaLink < 0 || straight < 0)
            fail("the bare reader failed");
        printFigure("link_raw_download_mib_s" + rtt, mib / viaLink, 0);
        printFigure("raw_download_mib_s", mib / straight, 0);
    }

    std::vector<int> sessionCounts = {1};
    if constexpr (kSeveralSessions<engine::WorkerSettings>)
        sessionCounts.push_back(4);

    std::vector<Site> plain, tls;
    for (int n : sessionCounts) {
        plain.push_back(connectSite(link, "link" + std::to_string(n), link.host, n));
        tls.push_back(connectSite(tlsLink, "tls" + std::to_string(n), "ftpes://" + tlsLink.host, n));
        if (!tls.back().view->encrypted)
            failWith(*tls.back().view, "the connection is not encrypted");
    }
    note("connected through the relay: " + tls.front().view->securityDetail());

    // Per client a list of times; clients run in an order rotated per round.
    std::vector<std::vector<double>> oursDown(sessionCounts.size()), oursUp(sessionCounts.size()),
        oursTls(sessionCounts.size());
    std::vector<double> mirrorDown, mirrorP4Down, mirrorUp, mirrorTls, bigOurs, bigLftp;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::function<void()>> jobs;
        for (size_t i = 0; i < sessionCounts.size(); ++i) {
            jobs.push_back([&, i] { oursDown[i].push_back(oursDownloadFolder(plain[i], small)); });
            jobs.push_back([&, i] { oursUp[i].push_back(oursUploadFolder(plain[i], small)); });
            jobs.push_back([&, i] { oursTls[i].push_back(oursDownloadFolder(tls[i], small)); });
        }
        jobs.push_back([&] { mirrorDown.push_back(lftpMirror(plain[0], false, small, 1, false)); });
        jobs.push_back([&] { mirrorP4Down.push_back(lftpMirror(plain[0], false, small, 4, false)); });
        jobs.push_back([&] { mirrorUp.push_back(lftpMirror(plain[0], false, small, 1, true)); });
        jobs.push_back([&] { mirrorTls.push_back(lftpMirror(tls[0], true, small, 1, false)); });
        jobs.push_back([&] {
            Site& s = plain[0];
            settle();
            const double start = nowSeconds();
            s.conn->enqueueDownload("big.bin", size);
            s.conn->startTransfersIfIdle();
            waitDone(*s.conn, *s.view, engine::QueueKind::Receive, 600);
            bigOurs.push_back(nowSeconds() - start);
            const std::string got = s.downDir + "/big.bin";
            if (fileSize(got) != int64_t(size) || (r == 0 && !sameContent(got, source)))
                fail("the download through the relay is not the file");
            removeFile(got);
        });
        jobs.push_back([&] {
            const std::string got = direct.work + "/lftp_big.bin";
            bigLftp.push_back(runPeer(lftpJob(link, false, "get big.bin -o " + got), "lftp get"));
            if (fileSize(got) != int64_t(size) || (r == 0 && !sameContent(got, source)))
                fail("lftp's download through the relay is not the file");
            removeFile(got);
        });
        for (size_t k = 0; k < jobs.size(); ++k)
            jobs[(k + size_t(r) * 3) % jobs.size()]();
        char line[400];
        std::snprintf(line, sizeof line,
                      "round %d: %d files down %.2f s (1 session) vs mirror %.2f s, -P 4 %.2f s; "
                      "up %.2f s vs mirror -R %.2f s; TLS down %.2f s vs mirror %.2f s; "
                      "big download %.0f vs lftp %.0f MiB/s",
                      r + 1, count, oursDown[0].back(), mirrorDown.back(), mirrorP4Down.back(),
                      oursUp[0].back(), mirrorUp.back(), oursTls[0].back(), mirrorTls.back(),
                      mib / bigOurs.back(), mib / bigLftp.back());
        note(line);
    }

    const double md = median(mirrorDown), mp4 = median(mirrorP4Down), mu = median(mirrorUp),
                 mt = median(mirrorTls);
    printFigure("small_files_lftp_mirror_s" + rtt, md, 2);
    printFigure("small_files_lftp_mirror_p4_s" + rtt, mp4, 2);
    printFigure("small_files_upload_lftp_mirror_s" + rtt, mu, 2);
    printFigure("tls_small_files_lftp_mirror_s" + rtt, mt, 2);
    for (size_t i = 0; i < sessionCounts.size(); ++i) {
        const std::string x = std::to_string(sessionCounts[i]) + "x";
        const double d = median(oursDown[i]), u = median(oursUp[i]), t = median(oursTls[i]);
        printFigure("small_files_" + x + "_s" + rtt, d, 2);
        printFigure("small_files_" + x + "_vs_lftp_mirror" + rtt, d / md);
        printFigure("small_files_" + x + "_vs_lftp_mirror_p4" + rtt, d / mp4);
        printFigure("small_files_upload_" + x + "_s" + rtt, u, 2);
        printFigure("small_files_upload_" + x + "_vs_lftp_mirror" + rtt, u / mu);
        printFigure("tls_small_files_" + x + "_s" + rtt, t, 2);
        printFigure("tls_small_files_" + x + "_vs_lftp_mirror" + rtt, t / mt);
    }
    printFigure("big_download_mib_s" + rtt, mib / median(bigOurs), 0);
    printFigure("big_download_lftp_mib_s" + rtt, mib / median(bigLftp), 0);
    printFigure("big_download_vs_lftp" + rtt, median(bigLftp) / median(bigOurs));

    for (auto* sites : {&plain, &tls})
        for (Site& s : *sites) {
            s.conn->requestDisconnect();
            s.conn->finishDisconnect();
            s.conn->detachView();
        }
    return 0;
}
