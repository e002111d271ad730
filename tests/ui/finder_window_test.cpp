/*
 * Runs FinderWindow against prepared result pages and checks its rows, titles, layout, mouse and
 * key handling and its end. PageServer supplies the page, ProxyEnv directs the search to it, and
 * FakeHost records what the window hands back. The search runs on a worker that needs the UI
 * thread for its reports, so tests pump events until searching() turns false before they look at
 * the rows. They also wait for running searches at the end, so that no worker outlasts the server
 * and proxy settings of its test.
 */
#include "../finder/finder_pages.h"
#include "../finder/page_server.h"
#include "ui/common/controls.h"
#include "ui/common/window_frame.h"
#include "ui/finder/finder_host.h"
#include "ui/finder/finder_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace tw::test;
using namespace std::chrono_literals;
using tw::ui::FinderWindow;

namespace {

// Records the calls of the window instead of acting on them. Each fill is kept as its six fields
// in parameter order, so a test can compare a whole call at once.
struct FakeHost : tw::ui::FinderHost {
    std::vector<std::vector<std::string>> filled;
    int opened = 0;
    void fillSiteFields(const std::string& name, const std::string& address,
                        const std::string& port, const std::string& login,
                        const std::string& password, const std::string& defaultDir) override {
        filled.push_back({name, address, port, login, password, defaultDir});
    }
    std::vector<std::size_t> filledAtOpen; // how many fills had come before each open
    void openSiteConnection() override {
        ++opened;
        filledAtOpen.push_back(filled.size());
    }
};

// Returns true as soon as cond holds and false after the timeout. cond is tested before the clock,
// so a condition that already holds succeeds even with a timeout of zero. The steady clock keeps
// the limit independent of changes to the system time.
bool pumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // The worker's calls into the UI thread are delivered here. Merely sleeping would leave
        // them waiting and the search would not end.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Records every title the window takes, and the row count at each row insertion together with
// whether the search was still running then.
class TitleLog : public QObject {
  public:
    std::vector<QString> titles;
    // The event arrives after the title has been set, so windowTitle() already gives the new one.
    // Returning false passes the event on to the window.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::WindowTitleChange)
            titles.push_back(static_cast<QWidget*>(o)->windowTitle());
        return false;
    }
};

const std::string kEmail = "me@example.org";
// Five files that give four rows: x.txt is left out, while "b.MP3" counts despite its capitals and
// the backslash in its path. The spaces around the fields of the login record must be gone in the
// results.
const std::string kPage =
    pageHead() +
    anonRecord("ftp.one.org", "21", {"/pub/mp3/song.mp3", "/pub/x.txt", "dir\\b.MP3"}) +
    loginRecord(" ftp.two.org ", " 2121 ", " dj ", " pw ", {"/c.mp3"}) +
    anonRecord("ftp.three.org", "21", {"/d.mp3"}) + pageTail();

// The point is in viewport coordinates, so clicks using it must go to list->viewport() and not to
// the list itself.
QPoint rowCenter(QTreeWidget* list, int row) {
    return list->visualItemRect(list->topLevelItem(row)).center();
}

// Fixture for searches that get their page at once. Members are destroyed in reverse order, so the
// proxy setting goes before the server it points to.
class FinderWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<PageServer>(PageServer::Options{.page = kPage});
        ASSERT_TRUE(server->ok());
        proxy = std::make_unique<ProxyEnv>(server->proxyUrl());
    }
    // A finished search over kPage.
    QPointer<FinderWindow> openFinished(const std::string& query = "  two words ") {
        // The padded default query lets the tests see that it is trimmed. The QPointer turns null
        // if the window is deleted, and a test that keeps the window to its end deletes it itself.
        QPointer<FinderWindow> w = FinderWindow::open(host, nullptr, query, kEmail);
        EXPECT_TRUE(pumpUntil([&] { return !w->searching(); }));
        return w;
    }
    // Runs before the members are destroyed, so a worker still running can finish while server and
    // proxy exist.
    void TearDown() override { EXPECT_TRUE(tw::finder::waitForRunningSearches(10s)); }
    FakeHost host;
    std::unique_ptr<PageServer> server;
    std::unique_ptr<ProxyEnv> proxy;
};

