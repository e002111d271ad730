// The main window's housekeeping tick on real connections (with short test timings): idle
// disconnect, keep-alive, and exit with open connections.
#include "integration_fixture.h"

#include "fake_ftp_server.h"

#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;
using ui::appState;
using ui::ConnectionWindow;

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void setIdleMinutes(const std::string& text) {
    std::lock_guard lock(appState().settingsMutex);
    appState().settings.idleMinutes = text;
}

TEST(ConnectionTimings, ProductValuesAndTheIdleLimitRule) {
    const ui::ConnectionTimings product;
    EXPECT_EQ(product.keepAliveAfterMs, 100000u);
    EXPECT_EQ(product.idleMinuteMs, 60000u);
    const std::pair<const char*, uint32_t> cases[] = {
        {"30", 30}, {" 7", 7},  {"+5", 5},     {"1", 1},    {"9999", 9999}, {"12abc", 12},
        {"0", 10},  {"-3", 10}, {"10000", 10}, {"abc", 10}, {"", 10},       {"99999999999", 10}};
    for (auto [text, minutes] : cases)
        EXPECT_EQ(ui::idleLimitMs(text, 60000), minutes * 60000u) << '"' << text << '"';
}

// The idle line quotes the setting as stored; the limit follows the parse rule.
TEST_F(IntegrationTest, IdleConnectionIsDisconnectedAfterItsLimit) {
    struct Case {
        const char* setting;
        uint32_t minuteMs;
        uint32_t limitMs;
    };
    for (const Case& k : {Case{" 2", 150, 300}, Case{"abc", 100, 1000}}) {
        SCOPED_TRACE(k.setting);
        ui::connectionTimings().idleMinuteMs = k.minuteMs;
        setIdleMinutes(k.setting);
        ConnectionWindow* w = go(localSite());
        ASSERT_NE(w, nullptr);
        engine::Connection& c = w->connection();
        ASSERT_TRUE(waitFor([&] { return ready(w); }));
        ASSERT_TRUE(waitFor([&] { return c.disconnecting.load() || !c.connected(); }, 5000));
        const uint32_t idleFor = c.now() - c.lastActivityTime.load();
        EXPECT_GT(idleFor, k.limitMs);
        EXPECT_LT(idleFor, k.limitMs + 1000);
        EXPECT_TRUE(
            activityHas(w, std::string("Idle time of ") + k.setting + " minutes has expired!"));
        ASSERT_TRUE(waitFor([&] { return activityHas(w, "Disconnected!"); }, 3000));
        EXPECT_LT(w->activityPane()->text().find("Disconnecting..."),
                  w->activityPane()->text().find("Disconnected!"));
        EXPECT_FALSE(c.disconnecting.load());
        EXPECT_EQ(rowImage(rowOf(w)), 1);
        EXPECT_TRUE(w->control(ui::cid::ConnectButton)->isVisible()); // the connect panel again
        // Once is enough: a disconnected connection is left alone.
        QTest::qWait(400);
        EXPECT_EQ(occurrences(w->activityPane()->text(), "Idle time of "), 1u);
    }
}

TEST_F(IntegrationTest, AQueuedTransferKeepsAnIdleConnection) {
    ui::connectionTimings().idleMinuteMs = 100;
    setIdleMinutes("1");
    ConnectionWindow* w = go(localSite());
    ASSERT_NE(w, nullptr);
    engine::Connection& c = w->connection();
    // Held before the connect ends, so the idle limit passes with the entry waiting.
    qobject_cast<QCheckBox*>(w->control(ui::cid::HoldXfers))->setChecked(true);
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
    c.enqueueDownload("hello.txt", 7);
    QTest::qWait(1000);
    EXPECT_TRUE(c.connected());
    EXPECT_FALSE(activityHas(w, "Idle time of "));
    // With the queue empty again, the idle limit applies.
    c.removeQueueEntry(engine::QueueKind::Receive, c.queuePaths(engine::QueueKind::Receive).at(0));
    ASSERT_TRUE(waitFor([&] { return activityHas(w, "Disconnected!"); }, 3000));
    EXPECT_TRUE(activityHas(w, "Idle time of 1 minutes has expired!"));
}

