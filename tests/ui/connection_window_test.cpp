// The connection window without a server: the upload pane on a temporary folder, keys, close,
// accessibility and the default position.
#include "connection_fixture.h"
#include "pyftpd_server.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/local_listing.h"
#include "ui/main/site_manager_window.h"
#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using test::ctl;
using test::waitFor;

using test::names;
using test::rowOf;

// Checks what a connection window does with no server to talk to: listing local folders, moving
// through them, taking keys, asking before it closes and finding its place over the main window.
// The listing tests call the local listing functions directly. The fixture tests start from a
// temporary data/sub folder and a window whose first connect attempt has ended, so the activity
// text already holds that attempt. They act through widgets and events, then read the result from
// the connection, the activity text or the listings. The placement test builds its own main window
// and harness.
TEST(ConnectionLocalListing, DateWithoutLeadingZeros) {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 103 and 0 stand for January 2003.
    tm.tm_year = 2003 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 5;
    tm.tm_hour = 9;
    tm.tm_min = 7;
    // A negative value lets mktime work out daylight saving for the date, so the hour is taken as
    // local wall clock time.
    tm.tm_isdst = -1;
    EXPECT_EQ(formatLocalDate(std::mktime(&tm)), "1/5/03 9:07 AM");
    // The same tm is used again. mktime has normalised it in place and replaced the -1 in tm_isdst
    // with the value it found for January.
    tm.tm_mon = 11, tm.tm_mday = 25, tm.tm_hour = 0, tm.tm_min = 0;
    EXPECT_EQ(formatLocalDate(std::mktime(&tm)), "12/25/03 12:00 AM");
    // Noon and midnight are the edges of the 12-hour clock: hour 0 gave 12 AM above, and hour 12
    // must give 12 PM, not 0 PM.
    tm.tm_hour = 12, tm.tm_min = 30;
    EXPECT_EQ(formatLocalDate(std::mktime(&tm)), "12/25/03 12:30 PM");
    tm.tm_year = 2010 - 1900, tm.tm_hour = 23, tm.tm_min = 59;
    EXPECT_EQ(formatLocalDate(std::mktime(&tm)), "12/25/10 11:59 PM");
    // The parent keeps its final slash, so a name can be appended to it directly. One level below
    // the root the result is the root itself.
    EXPECT_EQ(localParentDirectory("/data/sub/"), "/data/");
    EXPECT_EQ(localParentDirectory("/data/"), "/");
}

TEST(ConnectionLocalListing, RowsOfAFolder) {
    test::TempDir dir;
    // Two names that differ in case alone must stay two rows, so this needs a case-sensitive file
    // system.
    test::writeFile(dir.file("README.TXT"), "12345");
    test::writeFile(dir.file("ReadMe.txt"), "");
    test::writeFile(dir.file(".secret"), "x");
    fs::create_directory(dir.file("DOCS"));
    chmod(dir.file("README.TXT").c_str(), 0444); // read-only files show
    // No file to upload: a FIFO (opening it would wait for a writer), a socket, a dangling link.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts the path to the size of sun_path and ends it with a NUL, so a long temporary
    // path cannot run past the array.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.file("sock").c_str());
    // bind is what creates the socket's entry in the folder; no listen or connect is needed for it
    // to appear there.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    std::vector<ListingRow> rows = localDirectoryRows(dir.path() + "/");
    ::close(sock);
    // Lookup is by name so that the test does not depend on row order. A missing name would yield
    // a default row from operator[], which the expectations below then compare.
    std::map<std::string, ListingRow> byName;
    for (auto& r : rows)
        byName[r.name] = r;
    // The four are the parent row, DOCS, README.TXT and ReadMe.txt. The hidden file, the FIFO, the
    // socket and the dangling link give no row. The vector is counted, not the map, because the
    // map would merge repeated names.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(byName["  .. (CD UP)"].image, ListIcon::Parent);
    EXPECT_EQ(byName[" DOCS"].image, ListIcon::Directory); // names exactly as the file system has them
    EXPECT_EQ(byName["README.TXT"].size, 5u);
    EXPECT_EQ(byName["ReadMe.txt"].size, 0u);
    EXPECT_EQ(byName["README.TXT"].dateStyle, DateStyle::DayAndTime);
    EXPECT_FALSE(dateText(byName["README.TXT"].date, DateStyle::DayAndTime).empty());
    // A folder that cannot be read gives no rows at all, not even the parent row.
    EXPECT_TRUE(localDirectoryRows(dir.file("missing") + "/").empty());
    // The root has no parent row.
    for (const auto& r : localDirectoryRows("/"))
        EXPECT_NE(r.name, "  .. (CD UP)");
}

