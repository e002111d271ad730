// The connection window while files move: the progress bar and the row's percent, failed
// queue rows and Retry, and the listing after uploads into the directory shown.
#include "connection_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "pyftpd_server.h"
#include "engine/bandwidth_limit.h"
#include "ui/common/app_state.h"
#include "ui/common/transfer_role.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/status_line.h"
#include "ui/connection/view_mode.h"
#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <filesystem>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using test::ctl;
using test::FakeFtpServer;
using test::waitFor;

TEST(TransferText, HumanUnitsRateAndTimeLeft) {
    constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    // A total of 0 stands for an unknown size: the percent is then -1, and the bar shows the bytes
    // done in its place.
    struct Case {
        uint64_t done, total;
        double rate;
        const char* text;
        int percent;
        const char* bar; // "*" for the dot between the parts
    };
    // Time left is the remaining bytes over the rate, rounded up: 3 GiB at 10 MiB/s is 307.2 s,
    // shown as 5:08, and 55 MiB at 1.5 MiB/s is 36.7 s, shown as 0:37. Hours appear when needed:
    // 102400 s reads 28:26:40. The percent is held at 100 when more has arrived than the total,
    // and a rate of 0 gives no time left.
    const Case cases[] = {
        {512, 0, 100, "512 bytes, 100 bytes/s", -1, "512 bytes * 100 bytes/s"},
        {1536, 3 * MiB, double(MiB), "1.5 KiB of 3.0 MiB, 1.0 MiB/s, 0:03 left", 0,
         "0% * 1.0 MiB/s * 0:03 left"},
        {GiB, 4 * GiB, 10.0 * MiB, "1.00 GiB of 4.00 GiB, 10.0 MiB/s, 5:08 left", 25,
         "25% * 10.0 MiB/s * 5:08 left"},
        {0, 100 * GiB, double(MiB), "0 bytes of 100.00 GiB, 1.0 MiB/s, 28:26:40 left", 0,
         "0% * 1.0 MiB/s * 28:26:40 left"},
        {1500, 1000, 0, "1.5 KiB of 1000 bytes, 0 bytes/s", 100, "100%"}, // grown past its size
        {45 * MiB, 100 * MiB, 1.5 * MiB, "45.0 MiB of 100.0 MiB, 1.5 MiB/s, 0:37 left", 45,
         "45% * 1.5 MiB/s * 0:37 left"},
    };
    for (const Case& c : cases) {
        engine::TransferProgress p{true, false, c.done, c.total, c.rate};
        EXPECT_EQ(StatusLine::transferText(p).toStdString(), c.text);
        EXPECT_EQ(StatusLine::percentOf(p), c.percent) << c.text;
        EXPECT_EQ(StatusLine::barText(p).toStdString(),
                  QString::fromUtf8(c.bar).replace('*', QChar(0x00B7)).toStdString());
    }
    // With no transfer at all the percent is -2, kept apart from the -1 of an unknown size.
    EXPECT_EQ(StatusLine::percentOf(engine::TransferProgress{}), -2);
}

// A test starts its server first and then calls open with the port. Until then h is null, so
// neither bar nor rowPercent may be used.
class TransferWindowTest : public ::testing::Test {
protected:
    void open(int port) {
        {
            // The inner block releases the mutex before the harness is built, so a connection that
            // reads the settings while starting does not have to wait for this thread.
            std::lock_guard lock(appState().settingsMutex);
            appState().settings.downloadToDir = downloads.path() + "/";
        }
        test::SiteFields site;
        site.port = std::to_string(port);
        h = std::make_unique<test::WindowHarness>(site, local.path() + "/");
        // Returns with the first listing shown, so that transfers start from an idle connection.
        ASSERT_TRUE(waitFor([&] {
            return h->connection->getState() == engine::ConnectionState::Idle &&
                   h->window->statusText() == "Dir list complete!";
        }));
    }
    QProgressBar* bar() { return h->window->findChild<QProgressBar*>("transferProgress"); }
    // Reads the first row of the connections list; an invalid QVariant means that no transfer is
    // shown there.
    QVariant rowPercent() { return h->list()->topLevelItem(0)->data(1, kTransferPercentRole); }

    // Declared before h, so the directories are destroyed after the window and its connection.
    test::TempDir local, downloads;
    std::unique_ptr<test::WindowHarness> h;
};