TEST_F(FinderWindowTest, RowsAppearInPageOrderWhileTheTitlesChange) {
    // Built by hand instead of through open(), so that the event filter and the row connection are
    // in place before initialise() starts the search. Otherwise the first title could be missed.
    auto* w = new FinderWindow(host, nullptr, " \t two words  ", kEmail);
    w->setAttribute(Qt::WA_DeleteOnClose);
    EXPECT_EQ(w->windowTitle(), "Finder Dialog");
    TitleLog log;
    w->installEventFilter(&log);
    // One pair for each insertion: the number of rows after it and whether the search was still
    // running.
    std::vector<std::pair<int, bool>> inserts;
    QObject::connect(w->resultList()->model(), &QAbstractItemModel::rowsInserted, [&] {
        inserts.emplace_back(w->resultList()->topLevelItemCount(), w->searching());
    });
    w->initialise();
    ASSERT_TRUE(pumpUntil([&] { return !w->searching(); }));
    // Delivers what is still posted after the end of the search, so that the list of titles is
    // complete when compared.
    QCoreApplication::processEvents();

    // The whole list is compared, so any further title or a repeated one fails the test.
    std::vector<QString> titles = {"Finder: two words  (Searching mp3search.example.net)",
                                   "Finder: two words  (Finished Search)"};
    EXPECT_EQ(log.titles, titles);
    EXPECT_EQ(w->query(), "two words");

    QTreeWidget* list = w->resultList();
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.emplace_back(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1));
    std::vector<std::pair<QString, QString>> want = {{"song.mp3", "ftp.one.org:21"},
                                                     {"b.MP3", "ftp.one.org:21"},
                                                     {"c.mp3", "ftp.two.org:2121"},
                                                     {"d.mp3", "ftp.three.org:21"}};
    EXPECT_EQ(rows, want);
    // The counts 1, 2, 3, 4 with the search still running show that rows come one at a time and
    // not as a batch at the end.
    std::vector<std::pair<int, bool>> wantInserts = {{1, true}, {2, true}, {3, true}, {4, true}};
    EXPECT_EQ(inserts, wantInserts);
    ASSERT_EQ(w->results().size(), 4u);
    // The result keeps the full path, while the list shows only the part after the last separator.
    EXPECT_EQ(w->results()[0]->fileText, "/pub/mp3/song.mp3");
    // An anonymous record gets the e-mail address as its password; the login record in row 2 keeps
    // its own login.
    EXPECT_EQ(w->results()[0]->password, kEmail);
    EXPECT_EQ(w->results()[2]->login, "dj");

    QPointer<FinderWindow> p = w;
    EXPECT_TRUE(w->close());
    // close() with WA_DeleteOnClose only schedules the deletion. Sending the deferred events
    // carries it out, so the QPointer can be checked at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(p.isNull());
}