class ConnectionPaneTest : public ::testing::Test {
protected:
    // Runs before each fixture test. The wait for an idle connection comes first, then the wait
    // for the Connect button, because tests that start a new attempt need that button enabled.
    void SetUp() override {
        fs::create_directories(dir.file("data/sub/Docs"));
        test::writeFile(dir.file("data/sub/f.txt"), "abc");
        h = std::make_unique<test::WindowHarness>(test::SiteFields{}, dir.file("data/sub") + "/");
        ASSERT_TRUE(h->idle());
        ASSERT_TRUE(waitFor([&] { return ctl<QWidget>(w(), cid::ConnectButton)->isEnabled(); }));
    }
    ConnectionWindow* w() { return h->window; }
    // Declared before the harness, so it is destroyed after it: the folder object outlives the
    // window that lists it.
    test::TempDir dir;
    std::unique_ptr<test::WindowHarness> h;
};

TEST_F(ConnectionPaneTest, UploadPaneNavigatesWithoutAConnection) {
    w()->setView(ViewMode::UploadView);
    ListingView* up = w()->uploadListing();
    std::vector<std::string> n = names(up);
    // Guards the fixed indexes and the n.end() - 3 below, which would be out of range on a shorter
    // list.
    ASSERT_GE(n.size(), 4u);
    EXPECT_EQ(n[0], "   /");
    EXPECT_EQ(n[1], "   " + homeDirectory()); // the second root row: the home directory
    // Comparing the last three rows leaves room for further root rows between the home directory
    // and the folder's own entries.
    EXPECT_EQ(std::vector<std::string>(n.end() - 3, n.end()),
              (std::vector<std::string>{"  .. (CD UP)", " Docs", "f.txt"}));
    EXPECT_EQ(ctl<QLabel>(w(), cid::ViewTitle)->text().toStdString(),
              "Upload From: " + dir.file("data/sub") + "/");

    // Looks the row up by name on every call, since opening a folder changes the rows and their
    // numbers. Names include the listing's leading spaces, as in " Docs".
    auto open = [&](const std::string& name) {
        up->setFocusedRow(rowOf(up, name));
        up->setFocus();
        QTest::keyClick(up, Qt::Key_Return); // Enter in the upload listing opens the focused row
    };
    open("f.txt"); // a file while not connected: nothing
    EXPECT_EQ(h->connection->queueCount(engine::QueueKind::Send), 0);
    open(" Docs");
    EXPECT_EQ(h->connection->uploadSourceDir(), dir.file("data/sub/Docs") + "/");
    open("  .. (CD UP)");
    EXPECT_EQ(h->connection->uploadSourceDir(), dir.file("data/sub") + "/");
    // Going up cuts one folder from the source directory: data/sub/ becomes data/, still with its
    // final slash.
    open("  .. (CD UP)");
    EXPECT_EQ(h->connection->uploadSourceDir(), dir.file("data") + "/");
    open("   /");
    EXPECT_EQ(h->connection->uploadSourceDir(), "/");
    // The root has nowhere to go up to, so rowOf finds no parent row and returns -1.
    EXPECT_EQ(rowOf(up, "  .. (CD UP)"), -1);
    // Upload with nothing connected queues nothing.
    up->selectRow(static_cast<int>(names(up).size()) - 1);
    ctl<QAbstractButton>(w(), cid::UploadButton)->click();
    EXPECT_EQ(h->connection->queueCount(engine::QueueKind::Send), 0);
}

