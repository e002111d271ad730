// Tidewell itself (its start-up, settings file and windows) under Xvfb, driven through its real
// controls from inside the process: the site is picked in the site list and opened with Go, a
// 1 GiB file is queued with its row and the Download button (the listings have gui_list.cpp).
// curl runs the same jobs in the same rounds. A precise 10 ms timer on the UI thread measures
// how late the event loop serves it while a download runs.
#include "gui_bench_util.h"
#include "ui/common/app_state.h"
#include "ui/connection/connection_window.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QAbstractItemView>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tw;
using namespace tw::bench;

namespace {

// Lateness of a 10 ms timer's ticks on the UI thread while it runs.
class LagProbe : public QObject {
public:
    LagProbe() {
        // Qt's default coarse timers may shift their ticks a little, and that shift would be
        // counted as lag.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            // Lateness is the gap since the previous tick less the 10 ms interval. With ticks at
            // 10, 23 and 30 ms the samples are 0, 3 and 0: the last gap of 7 ms would give -3 and
            // is clamped. A long stall shows up as one large sample.
            lagsMs_.push_back(std::max(0.0, double(now - last_) / 1e6 - kIntervalMs));
            last_ = now;
        });
    }
    // Restarts the clock and the previous tick together, so the pause since the last stop() is not
    // taken for a stall. Samples of earlier runs stay, which pools the rounds into one set.
    void start() {
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    // Nearest-rank percentile for p above 0 and up to 1, taken on a sorted copy so the samples
    // keep their order. With 150 samples, 0.99 gives ceil(148.5) - 1 = index 148, and 1.0 gives
    // index 149, the maximum. Without samples the result is 0.
    double percentile(double p) const {
        if (lagsMs_.empty())
            return 0;
        std::vector<double> v = lagsMs_;
        std::sort(v.begin(), v.end());
        size_t i = size_t(std::ceil(p * double(v.size()))) - 1;
        return v[std::min(i, v.size() - 1)];
    }
    size_t ticks() const { return lagsMs_.size(); }

private:
    static constexpr int kIntervalMs = 10;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> lagsMs_;
};

// Compares the display text of column 0 row by row and returns the first match, or -1. The waits
// in drive() use it to see whether a listing has been filled, the clicks to find their target.
int rowOf(QAbstractItemModel* model, const QString& name) {
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString() == name)
            return r;
    return -1;
}

// Owned by main() and filled by drive() through a reference. The vectors hold seconds, one entry
// per round; the lag values cover downloads only, while the peak is the highest over downloads and
// uploads.
struct Figures {
    std::vector<double> guiDown, curlDown, lftpDown, rawDown, guiUp, curlUp, lftpUp;
    double lagP99 = 0, lagMax = 0;
    size_t lagTicks = 0;
    long peakDeltaKiB = 0;
};

