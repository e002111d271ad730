/*
 * Drives the running program through a script of steps taken from an environment variable, using
 * mouse gestures on its real widgets, and prints timings to standard output as "key: value" lines.
 * Control is a chain of waits: a step acts on the widgets, hands waitUntil a condition and a
 * continuation, and returns to the event loop; a 2 ms timer polls the condition, and the
 * continuation leads to the next step. There is one slot for a pending wait, so steps never
 * overlap. An "open" step must come first, because it finds the connection window and listing that
 * the other steps use. The end of the script and a failure both ask the main window to exit.
 */
#include "app/bench_hook.h"

#include "ftp/connection.h"
#include "ui/common/app_state.h"
#include "ui/connection/connection_window.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/main/main_ids.h"
#include "ui/main/site_manager_window.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tw::app {

namespace {

using ftp::ConnectionState;

// Steps are split at ";" and words at blanks, so "open a; list pub 500" gives {open, a} and {list,
// pub, 500}. Steps without words are dropped, which lets nextStep read step[0] unchecked. A name
// containing a blank cannot be written: it would count as two words.
std::vector<std::vector<std::string>> parseScript(const std::string& text) {
    std::vector<std::vector<std::string>> steps;
    std::istringstream all(text);
    std::string part;
    while (std::getline(all, part, ';')) {
        std::istringstream words(part);
        std::vector<std::string> step;
        for (std::string w; words >> w;)
            step.push_back(w);
        if (!step.empty())
            steps.push_back(step);
    }
    return steps;
}

// A file that cannot be examined gives -1, which keeps it apart from an empty one of size 0.
long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string withoutGroupBlanks(const std::string& name) {
    size_t i = name.find_first_not_of(' ');
    return i == std::string::npos ? std::string() : name.substr(i);
}

// A left-button gesture delivered to a widget as the window system would deliver it.
void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // The held argument is the button state after the event, so a release passes no button. The
    // event can live on the stack because sendEvent returns only after the widget has handled it;
    // callers may check the effect of a click at once.
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, held,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void click(QWidget* w, QPoint at) {
    sendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Qt reports the second press of a pair as a double-click event in place of a press, hence one
// full click followed by a double-click and its release.
void doubleClick(QWidget* w, QPoint at) {
    click(w, at);
    sendMouse(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// How late a 10 ms timer on the UI thread is served.
class LagProbe : public QObject {
public:
    explicit LagProbe(QObject* parent) : QObject(parent) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            // A sample is the gap since the previous tick less the 10 ms interval, never below
            // zero: ticks at 10 ms and 35 ms give 0 and 15.
            lagsMs_.push_back(std::max(0.0, double(now - last_) / 1e6 - kIntervalMs));
            last_ = now;
        });
    }
    void start() {
        lagsMs_.clear();
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    size_t ticks() const { return lagsMs_.size(); }
    // Sorts a copy, so the samples keep their order. With 150 samples, p = 0.99 gives rank
    // ceil(148.5) = 149, which is index 148; p = 1.0 gives the maximum. The rank is held between 1
    // and the sample count, and no samples give 0.
    double percentile(double p) const { // nearest rank
        if (lagsMs_.empty())
            return 0;
        std::vector<double> v = lagsMs_;
        std::sort(v.begin(), v.end());
        const size_t rank = size_t(std::ceil(p * double(v.size())));
        return v[std::min(std::max<size_t>(rank, 1), v.size()) - 1];
    }

private:
    static constexpr int kIntervalMs = 10;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> lagsMs_;
};

class BenchHook : public QObject {
public:
    // Needs an existing application object, which becomes the parent. The clock starts before the
    // first waitUntil because deadlines are measured on it.
    explicit BenchHook(std::vector<std::vector<std::string>> steps)
        : QObject(qApp), steps_(std::move(steps)), lag_(this) {
        clock_.start();
        poll_.setTimerType(Qt::PreciseTimer);
        poll_.setInterval(2);
        connect(&poll_, &QTimer::timeout, this, &BenchHook::check);
        waitUntil(
            [] { return ui::appState().mainWindow && ui::appState().mainWindow->isVisible(); },
            20000, "the main window to show", [this] { nextStep(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The rows count as shown once a paint of the listing with all of them has been
        // processed: the stamp is taken by the first event-loop pass after that paint.
        if (paintRows_ > 0 && event->type() == QEvent::Paint && window_ &&
            watched == listing_->viewport() && fileRows() >= paintRows_) {
            // Disarms the filter, so a later paint cannot move the stamp. The filter sees the
            // event before the viewport paints, which is why the time is taken from a zero timer
            // and not here; returning false lets the paint go ahead.
            paintRows_ = 0;
            QTimer::singleShot(0, this, [this] { paintedAt_ = seconds(); });
        }
        return false;
    }

private:
    double seconds() const { return double(clock_.nsecsElapsed()) / 1e9; }

    void figure(const char* key, double value, int decimals) {
        // Flushed line by line, since output to a pipe or file would otherwise sit in the buffer
        // until it fills or the program exits.
        std::printf("%s: %.*f\n", key, decimals, value);
        std::fflush(stdout);
    }

    // Callable from a wait's condition as well as from a step. It does not unwind the caller,
    // which must return without starting another wait or step.
    void fail(const std::string& why) {
        failed_ = true;
        std::printf("bench_error: %s\n", why.c_str());
        std::fflush(stdout);
        poll_.stop();
        lag_.stop();
        finish();
    }

    void finish() {
        if (ui::SiteManagerWindow* main = ui::appState().mainWindow)
            main->requestExit();
    }

    // Replaces whatever wait was set before, so call it from a continuation or after the previous
    // wait has ended. The condition is first tried at the next poll, not during this call.
    void waitUntil(std::function<bool()> pred, int timeoutMs, std::string what,
                   std::function<void()> then) {
        pred_ = std::move(pred);
        then_ = std::move(then);
        what_ = std::move(what);
        deadline_ = seconds() + timeoutMs / 1000.0;
        poll_.start();
    }

    void check() {
        const bool done = pred_();
        // The condition itself may have called fail, which has already stopped the timer and asked
        // for the exit.
        if (failed_)
            return;
        if (done) {
            poll_.stop();
            // The continuation usually calls waitUntil, which assigns then_ and starts the timer
            // again. Moving it to a local first keeps the running function alive, and stopping the
            // timer beforehand keeps the new wait's start in force.
            auto then = std::move(then_);
            then();
        } else if (seconds() > deadline_) {
            fail("timed out waiting for " + what_ + statusNote());
        }
    }

    std::string statusNote() const {
        return window_ ? "; status \"" + window_->statusText() + "\"" : std::string();
    }

    bool idle() const {
        return window_ && window_->connection().getState() == ConnectionState::Idle;
    }

    // Every operation ends by running the transfer driver for a moment, during which a request
    // is refused as it would be for the user: a step starts once the connection stayed idle.
    void whenSettled(std::function<void()> then) {
        settledSince_ = -1;
        waitUntil(
            [this] {
                // One busy poll restarts the count: idle from 3.000 s, busy at 3.030 s and idle
                // again at 3.040 s passes at the first poll after 3.090 s.
                if (!idle()) {
                    settledSince_ = -1;
                    return false;
                }
                if (settledSince_ < 0)
                    settledSince_ = seconds();
                return seconds() - settledSince_ > 0.05;
            },
            60000, "the connection to be idle", std::move(then));
    }

    // Leaves out the parent-folder row when it comes first, so a model of 501 rows with that row
    // counts as 500 and can be compared with the script's number.
    int fileRows() const {
        const ui::ListingModel& m = listing_->listing();
        const int n = m.rowCount();
        return n > 0 && m.row(0).name == ui::kParentRowName ? n - 1 : n;
    }

    // Returns the index in the model, parent row included, or -1. The size marker tells folders
    // from files, so a file and a folder of the same name are not confused.
    int findRow(const std::string& name, bool folder) const {
        const ui::ListingModel& m = listing_->listing();
        for (int r = 0; r < m.rowCount(); ++r) {
            const ui::ListingRow& row = m.row(r);
            if ((row.size == ui::kDirSize) == folder && withoutGroupBlanks(row.name) == name)
                return r;
        }
        return -1;
    }

    QPoint rowCentre(int row) {
        const QModelIndex index = listing_->model()->index(row, 0);
        // Scrolling comes first: visualRect is in viewport coordinates, and the gesture must land
        // on a visible row.
        listing_->scrollTo(index);
        return listing_->visualRect(index).center();
    }

    void nextStep() {
        if (stepIndex_ >= steps_.size()) {
            finish();
            return;
        }
        // The index moves on before the step runs, so the continuation's call takes the next one.
        // A known word with the wrong number of arguments also ends up as an unknown step.
        const std::vector<std::string> step = steps_[stepIndex_++];
        if (step[0] == "open" && step.size() == 2)
            openSite(step[1]);
        else if (step[0] == "download" && step.size() == 3)
            download(step[1], std::atoll(step[2].c_str()));
        else if (step[0] == "list" && step.size() == 3)
            listFolder(step[1], std::atoi(step[2].c_str()));
        else
            fail("unknown step \"" + step[0] + "\"");
    }

    void openSite(const std::string& site) {
        ui::SiteManagerWindow* main = ui::appState().mainWindow;
        auto* sites = main->findChild<QListWidget*>(QStringLiteral("c%1").arg(ui::kSiteList));
        auto* name = main->findChild<QLineEdit*>(QStringLiteral("c%1").arg(ui::kNameEdit));
        auto* go = main->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(ui::kGoButton));
        if (!sites || !name || !go)
            return fail("the main window lacks its site list, name field or Go button");
        const auto found = sites->findItems(QString::fromStdString(site), Qt::MatchExactly);
        if (found.isEmpty())
            return fail("no site \"" + site + "\" in the site list");
        sites->setFocus(Qt::MouseFocusReason);
        sites->scrollToItem(found.front());
        click(sites->viewport(), sites->visualItemRect(found.front()).center());
        // Checks that the click really selected the site before Go is pressed; otherwise another
        // site's fields could be used.
        if (name->text() != QString::fromStdString(site))
            return fail("clicking the site did not fill its fields");
        go->click();
        waitUntil(
            [this] {
                auto& open = ui::appState().openConnections;
                if (open.empty())
                    return false;
                window_ = open.front();
                listing_ = window_->remoteListing();
                // This condition has side effects, which is sound because the wait ends the first
                // time it returns true. The filter goes on the viewport, since that is the widget
                // that receives the paint events of a scrolling view.
                listing_->viewport()->installEventFilter(this);
                // How often the view takes in a changed listing: each costs it a relayout.
                connect(listing_->model(), &QAbstractItemModel::modelReset, this,
                        [this] { ++resets_; });
                connect(listing_->model(), &QAbstractItemModel::rowsInserted, this,
                        [this] { rowsArrived(); });
                return true;
            },
            10000, "a connection window",
            [this] {
                waitUntil(
                    [this] {
                        return window_->connection().connected() && idle() &&
                               listing_->listing().rowCount() > 0;
                    },
                    30000, "the connection and its listing", [this] { nextStep(); });
            });
    }

    void download(const std::string& file, long long bytes) {
        whenSettled([this, file, bytes] {
            auto* button = window_->findChild<QAbstractButton*>(
                QStringLiteral("c%1").arg(ui::cid::DownloadButton));
            const int row = findRow(file, false);
            if (!button || row < 0)
                return fail("no Download button or no row \"" + file + "\"");
            click(listing_->viewport(), rowCentre(row));
            // The button acts on the selection, so a further selected row would make the timing
            // cover more than this file.
            if (listing_->selectedRows() != std::vector<int>{row})
                return fail("clicking the row of \"" + file + "\" did not select it alone");
            std::string local = ui::appState().settingsCopy().downloadToDir;
            if (!local.empty() && local.back() != '/')
                local += '/';
            local += file;
            lag_.start();
            // Taken before the click, so work done inside the button's handler counts towards the
            // time.
            const double start = seconds();
            button->click();
            ftp::Connection& c = window_->connection();
            waitUntil(
                [this, &c, local, bytes, start] {
                    if (!idle() || c.queueCount(ftp::QueueKind::Receive) != 0)
                        return false;
                    const long long have = fileSize(local);
                    if (have == bytes)
                        return true;
                    // An idle connection with an empty queue may also mean the transfer has not
                    // begun, so a wrong size counts as failure only after 2 s.
                    if (seconds() - start > 2) // nothing started, or it ended short
                        fail("the download ended with " + std::to_string(have) + " of " +
                             std::to_string(bytes) + " bytes" + statusNote());
                    return false;
                },
                600000, "the download of " + file,
                [this, start] {
                    const double took = seconds() - start;
                    lag_.stop();
                    figure("download_s", took, 3);
                    figure("ui_lag_p99_ms", lag_.percentile(0.99), 1);
                    figure("ui_lag_max_ms", lag_.percentile(1.0), 1);
                    figure("ui_lag_ticks", double(lag_.ticks()), 0);
                    nextStep();
                });
        });
    }

    void listFolder(const std::string& folder, int rows) {
        whenSettled([this, folder, rows] {
            const int row = findRow(folder, true);
            if (row < 0 || rows <= 0)
                return fail("no folder row \"" + folder + "\"");
            const QPoint at = rowCentre(row);
            // All marks are reset before the double click, so the figures describe this listing
            // and not an earlier one.
            paintedAt_ = -1;
            paintRows_ = rows;
            resets_ = inserts_ = 0;
            wantedRows_ = rows;
            firstRowsAt_ = allRowsAt_ = -1;
            lag_.start();
            const double start = seconds();
            doubleClick(listing_->viewport(), at);
            settledSince_ = -1;
            waitUntil(
                [this, rows] {
                    if (paintedAt_ >= 0)
                        return true;
                    // Idle for a full second without the awaited paint means no more rows are
                    // coming; this fails early instead of using up the 60 s limit.
                    if (!idle()) {
                        settledSince_ = -1;
                    } else if (settledSince_ < 0) {
                        settledSince_ = seconds();
                    } else if (seconds() - settledSince_ > 1) { // the listing is over
                        fail("the listing ended with " + std::to_string(fileRows()) + " of " +
                             std::to_string(rows) + " rows" + statusNote());
                    }
                    return false;
                },
                60000, "the listing of " + folder + " to be shown",
                [this, start] {
                    lag_.stop();
                    figure("list_s", paintedAt_ - start, 3);
                    figure("list_model_resets", resets_, 0);
                    figure("list_model_inserts", inserts_, 0);
                    figure("list_first_rows_s", firstRowsAt_ - start, 3);
                    figure("list_all_rows_s", allRowsAt_ - start, 3);
                    figure("list_ui_lag_max_ms", lag_.percentile(1.0), 1);
                    // The paint may come while the connection is still busy. The next step would
                    // settle by itself, but after the last one nextStep asks for the exit.
                    whenSettled([this] { nextStep(); });
                });
        });
    }

    std::vector<std::vector<std::string>> steps_;
    size_t stepIndex_ = 0;
    QElapsedTimer clock_;
    QTimer poll_;
    std::function<bool()> pred_;
    std::function<void()> then_;
    std::string what_;
    double deadline_ = 0;
    // Start of the current idle stretch, or -1 while busy. whenSettled and listFolder share it,
    // which works because one wait is pending at a time.
    double settledSince_ = -1;
    LagProbe lag_;
    // Turns null when the window is destroyed; test it before using listing_, a plain pointer that
    // gets no such notice.
    QPointer<ui::ConnectionWindow> window_;
    ui::ListingView* listing_ = nullptr;
    bool failed_ = false;
    // With 500 rows wanted and batches of 200, 200 and 100, this counts three inserts, stamps the
    // first rows at batch one and all rows at batch three.
    void rowsArrived() {
        ++inserts_;
        if (firstRowsAt_ < 0)
            firstRowsAt_ = seconds();
        if (allRowsAt_ < 0 && fileRows() >= wantedRows_)
            allRowsAt_ = seconds();
    }

    // Number of file rows a paint must show to be stamped; 0 means the event filter is not waiting
    // for one.
    int paintRows_ = 0;
    int wantedRows_ = 0;
    double firstRowsAt_ = -1;
    double allRowsAt_ = -1;
    int resets_ = 0;
    int inserts_ = 0;
    double paintedAt_ = -1;
};

} // namespace

// Does nothing when the variable is unset or empty. A script of separators alone has no steps, so
// the program exits once its main window shows.
void startBenchHookIfRequested() {
    const char* script = std::getenv("TIDEWELL_BENCH_SCRIPT");
    if (!script || !*script)
        return;
    new BenchHook(parseScript(script)); // owned by the application object
}

} // namespace tw::app