TEST_F(ConnectionPaneTest, EnterInTheFields) {
    auto* dirField = ctl<QLineEdit>(w(), cid::DirectoryField);
    // A hidden widget cannot hold the focus, so the field is shown for the key presses and hidden
    // again afterwards.
    dirField->show();
    dirField->setFocus();
    dirField->clear();
    QTest::keyClick(dirField, Qt::Key_Return); // empty: nothing
    EXPECT_EQ(w()->activityPane()->text().find("Change directory"), std::string::npos);
    dirField->setText("/pub");
    QTest::keyClick(dirField, Qt::Key_Return); // not connected: refused once
    std::string text = w()->activityPane()->text();
    EXPECT_NE(text.find("Change directory not completed: Not connected"), std::string::npos);
    // Searches again from one character past the first match; finding nothing proves the refusal
    // was written once.
    EXPECT_EQ(text.find("Change directory", text.find("Change directory") + 1), std::string::npos);
    dirField->hide();

    // Enter in the attempts field after the failed connect starts a new one.
    auto* attempts = ctl<QLineEdit>(w(), cid::AttemptsField);
    attempts->setFocus();
    size_t before = std::count(text.begin(), text.end(), '\n');
    (void)before;
    // Counts the attempts already in the activity text, so that the check below measures what
    // Enter adds and not an absolute number.
    size_t connects = 0;
    for (size_t at = text.find("Connecting to "); at != std::string::npos;
         at = text.find("Connecting to ", at + 1))
        ++connects;
    QTest::keyClick(attempts, Qt::Key_Return);
    ASSERT_TRUE(h->idle());
    ASSERT_TRUE(waitFor([&] { return ctl<QWidget>(w(), cid::ConnectButton)->isEnabled(); }));
    text = w()->activityPane()->text();
    size_t after = 0;
    for (size_t at = text.find("Connecting to "); at != std::string::npos;
         at = text.find("Connecting to ", at + 1))
        ++after;
    // One more line, not two: the key press must start a single attempt.
    EXPECT_EQ(after, connects + 1);
    EXPECT_EQ(w()->attemptsFieldNumber(), 1u);
    // An empty field reads as 0 and is not an error.
    attempts->setText("");
    EXPECT_EQ(w()->attemptsFieldNumber(), 0u);
}

TEST_F(ConnectionPaneTest, UploadViewReadsAgainAndMendsTheFolderText) {
    w()->setView(ViewMode::UploadView);
    test::writeFile(dir.file("data/sub/later.txt"), "x");
    // Written after the view had been filled, so the file stays out of the listing until the view
    // is read again.
    EXPECT_EQ(rowOf(w()->uploadListing(), "later.txt"), -1);   // not followed by itself
    ctl<QAbstractButton>(w(), cid::UploadViewButton)->click(); // the view shown, pressed again
    EXPECT_GE(rowOf(w()->uploadListing(), "later.txt"), 0);

    // A folder without its final "/" (a hand-edited settings file) is listed and queued from
    // as the folder, not as a prefix of other names.
    h->connection->setUploadSourceDir(dir.file("data/sub"));
    ctl<QAbstractButton>(w(), cid::UploadViewButton)->click();
    EXPECT_EQ(h->connection->uploadSourceDir(), dir.file("data/sub") + "/");
    EXPECT_EQ(ctl<QLabel>(w(), cid::ViewTitle)->text().toStdString(),
              "Upload From: " + dir.file("data/sub") + "/");
    // The file name is joined straight onto the source directory. Without the slash restored
    // above, f.txt would be queued as data/subf.txt instead of data/sub/f.txt.
    h->connection->enqueueUpload("f.txt", 3);
    EXPECT_EQ(h->connection->queuePaths(engine::QueueKind::Send),
              std::vector<std::string>{dir.file("data/sub/f.txt")});
}

TEST_F(ConnectionPaneTest, TypingLimitsAndTheDirectoryFieldsFocus) {
    auto* attempts = ctl<QLineEdit>(w(), cid::AttemptsField);
    attempts->setFocus();
    attempts->selectAll();
    // Keys go in one at a time: 1 and 2 are taken, a is refused, 3 and 4 fill the field, and 5 no
    // longer fits, which leaves 1234.
    QTest::keyClicks(attempts, "12a345"); // digits only, at most 4
    EXPECT_EQ(attempts->text(), "1234");

    auto* dirField = ctl<QLineEdit>(w(), cid::DirectoryField);
    dirField->show();
    dirField->setFocus();
    dirField->clear();
    // 44 characters more than the field takes, so the length must stop at 256.
    QTest::keyClicks(dirField, QString(300, 'x'));
    EXPECT_EQ(dirField->text().size(), 256);

    // The field's context menu borrows the focus; the typed path stays for its Paste.
    dirField->setText("/typed");
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5),
                           dirField->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(dirField, &menu);
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
    // Lets pending focus events arrive before the text is checked, since it is the loss of focus
    // that could clear it.
    QCoreApplication::processEvents();
    EXPECT_EQ(dirField->text(), "/typed");
    QApplication::activePopupWidget()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(dirField->text(), "/typed");
    EXPECT_EQ(QApplication::focusWidget(), dirField);
    attempts->setFocus(); // a real loss of focus drops it
    EXPECT_EQ(dirField->text(), "");
    dirField->hide();
}