TEST_F(TransferWindowTest, ProgressBarDuringADownloadAndGoneAfter) {
    FakeFtpServer server;
    scriptConnected(server);
    // The client sends PORT, so the server opens the data connection. The 8192 bytes go out in
    // pieces of 512, 16 steps of 6.25 percent each, which lets the test catch the bar between 20
    // and 90.
    server.reply("TYPE I", "200 binary\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("RETR /f.bin")
        .send("150 sending\r\n")
        .connectData()
        .trickleData(std::string(8192, 'f'), 512, 60)
        .closeData()
        .send("226 done\r\n")
        .silent();
    server.start();
    open(server.port());
    ASSERT_NE(bar(), nullptr);
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_FALSE(rowPercent().isValid());

    // The size passed here is the total that the percent and the time left are worked out from.
    h->connection->enqueueDownload("f.bin", 8192);
    h->connection->startTransfersIfIdle();
    // A few pieces in, so that a rate and the time left are known.
    ASSERT_TRUE(waitFor([&] { return bar()->isVisible() && bar()->value() >= 20 && bar()->value() < 90; }));
    EXPECT_EQ(rowPercent().toInt(), bar()->value()); // the connections list shows the same
    // Only the total is fixed; the amount done, the rate and the seconds depend on the machine, so
    // their form is matched and not their values. The time must be under a minute.
    static const QRegularExpression tip(
        QStringLiteral("^\\d+(\\.\\d)? KiB of 8\\.0 KiB, \\d+(\\.\\d)? (bytes|KiB)/s, 0:\\d\\d left$"));
    EXPECT_TRUE(tip.match(bar()->toolTip()).hasMatch()) << bar()->toolTip().toStdString();
    EXPECT_EQ(bar()->accessibleDescription(), bar()->toolTip());
    // The bar itself reads the percent, the rate and the time left, all of it at this width.
    EXPECT_TRUE(bar()->isTextVisible());
    static const QRegularExpression inBar(QStringLiteral(
        "^\\d+% \u00B7 \\d+(\\.\\d)? (bytes|KiB)/s \u00B7 0:\\d\\d left$"));
    EXPECT_TRUE(inBar.match(bar()->text()).hasMatch()) << bar()->text().toStdString();
    EXPECT_EQ(bar()->format(), bar()->text());
    EXPECT_GE(bar()->width(), bar()->fontMetrics().horizontalAdvance(bar()->text()));
    // The status texts stay as they were.
    EXPECT_TRUE(h->window->statusText().rfind("Downloading: ", 0) == 0) << h->window->statusText();

    ASSERT_TRUE(waitFor([&] { return h->window->statusText() == "Download Complete!"; }));
    // Awaited separately, since the bar need not disappear in the same step that sets the status
    // text.
    ASSERT_TRUE(waitFor([&] { return !bar()->isVisible(); }));
    EXPECT_FALSE(rowPercent().isValid());
    EXPECT_EQ(test::readFile(downloads.file("f.bin")), std::string(8192, 'f'));
}

// Failed rows say why; Remove still finds a marked entry by its path; Enter on a row (and the
// menu's "Retry") sends it again.
TEST_F(TransferWindowTest, FailedRowsRemoveAndRetry) {
    FakeFtpServer server;
    scriptConnected(server);
    // Both files fail once, and then only f.bin is asked for again. Were the wrong entry removed
    // below, the third RETR would name g.bin and not fit the script.
    server.reply("TYPE I", "200 binary\r\n")
        .reply("PORT", "200 ok\r\n")
        .reply("RETR /f.bin", "550 f.bin: No such file.\r\n")
        .reply("PORT", "200 ok\r\n")
        .reply("RETR /g.bin", "550 g.bin: No such file.\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("RETR /f.bin")
        .send("150 sending\r\n")
        .connectData()
        .sendData("retried")
        .closeData()
        .send("226 done\r\n")
        .silent();
    server.start();
    open(server.port());
    engine::Connection& c = *h->connection;
    c.enqueueDownload("f.bin", 7);
    c.enqueueDownload("g.bin", 7);
    c.startTransfersIfIdle();
    // Idle also holds before anything has started, so both entries must be marked failed as well.
    // Failed entries stay in the queue, which is why its size is still 2.
    ASSERT_TRUE(waitFor([&] {
        auto q = c.queueEntries(engine::QueueKind::Receive);
        return c.getState() == engine::ConnectionState::Idle && q.size() == 2 && q[0].failed() &&
               q[1].failed();
    }));

    h->window->setView(ViewMode::ReceiveQueueView);
    auto* list = ctl<QListWidget>(h->window, cid::QueueList);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "/f.bin  (failed: 550 f.bin: No such file.)");
    EXPECT_EQ(list->item(1)->text(), "/g.bin  (failed: 550 g.bin: No such file.)");

    // ClearAndSelect leaves just this row marked, so Remove acts on g.bin alone. The row's text
    // now carries the failure reason and no longer equals the path.
    list->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    ctl<QAbstractButton>(h->window, cid::RemoveButton)->click();
    EXPECT_EQ(c.queuePaths(engine::QueueKind::Receive), std::vector<std::string>{"/f.bin"});

    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    QMenu* menu = h->window->contextMenu(cid::QueueList);
    ASSERT_NE(menu, nullptr);
    // The menu is only checked for an enabled "Retry"; the retry itself is set off by the Return
    // key below.
    QAction* retry = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Retry")
            retry = a;
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());

    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    // A failed entry would stay in the queue, so a count of 0 means that the second attempt
    // succeeded.
    ASSERT_TRUE(waitFor([&] {
        return c.queueCount(engine::QueueKind::Receive) == 0 &&
               c.getState() == engine::ConnectionState::Idle;
    }));
    EXPECT_EQ(test::readFile(downloads.file("f.bin")), "retried");
    EXPECT_EQ(list->count(), 0);
    server.commands(50);
    // The message is evaluated only when the check fails, so front is not called on an empty list.
    EXPECT_TRUE(server.problems().empty()) << server.problems().front();
}

