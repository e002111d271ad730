// The hidden Finder test in the site fields, and a Finder hit handed to a real connection.
#include "integration_fixture.h"

#include "../finder/finder_pages.h"
#include "../finder/page_server.h"
#include "ui/finder/finder_window.h"

using namespace tw;
using namespace tw::test;
using ui::appState;
using ui::ConnectionWindow;
using ui::FinderWindow;

namespace {

// The first test enters this as the Address and kSecret as both Login and Password, with port 0
// and a Default Dir, and gets a Finder. The near-miss test breaks one of these conditions at a
// time.
const std::string kTrigger = "ox4 on a velvet brick";
const std::string kSecret = "tundra sleeps";

// Adds a local page server that the Finder's search reaches through a proxy setting. One of its
// two records points at the real FTP server of the base fixture, so that hit can actually be
// logged in to.
class IntegrationFinderTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the setup would carry on with a half-built fixture.
        if (HasFatalFailure())
            return;
        const std::string page =
            pageHead() + loginRecord("127.0.0.1", port(), "user", "secret", {"/hello.mp3"}) +
            anonRecord("ftp.elsewhere.org", "21", {"/other.mp3"}) + pageTail();
        pages = std::make_unique<PageServer>(PageServer::Options{.page = page});
        ASSERT_TRUE(pages->ok());
        proxy = std::make_unique<ProxyEnv>(pages->proxyUrl());
    }
    void TearDown() override {
        // Finders go with the main window; wait for their searches first.
        EXPECT_TRUE(finder::waitForRunningSearches(std::chrono::seconds(10)));
        // The base class destroys the main window and its Finders first. Then the proxy setting
        // goes, and last the page server it points to.
        IntegrationTest::TearDown();
        proxy.reset();
        pages.reset();
    }
    QList<FinderWindow*> finders() const {
        return main->findChildren<FinderWindow*>(QString(), Qt::FindDirectChildrenOnly);
    }
    std::unique_ptr<PageServer> pages;
    std::unique_ptr<ProxyEnv> proxy;
};

// A real double-click: press, release, double-click, release.
void doubleClick(QWidget* target, QPoint at) {
    // The delay keeps this press from joining the click before it, which matters because the test
    // double-clicks the same spot repeatedly.
    QTest::mouseClick(target, Qt::LeftButton, {}, at, QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(target, Qt::LeftButton, {}, at);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
}

TEST_F(IntegrationFinderTest, TheHiddenTestOpensAFinderAndAHitOpensAConnection) {
    const int number = appState().nextConnectionNumber;
    // The Default Dir carries the search text. Its outer spaces are there on purpose, since the
    // query is expected to come out trimmed as "blue song".
    fill({"Whatever", kTrigger, "0", kSecret, kSecret, "  blue song "});
    clickGo();
    EXPECT_TRUE(main->openConnections().empty());
    EXPECT_EQ(rows()->topLevelItemCount(), 0);
    // Opening a Finder uses no connection number, so the first hit opened further down still gets
    // this one.
    EXPECT_EQ(appState().nextConnectionNumber, number);
    ASSERT_EQ(finders().size(), 1);
    QPointer<FinderWindow> finder = finders().front();
    EXPECT_TRUE(finder->isWindow());
    EXPECT_TRUE(finder->isVisible());
    ASSERT_TRUE(waitFor([&] { return !finder->searching(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(finder->query(), "blue song");
    EXPECT_EQ(finder->windowTitle(), QStringLiteral("Finder: blue song  (Finished Search)"));
    QTreeWidget* hits = finder->resultList();
    // One hit for each record in the served page.
    ASSERT_EQ(hits->topLevelItemCount(), 2);

    // A click copies the hit's server into the site fields.
    const QPoint at = hits->visualItemRect(hits->topLevelItem(0)).center();
    QTest::mouseClick(hits->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(main->field(ui::kNameEdit)->text(), QStringLiteral("Search: blue song"));
    EXPECT_EQ(main->field(ui::kAddressEdit)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(main->field(ui::kPortEdit)->text().toStdString(), port());
    EXPECT_EQ(main->field(ui::kLoginEdit)->text(), QStringLiteral("user"));
    EXPECT_EQ(main->field(ui::kPasswordEdit)->text(), QStringLiteral("secret"));
    // The field still held the search text from the fill above, so the click has to empty it and
    // not merely leave it alone.
    EXPECT_TRUE(main->field(ui::kDefaultDirEdit)->text().isEmpty());

    // A double-click opens a connection window to it, as Go does; twice gives two.
    doubleClick(hits->viewport(), at);
    ASSERT_EQ(main->openConnections().size(), 1u);
    ConnectionWindow* w = main->openConnections().front();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Connection to Search: blue song"));
    EXPECT_EQ(rowOf(w)->text(0), QStringLiteral("Search: blue song"));
    EXPECT_EQ(w->connection().connectionNumber, number);
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
    EXPECT_EQ(rowImage(rowOf(w)), 0);
    doubleClick(hits->viewport(), at);
    ASSERT_EQ(main->openConnections().size(), 2u);
    // The newest window is at the front, so this waits for the second connection.
    ASSERT_TRUE(waitFor([&] { return ready(main->openConnections().front()); }));

    EXPECT_FALSE(finder.isNull()); // the Finder stays open through the hand-off
    finder->close();
    // Deferred deletions are not carried out by ordinary event processing at this level, so they
    // are sent explicitly before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(finder.isNull());
}

TEST_F(IntegrationFinderTest, NearMissesOpenAnOrdinaryConnection) {
    const Site misses[] = {
        {"", kTrigger, "0", kSecret, kSecret, ""},           // no Default Dir
        {"", kTrigger, "0", kSecret, "other", "blue song"},  // Password is not the Login
        {"", kTrigger, "21", kSecret, kSecret, "blue song"}, // Port is not 0
    };
    // No login is awaited in this loop, as the address is only the trigger text. What counts is
    // that a window opens and its connection holds the fields unchanged.
    for (const Site& s : misses) {
        SCOPED_TRACE(s.password + "/" + s.port + "/" + s.defaultDir);
        ConnectionWindow* w = go(s);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->connection().address, kTrigger);
        EXPECT_EQ(w->connection().port, s.port);
        EXPECT_EQ(w->connection().password, s.password);
        EXPECT_EQ(w->connection().defaultDir, s.defaultDir);
        // The name is empty in all three cases, so the row falls back to Address:Port, for example
        // "ox4 on a velvet brick:21".
        EXPECT_EQ(rowOf(w)->text(0), QString::fromStdString(kTrigger + ":" + s.port));
    }
    EXPECT_TRUE(finders().empty());
}

} // namespace
