// Tidewell itself under Xvfb, listing folders of 100,000, 300,000 and 1,000,000 files through its
// real controls: the folder's path typed into the directory field and Enter pressed; the time
// runs until the listing's model holds every row, the connection is idle and the listing has
// been painted after that. curl's LIST of the same folder into a file runs in the same rounds.
// A precise 10 ms timer on the UI thread measures the longest stall meanwhile; the resident
// size is read with the big listing shown and after going back to a small folder. A click on
// the "Size" and "Name" headings of the 100,000-row listing times the sorting.
#include "gui_bench_util.h"
#include "ui/common/app_state.h"
#include "ui/connection/connection_window.h"
#include "ui/connection/listing_view.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <ctime>
#include <unistd.h>

using namespace tw;
using namespace tw::bench;

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The worst lateness of a 10 ms timer's ticks on the UI thread while it runs, and the most CPU
// time the UI thread used between two ticks: a late tick with little CPU behind it was the
// machine's scheduling (other jobs), not the program's work.
class LagProbe : public QObject {
public:
    LagProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double cpu = threadCpuMs();
            worst_ = std::max(worst_, double(now - last_) / 1e6 - kIntervalMs);
            worstCpu_ = std::max(worstCpu_, cpu - lastCpu_);
            last_ = now;
            lastCpu_ = cpu;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        lastCpu_ = threadCpuMs();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double worstMs() const { return std::max(worst_, 0.0); }
    double worstCpuMs() const { return worstCpu_; }

private:
    static constexpr int kIntervalMs = 10;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double lastCpu_ = 0;
    double worst_ = 0;
    double worstCpu_ = 0;
};

class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
    void arm() { paintedAt_ = -1; }
    double paintedAt() const { return paintedAt_; }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && paintedAt_ < 0)
            paintedAt_ = nowSeconds();
        return false;
    }

private:
    double paintedAt_ = -1;
};

void typeInto(QLineEdit* field, const std::string& text) {
    QWidget* window = field->window();
    if (!window->isActiveWindow()) {
        window->raise();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            note("the window did not become active");
    }
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, QString::fromStdString(text));
}

struct SizeFigures {
    std::vector<double> ours, curl;
    double lagMaxMs = 0;
    double cpuMaxMs = 0;
    double rssPerEntry = 0; // bytes, the last round
    double leftMiB = 0;     // resident size over the small folder's, after leaving
};

struct Figures {
    std::map<int, SizeFigures> bySize;
    double sortSizeMs = 0, sortNameMs = 0;
};

const char* label(int count) {
    switch (count) {
    case 100000:
        return "100k";
    case 300000:
        return "300k";
    default:
        return "1m";
    }
}

