// The connection engine end to end: a Connection with a view that only counts downloads and
// uploads one large file through its queues, side by side with curl in the same rounds. Then
// it changes into a folder of 100,000 files and times the listing until its last row reached
// the view. The main thread plays the window's thread.
#include "bench_util.h"
#include "counting_view.h"
#include "engine/connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace tw;
using namespace tw::bench;

int main() {
    const Server server = serverFromEnv();
    const uint64_t size = sizeFromEnv();
    const int rounds = roundsFromEnv();
    const double mib = double(size) / (1 << 20);

    const std::string source = bigFile(server, size);
    const std::string upDir = server.root + "/pub"; // the folder uploads may go to
    const std::string manyDir = makeManyFiles(server, kManyFiles);
    const std::string downDir = server.work + "/engine";
    ::mkdir(downDir.c_str(), 0755);
    const std::string localCurl = server.work + "/curl_down.bin";

    auto view = std::make_shared<CountingView>();
    auto conn = connectEngine(server, "bench", server.host, downDir, view);
    const std::string home = uploadToPub(*conn);

    // Idle: connected, listed, nothing moving. The worker threads of later steps come and go.
    const long idleKiB = currentRssKiB();
    long peakDeltaKiB = 0;
    auto timed = [&](engine::QueueKind kind) {
        return timedTransfer(*conn, *view, kind, size, idleKiB, peakDeltaKiB);
    };

    std::vector<double> ourDown, curlDown, lftpDown, ourUp, curlUp, lftpUp;
    long chunks = 0;
    const std::string peerUp = upDir + "/up_peer.bin";
    // Ours, curl and lftp in an order rotated per round; every copy is checked byte for byte.
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int step = (k + r) % 3;
            if (step == 0) {
                const long calls = view->progressCalls;
                ourDown.push_back(timed(engine::QueueKind::Receive));
                chunks = view->progressCalls - calls;
                const std::string got = downDir + "/big.bin";
                if (!sameContent(got, source))
                    fail("engine download is not the file");
                removeFile(got);
            } else {
                settle();
                const bool curl = step == 1;
                double t = runTimed(curl ? curlCommand(server, true, "big.bin", localCurl)
                                         : lftpCommand(server, true, "big.bin", localCurl));
                if (t < 0 || !sameContent(localCurl, source))
                    fail(curl ? "curl download failed" : "lftp download failed");
                (curl ? curlDown : lftpDown).push_back(t);
                removeFile(localCurl);
            }
        }
        for (int k = 0; k < 3; ++k) {
            const int step = (k + r) % 3;
            if (step == 0) {
                ourUp.push_back(timed(engine::QueueKind::Send));
                const std::string got = upDir + "/big.bin";
                if (!sameContent(got, source))
                    fail("engine upload is not the file");
                removeFile(got);
            } else {
                settle();
                const bool curl = step == 1;
                double t = runTimed(curl ? curlCommand(server, false, "pub/up_peer.bin", source)
                                         : lftpCommand(server, false, "pub/up_peer.bin", source));
                if (t < 0 || !sameContent(peerUp, source))
                    fail(curl ? "curl upload failed" : "lftp upload failed");
                (curl ? curlUp : lftpUp).push_back(t);
                removeFile(peerUp);
            }
        }
        char line[240];
        std::snprintf(line, sizeof line,
                      "round %d: download %.0f vs curl %.0f, lftp %.0f MiB/s; upload %.0f vs curl "
                      "%.0f, lftp %.0f MiB/s",
                      r + 1, mib / ourDown.back(), mib / curlDown.back(), mib / lftpDown.back(),
                      mib / ourUp.back(), mib / curlUp.back(), mib / lftpUp.back());
        note(line);
    }
    note("progress texts per download: " + std::to_string(chunks));

    // The big listing: Enter in the directory field with the folder's path, until idle.
    std::vector<double> listTimes;
    const std::string manyPath = home + (home.back() == '/' ? "" : "/") + manyDir;
    for (int r = 0; r < rounds; ++r) {
        conn->setDirectoryField(r % 2 == 0 ? manyPath : home);
        if (r % 2 == 1) { // back home first, untimed, so each timed run really changes folder
            conn->requestChangeDirectory();
            waitIdle(*conn, 60);
            conn->setDirectoryField(manyPath);
        }
        const double start = nowSeconds();
        if (!conn->requestChangeDirectory())
            failWith(*view, "change directory was not admitted");
        waitIdle(*conn, 120);
        listTimes.push_back(nowSeconds() - start);
        if (view->rows < kManyFiles)
            failWith(*view, "listing gave " + std::to_string(view->rows) + " rows");
        conn->setDirectoryField(home);
        conn->requestChangeDirectory();
        waitIdle(*conn, 60);
    }

    const double od = mib / median(ourDown), cd = mib / median(curlDown);
    const double ou = mib / median(ourUp), cu = mib / median(curlUp);
    printFigure("engine_download_mib_s", od, 0);
    printFigure("engine_curl_download_mib_s", cd, 0);
    printFigure("engine_download_vs_curl", od / cd);
    printFigure("engine_upload_mib_s", ou, 0);
    printFigure("engine_curl_upload_mib_s", cu, 0);
    printFigure("engine_upload_vs_curl", ou / cu);
    const double ld = mib / median(lftpDown), lu = mib / median(lftpUp);
    printFigure("engine_lftp_download_mib_s", ld, 0);
    printFigure("engine_download_vs_lftp", od / ld);
    printFigure("engine_lftp_upload_mib_s", lu, 0);
    printFigure("engine_upload_vs_lftp", ou / lu);
    printFigure("engine_idle_rss_mib", double(idleKiB) / 1024, 1);
    printFigure("engine_peak_rss_delta_mib", double(peakDeltaKiB) / 1024, 1);
    printFigure("engine_list_100k_s", median(listTimes), 3);

    conn->requestDisconnect();
    conn->finishDisconnect();
    conn->detachView();
    return 0;
}