// Keep-alives follow each other while nothing else happens, never move lastActivityTime, and so
// never hold off the idle disconnect.
TEST_F(IntegrationTest, KeepAlivesDoNotPostponeTheIdleDisconnect) {
    ui::connectionTimings().keepAliveAfterMs = 150;
    ui::connectionTimings().idleMinuteMs = 400;
    setIdleMinutes("3"); // 1200 ms
    ConnectionWindow* w = go(localSite());
    ASSERT_NE(w, nullptr);
    engine::Connection& c = w->connection();
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
    const uint32_t activity = c.lastActivityTime.load();
    ASSERT_TRUE(waitFor([&] { return activityHas(w, "Keep-Alive sent"); }, 3000));
    EXPECT_EQ(c.lastActivityTime.load(), activity);
    EXPECT_NE(c.lastExchangeTime.load(), activity);
    ASSERT_TRUE(waitFor([&] { return activityHas(w, "Disconnected!"); }, 5000));
    const std::string log = w->activityPane()->text();
    EXPECT_GE(occurrences(log, "Keep-Alive sent"), 2u);
    EXPECT_LT(log.rfind("Keep-Alive sent"), log.find("Idle time of 3 minutes has expired!"));
    EXPECT_EQ(c.lastActivityTime.load(), activity);
    EXPECT_EQ(log.find("Keep-Alive failed"), std::string::npos);
    // Not connected any more: no keep-alive follows.
    const size_t sent = occurrences(log, "Keep-Alive sent");
    QTest::qWait(600);
    EXPECT_EQ(occurrences(w->activityPane()->text(), "Keep-Alive sent"), sent);
}

// A running operation holds the keep-alive off (here the listing after the login, whose PWD the
// server answers late); the keep-alive follows within a tick or two once the connection is idle.
TEST_F(IntegrationTest, NoKeepAliveWhileAnOperationRuns) {
    ui::connectionTimings().keepAliveAfterMs = 150;
    FakeFtpServer slow;
    slow.login().expect("PWD").pause(1500).send("257 \"/\" is the current directory\r\n");
    for (int i = 0; i < 12; ++i) // whatever the listing asks next is refused; then the keep-alive
        slow.expect("").send("550 Not here.\r\n");
    slow.start();
    Site s = localSite("Slow");
    s.port = std::to_string(slow.port());
    // Every status the row shows; a keep-alive shows "Sending keep-alive..." first.
    int keepAlives = 0;
    QObject::connect(rows(), &QTreeWidget::itemChanged, [&](QTreeWidgetItem* item, int column) {
        if (column == 1 && item->text(1) == QStringLiteral("Sending keep-alive..."))
            ++keepAlives;
    });
    ConnectionWindow* w = go(s);
    ASSERT_NE(w, nullptr);
    engine::Connection& c = w->connection();
    ASSERT_TRUE(waitFor([&] { return c.connected(); }));
    QTest::qWait(900); // the keep-alive is long due by now
    ASSERT_EQ(c.getState(), engine::ConnectionState::Listing);
    EXPECT_EQ(keepAlives, 0);

    ASSERT_TRUE(waitFor([&] { return c.getState() == engine::ConnectionState::Idle; }));
    QElapsedTimer sinceIdle;
    sinceIdle.start();
    ASSERT_TRUE(waitFor([&] { return keepAlives > 0; }, 3000));
    EXPECT_LT(sinceIdle.elapsed(), 1000);
}

TEST_F(IntegrationTest, ANotConnectedConnectionGetsNeitherKeepAliveNorIdleDisconnect) {
    ui::connectionTimings().keepAliveAfterMs = 100;
    ui::connectionTimings().idleMinuteMs = 100;
    setIdleMinutes("1");
    Site nobody = localSite("Nobody");
    nobody.port = "1"; // nothing listens: the connect fails at once
    ConnectionWindow* w = go(nobody);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitFor([&] {
        return w->connection().getState() == engine::ConnectionState::Idle &&
               activityHas(w, "Connect Failed: ");
    }));
    QTest::qWait(700);
    EXPECT_FALSE(activityHas(w, "Keep-Alive"));
    EXPECT_FALSE(activityHas(w, "Idle time of "));
    // Its close is still completed.
    QPointer<ConnectionWindow> alive = w;
    w->requestClose(true);
    ASSERT_TRUE(waitFor([&] { return alive.isNull(); }, 2000));
    EXPECT_EQ(rows()->topLevelItemCount(), 0);
}