TEST_F(FinderWindowTest, ColumnsCheckBoxAndLayout) {
    QPointer<FinderWindow> w = openFinished();
    QTreeWidget* list = w->resultList();
    // The lookup by control id must lead to the same widget as the accessor.
    EXPECT_EQ(tw::ui::findControl<QTreeWidget>(w, 1000), list);
    EXPECT_EQ(list->headerItem()->text(0), "Filename");
    EXPECT_EQ(list->headerItem()->text(1), "Address");
    EXPECT_EQ(list->columnWidth(0), 360);
    EXPECT_EQ(list->columnWidth(1), 170);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCheckBox* box = tw::ui::findControl<QCheckBox>(w, 1027);
    ASSERT_EQ(box, w->queueCheckBox());
    EXPECT_EQ(box->text(),
              "Queue files in existing address connection if address is connected already");
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isVisible());
    // The first control takes the focus.
    w->activateWindow();
    // The check of the focus needs an active window, and activation may come only after
    // activateWindow() has returned.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    EXPECT_EQ(w->focusWidget(), list);

    w->resize(700, 400);
    // With a margin of 3 the width is 700 - 6 = 694. The list ends at 3 + 372 = 375, the box
    // starts 3 lower at 378 and ends at 397, which leaves 3 at the bottom of 400.
    EXPECT_EQ(list->geometry(), QRect(3, 3, 694, 372));
    EXPECT_EQ(box->geometry(), QRect(3, 378, 694, 19));

    // Ticking the box changes nothing.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(host.filled.empty());
    EXPECT_EQ(host.opened, 0);
    EXPECT_EQ(list->topLevelItemCount(), 4);
    delete w;
}

// The Finder is inset from the owner by 3 at the sides and bottom and 25 at the top. For an owner
// of 600 x 200 that gives 594 x 172, and the height is raised to 300; 800 x 600 gives 794 x 572
// unchanged.
TEST_F(FinderWindowTest, PlacedOverTheOwnerAtLeast300High) {
    struct {
        QRect owner, finder;
        bool maximised;
    } cases[] = {{QRect(100, 100, 600, 200), QRect(103, 125, 594, 300), false},
                 {QRect(50, 40, 800, 600), QRect(53, 65, 794, 572), false},
                 // A maximised owner: its restored rectangle counts.
                 {QRect(60, 70, 500, 400), QRect(63, 95, 494, 372), true}};
    for (const auto& c : cases) {
        EXPECT_EQ(FinderWindow::placementFor(c.owner), c.finder);
        QWidget owner;
        owner.setGeometry(c.owner);
        owner.show();
        // The frame is read only after the window is shown, since its borders are not known
        // before.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        // Both rectangles are frame rectangles, as the window placement gives them.
        const QRect ownerFrame = owner.frameGeometry();
        if (c.maximised) {
            owner.showMaximized();
            // Maximising may take effect later, so the test waits until the frame differs from the
            // restored one. ownerFrame was read before and still holds the restored rectangle.
            ASSERT_TRUE(pumpUntil([&] { return owner.frameGeometry() != ownerFrame; }));
        }
        FinderWindow* w = FinderWindow::open(host, &owner, "q", kEmail);
        EXPECT_EQ(w->parentWidget(), &owner);
        EXPECT_TRUE(w->isWindow());
        // ... and no window opens beyond its screen's available area.
        const QRect area = owner.screen()->availableGeometry();
        // The expected place is computed from the real frame and then fitted into the screen, so
        // the test does not depend on border sizes or screen size.
        EXPECT_EQ(w->frameGeometry(), tw::ui::fitIntoArea(FinderWindow::placementFor(ownerFrame), area))
            << c.maximised;
        EXPECT_TRUE(pumpUntil([&] { return !w->searching(); }));
    } // the owner takes its Finder with it
}