TEST_F(ConnectionPaneTest, EnterActsOnlyForItsFourControls) {
    // A focused push button is not pressed by Enter (the window's default action), only by
    // Space; neither closes the window.
    auto* connectButton = ctl<QAbstractButton>(w(), cid::ConnectButton);
    // Counts attempts in the activity text, which keeps a trace even of an attempt that has
    // already failed; the connection state alone would not show it.
    auto connects = [&] {
        std::string text = w()->activityPane()->text();
        int n = 0;
        for (size_t at = text.find("Connecting to "); at != std::string::npos;
             at = text.find("Connecting to ", at + 1))
            ++n;
        return n;
    };
    const int before = connects();
    connectButton->setFocus();
    QTest::keyClick(connectButton, Qt::Key_Return);
    // The keypad's Enter is a different key code from Return, so both are tried.
    QTest::keyClick(connectButton, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(h->connection->getState(), engine::ConnectionState::Idle);
    EXPECT_EQ(connects(), before);
    EXPECT_TRUE(w()->isVisible());
    QTest::keyClick(connectButton, Qt::Key_Space);
    // Waits for the new line before waiting for idle: the connection was idle before the key as
    // well, so idle alone would not prove that an attempt had started and ended.
    ASSERT_TRUE(waitFor([&] { return connects() == before + 1; }));
    ASSERT_TRUE(h->idle());
    ASSERT_TRUE(waitFor([&] { return connectButton->isEnabled(); }));
}

TEST_F(ConnectionPaneTest, CloseAsksAboutQueuesThenCloses) {
    h->connection->enqueueDownload("file", 10);
    EXPECT_NE(ctl<QLabel>(w(), cid::SummaryLine)->text().indexOf("Recv: 1  Send: 0"), -1);
    test::ModalAnswer no;
    // Armed before close(), because the question is put and answered inside that call.
    no.arm(QMessageBox::No);
    w()->close();
    EXPECT_TRUE(no.seen);
    EXPECT_EQ(no.caption, "Close Connection?");
    EXPECT_EQ(
        no.text,
        "You currently have queued transfers.  Are you sure you want to close this connection?");
    // Answering No must leave both the connection and the window as they were, so the second close
    // can ask again.
    EXPECT_FALSE(h->connection->closing.load());
    EXPECT_FALSE(h->window.isNull());

    test::ModalAnswer yes;
    yes.arm(QMessageBox::Yes);
    w()->close();
    // Yes marks the connection as closing at once, while the window still stands and shows the
    // status; finishClose then takes it away.
    EXPECT_TRUE(h->connection->closing.load());
    EXPECT_EQ(h->rowStatus(), "Closing...");
    EXPECT_EQ(w()->statusText(), "Closing...");
    ASSERT_TRUE(w()->finishClose()); // idle: the window goes, with its row and its queues
    ASSERT_TRUE(waitFor([&] { return h->window.isNull(); }));
    EXPECT_EQ(h->list()->topLevelItemCount(), 0);
    // The harness still holds the connection after the window has gone, so its emptied queue can
    // be read.
    EXPECT_EQ(h->connection->queueCount(engine::QueueKind::Receive), 0);
}

TEST_F(ConnectionPaneTest, EveryControlIsNamedAndDescribed) {
    for (QWidget* c : w()->clientArea()->findChildren<QWidget*>()) {
        // A widget without the property yields 0 and is skipped, which leaves out labels' and
        // fields' inner helper widgets that carry no id.
        int id = c->property("controlId").toInt();
        if (!id)
            continue;
        EXPECT_FALSE(c->accessibleName().isEmpty()) << id;
        EXPECT_EQ(c->accessibleDescription(), w()->toolTipText(id)) << id;
    }
}

TEST_F(ConnectionPaneTest, TabOrderIsTemplateOrder) {
    std::vector<int> order;
    QWidget* start = w()->control(cid::AttemptsField);
    QWidget* next = start;
    // The focus chain is a ring, so the walk ends on coming back to the start. The do-while form
    // records the start itself before that comparison is made.
    do {
        int id = next->property("controlId").toInt();
        // The chain also holds widgets that Tab does not stop at; the focus policy filters them
        // out.
        if (id && (next->focusPolicy() & Qt::TabFocus))
            order.push_back(id);
        next = next->nextInFocusChain();
    } while (next != start);
    EXPECT_EQ(order, (std::vector<int>{1039, 1012, 1013, 1005, 1000, 1016, 1027, 1028,
                                       1006, 1011, 1004, 1036, 1037, 1010, 1026, 1001,
                                       1007, 1041, 1042, 1043, 1044, 1045, 1046}));
    EXPECT_EQ(QApplication::focusWidget(), start); // the focus starts in the attempts field

    // The view buttons are one group: an arrow key moves to the next view and shows it.
    QWidget* normal = w()->control(cid::NormalButton);
    normal->setFocus();
    QTest::keyClick(normal, Qt::Key_Down);
    EXPECT_EQ(w()->currentView(), ViewMode::ActivityView);
    EXPECT_EQ(QApplication::focusWidget(), w()->control(cid::ActivityButton));
}

TEST(ConnectionWindowPlacement, CoversTheMainWindowAndKeepsHiddenHidden) {
    SiteManagerWindow main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // Must come before setGeometry, or the window's own minimum size could keep it higher than
    // 200.
    main.setMinimumSize(0, 0); // a main window only 200 high
    main.setGeometry(100, 100, 500, 200);
    QCoreApplication::processEvents();
    QRect mainFrame = main.frameGeometry();
    {
        test::WindowHarness h({}, "/tmp/", "1", &main);
        QRect frame = h.window->frameGeometry();
        EXPECT_EQ(frame.left(), mainFrame.left() + 3);
        EXPECT_EQ(frame.top(), mainFrame.top() + 25);
        EXPECT_EQ(frame.width(), mainFrame.width() - 6);
        EXPECT_EQ(frame.height(), 300); // 200 - 28 is below 300
        // The drag limit holds the frame, not the client area, at 300 x 300.
        EXPECT_EQ(h.window->minimumWidth() + frame.width() - h.window->width(), 300);
        // minimumHeight is about the client area, and the difference between frame and client is
        // the decoration. With 24 pixels of decoration, for example, the client minimum must be
        // 276.
        EXPECT_EQ(h.window->minimumHeight() + frame.height() - h.window->height(), 300);
        // Now high enough that the frame height less 28 is above 300, so the lower limit no longer
        // applies.
        main.setGeometry(50, 60, 700, 600);
        h.window->hide();
        h.window->moveToDefaultPosition();
        EXPECT_FALSE(h.window->isVisible());
        h.window->show();
        EXPECT_EQ(h.window->frameGeometry().top(), main.frameGeometry().top() + 25);
        EXPECT_EQ(h.window->frameGeometry().height(), main.frameGeometry().height() - 28);

        // A maximised window stays maximised; the new rectangle is the one it is restored to.
        h.window->showMaximized();
        ASSERT_TRUE(waitFor([&] { return h.window->isMaximized(); }, 5000));
        main.setGeometry(80, 90, 640, 500);
        // Taken from the main window's frame after its move, so it differs from the place the
        // child window had before.
        const QRect expected(main.frameGeometry().left() + 3, main.frameGeometry().top() + 25,
                             main.frameGeometry().width() - 6, main.frameGeometry().height() - 28);
        h.window->moveToDefaultPosition();
        EXPECT_TRUE(h.window->isMaximized());
        EXPECT_NE(h.window->frameGeometry(), expected);
        h.window->showNormal();
        // The window manager may restore the window some time after showNormal returns, so the
        // rectangle is waited for.
        EXPECT_TRUE(waitFor([&] { return h.window->frameGeometry() == expected; }, 5000))
            << h.window->frameGeometry().x() << "," << h.window->frameGeometry().y() << " "
            << h.window->frameGeometry().width() << "x" << h.window->frameGeometry().height();
        ASSERT_TRUE(h.idle());
    }
}

} // namespace
} // namespace tw::ui