// Runs on the UI thread inside the program's event loop, so each wait has to go through waitFor(),
// which keeps that loop serving the window, the connection and the lag timer.
void drive(const Server& server, uint64_t size, int rounds, const std::string& downDir,
           Figures& out) {
    const double mib = double(size) / (1 << 20);
    ui::ConnectionWindow* win = openBenchSite();
    auto* listing = control<QAbstractItemView>(win, 1000);
    auto* download = control<QPushButton>(win, 1041);
    auto* dirField = control<QLineEdit>(win, 1005);
    if (!listing || !download || !dirField)
        fail("the connection window lacks its listing, Download button or directory field");
    auto& conn = win->connection();
    // A momentary look at the state, good enough as part of a completion test. Before a new
    // request settledIdle is used instead, since it wants the idle state to last.
    auto idle = [&] { return conn.getState() == engine::ConnectionState::Idle; };
    auto settledIdle = [&] { return waitSettledIdle(conn); };
    // Being connected and idle does not prove that the listing has reached the model, so the row
    // itself is awaited too.
    if (!waitFor(
            [&] { return conn.connected() && idle() && rowOf(listing->model(), "big.bin") >= 0; },
            30000))
        fail("no big.bin row after connecting; status \"" + win->statusText() + "\"");
    const std::string home = conn.currentDirectory();
    const std::string local = downDir + "/big.bin";
    const std::string localPeer = server.work + "/peer_down.bin";
    const std::string source = server.root + "/big.bin";
    const std::string upSource = server.work + "/upload.bin";

    // One probe serves all download rounds; it is started and stopped around each of Tidewell's
    // downloads, so time the UI thread spends on the other clients or on comparing files adds no
    // samples.
    LagProbe lag;
    // Baseline for the peak figures, read with the window open and the listing filled, so their
    // memory is not charged to the transfers.
    const long idleKiB = currentRssKiB();
    // Each round runs the four downloads in a rotated order, so no one of them always goes
    // first after the page cache settled.
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 4; ++k) {
            // Round 1 (r = 0) runs steps 0, 1, 2, 3 and round 2 runs 1, 2, 3, 0. Every step still
            // occurs once a round, which is why the summary line can read back() of each vector.
            const int step = (k + r) % 4;
            settle();
            if (step == 0) {
                if (!settledIdle())
                    fail("the connection did not settle");
                settle();
                resetPeakRss();
                // Looked up afresh each round, as a row number kept from an earlier round could be
                // stale if the listing was refilled.
                const int row = rowOf(listing->model(), "big.bin");
                // visualRect() answers in viewport coordinates, so the row must be scrolled into
                // view first or the click would land outside the viewport.
                listing->scrollTo(listing->model()->index(row, 0));
                const QRect rect = listing->visualRect(listing->model()->index(row, 0));
                QTest::mouseClick(listing->viewport(), Qt::LeftButton, {}, rect.center());
                // The clock starts after the row is selected, so only the button press and the
                // transfer are timed.
                const double start = nowSeconds();
                // Started before the click, because the button's handler runs inside mouseClick()
                // and any time it blocks the UI thread then delays the first tick.
                lag.start();
                QTest::mouseClick(download, Qt::LeftButton);
                // The status text may be left from the round before, so the idle state and an
                // empty receive queue must hold as well.
                if (!waitFor(
                        [&] {
                            return win->statusText() == "Download Complete!" && idle() &&
                                   conn.queueCount(engine::QueueKind::Receive) == 0;
                        },
                        600000))
                    fail("the download did not complete; status \"" + win->statusText() + "\"");
                out.guiDown.push_back(nowSeconds() - start);
                lag.stop();
                // Read before the files are compared, so that the comparison's own memory use
                // cannot raise the peak.
                out.peakDeltaKiB = std::max(out.peakDeltaKiB, peakRssKiB() - idleKiB);
                if (!sameContent(local, source))
                    fail("the downloaded copy differs from the server's file");
                // A copy left behind could let the next round's content check pass without a new
                // download.
                removeFile(local);
            } else if (step == 1) {
                // A negative time means the command failed. The comparison runs after the timing,
                // so it costs the client nothing.
                double t = runTimed(curlCommand(server, true, "big.bin", localPeer));
                if (t < 0 || !sameContent(localPeer, source))
                    fail("curl download failed");
                out.curlDown.push_back(t);
                removeFile(localPeer);
            } else if (step == 2) {
                double t = runTimed(lftpCommand(server, true, "big.bin", localPeer));
                if (t < 0 || !sameContent(localPeer, source))
                    fail("lftp download failed");
                out.lftpDown.push_back(t);
                removeFile(localPeer);
            } else {
                double t = rawDownload(server, "big.bin", localPeer);
                if (t < 0 || !sameContent(localPeer, source))
                    fail("the raw reader's download failed");
                out.rawDown.push_back(t);
                removeFile(localPeer);
            }
        }
        char line[200];
        // Rates are size over seconds: 1024 MiB in 2 s prints as 512.
        std::snprintf(line, sizeof line,
                      "round %d: download %.0f vs raw %.0f, curl %.0f, lftp %.0f MiB/s", r + 1,
                      mib / out.guiDown.back(), mib / out.rawDown.back(), mib / out.curlDown.back(),
                      mib / out.lftpDown.back());
        note(line);
    }

    // Uploads: the file is picked in the upload listing and sent with the Upload button into
    // pub/, fixed as the remote upload directory (the only folder the server lets us write).
    auto* uploadView = control<QPushButton>(win, 1023);
    auto* uploads = control<QAbstractItemView>(win, 1026);
    auto* upload = control<QPushButton>(win, 1042);
    if (!uploadView || !uploads || !upload)
        fail("the connection window lacks its upload view, listing or Upload button");
    // The slash is added only where needed: home "/" gives "/pub/", home "/data" gives
    // "/data/pub/".
    conn.setRemoteUploadDir(home + (home.back() == '/' ? "" : "/") + "pub/");
    QTest::mouseClick(uploadView, Qt::LeftButton);
    // The click only asks for the view; rows can be located and clicked once it is visible and
    // filled.
    if (!waitFor([&] { return uploads->isVisible() && rowOf(uploads->model(), "upload.bin") >= 0; },
                 10000))
        fail("no upload.bin row in the upload listing");
    const std::string uploaded = server.root + "/pub/upload.bin";
    const std::string peerUploaded = server.root + "/pub/peer.bin";
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int step = (k + r) % 3;
            settle();
            if (step == 0) {
                if (!settledIdle())
                    fail("the connection did not settle");
                resetPeakRss();
                const int row = rowOf(uploads->model(), "upload.bin");
                uploads->scrollTo(uploads->model()->index(row, 0));
                const QRect rect = uploads->visualRect(uploads->model()->index(row, 0));
                QTest::mouseClick(uploads->viewport(), Qt::LeftButton, {}, rect.center());
                // The Upload button works on the selection, so the timing must not begin until the
                // click has taken effect.
                if (!waitFor([&] { return uploads->selectionModel()->isRowSelected(row, QModelIndex()); },
                             2000))
                    fail("clicking the upload.bin row did not select it");
                const double start = nowSeconds();
                QTest::mouseClick(upload, Qt::LeftButton);
                // mouseClick() returns after the button's handler has run, so an idle connection
                // with an empty send queue means nothing was started. Failing here saves waiting
                // out the 600 s limit below.
                if (idle() && conn.queueCount(engine::QueueKind::Send) == 0)
                    fail("the Upload button queued nothing; status \"" + win->statusText() + "\"");
                if (!waitFor(
                        [&] {
                            // rfind() with position 0 tests for a prefix. Failing inside the
                            // condition reports the cause at once instead of a timeout.
                            if (win->statusText().rfind("Put failed", 0) == 0)
                                fail("the upload failed: " + win->statusText());
                            // The listing is read again after an upload below the folder
                            // shown, so "Upload Complete!" may be replaced at once.
                            return idle() && conn.queueCount(engine::QueueKind::Send) == 0 &&
                                   fileSize(uploaded) == int64_t(size);
                        },
                        600000))
                    fail("the upload did not complete; status \"" + win->statusText() + "\"");
                out.guiUp.push_back(nowSeconds() - start);
                out.peakDeltaKiB = std::max(out.peakDeltaKiB, peakRssKiB() - idleKiB);
                if (!sameContent(uploaded, source))
                    fail("the uploaded copy differs from the local file");
                // The wait above tests the size of this file, and a leftover would have the full
                // size before the next upload had sent anything.
                removeFile(uploaded);
            } else {
                const bool curl = step == 1;
                double t = runTimed(curl ? curlCommand(server, false, "pub/peer.bin", upSource)
                                         : lftpCommand(server, false, "pub/peer.bin", upSource));
                if (t < 0 || !sameContent(peerUploaded, source))
                    fail(curl ? "curl upload failed" : "lftp upload failed");
                (curl ? out.curlUp : out.lftpUp).push_back(t);
                removeFile(peerUploaded);
            }
        }
        char line[200];
        std::snprintf(line, sizeof line, "round %d: upload %.0f vs curl %.0f, lftp %.0f MiB/s",
                      r + 1, mib / out.guiUp.back(), mib / out.curlUp.back(),
                      mib / out.lftpUp.back());
        note(line);
    }
    QTest::mouseClick(control<QPushButton>(win, 1016), Qt::LeftButton); // back to the listing view
    // Computed once after the last round, over the pooled samples of all downloads; the uploads
    // never start the probe.
    out.lagP99 = lag.percentile(0.99);
    out.lagMax = lag.percentile(1.0);
    out.lagTicks = lag.ticks();
}

} // namespace