TEST_F(FinderWindowTest, ClickFillsTheSiteFieldsFromTheFirstSelectedRow) {
    QPointer<FinderWindow> w = openFinished();
    QTreeWidget* list = w->resultList();
    QWidget* vp = list->viewport();
    // Row 2 is c.mp3 on ftp.two.org, the record with its own login and port.
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowCenter(list, 2));
    ASSERT_EQ(host.filled.size(), 1u);
    std::vector<std::string> want = {"Search: two words", "ftp.two.org", "2121", "dj", "pw", ""};
    EXPECT_EQ(host.filled[0], want);

    // Rows 1 to 3 selected, clicked at the last: the first selected row is handed on.
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowCenter(list, 1));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, rowCenter(list, 3));
    EXPECT_EQ(list->selectedItems().size(), 3);
    // The plain click on row 1 is the second fill and the Shift click on row 3 the third. That
    // third fill names ftp.one.org from row 1, not ftp.three.org from the clicked row.
    ASSERT_EQ(host.filled.size(), 3u);
    want = {"Search: two words", "ftp.one.org", "21", "anonymous", kEmail, ""};
    EXPECT_EQ(host.filled[2], want);

    // Two files on the same server hand on the same fields.
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowCenter(list, 0));
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowCenter(list, 1));
    // Each click hands on its fields again, even when they equal the last ones: two clicks raise
    // the count from 3 to 5.
    ASSERT_EQ(host.filled.size(), 5u);
    EXPECT_EQ(host.filled[3], want);
    EXPECT_EQ(host.filled[4], want);

    // Below the last row: the selection goes, nothing is handed on.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(10, vp->height() - 5));
    // Four rows do not reach the bottom of the viewport, so a point 5 above its lower edge hits no
    // row.
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(host.filled.size(), 5u);
    EXPECT_EQ(host.opened, 0);
    delete w;
}

// A real double-click: press, release, double-click, release.
void doubleClick(QWidget* target, QPoint at) {
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    QTest::mouseDClick(target, Qt::LeftButton, {}, at);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
}

TEST_F(FinderWindowTest, DoubleClickOpensAConnectionEvenBesideTheRows) {
    QPointer<FinderWindow> w = openFinished();
    QTreeWidget* list = w->resultList();
    QWidget* vp = list->viewport();
    doubleClick(vp, rowCenter(list, 3));
    EXPECT_EQ(host.opened, 1);
    // One fill had come by the time of the open: the first click of the pair fills the fields, and
    // the connection then opens with them.
    ASSERT_EQ(host.filledAtOpen, std::vector<std::size_t>{1});
    std::vector<std::string> want = {"Search: two words", "ftp.three.org", "21",
                                     "anonymous",         kEmail,          ""};
    EXPECT_EQ(host.filled.back(), want);
    // No row lies at this point, yet a connection opens, raising the count to 2.
    doubleClick(vp, QPoint(10, vp->height() - 5));
    EXPECT_EQ(host.opened, 2);
    delete w;
}

TEST_F(FinderWindowTest, EnterAndEscapeDoNotClose) {
    QPointer<FinderWindow> w = openFinished();
    w->activateWindow();
    std::vector<QWidget*> targets = {w.data(), w->resultList(), w->queueCheckBox()};
    for (QWidget* target : targets) {
        QTest::keyClick(target, Qt::Key_Escape);
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        // If a key had closed the window, its pending deletion would run here and the QPointer
        // would be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(w.isNull());
        EXPECT_TRUE(w->isVisible());
    }
    EXPECT_EQ(host.opened, 0);
    delete w;
}

// The search only has to end, so a dead proxy is enough; the title does not depend on results.
TEST(FinderWindowTitle, ShowsTheQueryAsTyped) {
    // "[*]" is the toolkit's mark for a modified document; a query keeps it as text.
    ProxyEnv proxy(deadProxyUrl());
    FakeHost host;
    QPointer<FinderWindow> w = FinderWindow::open(host, nullptr, "a[*]b [*][*]", kEmail);
    ASSERT_TRUE(pumpUntil([&] { return !w->searching(); }));
    QCoreApplication::processEvents();
    ASSERT_NE(w->windowHandle(), nullptr);
    // The native window's title is read because it has the toolkit's "[*]" handling already
    // applied, as the user sees it. The widget's own windowTitle() returns the text before that
    // step.
    EXPECT_EQ(w->windowHandle()->title().toStdString(), "Finder: a[*]b [*][*]  (Finished Search)");
    delete w;
    // No fixture waits for the worker here, so it is done before the local proxy setting goes.
    EXPECT_TRUE(tw::finder::waitForRunningSearches(10s));
}