// A server that never greets: the kernel completes the handshake on the listening socket, and
// nobody ever writes, so a connect to it stays blocked until closed.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string port() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(IntegrationTest, ExitClosesEveryConnectionAndEndsAfterTheLast) {
    SilentServer silent;
    ConnectionWindow* ready1 = go(localSite("Ready"));
    ConnectionWindow* parting = go(localSite("Disconnecting"));
    Site blockedSite = localSite("Blocked");
    blockedSite.port = silent.port();
    ConnectionWindow* blocked = go(blockedSite);
    ASSERT_TRUE(ready1 && parting && blocked);
    ASSERT_TRUE(waitFor([&] { return ready(ready1) && ready(parting); }));
    // One connection with a queued transfer (exit asks nothing about it), one disconnecting.
    qobject_cast<QCheckBox*>(ready1->control(ui::cid::HoldXfers))->setChecked(true);
    ready1->connection().enqueueDownload("hello.txt", 7);
    main->timer()->stop();
    parting->connection().requestDisconnect();
    ASSERT_TRUE(parting->connection().disconnecting.load());
    QTest::qWait(350); // past the blocked connect's 300 ms grace: exit closes its session
    EXPECT_NE(blocked->connection().getState(), engine::ConnectionState::Idle);

    QSignalSpy ended(main.get(), &ui::SiteManagerWindow::ended);
    size_t openAtEnd = 99;
    QObject::connect(main.get(), &ui::SiteManagerWindow::ended,
                     [&] { openAtEnd = main->openConnections().size(); });
    QAction* exit = nullptr;
    for (QAction* a : main->findChildren<QAction*>())
        if (a->data().toInt() == ui::kCmdExit)
            exit = a;
    ASSERT_NE(exit, nullptr);
    {
        BoxAnswerer yes(QMessageBox::Yes);
        exit->trigger();
        EXPECT_EQ(yes.count, 1);
        EXPECT_EQ(yes.caption, QStringLiteral("Exit?"));
        EXPECT_EQ(yes.text,
                  QStringLiteral("You have open FTP connections.  Are you sure you want to exit?"));
    }
    EXPECT_TRUE(main->exitRequested);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Attempting to close..."));
    for (ConnectionWindow* w : {ready1, parting, blocked}) {
        EXPECT_TRUE(w->connection().closing.load());
        EXPECT_FALSE(w->connection().disconnecting.load());
        EXPECT_EQ(rowOf(w)->text(1), QStringLiteral("Closing...")) << w->connection().name;
    }
    EXPECT_FALSE(ended.count());

    // While closing, Go opens nothing.
    const int number = appState().nextConnectionNumber;
    fill(localSite("Late"));
    clickGo();
    EXPECT_EQ(appState().nextConnectionNumber, number);
    EXPECT_EQ(main->openConnections().size(), 3u);

    main->timer()->start();
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_EQ(openAtEnd, 0u);
    EXPECT_EQ(rows()->topLevelItemCount(), 0);
    EXPECT_FALSE(main->isVisible());
    EXPECT_FALSE(main->timer()->isActive());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Attempting to close..."));
}

// A server that ends the session (421 to the keep-alive) leaves the window disconnected: the
// connect panel, the row's not-connected image, no listing shown as if still connected.
TEST_F(IntegrationTest, ASessionTheServerDropsLooksDropped) {
    ui::connectionTimings().keepAliveAfterMs = 150;
    FakeFtpServer dropping;
    dropping.login()
        .reply("PWD", "257 \"/\"\r\n")
        .reply("FEAT", "211 none\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("LIST")
        .send("150 here\r\n")
        .connectData()
        .sendData("-rw-r--r-- 1 u g 3 Jan  1  2020 old.txt\r\n")
        .closeData()
        .send("226 done\r\n")
        .reply("PWD", "421 Closing idle session.\r\n")
        .closeControl();
    dropping.start();
    Site s = localSite("Dropping");
    s.port = std::to_string(dropping.port());
    ConnectionWindow* w = go(s);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitFor([&] { return ready(w) && activityHas(w, "Dir list complete!"); }));
    EXPECT_EQ(rowImage(rowOf(w)), 0);
    ASSERT_TRUE(waitFor([&] { return activityHas(w, "Disconnected!"); }, 5000));
    EXPECT_TRUE(activityHas(w, "421 Closing idle session."));
    EXPECT_FALSE(w->connection().connected());
    EXPECT_EQ(rowImage(rowOf(w)), 1);
    EXPECT_EQ(rowOf(w)->text(1), QStringLiteral("Disconnected!"));
    EXPECT_TRUE(w->control(ui::cid::ConnectButton)->isVisible());
    EXPECT_TRUE(w->control(ui::cid::ConnectButton)->isEnabled());
    EXPECT_FALSE(w->remoteListing()->isVisible());
    EXPECT_FALSE(w->control(ui::cid::DirectoryField)->isVisible());
    EXPECT_TRUE(w->remoteListing()->listing().rows().empty());
    EXPECT_TRUE(dropping.problems().empty());
}

} // namespace
