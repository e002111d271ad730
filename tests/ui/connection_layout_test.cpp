// Layout, views and the passive panes of the connection window.
#include "connection_fixture.h"
#include "pyftpd_server.h"
#include "ui/common/column_fit.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/connection_layout.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/remote_paths.h"
#include "ui/connection/tool_tips.h"
#include <QAbstractButton>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QWindow>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <utime.h>

namespace tw::ui {
namespace {

using test::ctl;
using test::WindowHarness;

// Keys the computed rectangles by control id so a test can ask for one control at a time. Looking
// up an id that was not placed with [] inserts an empty QRect, so the comparison fails plainly,
// but afterwards count() would report that id as present. Ask count() only for ids that were not
// indexed before.
std::map<int, QRect> layoutOf(int w, int h, ViewMode view, bool connected) {
    std::map<int, QRect> m;
    for (auto& [id, r] : computeLayout(w, h, view, connected))
        m[id] = r;
    return m;
}

// The expected tops of the split views fit five ninths of the height: 400 * 5 / 9 = 222 and 900 *
// 5 / 9 = 500. The normal view fits the height less 42, so 400 gives 358. Results under 170 are
// raised to it: 270 would give 150 and 200 in the normal view 158. A height of 9 checks that the
// floor holds even when it lies below the window.
TEST(ConnectionLayout, LowerViewTopFollowsViewAndFloor) {
    struct Case {
        int h;
        ViewMode view;
        int s;
    };
    for (Case c :
         {Case{400, ViewMode::ActivityView, 222}, Case{270, ViewMode::ReceiveQueueView, 170},
          Case{400, ViewMode::NormalView, 358}, Case{200, ViewMode::NormalView, 170},
          Case{900, ViewMode::UploadView, 500}, Case{9, ViewMode::SendQueueView, 170}})
        EXPECT_EQ(lowerViewTop(c.h, c.view), c.s) << c.h;
}

// The numbers stack without overlap: the listing ends at 45 + 173 = 218, four above the title at
// 222; the pane runs from 240 to 354, the buttons from 357 to 377 and the status line from 381 to
// 397. The left column is 640 - 79 = 561 wide, and the side button ends at 569 + 68 = 637, three
// short of the edge.
TEST(ConnectionLayout, ActivityViewAt400) {
    auto m = layoutOf(640, 400, ViewMode::ActivityView, true);
    EXPECT_EQ(m[cid::RemoteListing], QRect(3, 45, 561, 173));
    EXPECT_EQ(m[cid::ViewTitle], QRect(3, 222, 561, 16));
    EXPECT_EQ(m[cid::ActivityPane], QRect(3, 240, 561, 114));
    EXPECT_EQ(m[cid::DownloadButton], QRect(3, 357, 65, 20));
    EXPECT_EQ(m[cid::DeleteButton], QRect(268, 357, 50, 20));
    EXPECT_EQ(m[cid::StatusLine], QRect(3, 381, 634, 16));
    EXPECT_EQ(m[cid::ClearButton], QRect(569, 240, 68, 20));
    // Connected, so the connect group gets no rectangle, and the priority box is placed in the
    // normal view but not in this one. Neither id has been indexed above, which keeps count()
    // meaningful.
    EXPECT_FALSE(m.count(cid::ConnectGroup));
    EXPECT_FALSE(m.count(cid::SendQueuePriority));
}

TEST(ConnectionLayout, QueueViewAt270AndNormalViewAt400) {
    auto q = layoutOf(500, 270, ViewMode::SendQueueView, false);
    EXPECT_EQ(q[cid::ViewTitle].top(), 170);
    // The list starts 18 below the view top and gets what is left after 64 are kept back: 270 -
    // 170 - 64 = 36. The same sum gives the activity pane its 400 - 222 - 64 = 114 in the test
    // above.
    EXPECT_EQ(q[cid::QueueList], QRect(3, 188, 421, 270 - 170 - 64));
    EXPECT_EQ(q[cid::MoveDownButton], QRect(429, 230, 68, 20));
    // Not connected, so the connect group stands where the remote listing would be and ends at 22
    // + 144 = 166, again four above the view top.
    EXPECT_EQ(q[cid::ConnectGroup], QRect(3, 22, 421, 144));
    EXPECT_EQ(q[cid::AttemptsField], QRect(110, 43, 50, 20));

    auto n = layoutOf(640, 400, ViewMode::NormalView, true);
    EXPECT_EQ(n[cid::RemoteListing], QRect(3, 45, 561, 309));
    // QRect::bottom() is top + height - 1, here 353, so one is added to get the first free row.
    // That is 354, four above the normal view's top of 358.
    EXPECT_EQ(n[cid::RemoteListing].bottom() + 1, 354);
    EXPECT_EQ(n[cid::SendQueuePriority], QRect(579, 190, 58, 42));
    EXPECT_TRUE(n.count(cid::ActivityPane)); // placed, though hidden
}

class ConnectionWindowTest : public ::testing::Test {
protected:
    // Each test gets its own harness, and with it a new window and connection, so a view or flag
    // changed in one test does not reach the next.
    WindowHarness h;
    ConnectionWindow* w() { return h.window; }
    // isVisibleTo() asks whether the control would show if the window did, so the answer depends
    // on the control's own state and not on whether the window is on screen at that moment.
    bool visible(int id) { return w()->control(id)->isVisibleTo(w()); }
};

// "[*]" is the toolkit's mark for a modified document; a site name keeps it as text.
TEST(ConnectionWindowTitle, ShowsTheSiteNameAsTyped) {
    test::SiteFields site;
    site.name = "a[*]b";
    test::WindowHarness h(site);
    // The title is read from the native window because windowTitle() returns the text as it was
    // set, before Qt deals with the placeholder. The handle exists only once the native window has
    // been created, hence the check first.
    ASSERT_NE(h.window->windowHandle(), nullptr);
    EXPECT_EQ(h.window->windowHandle()->title().toStdString(), "Connection to a[*]b");
}

TEST_F(ConnectionWindowTest, InitialisedWindow) {
    EXPECT_EQ(w()->windowTitle(), "Connection to Test Site");
    EXPECT_EQ(ctl<QLabel>(w(), cid::SummaryLine)->text(),
              "127.0.0.1:1, user   ..   Recv: 0  Send: 0");
    EXPECT_EQ(w()->currentView(), ViewMode::NormalView);
    EXPECT_TRUE(ctl<QAbstractButton>(w(), cid::NormalButton)->isChecked());
    EXPECT_TRUE(w()->sendQueueFirstChecked());
    EXPECT_FALSE(w()->holdTransfersChecked());
    EXPECT_EQ(ctl<QLineEdit>(w(), cid::AttemptsField)->text(), "1");
    EXPECT_EQ(ctl<QAbstractButton>(w(), cid::UploadDirButton)->text(), "Set Remote Upload Dir");
    // Without a connection the connect group takes the upper part of the window and the remote
    // listing is hidden; the two share that space, so only one of them may show.
    EXPECT_TRUE(visible(cid::ConnectGroup));
    EXPECT_TRUE(visible(cid::AttemptsField));
    EXPECT_FALSE(visible(cid::RemoteListing));
    EXPECT_TRUE(visible(cid::SendQueuePriority));
    EXPECT_FALSE(visible(cid::ActivityPane));
    for (auto [id, name] : std::initializer_list<std::pair<int, const char*>>{
             {cid::AttemptsField, "Attempt to connect"},
             {cid::ConnectButton, "Connect"},
             {cid::ActivityPane, "Activity"},
             {cid::RemoteListing, "Remote listing"},
             {cid::UploadListing, "Upload listing"},
             {cid::HoldXfers, "Hold Xfers"}}) {
        QWidget* c = w()->control(id);
        // A control can be found by object name, "c" followed by its id, or by its "controlId"
        // property. Both have to agree with the id the window knows it by.
        EXPECT_EQ(c->objectName(), QStringLiteral("c%1").arg(id));
        EXPECT_EQ(c->property("controlId").toInt(), id);
        EXPECT_EQ(c->accessibleName(), name) << id;
    }
    // The status line is named by its text ("Status" while it has none).
    const std::string status = w()->statusText();
    EXPECT_EQ(w()->control(cid::StatusLine)->accessibleName().toStdString(),
              status.empty() ? "Status" : status);
    EXPECT_EQ(w()->control(cid::DownloadButton)->accessibleDescription(),
              "Adds selected files in the remote directory list, to the receive queue");
    // The connect to a port where nothing listens fails once and gives the button back.
    ASSERT_TRUE(h.idle());
    ASSERT_TRUE(test::waitFor([&] { return ctl<QWidget>(w(), cid::ConnectButton)->isEnabled(); }));
    EXPECT_FALSE(ctl<QWidget>(w(), cid::StopButton)->isEnabled());
    EXPECT_NE(w()->activityPane()->text().find("Connecting to 127.0.0.1:1..."), std::string::npos);
    // The row in the main list and the window's own status line must carry the same text once the
    // attempt has failed.
    EXPECT_EQ(h.rowStatus().toStdString(), w()->statusText());
}

TEST(ConnectionSummaryLine, EmptyLoginAndQueueCounts) {
    test::SiteFields site;
    site.login = "";
    test::WindowHarness h(site);
    auto* line = ctl<QLabel>(h.window, cid::SummaryLine);
    // The login stands between one blank and three, so an empty one leaves four blanks after the
    // comma instead of dropping the field.
    EXPECT_EQ(line->text(), "127.0.0.1:1,    ..   Recv: 0  Send: 0");
    h.connection->enqueueDownload("a", 1);
    h.connection->enqueueDownload("b", 1);
    h.connection->enqueueUpload("c", 1);
    EXPECT_EQ(line->text(), "127.0.0.1:1,    ..   Recv: 2  Send: 1");
    // Files queued by bare name before a listing has arrived are known by their path from the
    // root, so "a" is removed as "/a". The label is read straight after each call without running
    // the event loop here, so the counts must already be up to date.
    h.connection->removeQueueEntry(engine::QueueKind::Receive, "/a");
    EXPECT_EQ(line->text(), "127.0.0.1:1,    ..   Recv: 1  Send: 1");
    EXPECT_TRUE(h.idle());
}

TEST_F(ConnectionWindowTest, ControlsArePlacedOnResize) {
    w()->setView(ViewMode::ActivityView);
    // The layout works on the client area, which is the window less its menu bar. Adding the bar's
    // height yields a client area of exactly 400; the assertion below stops the test if it does
    // not, since the rectangles hold for that height only.
    w()->resize(640, 400 + w()->menuBar()->height());
    QCoreApplication::processEvents();
    ASSERT_EQ(w()->clientArea()->height(), 400);
    EXPECT_EQ(w()->control(cid::ActivityPane)->geometry(), QRect(3, 240, 561, 114));
    // The group's bottom follows the view: 22 + 196 = 218, four above the activity view's top of
    // 222.
    EXPECT_EQ(w()->control(cid::ConnectGroup)->geometry(), QRect(3, 22, 561, 196));
    EXPECT_EQ(w()->control(cid::DownloadButton)->geometry(), QRect(3, 357, 65, 20));
    // A client area too small for the view: S stays 170, controls keep their sizes.
    w()->setView(ViewMode::ReceiveQueueView);
    // Places the controls for a given size without resizing the window, so a size the real window
    // may not take can be tested too.
    w()->layOutFor(500, 270);
    EXPECT_EQ(w()->control(cid::ViewTitle)->geometry(), QRect(3, 170, 421, 16));
    EXPECT_EQ(w()->control(cid::QueueList)->geometry(), QRect(3, 188, 421, 36));
}

TEST_F(ConnectionWindowTest, ViewsShowTheirControlsOnly) {
    struct Case {
        ViewMode view;
        std::vector<int> shown;
        const char* title;
    };
    // Controls that come and go with the view. Each one is checked in each view, so a control left
    // over from the previous view fails the test just as a missing one does.
    const std::vector<int> all = {
        cid::ViewTitle,       cid::ActivityPane,      cid::QueueList,           cid::UploadListing,
        cid::UploadDirButton, cid::RemoveButton,      cid::MoveUpButton,        cid::MoveDownButton,
        cid::ClearButton,     cid::SendQueuePriority, cid::RemoteUploadDirField};
    // The window starts in the normal view, which is why that case comes last: each click then
    // makes a real change, and the last one shows that the lower controls are hidden again.
    for (const Case& c : {Case{ViewMode::ActivityView,
                               {cid::ViewTitle, cid::ActivityPane, cid::ClearButton},
                               "Activity Text View"},
                          Case{ViewMode::ReceiveQueueView,
                               {cid::ViewTitle, cid::QueueList, cid::RemoveButton,
                                cid::MoveUpButton, cid::MoveDownButton},
                               "Receive Queue View"},
                          Case{ViewMode::SendQueueView,
                               {cid::ViewTitle, cid::QueueList, cid::RemoveButton,
                                cid::MoveUpButton, cid::MoveDownButton},
                               "Send Queue View"},
                          Case{ViewMode::UploadView,
                               {cid::ViewTitle, cid::UploadListing, cid::UploadDirButton,
                                cid::RemoteUploadDirField},
                               "Upload From: /tmp/"},
                          Case{ViewMode::NormalView, {cid::SendQueuePriority}, nullptr}}) {
        // Through the view button, as the user does it.
        ctl<QAbstractButton>(
            w(), std::map<ViewMode, int>{{ViewMode::NormalView, cid::NormalButton},
                                         {ViewMode::ActivityView, cid::ActivityButton},
                                         {ViewMode::ReceiveQueueView, cid::RecvQueueButton},
                                         {ViewMode::SendQueueView, cid::SendQueueButton},
                                         {ViewMode::UploadView, cid::UploadViewButton}}[c.view])
            ->click();
        EXPECT_EQ(w()->currentView(), c.view);
        for (int id : all) {
            bool expected = std::find(c.shown.begin(), c.shown.end(), id) != c.shown.end();
            EXPECT_EQ(visible(id), expected)
                << "view " << static_cast<int>(c.view) << " control " << id;
        }
        // The normal view hides the title, so there is no text to compare.
        if (c.title) {
            EXPECT_EQ(ctl<QLabel>(w(), cid::ViewTitle)->text(), c.title);
        }
    }
}

TEST_F(ConnectionWindowTest, ToolTipsFollowTheMoment) {
    EXPECT_EQ(w()->toolTipText(cid::UploadDirButton),
              "If pressed, uploads will be specifically sent to the current remote directory");
    w()->toggleRemoteUploadDir(); // no listing yet: the current directory is empty, so "/"
    EXPECT_EQ(ctl<QLineEdit>(w(), cid::RemoteUploadDirField)->text(), "/");
    EXPECT_EQ(ctl<QAbstractButton>(w(), cid::UploadDirButton)->text(), "Forget Remote Upload Dir");
    EXPECT_EQ(w()->toolTipText(cid::UploadDirButton),
              "If pressed, uploads will no longer be specifically sent to the directory below");
    // The accessible description has to change together with the tool tip when the button's
    // meaning flips, or a screen reader would announce the old action.
    EXPECT_EQ(w()->control(cid::UploadDirButton)->accessibleDescription(),
              w()->toolTipText(cid::UploadDirButton));
    w()->toggleRemoteUploadDir();
    EXPECT_EQ(ctl<QLineEdit>(w(), cid::RemoteUploadDirField)->text(), "");
    EXPECT_EQ(ctl<QAbstractButton>(w(), cid::UploadDirButton)->text(), "Set Remote Upload Dir");

    // The normal view shows no queue, so the queue list has no text to give.
    EXPECT_EQ(w()->toolTipText(cid::QueueList), "");
    w()->setView(ViewMode::SendQueueView);
    EXPECT_EQ(w()->toolTipText(cid::QueueList),
              "This list contains the pending transfers in the send (upload) queue");
    w()->setView(ViewMode::ReceiveQueueView);
    EXPECT_EQ(w()->toolTipText(cid::QueueList),
              "This list contains the pending transfers in the receive (download) queue");
    EXPECT_EQ(w()->toolTipText(cid::SummaryLine), "");
    // Walks the whole id range as connected and in the send queue view; the texts that apply only
    // to other states are not measured here. An id with an empty text passes as well.
    for (int id = 1000; id <= 1046; ++id)
        EXPECT_LE(connectionToolTip(id, true, ViewMode::SendQueueView).size(), 78) << id;

    // Asked through real tool tip events, also on a control's inner parts (a list's viewport),
    // with the queue list's text for the view shown at that moment.
    auto tipOver = [](QWidget* target) {
        QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
        EXPECT_TRUE(QCoreApplication::sendEvent(target, &tip));
        return QToolTip::text();
    };
    EXPECT_EQ(tipOver(w()->control(cid::DeleteButton)),
              "Deletes the selected remote files and directories");
    // In a scrolling view the mouse is over the viewport, a child widget, so that is where Qt
    // delivers the event and where the window has to catch it.
    EXPECT_EQ(tipOver(w()->remoteListing()->viewport()),
              "This list contains the files and folders in the current remote directory");
    EXPECT_EQ(tipOver(ctl<QListWidget>(w(), cid::QueueList)->viewport()),
              "This list contains the pending transfers in the receive (download) queue");
    w()->setView(ViewMode::SendQueueView);
    EXPECT_EQ(tipOver(ctl<QListWidget>(w(), cid::QueueList)->viewport()),
              "This list contains the pending transfers in the send (upload) queue");
    EXPECT_EQ(tipOver(w()->control(cid::UploadViewButton)),
              "Displays a local directory listing to upload from");
    EXPECT_EQ(tipOver(w()->control(cid::UploadButton)),
              "Adds selected files in the local upload directory list, to the send queue");
    QToolTip::hideText();
}

// The name column takes the width the listing has beyond size and date (at least its tabled
// 300); a cell cut short shows its text whole in its tool tip, literally; a cell shown whole
// and the space beside the rows keep the listing's own tip.
TEST(ConnectionListingColumns, NameTakesTheFreeWidthAndCutCellsShowTheirText) {
    // Made before the harness and therefore destroyed after it, so the directory outlives the
    // window that lists it.
    test::TempDir dir;
    const std::string longName = std::string(90, 'n') + ".bin";
    const std::string markup = "<u>" + std::string(90, 'm') + ".txt"; // no "/" in a name
    for (const std::string& name : {longName, markup, std::string("short.txt")})
        test::writeFile(dir.file(name), "x");
    test::WindowHarness h({}, dir.path() + "/");
    ConnectionWindow* w = h.window;
    w->setView(ViewMode::UploadView);
    ListingView* list = w->uploadListing();
    // The listing fills some time after the view is switched, so the rows are waited for before
    // their indexes are used.
    ASSERT_TRUE(test::waitFor([&] { return test::rowOf(list, markup) >= 0; }));
    auto tipAt = [&](int row, int column) {
        // visualRect() answers in viewport coordinates, which is why the event is sent to the
        // viewport and mapped from it.
        const QRect cell = list->visualRect(list->listing().index(row, column));
        QHelpEvent tip(QEvent::ToolTip, cell.center(),
                       list->viewport()->mapToGlobal(cell.center()));
        QToolTip::hideText();
        QCoreApplication::sendEvent(list->viewport(), &tip);
        return QToolTip::text().toStdString();
    };
    const std::string listingTip = "This list contains the local files that you may upload";
    QHeaderView* header = list->header();
    // The width the name column should have: with a viewport of 1400 and two columns of 100 it is
    // 1200, while a viewport of 400 leaves only 200 and the floor of 300 applies.
    auto nameFills = [&] {
        return header->sectionSize(0) ==
               std::max(300, list->viewport()->width() - header->sectionSize(1) -
                                 header->sectionSize(2));
    };
    EXPECT_EQ(header->sectionSize(1), 100);
    EXPECT_EQ(header->sectionSize(2), 100);

    // A narrow window: the name column stays at 300, long names are cut.
    w->resize(420, 400 + w->menuBar()->height());
    // Below 500 the two fixed columns leave less than 300, so the floor is certain to be in force
    // when the width is checked.
    ASSERT_TRUE(test::waitFor([&] { return list->viewport()->width() < 500; }));
    EXPECT_EQ(header->sectionSize(0), 300);
    const int longRow = test::rowOf(list, longName), markupRow = test::rowOf(list, markup);
    EXPECT_EQ(tipAt(longRow, 0), longName);
    // A tool tip that looks like markup would be rendered by Qt as rich text, so such a name is
    // escaped and wrapped in a paragraph; the "pre" style keeps it on one line. The plain long
    // name above comes back as it is.
    EXPECT_EQ(tipAt(markupRow, 0),
              "<p style='white-space:pre'>&lt;u&gt;" + std::string(90, 'm') + ".txt</p>");
    EXPECT_EQ(tipAt(test::rowOf(list, "short.txt"), 0), listingTip);
    EXPECT_EQ(tipAt(longRow, 1), listingTip); // its size is whole

    // A wide (maximised) window: the name column takes the free width, so nothing is cut and
    // there is nothing to scroll sideways.
    w->resize(1500, 700);
    // Past 1300 the name column has more than 1100 to itself, enough for the names of under 100
    // characters made above.
    ASSERT_TRUE(test::waitFor([&] { return list->viewport()->width() > 1300; }));
    EXPECT_TRUE(nameFills()) << header->sectionSize(0) << " of " << list->viewport()->width();
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(tipAt(longRow, 0), listingTip);
    // ... and follows the window back.
    w->resize(800, 500);
    ASSERT_TRUE(test::waitFor([&] { return list->viewport()->width() < 800; }));
    EXPECT_TRUE(nameFills()) << header->sectionSize(0) << " of " << list->viewport()->width();
    QToolTip::hideText();
}

// At a font the table cannot hold, the columns grow with the window and the size and date
// columns hold their widest texts; the local date keeps its "PM".
TEST(ConnectionListingColumns, SizeAndDateStayWholeAtALargeFont) {
    // The font belongs to the application and would carry over into later tests, so the old one is
    // kept and put back at the end.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPixelSize(20);
    QApplication::setFont(large);
    test::TempDir dir;
    test::writeFile(dir.file("evening.txt"), std::string(123456, 'e'));
    // struct tm counts years from 1900 and months from 0, so 11 is December. An unknown daylight
    // saving flag (-1) lets mktime() work it out. The time is built as local time and shown as
    // local time, so the expected text does not depend on the machine's time zone.
    struct tm evening {};
    evening.tm_year = 2025 - 1900;
    evening.tm_mon = 11;
    evening.tm_mday = 22;
    evening.tm_hour = 22;
    evening.tm_min = 58;
    evening.tm_isdst = -1;
    const time_t when = mktime(&evening);
    const utimbuf times = {when, when};
    ASSERT_EQ(utime(dir.file("evening.txt").c_str(), &times), 0);
    {
        // The inner block destroys the window before the old font is restored, so the window does
        // not live through a font change.
        test::WindowHarness h({}, dir.path() + "/");
        ConnectionWindow* w = h.window;
        w->setView(ViewMode::UploadView);
        ListingView* list = w->uploadListing();
        ASSERT_TRUE(test::waitFor([&] { return test::rowOf(list, "evening.txt") >= 0; }));
        const int row = test::rowOf(list, "evening.txt");
        EXPECT_EQ(dateText(list->listing().row(row).date, DateStyle::DayAndTime), "12/22/25 10:58 PM");
        EXPECT_GT(w->layoutScale(), 1.0);
        // The tabled width of 300 grows with the scale, so at a scale of 1.5 the column must be at
        // least 450 wide.
        EXPECT_GE(list->header()->sectionSize(0), int(300 * w->layoutScale()));
        // An empty result means the cell is shown whole; a cut cell would return its full text.
        for (int column : {0, 1, 2})
            EXPECT_EQ(elidedCellText(list, list->listing().index(row, column)), "")
                << "column " << column;
        // Every row of the listing (root rows and the parent row with it).
        for (int r = 0; r < list->listing().rowCount(); ++r)
            EXPECT_EQ(elidedCellText(list, list->listing().index(r, 2)), "") << r;
    }
    QApplication::setFont(before);
}

TEST_F(ConnectionWindowTest, EscapeAndMinimiseKeepTheWindow) {
    QTest::keyClick(w()->control(cid::AttemptsField), Qt::Key_Escape);
    EXPECT_TRUE(w()->isVisible());
    w()->showMinimized();
    // A window that is merely minimised still counts as visible to Qt. Waiting for it to become
    // invisible therefore checks that it hides itself, leaving only its row in the list.
    ASSERT_TRUE(test::waitFor([&] { return !w()->isVisible(); }));
    EXPECT_EQ(h.list()->topLevelItemCount(), 1); // the row stays
    w()->show();
    EXPECT_TRUE(w()->isVisible());
    EXPECT_FALSE(w()->isMinimized());
}

TEST_F(ConnectionWindowTest, MenuCarriesCommandNumbers) {
    QList<QAction*> actions = w()->menuBar()->actions();
    ASSERT_FALSE(actions.isEmpty());
    QMenu* menu = actions.front()->menu();
    ASSERT_NE(menu, nullptr);
    std::map<QString, int> found;
    // The command number travels in the action's data and is looked up by the exact menu text. A
    // missing entry reads as 0 from the map and so fails the checks below.
    for (QAction* a : menu->actions())
        found[a->text()] = a->data().toInt();
    EXPECT_EQ(found["Abort Transfer"], 3456);
    EXPECT_EQ(found["Disconnect From Site"], 3472);
}

TEST_F(ConnectionWindowTest, DestructionDeletesRowAndUnlinks) {
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.rows().rowOf(w()), 0);
    // Held by reference, so the second search below sees the list as it is after the window has
    // gone.
    const auto& open = h.rows().windows();
    ASSERT_NE(std::find(open.begin(), open.end(), w()), open.end());
    // Kept for comparing addresses only; it must not be dereferenced once the window is destroyed.
    ConnectionWindow* raw = w();
    h.destroyWindow();
    EXPECT_EQ(h.list()->topLevelItemCount(), 0);
    EXPECT_EQ(std::find(open.begin(), open.end(), raw), open.end());
    h.connection->startTransfersIfIdle(); // a call after detaching is a no-op
    EXPECT_EQ(h.connection->getState(), engine::ConnectionState::Idle);
}

TEST_F(ConnectionWindowTest, StatusRulesAndMissingRow) {
    ASSERT_TRUE(h.idle());
    w()->showStatus("Working");
    EXPECT_EQ(w()->statusText(), "Working");
    EXPECT_EQ(h.rowStatus(), "Working");
    // The flags are set directly so that only the choice of text is tested. While one is set, the
    // text passed in is dropped: "x" never appears, and an empty text gives the same result.
    h.connection->disconnecting = true;
    w()->showStatus("x");
    EXPECT_EQ(w()->statusText(), "Disconnecting...");
    h.connection->closing = true; // both set: "Disconnecting..." wins
    w()->showStatus("");
    EXPECT_EQ(h.rowStatus(), "Disconnecting...");
    h.connection->disconnecting = false;
    w()->showStatus("");
    EXPECT_EQ(w()->statusText(), "Closing...");
    h.connection->closing = false;
    // Without its row the window shows nothing at all.
    delete h.list()->takeTopLevelItem(0);
    w()->showStatus("Unseen");
    // Both flags are clear by now, so "Unseen" would normally be shown. The old text staying
    // proves that the call stops when the row is missing.
    EXPECT_EQ(w()->statusText(), "Closing...");
    w()->setConnectionIcon(true); // nothing to change, nothing breaks
}

TEST(ConnectionActivityPane, KeepsTheNewest99Lines) {
    ActivityPane pane;
    pane.addActivity("");
    EXPECT_EQ(pane.text(), "\r\n");
    pane.clearPane();
    // A text that already ends in CR LF gets no second one. A single LF does not count as an
    // ending, so CR LF is added after it, nor does it start a new line: the count is 3, made up of
    // "ends", "lone" and the empty line at the end.
    pane.addActivity("ends\r\n");
    pane.addActivity("lone\n");
    EXPECT_EQ(pane.text(), "ends\r\nlone\n\r\n");
    EXPECT_EQ(pane.lineCount(), 3);
    EXPECT_EQ(pane.document()->blockCount(), 3);
    pane.clearPane();
    // 98 texts make 99 lines, because the empty line after the last CR LF counts too.
    for (int i = 1; i <= 98; ++i)
        pane.addActivity("line " + std::to_string(i));
    EXPECT_EQ(pane.lineCount(), 99);
    pane.addActivity("line 99"); // count 99 before: nothing removed
    EXPECT_EQ(pane.lineCount(), 100);
    EXPECT_EQ(pane.text().rfind("line 1\r\n", 0), 0u);
    pane.addActivity("line 100"); // count 100: the oldest goes first
    EXPECT_EQ(pane.lineCount(), 100);
    EXPECT_EQ(pane.text().rfind("line 2\r\n", 0), 0u);
    // A multi-line text may pass the cap until the next append trims back to 99.
    pane.addActivity("a\r\nb\r\nc");
    EXPECT_EQ(pane.lineCount(), 102);
    pane.addActivity("next");
    EXPECT_EQ(pane.lineCount(), 100);
    EXPECT_EQ(pane.text().rfind("line 6\r\n", 0), 0u);
    EXPECT_EQ(pane.document()->blockCount(), pane.lineCount());
    // characterCount() includes the closing paragraph separator, so the last caret position is one
    // less.
    EXPECT_EQ(pane.textCursor().position(),
              pane.document()->characterCount() - 1); // caret at the end
    // The last block is the empty one after the final CR LF, so the newest text is in the block
    // before it.
    EXPECT_EQ(pane.document()->lastBlock().previous().text(), "next");
}

TEST_F(ConnectionWindowTest, ClearEmptiesThePane) {
    w()->setView(ViewMode::ActivityView);
    w()->addActivity("something");
    ctl<QAbstractButton>(w(), cid::ClearButton)->click();
    w()->addActivity("first");
    // The whole text is compared instead of searched, so nothing logged earlier, by the connect or
    // by this test, may remain.
    EXPECT_EQ(w()->activityPane()->text(), "first\r\n");
}

TEST(ConnectionListingModel, HundredThousandRowsQuickly) {
    ListingView view;
    view.resize(600, 400);
    view.show();
    QElapsedTimer t;
    t.start();
    std::vector<ListingRow> batch;
    for (int i = 0; i < 100000; ++i) { // server order is not name order
        // 7919 shares no factor with 100000, so the products modulo 100000 hit each number from 0
        // to 99999 once, out of order: i = 1 gives 7919 and i = 13 gives 2947. The largest product
        // is about 792 million and fits in an int.
        batch.push_back({"file" + std::to_string((i * 7919) % 100000), uint64_t(i),
                         {2003, 1, 2}, DateStyle::Day, ListIcon::File});
        if (batch.size() == 256) {
            view.listing().addRows(std::move(batch));
            // A vector that has been moved from holds unspecified contents, so it is cleared
            // before being filled again.
            batch.clear();
        }
    }
    // 390 full batches carry 99840 rows; the last 160 are still waiting here.
    view.listing().addRows(std::move(batch));
    // Rows are taken in over time, so the count and order are checked only when none are pending.
    // The measured time includes this wait.
    ASSERT_TRUE(test::waitFor([&] { return !view.listing().hasPending(); }));
    QCoreApplication::processEvents();
    qint64 ms = t.elapsed();
    ASSERT_EQ(view.listing().rowCount(), 100000);
    bool inOrder = true; // numbers in names compare as numbers: file0, file1, ..., file99999
    for (int i = 0; i < 100000 && inOrder; ++i)
        inOrder = view.listing().nameAt(i) == "file" + std::to_string(i);
    EXPECT_TRUE(inOrder);
#ifndef TW_SANITIZED
    EXPECT_LT(ms, 2000);
#endif
    // Row numbers refer to the sorted order, so this is the last row on screen, not the last one
    // added.
    view.selectRow(99999);
    EXPECT_EQ(view.selectedRows(), std::vector<int>{99999});
}

TEST(ConnectionRemotePaths, ParentAndChild) {
    // A trailing slash does not count as a level of its own, and both the root and an empty path
    // have the root as parent, so going up repeatedly comes to rest at "/".
    EXPECT_EQ(remoteParentPath("/pub/files"), "/pub");
    EXPECT_EQ(remoteParentPath("/pub/files/"), "/pub");
    EXPECT_EQ(remoteParentPath("/pub"), "/");
    EXPECT_EQ(remoteParentPath("/"), "/");
    EXPECT_EQ(remoteParentPath(""), "/");
    // The name comes with a leading blank, which must not end up in the path. Under the root or an
    // empty path just one slash is put in front.
    EXPECT_EQ(remoteChildPath("/pub", " docs"), "/pub/docs");
    EXPECT_EQ(remoteChildPath("/", " docs"), "/docs");
    EXPECT_EQ(remoteChildPath("", " docs"), "/docs");
    // A name without an extension counts as text. Otherwise the last extension decides, whatever
    // its case, so "notes.txt.gz" is judged by "gz".
    EXPECT_TRUE(ConnectionWindow::isTextFileName("readme"));
    EXPECT_TRUE(ConnectionWindow::isTextFileName("NOTES.TXT"));
    EXPECT_TRUE(ConnectionWindow::isTextFileName("notes.txt"));
    EXPECT_FALSE(ConnectionWindow::isTextFileName("notes.txt.gz"));
}

} // namespace
} // namespace tw::ui