// A failure ends like an empty result: the finished title, no rows, a click that hands on nothing,
// and a window that can be closed.
TEST(FinderWindowFailure, AFailedRequestLeavesAnEmptyFinishedList) {
    ProxyEnv proxy(deadProxyUrl());
    FakeHost host;
    QPointer<FinderWindow> w = FinderWindow::open(host, nullptr, "x", kEmail);
    ASSERT_TRUE(pumpUntil([&] { return !w->searching(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->windowTitle(), "Finder: x  (Finished Search)");
    EXPECT_EQ(w->resultList()->topLevelItemCount(), 0);
    QTest::mouseClick(w->resultList()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(host.filled.empty());
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(tw::finder::waitForRunningSearches(10s));
}

// Fixture with a server that holds back its answer, so the search stays running for as long as a
// test needs. It has no TearDown, so each test waits for the workers itself.
class HeldFinderTest : public testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<PageServer>(PageServer::Options{.page = kPage, .hold = true});
        ASSERT_TRUE(server->ok());
        proxy = std::make_unique<ProxyEnv>(server->proxyUrl());
    }
    // Once the request is in the server's log, the worker is known to be waiting for an answer.
    bool requestArrived() {
        return pumpUntil([&] { return server->log().find("REQUEST") != std::string::npos; });
    }
    FakeHost host;
    std::unique_ptr<PageServer> server;
    std::unique_ptr<ProxyEnv> proxy;
};

TEST_F(HeldFinderTest, CloseBoxIsRefusedWhileSearching) {
    QPointer<FinderWindow> w = FinderWindow::open(host, nullptr, "held", kEmail);
    ASSERT_TRUE(requestArrived());
    ASSERT_TRUE(pumpUntil([&] { return w->windowTitle().contains("Searching"); }));
    // While the search runs, close() must return false. The deferred deletions are then sent to
    // show that none was scheduled for the window.
    EXPECT_FALSE(w->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->searching());

    // Ending the program takes the window anyway; its worker lets go of the request.
    auto state = w->searchState();
    // The state was fetched before the delete because the window can no longer be asked for it.
    // The worker must end within 5 seconds although no page comes.
    delete w;
    EXPECT_TRUE(state->waitEnded(5s));
    EXPECT_TRUE(tw::finder::waitForRunningSearches(5s));
}

TEST_F(HeldFinderTest, TheOwnerGoingTakesTheFinderAndStopsItsWorker) {
    auto owner = std::make_unique<QWidget>();
    owner->setGeometry(100, 100, 500, 400);
    owner->show();
    FinderWindow* w = FinderWindow::open(host, owner.get(), "held", kEmail);
    auto state = w->searchState();
    ASSERT_TRUE(requestArrived());
    // Destroying the owner destroys its child window, so the worker loses its window without
    // close() being called.
    owner.reset();
    EXPECT_TRUE(state->waitEnded(5s));
    EXPECT_TRUE(tw::finder::waitForRunningSearches(5s));
}

TEST(FinderWindowEnd, WindowGoneWhileTheWorkerWaitsForTheUiThread) {
    // The page comes at once; the UI thread does not answer the worker's calls before the
    // window is deleted, so the worker is waiting in (or about to make) one of them.
    PageServer server({.page = kPage});
    ASSERT_TRUE(server.ok());
    ProxyEnv proxy(server.proxyUrl());
    FakeHost host;
    // The delays vary how far the worker has come when the window goes. qSleep blocks without
    // handling events, so the worker's calls stay unanswered during it; qWait would serve them.
    for (int delayMs : {0, 50, 300}) {
        FinderWindow* w = FinderWindow::open(host, nullptr, "x", kEmail);
        auto state = w->searchState();
        QTest::qSleep(delayMs);
        delete w;
        EXPECT_TRUE(state->waitEnded(5s)) << delayMs;
        // Handles what the worker may have left for the UI thread, now that its window is gone.
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(tw::finder::waitForRunningSearches(5s));
}

} // namespace
