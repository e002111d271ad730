// The connection engine over TLS: a Connection to "ftpes://" vsftpd (explicit TLS, PROT P, data
// connections that must resume the control connection's session) downloads and uploads one
// large file through its queues, side by side with "curl --ssl-reqd" in the same rounds.
// Both clients trust the server through the test CA that scripts/bench names in the
// environment (SSL_CERT_FILE for ours, CURL_CA_BUNDLE for curl, which reads no other).
#include "bench_util.h"
#include "counting_view.h"
#include "engine/connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tw;
using namespace tw::bench;

namespace {

std::vector<std::string> curlTls(const Server& server, bool download, const std::string& remote,
                                 const std::string& local) {
    std::vector<std::string> argv = curlCommand(server, download, remote, local);
    argv.insert(argv.begin() + 1, "--ssl-reqd");
    return argv;
}

// CPU seconds (user + system) of this process, or of its waited-for children.
double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// Wall time and CPU time of one timed job, CPU measured from `who`'s usage.
struct Cost {
    double wall = 0, cpu = 0;
};
template <typename F> Cost measured(int who, F&& job) {
    const double cpu = cpuSeconds(who);
    const double wall = job();
    return {wall, cpuSeconds(who) - cpu};
}

} // namespace

int main() {
    Server server = serverFromEnv();
    const char* tlsPort = std::getenv("TW_BENCH_TLS_PORT");
    if (!tlsPort || std::atoi(tlsPort) <= 0)
        fail("TW_BENCH_TLS_PORT is not set (run the benchmarks through scripts/bench)");
    server.port = uint16_t(std::atoi(tlsPort));
    const uint64_t size = sizeFromEnv();
    const int rounds = roundsFromEnv();
    const double mib = double(size) / (1 << 20);

    const std::string source = bigFile(server, size);
    const std::string upDir = server.root + "/pub";
    const std::string downDir = server.work + "/tls";
    ::mkdir(downDir.c_str(), 0755);
    const std::string localCurl = server.work + "/curl_tls_down.bin";

    auto view = std::make_shared<CountingView>();
    auto conn = connectEngine(server, "bench-tls", "ftpes://" + server.host, downDir, view);
    if (!view->encrypted)
        failWith(*view, "the connection is not encrypted");
    note("connected: " + view->securityDetail());
    uploadToPub(*conn);

    const long idleKiB = currentRssKiB();
    long peakDeltaKiB = 0;
    auto timed = [&](engine::QueueKind kind) {
        return timedTransfer(*conn, *view, kind, size, idleKiB, peakDeltaKiB);
    };

    std::vector<double> ourDown, curlDown, ourUp, curlUp;
    // The load of the other users of this machine moves wall times; CPU seconds per transfer
    // show what each client itself spends (ours: every thread of this process, the copy
    // checks being untimed and outside; curl: the child's own).
    std::vector<double> ourDownCpu, curlDownCpu, ourUpCpu, curlUpCpu;
    for (int r = 0; r < rounds; ++r) {
        const bool oursFirst = r % 2 == 0;
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == oursFirst) {
                Cost c = measured(RUSAGE_SELF, [&] { return timed(engine::QueueKind::Receive); });
                ourDown.push_back(c.wall);
                ourDownCpu.push_back(c.cpu);
                const std::string got = downDir + "/big.bin";
                if (fileSize(got) != int64_t(size) || (r == 0 && !sameContent(got, source)))
                    fail("TLS download is not the file");
                removeFile(got);
            } else {
                settle();
                Cost c = measured(RUSAGE_CHILDREN, [&] {
                    return runTimed(curlTls(server, true, "big.bin", localCurl));
                });
                if (c.wall < 0 || fileSize(localCurl) != int64_t(size))
                    fail("curl TLS download failed");
                curlDown.push_back(c.wall);
                curlDownCpu.push_back(c.cpu);
                removeFile(localCurl);
            }
        }
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == oursFirst) {
                Cost c = measured(RUSAGE_SELF, [&] { return timed(engine::QueueKind::Send); });
                ourUp.push_back(c.wall);
                ourUpCpu.push_back(c.cpu);
                const std::string got = upDir + "/big.bin";
                if (fileSize(got) != int64_t(size) || (r == 0 && !sameContent(got, source)))
                    fail("TLS upload is not the file");
                removeFile(got);
            } else {
                settle();
                Cost c = measured(RUSAGE_CHILDREN, [&] {
                    return runTimed(curlTls(server, false, "pub/up_curl_tls.bin", source));
                });
                if (c.wall < 0 || fileSize(server.root + "/pub/up_curl_tls.bin") != int64_t(size))
                    fail("curl TLS upload failed");
                curlUp.push_back(c.wall);
                curlUpCpu.push_back(c.cpu);
                removeFile(server.root + "/pub/up_curl_tls.bin");
            }
        }
        char line[300];
        std::snprintf(line, sizeof line,
                      "round %d: TLS download %.0f vs curl %.0f MiB/s (CPU %.2f vs %.2f s), "
                      "upload %.0f vs curl %.0f MiB/s (CPU %.2f vs %.2f s)",
                      r + 1, mib / ourDown.back(), mib / curlDown.back(), ourDownCpu.back(),
                      curlDownCpu.back(), mib / ourUp.back(), mib / curlUp.back(),
                      ourUpCpu.back(), curlUpCpu.back());
        note(line);
    }

    const double od = mib / median(ourDown), cd = mib / median(curlDown);
    const double ou = mib / median(ourUp), cu = mib / median(curlUp);
    printFigure("tls_download_mib_s", od, 0);
    printFigure("tls_curl_download_mib_s", cd, 0);
    printFigure("tls_download_vs_curl", od / cd);
    printFigure("tls_upload_mib_s", ou, 0);
    printFigure("tls_curl_upload_mib_s", cu, 0);
    printFigure("tls_upload_vs_curl", ou / cu);
    printFigure("tls_download_cpu_s", median(ourDownCpu));
    printFigure("tls_curl_download_cpu_s", median(curlDownCpu));
    printFigure("tls_upload_cpu_s", median(ourUpCpu));
    printFigure("tls_curl_upload_cpu_s", median(curlUpCpu));
    printFigure("tls_idle_rss_mib", double(idleKiB) / 1024, 1);
    printFigure("tls_peak_rss_delta_mib", double(peakDeltaKiB) / 1024, 1);

    conn->requestDisconnect();
    conn->finishDisconnect();
    conn->detachView();
    return 0;
}
