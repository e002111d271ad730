// Helpers for the benchmarks that drive Tidewell's own windows from inside the process.
#pragma once

#include "app/startup.h"
#include "bench_util.h"
#include "core/settings_file.h"
#include "ui/common/app_state.h"
#include "ui/connection/connection_window.h"
#include "ui/main/site_manager_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace tw::bench {

// Runs the event loop (no sleeping in between, unlike QTest::qWaitFor) until pred holds.
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred()) {
            ok = true;
            loop.quit();
        } else if (clock.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return ok;
}

template <typename T> T* control(QWidget* root, int id) {
    return root->findChild<T*>(QString("c%1").arg(id));
}

// Waits until the connection has stayed idle for 50 ms. Every operation ends by starting the
// transfer driver, which runs for a moment even with empty queues; a request in that moment is
// refused, as it would be for the user.
inline bool waitSettledIdle(engine::Connection& conn) {
    double since = -1;
    return waitFor(
        [&] {
            if (conn.getState() != engine::ConnectionState::Idle) {
                since = -1;
                return false;
            }
            if (since < 0)
                since = nowSeconds();
            return nowSeconds() - since > 0.05;
        },
        60000);
}

// Writes a settings file that names the server as the site "Bench" (fails hard).
inline void writeBenchSettings(const Server& server, const std::string& settingsPath,
                               const std::string& downloadToDir) {
    AppSettings settings;
    applyDefaultSettings(settings);
    settings.downloadToDir = downloadToDir;
    settings.uploadFromDir = server.work + "/";
    SiteList sites;
    SiteEntry* e = sites.appendSite();
    e->name = "Bench";
    e->address = server.host;
    e->port = std::to_string(server.port);
    e->login = server.user;
    e->password = server.password;
    if (!saveSettings(settingsPath, settings, sites))
        fail("cannot write " + settingsPath);
}

// The site manager among the top-level windows (the program keeps no pointer to it for others).
inline ui::SiteManagerWindow* siteManager() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<ui::SiteManagerWindow*>(w))
            return main;
    return nullptr;
}

// Picks "Bench" in the site list, presses Go and returns the connection window it opens.
inline ui::ConnectionWindow* openBenchSite() {
    ui::SiteManagerWindow* main = nullptr;
    if (!waitFor([&] { return (main = siteManager()) && main->isVisible(); }, 20000))
        fail("the main window did not appear");
    if (!QTest::qWaitForWindowExposed(main))
        note("the main window was not exposed");
    auto* sites = control<QListWidget>(main, 1004);
    auto found = sites ? sites->findItems("Bench", Qt::MatchExactly) : QList<QListWidgetItem*>();
    if (found.isEmpty())
        fail("no \"Bench\" row in the site list");
    const QPoint at = sites->visualItemRect(found.front()).center();
    QTest::mouseClick(sites->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(sites->viewport(), Qt::LeftButton, {}, at);
    auto* name = control<QLineEdit>(main, 1005);
    if (!name || !waitFor([&] { return name->text() == "Bench"; }, 5000))
        fail("picking the site did not fill the site fields");
    auto* go = control<QPushButton>(main, 1011);
    if (!go)
        fail("no Go button");
    QTest::mouseClick(go, Qt::LeftButton);
    ui::ConnectionWindow* win = nullptr;
    if (!waitFor(
            [&] {
                return !main->openConnections().empty() &&
                       (win = main->openConnections().front());
            },
            10000))
        fail("Go opened no connection window");
    if (!QTest::qWaitForWindowExposed(win))
        note("the connection window was not exposed");
    return win;
}

// Runs Tidewell on the settings file with drive() called once its event loop runs, then closes
// it down as the user would; a watchdog ends the process should that hang.
inline void runDriven(const char* argv0, const std::string& settingsPath,
                      const std::function<void()>& drive) {
    bool driven = false;
    QTimer::singleShot(0, [&] {
        drive();
        driven = true;
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            note("the program did not end after its exit request");
            std::fflush(stdout);
            ::_exit(0);
        }).detach();
        if (auto* main = siteManager())
            main->requestExit();
    });
    tw::app::runTidewell({argv0, settingsPath});
    if (!driven)
        fail("the program ended before the benchmark");
}

} // namespace tw::bench