int main(int argc, char** argv) {
    const Server server = serverFromEnv();
    const uint64_t size = sizeFromEnv();
    const int rounds = roundsFromEnv();
    const double mib = double(size) / (1 << 20);

    const std::string source = bigFile(server, size);
    const std::string downDir = server.work + "/gui";
    ::mkdir(downDir.c_str(), 0755);
    // The upload source beside the settings file; a hard link, so no second GiB is written.
    const std::string upSource = server.work + "/upload.bin";
    // link() refuses to replace an existing name, so a file left by an earlier run has to go
    // first.
    removeFile(upSource);
    // A hard link fails across file systems, for one; then a file of the same size is made. The
    // upload checks compare with big.bin, so both ways must yield the same bytes.
    if (::link(source.c_str(), upSource.c_str()) != 0 && !makeFile(upSource, size))
        fail("cannot make " + upSource);

    // The settings file names the server as the site "Bench".
    const std::string settingsPath = server.work + "/Settings.dat";
    // The helper sets the upload folder to the server's work directory, which is where upload.bin
    // was just put, so the upload listing shows it.
    writeBenchSettings(server, settingsPath, downDir + "/");

    QApplication app(argc, argv);
    Figures figures;
    // Returns after the program has ended, so the locals captured by reference outlive drive(). If
    // the watchdog has to end the process, none of the figures below are printed.
    runDriven(argv[0], settingsPath, [&] { drive(server, size, rounds, downDir, figures); });

    // Medians are taken over times and then turned into rates, so a ratio above 1 means Tidewell
    // was faster: 2 s against curl's 3 s gives 1.5.
    const double gd = mib / median(figures.guiDown), cd = mib / median(figures.curlDown);
    printFigure("gui_download_mib_s", gd, 0);
    printFigure("gui_curl_download_mib_s", cd, 0);
    printFigure("gui_download_vs_curl", gd / cd);
    const double ld = mib / median(figures.lftpDown), rd = mib / median(figures.rawDown);
    printFigure("raw_download_mib_s", rd, 0);
    printFigure("gui_lftp_download_mib_s", ld, 0);
    printFigure("gui_download_vs_raw", gd / rd);
    printFigure("gui_download_vs_lftp", gd / ld);
    const double gu = mib / median(figures.guiUp), cu = mib / median(figures.curlUp),
                 lu = mib / median(figures.lftpUp);
    printFigure("gui_upload_mib_s", gu, 0);
    printFigure("gui_curl_upload_mib_s", cu, 0);
    printFigure("gui_lftp_upload_mib_s", lu, 0);
    printFigure("gui_upload_vs_curl", gu / cu);
    printFigure("gui_upload_vs_lftp", gu / lu);
    // Kept in KiB and printed in MiB; it starts at 0, so a peak below the baseline reads as 0.
    printFigure("gui_peak_rss_delta_mib", double(figures.peakDeltaKiB) / 1024, 1);
    printFigure("ui_lag_p99_ms", figures.lagP99, 1);
    printFigure("ui_lag_max_ms", figures.lagMax, 1);
    note("lag ticks during downloads: " + std::to_string(figures.lagTicks));
    return 0;
}