void drive(const Server& server, int rounds, const std::vector<std::pair<int, std::string>>& dirs,
           Figures& out) {
    ui::ConnectionWindow* win = openBenchSite();
    auto* listing = control<ui::ListingView>(win, 1000);
    auto* dirField = control<QLineEdit>(win, 1005);
    if (!listing || !dirField)
        fail("the connection window lacks its listing or directory field");
    QAbstractItemModel* model = listing->model();
    auto& conn = win->connection();
    auto idle = [&] { return conn.getState() == engine::ConnectionState::Idle; };
    auto settledIdle = [&] { return waitSettledIdle(conn); };
    if (!waitFor([&] { return conn.connected() && idle(); }, 30000))
        fail("not connected; status \"" + win->statusText() + "\"");
    const std::string home = conn.currentDirectory();
    PaintWatch paints(listing->viewport());
    auto goTo = [&](const std::string& path, int rows, LagProbe* lag) {
        if (!settledIdle())
            fail("the connection did not settle");
        typeInto(dirField, path);
        const double start = nowSeconds();
        if (lag)
            lag->start();
        QTest::keyClick(dirField, Qt::Key_Return);
        if (!waitFor(
                [&] {
                    return idle() && model->rowCount() >= rows &&
                           conn.currentDirectory() == path;
                },
                300000))
            fail("the listing of " + path + " did not complete; status \"" + win->statusText() +
                 "\", " + std::to_string(model->rowCount()) + " rows");
        const double complete = nowSeconds();
        paints.arm();
        listing->viewport()->update();
        if (!waitFor([&] { return paints.paintedAt() >= complete; }, 10000))
            fail("the listing was not painted");
        if (lag)
            lag->stop();
        return paints.paintedAt() - start;
    };
    auto settleMemory = [&] { // let timers and deferred deletions run
        waitFor([] { return false; }, 300);
    };

    goTo(home, 1, nullptr);
    settleMemory();
    const long homeKiB = currentRssKiB();
    for (const auto& [count, dir] : dirs) {
        SizeFigures& f = out.bySize[count];
        const std::string path = home + (home.back() == '/' ? "" : "/") + dir;
        const std::string curlOut = server.work + "/curl_list.txt";
        // One listing outside the rounds, so that the server's first read of a cold folder
        // (its inodes not yet cached) falls on neither client: round 1 starts with ours.
        if (runTimed(curlCommand(server, true, dir + "/", curlOut)) < 0)
            fail("curl listing failed");
        removeFile(curlOut);
        // The server's own reading and sorting of 1,000,000 entries (3.5-6 s) moves far more
        // from round to round than either client: more rounds there give a steadier median.
        const int roundsHere = count >= 1000000 ? std::max(rounds, 5) : rounds;
        for (int r = 0; r < roundsHere; ++r) {
            for (int step = 0; step < 2; ++step) {
                if ((step == 0) == (r % 2 == 0)) {
                    LagProbe lag;
                    const long beforeKiB = currentRssKiB();
                    f.ours.push_back(goTo(path, count + 1, &lag));
                    f.lagMaxMs = std::max(f.lagMaxMs, lag.worstMs());
                    f.cpuMaxMs = std::max(f.cpuMaxMs, lag.worstCpuMs());
                    settleMemory();
                    f.rssPerEntry = double(currentRssKiB() - beforeKiB) * 1024 / count;
                    if (count == 100000 && r == 0) {
                        // Sorting by a heading's click, and back.
                        QHeaderView* h = listing->header();
                        auto click = [&](int column) {
                            QElapsedTimer t;
                            t.start();
                            QTest::mouseClick(
                                h->viewport(), Qt::LeftButton, {},
                                QPoint(h->sectionViewportPosition(column) + 10, h->height() / 2));
                            return double(t.nsecsElapsed()) / 1e6;
                        };
                        out.sortSizeMs = click(1);
                        out.sortNameMs = click(0);
                        click(0); // Name again gives descending order: once more, ascending
                        click(0);
                    }
                    goTo(home, 1, nullptr);
                    settleMemory();
                    f.leftMiB = double(currentRssKiB() - homeKiB) / 1024;
                } else {
                    double t = runTimed(curlCommand(server, true, dir + "/", curlOut));
                    if (t < 0)
                        fail("curl listing failed");
                    f.curl.push_back(t);
                    removeFile(curlOut);
                }
            }
            char line[200];
            std::snprintf(line, sizeof line,
                          "%s round %d: list %.3f s vs curl %.3f s, lag %.1f ms (UI thread busy "
                          "%.1f ms), %.0f B/entry, %.1f MiB kept after leaving",
                          label(count), r + 1, f.ours.back(), f.curl.back(), f.lagMaxMs,
                          f.cpuMaxMs, f.rssPerEntry, f.leftMiB);
            note(line);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const Server server = serverFromEnv();
    const int rounds = roundsFromEnv();
    std::vector<int> counts = {100000, 300000, 1000000};
    if (const char* only = std::getenv("TW_BENCH_LIST_SIZES")) { // e.g. "1000000" for one
        counts.clear();
        for (const char* p = only; *p;) {
            char* end = nullptr;
            long n = std::strtol(p, &end, 10);
            if (end == p)
                break;
            if (n == 100000 || n == 300000 || n == 1000000)
                counts.push_back(int(n));
            p = *end ? end + 1 : end;
        }
    }
    std::vector<std::pair<int, std::string>> dirs;
    for (int count : counts) {
        note(std::string("making the folder of ") + label(count) + " files");
        dirs.emplace_back(count, makeManyFiles(server, count));
    }
    const std::string settingsPath = server.work + "/Settings.dat";
    writeBenchSettings(server, settingsPath, server.work + "/");

    QApplication app(argc, argv);
    Figures figures;
    runDriven(argv[0], settingsPath, [&] { drive(server, rounds, dirs, figures); });

    double worstLag = 0;
    for (auto& [count, f] : figures.bySize) {
        const std::string l = label(count);
        printFigure("list_" + l + "_s", median(f.ours), 3);
        printFigure("list_" + l + "_curl_s", median(f.curl), 3);
        printFigure("list_" + l + "_vs_curl", median(f.ours) / median(f.curl));
        printFigure("ui_lag_list_" + l + "_max_ms", f.lagMaxMs, 1);
        printFigure("ui_busy_list_" + l + "_max_ms", f.cpuMaxMs, 1);
        printFigure("list_" + l + "_rss_bytes_per_entry", f.rssPerEntry, 0);
        printFigure("rss_after_leaving_" + l + "_mib", f.leftMiB, 1);
        if (count >= 300000)
            worstLag = std::max(worstLag, f.lagMaxMs);
    }
    if (figures.bySize.count(1000000))
        printFigure("list_rss_bytes_per_entry", figures.bySize[1000000].rssPerEntry, 0);
    printFigure("ui_lag_list_max_ms", worstLag, 1);
    printFigure("sort_100k_by_size_ms", figures.sortSizeMs, 1);
    printFigure("sort_100k_by_name_ms", figures.sortNameMs, 1);
    return 0;
}