TEST_F(TransferWindowTest, AnUploadIntoTheDirectoryShownAppearsInTheListing) {
    test::TempDir root;
    test::PyFtpdServer server(test::PyFtpdServer::Options{root.path()});
    ASSERT_TRUE(server.ok());
    // Written before the window opens; its 14 bytes are the size given to enqueueUpload.
    test::writeFile(local.file("Up.dat"), "uploaded bytes");
    open(server.port());
    // A negative row means not listed. Checking this first shows that the later row comes from the
    // upload.
    EXPECT_LT(test::rowOf(h->window->remoteListing(), "Up.dat"), 0);
    h->connection->enqueueUpload("Up.dat", 14);
    h->connection->startTransfersIfIdle();
    ASSERT_TRUE(waitFor([&] {
        return test::rowOf(h->window->remoteListing(), "Up.dat") >= 0 &&
               h->connection->getState() == engine::ConnectionState::Idle;
    }));
    EXPECT_EQ(test::readFile(root.file("Up.dat")), "uploaded bytes");
    // The listing's own text is the last status, not one about the upload.
    EXPECT_EQ(h->window->statusText(), "Dir list complete!");
}

// With two transfer sessions each running entry's row reads its own percent; an entry still
// waiting reads its path alone, and the rows go as their files arrive.
TEST_F(TransferWindowTest, QueueRowsShowEachRunningEntrysPercent) {
    test::TempDir root;
    // Each file is filled with the first letter of its name, so data mixed up between the two
    // sessions would show in the contents compared at the end.
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        test::writeFile(root.file(name), std::string(64 * 1024, name[0]));
    test::PyFtpdServer server(test::PyFtpdServer::Options{root.path()});
    ASSERT_TRUE(server.ok());
    appState().simultaneousTransfers.store(2);
    // Slow enough to watch both at once even when the second session's login is slow (a
    // loaded machine): 16 KiB/s for both sessions together, 4 s for a file alone.
    engine::BandwidthLimit::process().setLimits(16, 0);
    // Both settings belong to the process and would slow or change later tests. The destructor
    // also runs when an ASSERT returns early.
    struct Restore {
        ~Restore() {
            engine::BandwidthLimit::process().setLimits(0, 0);
            appState().simultaneousTransfers.store(1);
        }
    } restore;
    open(server.port());
    h->window->setView(ViewMode::ReceiveQueueView);
    auto* list = ctl<QListWidget>(h->window, cid::QueueList);
    engine::Connection& c = *h->connection;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        c.enqueueDownload(name, 64 * 1024);
    c.startTransfersIfIdle();

    // Matches a.bin or b.bin with a percent, as in "/a.bin  (12%)". A row showing only its path
    // gives -1 below, so waiting is told apart from running at 0 percent.
    static const QRegularExpression running(QStringLiteral("^/[ab]\\.bin  \\((\\d+)%\\)$"));
    auto percentOf = [&](int row) {
        auto m = running.match(list->item(row)->text());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // The count is tested first because percentOf reads the row's item without a null check. Both
    // percents must be above 0 in the same look, which shows the two entries running side by side.
    ASSERT_TRUE(waitFor([&] {
        return list->count() == 3 && percentOf(0) > 0 && percentOf(1) > 0;
    })) << (list->count() ? list->item(0)->text().toStdString() : std::string("no rows"));
    EXPECT_LT(percentOf(0), 100);
    // Two sessions are taken by the first two files, so the third still waits and shows its bare
    // path.
    EXPECT_EQ(list->item(2)->text(), "/c.bin");
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), "/a.bin"); // the buttons' key
    // The whole shows in the status line.
    EXPECT_TRUE(h->window->statusText().rfind("Downloading: ", 0) == 0) << h->window->statusText();

    // Lifts the limit so that the rest arrives quickly; Restore setting it to 0 again changes
    // nothing.
    engine::BandwidthLimit::process().setLimits(0, 0);
    // Waits for the sessions to end as well as for the queue to empty, so no transfer is still
    // running when the rows and files are checked.
    ASSERT_TRUE(waitFor([&] {
        return c.queueCount(engine::QueueKind::Receive) == 0 && c.transferSessions() == 0;
    }));
    EXPECT_EQ(list->count(), 0);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_EQ(test::readFile(downloads.file(name)), std::string(64 * 1024, name[0]));
}

} // namespace
} // namespace tw::ui
