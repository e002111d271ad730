// Opening connection windows from the site manager, their rows, bringing them forward, closing
// them from the list, and the window commands that act on all of them.
#include "integration_fixture.h"

#include "ui/connection/control_ids.h"
#include "ui/connection/view_mode.h"

#include <QAction>
#include <QCheckBox>
#include <QMenuBar>
#include <QPlainTextEdit>

using namespace tw;
using namespace tw::test;
using ui::appState;
using ui::ConnectionWindow;

namespace {

// Finds a menu entry by the command number stored in the action's data, so a changed label does
// not break the lookup. The search goes through all levels of children. It gives null when no
// action carries the number, and the callers assert on that before they trigger it.
QAction* menuAction(QWidget* window, int command) {
    for (QAction* a : window->findChildren<QAction*>())
        if (a->data().toInt() == command)
            return a;
    return nullptr;
}

TEST_F(IntegrationTest, GoOpensAConnectionWithItsRowAndConnects) {
    // Read before Go, because opening the connection uses this number up and moves the counter on
    // by one.
    const int number = appState().nextConnectionNumber;
    ConnectionWindow* w = go(localSite("Local site"));
    ASSERT_NE(w, nullptr);
    // The main window is the Qt parent and so owns the connection window, yet the window is still
    // a top-level one and not embedded in it.
    EXPECT_EQ(w->parentWidget(), main.get());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->connection().connectionNumber, number);
    EXPECT_EQ(appState().nextConnectionNumber, number + 1);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Connection to Local site"));
    EXPECT_EQ(w->connection().uploadSourceDir(), appState().settings.uploadFromDir);

    ASSERT_EQ(rows()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = rows()->topLevelItem(0);
    EXPECT_EQ(row->text(0), QStringLiteral("Local site"));
    EXPECT_EQ(ui::ConnectionRows::windowOfRow(row), w);

    // The checks above need no login. Those below do, so the event loop has to run until the
    // connection is ready.
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(rowImage(row), 0); // connected
    EXPECT_TRUE(activityHas(w, "Connected!"));
    EXPECT_FALSE(row->text(1).isEmpty());
    EXPECT_EQ(row->text(1).toStdString(), w->statusText());
}

TEST_F(IntegrationTest, TheRowShowsNotConnectedUntilTheLogin) {
    // A login that fails keeps image 1 and names the failure in the row.
    Site s = localSite("Bad login");
    // The address, port and login stay valid, so the wrong password is the only reason for the
    // failure.
    s.password = "wrong";
    ConnectionWindow* w = go(s);
    ASSERT_NE(w, nullptr);
    QTreeWidgetItem* row = rowOf(w);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(rowImage(row), 1);
    // ready() cannot serve here, since it demands a connected state. The end of a failed attempt
    // is recognised by an Idle state together with a missing handle.
    ASSERT_TRUE(waitFor([&] {
        return w->connection().getState() == engine::ConnectionState::Idle &&
               !w->connection().hasInternetHandle();
    }));
    EXPECT_EQ(rowImage(row), 1);
    EXPECT_TRUE(row->text(1).startsWith(QStringLiteral("Connect Failed: ")))
        << row->text(1).toStdString();
}

TEST_F(IntegrationTest, NameAndAddressRules) {
    // Both empty: nothing at all.
    const int number = appState().nextConnectionNumber;
    // Port, login and password are filled in to show that they do not count: without a name and an
    // address, Go opens no window, adds no row and uses no number.
    fill({"", "", port(), "user", "secret", ""});
    clickGo();
    EXPECT_TRUE(main->openConnections().empty());
    EXPECT_EQ(rows()->topLevelItemCount(), 0);
    EXPECT_EQ(appState().nextConnectionNumber, number);

    // Only an Address: named Address:Port, in the field, the row and the title.
    ConnectionWindow* w = go({"", "127.0.0.1", port(), "user", "secret", ""});
    ASSERT_NE(w, nullptr);
    const QString name = QStringLiteral("127.0.0.1:") + QString::fromStdString(port());
    // The made-up name is also written back into the field, so a further Go would read it as if it
    // had been typed.
    EXPECT_EQ(main->field(ui::kNameEdit)->text(), name);
    EXPECT_EQ(rowOf(w)->text(0), name);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Connection to ") + name);
    EXPECT_EQ(w->connection().name, name.toStdString());
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
}

// Identical site data must not lead back to the window already open; each Go makes a new one with
// its own row.
TEST_F(IntegrationTest, GoTwiceGivesTwoWindowsWithConsecutiveNumbers) {
    ConnectionWindow* first = go(localSite("Same"));
    ConnectionWindow* second = go(localSite("Same"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->connection().connectionNumber, first->connection().connectionNumber + 1);
    // Newest first in the list of windows; rows in the order opened.
    const std::vector<ConnectionWindow*> open = {second, first};
    // go() relies on this order when it returns the front entry as the window just opened.
    EXPECT_EQ(main->openConnections(), open);
    ASSERT_EQ(rows()->topLevelItemCount(), 2);
    EXPECT_EQ(ui::ConnectionRows::windowOfRow(rows()->topLevelItem(0)), first);
    EXPECT_EQ(ui::ConnectionRows::windowOfRow(rows()->topLevelItem(1)), second);
    ASSERT_TRUE(waitFor([&] { return ready(first) && ready(second); }));
    EXPECT_EQ(rowImage(rows()->topLevelItem(0)), 0);
    EXPECT_EQ(rowImage(rows()->topLevelItem(1)), 0);
}

TEST_F(IntegrationTest, CloseFromTheListAsksAboutQueuedTransfers) {
    ConnectionWindow* w = go(localSite());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
    // The QPointer turns null when the window is destroyed, which the plain pointer w cannot show.
    QPointer<ConnectionWindow> alive = w;
    // This reference leads into the window's connection, so it must not be used once the window is
    // gone. Its last use is before the wait for alive to become null.
    engine::Connection& c = w->connection();
    // Transfers are held before anything is queued. Otherwise the small file could be fetched at
    // once, leaving an empty queue and nothing to ask about.
    qobject_cast<QCheckBox*>(w->control(ui::cid::HoldXfers))->setChecked(true);
    // 7 is the length of the served file: "hello" plus carriage return and line feed.
    c.enqueueDownload("hello.txt", 7);
    ASSERT_EQ(c.queueCount(engine::QueueKind::Receive), 1);

    // The key press works on the current row of the focused list, so both are set up first.
    rows()->setCurrentItem(rows()->topLevelItem(0));
    rows()->setFocus();
    {
        // The answerer has to exist before the key press, because the question is put and answered
        // while keyClick is still running. Its count tells how many boxes appeared.
        BoxAnswerer no(QMessageBox::No);
        QTest::keyClick(rows(), Qt::Key_Delete);
        EXPECT_EQ(no.count, 1);
        EXPECT_EQ(no.caption, QStringLiteral("Close Connection?"));
        EXPECT_EQ(no.text, QStringLiteral("You currently have queued transfers.  Are you sure you "
                                          "want to close this connection?"));
    }
    // A close that went ahead despite the No would show up on one of these ticks. Afterwards the
    // window, the login and the queued file must all be as before.
    QTest::qWait(700); // a few ticks
    ASSERT_FALSE(alive.isNull());
    EXPECT_FALSE(c.closing.load());
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(c.queueCount(engine::QueueKind::Receive), 1);

    {
        // The answerer for No ended with its own block, so only this one replies to the second
        // question.
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::keyClick(rows(), Qt::Key_Delete);
        EXPECT_EQ(yes.count, 1);
    }
    EXPECT_TRUE(c.closing.load());
    ASSERT_FALSE(alive.isNull()); // the window goes on a later tick, not here
    EXPECT_EQ(rows()->topLevelItem(0)->text(1), QStringLiteral("Closing..."));
    // The main window's timer removes the window, so the event loop must run here. The row and the
    // entry in the list of windows have to go with it.
    ASSERT_TRUE(waitFor([&] { return alive.isNull(); }, 3000));
    EXPECT_EQ(rows()->topLevelItemCount(), 0);
    EXPECT_TRUE(main->openConnections().empty());

    // Delete with no row left does nothing.
    QTest::keyClick(rows(), Qt::Key_Delete);
}

// "Exit" in a connection window's menu is the program's exit, asked and run by the main window.
TEST_F(IntegrationTest, ExitFromAConnectionWindowIsTheMainWindowsExit) {
    ConnectionWindow* w = go(localSite());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
    // This entry is looked up by its label, including the ampersand that marks the shortcut
    // letter.
    QAction* exit = nullptr;
    for (QAction* a : w->findChildren<QAction*>())
        if (a->text() == QStringLiteral("E&xit"))
            exit = a;
    ASSERT_NE(exit, nullptr);
    {
        // Nothing is queued here, so the single question comes from the exit itself. Answering No
        // must leave both the program and the connection untouched.
        BoxAnswerer no(QMessageBox::No);
        exit->trigger();
        EXPECT_EQ(no.count, 1);
        EXPECT_EQ(no.caption, QStringLiteral("Exit?"));
    }
    EXPECT_FALSE(main->exitRequested);
    EXPECT_FALSE(w->connection().closing.load());
    {
        BoxAnswerer yes(QMessageBox::Yes);
        exit->trigger();
        EXPECT_EQ(yes.count, 1);
    }
    // Both flags are set by the time trigger() returns. The test stops there and does not wait for
    // the windows to disappear.
    EXPECT_TRUE(main->exitRequested);
    EXPECT_TRUE(w->connection().closing.load());
}

// The main window going first (an end that does not wait) takes its connection windows along,
// whatever order its parts go in.
TEST_F(IntegrationTest, TheMainWindowTakesItsConnectionWindowsAlong) {
    QPointer<ConnectionWindow> first = go(localSite("First"));
    QPointer<ConnectionWindow> second = go(localSite("Second"));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(waitFor([&] { return ready(first) && ready(second); }));
    // Destroys the window directly, with no close request to either connection first. TearDown
    // then finds main null and skips its own closing loop.
    main.reset();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}

TEST_F(IntegrationTest, DeleteOnAClosingConnectionAsksNothing) {
    ConnectionWindow* w = go(localSite());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
    // A held transfer is queued just as in the test where Delete does ask, so the silence here can
    // only come from the connection already closing.
    qobject_cast<QCheckBox*>(w->control(ui::cid::HoldXfers))->setChecked(true);
    w->connection().enqueueDownload("hello.txt", 7);
    // The main window's timer is stopped so that the window stays while closing.
    main->timer()->stop();
    w->requestClose(false);
    ASSERT_TRUE(w->connection().closing.load());
    rows()->setCurrentItem(rows()->topLevelItem(0));
    // Present although no box is expected: a box that did appear would be answered and counted
    // instead of blocking the test.
    BoxAnswerer answer(QMessageBox::No);
    QTest::keyClick(rows(), Qt::Key_Delete);
    // Leaves a little time for a box that comes up late, after the key press has returned.
    QTest::qWait(50);
    EXPECT_EQ(answer.count, 0);
    // The timer must run again before the test ends. TearDown closes the remaining windows only
    // while it is active, and needs it to take them down.
    main->timer()->start();
}

TEST_F(IntegrationTest, EnterOrDoubleClickBringsBackAHiddenWindow) {
    ConnectionWindow* a = go(localSite("A"));
    ConnectionWindow* b = go(localSite("B"));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(waitFor([&] { return ready(a) && ready(b); }));

    QAction* minimizeAll = menuAction(main.get(), ui::kCmdMinimizeAllConnections);
    ASSERT_NE(minimizeAll, nullptr);
    EXPECT_EQ(minimizeAll->text(), QStringLiteral("Minimize All Connections"));
    minimizeAll->trigger();
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(rows()->topLevelItemCount(), 2); // hidden windows keep their rows and work

    // Enter with no focused row: nothing.
    rows()->setCurrentItem(nullptr);
    rows()->setFocus();
    QTest::keyClick(rows(), Qt::Key_Return);
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(b->isVisible());

    // Enter on B's row shows B only, at its place, and selects the row.
    const QRect placeB = b->geometry();
    // NoUpdate makes the row current without selecting it, and clearSelection drops any selection
    // left over. The later isSelected check therefore proves that Enter itself selected the row.
    rows()->setCurrentItem(rowOf(b), 0, QItemSelectionModel::NoUpdate);
    rows()->clearSelection();
    QTest::keyClick(rows(), Qt::Key_Return);
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(b->geometry(), placeB);
    EXPECT_TRUE(rowOf(b)->isSelected());

    // A double-click on A's row shows A; in its Activity view the caret goes to the end.
    a->setView(ui::ViewMode::ActivityView);
    // The caret is put at the very start, so that finding it at the end afterwards shows that the
    // double-click moved it.
    QPlainTextEdit* pane = a->activityPane();
    QTextCursor start = pane->textCursor();
    start.setPosition(0);
    pane->setTextCursor(start);
    // visualItemRect gives viewport coordinates, which is why the mouse events go to the viewport
    // and not to the tree widget.
    const QRect r = rows()->visualItemRect(rowOf(a));
    // The first click is delayed past the double-click interval so that it cannot pair up with an
    // earlier one. An interval of 400 ms gives a delay of 450 ms.
    QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, r.center(),
                      QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(rows()->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseRelease(rows()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_TRUE(a->isVisible());
    // characterCount includes the closing paragraph separator, so the last caret position is one
    // less: "abc" counts 4 and ends at 3.
    EXPECT_EQ(pane->textCursor().position(), pane->document()->characterCount() - 1);
    // With an empty pane the start and the end would coincide and the check above would prove
    // nothing.
    EXPECT_GT(pane->textCursor().position(), 0);
    EXPECT_FALSE(pane->textCursor().hasSelection());
}

TEST_F(IntegrationTest, MinimizeAllWithNoConnectionDoesNothing) {
    QAction* minimizeAll = menuAction(main.get(), ui::kCmdMinimizeAllConnections);
    ASSERT_NE(minimizeAll, nullptr);
    minimizeAll->trigger();
    EXPECT_TRUE(main->isVisible());
}

TEST_F(IntegrationTest, DefaultPositionsPlaceEveryWindowAndKeepHiddenOnesHidden) {
    ConnectionWindow* shown = go(localSite("Shown"));
    ConnectionWindow* hidden = go(localSite("Hidden"));
    ASSERT_TRUE(shown && hidden);
    const QRect m = main->frameGeometry();
    // The default place leaves 3 pixels at the left, right and bottom and 25 at the top. A main
    // frame of 640 by 480 at (120, 100) gives 634 by 452 at (123, 125).
    const QRect expected(m.left() + 3, m.top() + 25, m.width() - 6, m.height() - 28);
    EXPECT_EQ(shown->frameGeometry(), expected); // where initialisation put it

    // Both windows are moved off the default place first, so that finding them there again is the
    // command's work.
    shown->move(400, 500);
    hidden->move(10, 10);
    hidden->hide();
    QAction* defaults = menuAction(main.get(), ui::kCmdDefaultPositions);
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->text(), QStringLiteral("Set All Connections to Default Positions"));
    defaults->trigger();
    EXPECT_EQ(shown->frameGeometry(), expected);
    EXPECT_EQ(hidden->frameGeometry(), expected);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible());
}

TEST_F(IntegrationTest, ConnectionWindowsMoveWithTheMainWindowWhenContained) {
    ConnectionWindow* edges = go(localSite("Edges"));
    ConnectionWindow* small = go(localSite("Small"));
    ConnectionWindow* outside = go(localSite("Outside"));
    ConnectionWindow* hidden = go(localSite("Hidden"));
    ASSERT_TRUE(edges && small && outside && hidden);
    const QRect m = main->frameGeometry();
    // Touching the main window's edges from inside counts as within.
    const QRect g = edges->geometry(), f = edges->frameGeometry();
    // setGeometry takes the area without the frame, so the frame's thickness is removed from each
    // side. The outer frame of this window then covers the main window's frame exactly.
    edges->setGeometry(m.marginsRemoved(QMargins(g.left() - f.left(), g.top() - f.top(),
                                                 f.right() - g.right(), f.bottom() - g.bottom())));
    small->setGeometry(m.left() + 50, m.top() + 50, 100, 100);
    outside->move(m.left() + m.width() / 2, m.top() + 40); // half outside
    hidden->setGeometry(m.left() + 60, m.top() + 60, 100, 100);
    hidden->hide();
    QCoreApplication::processEvents();
    // The starting places are read back after the events have run, so later comparisons use where
    // the windows really are and not what was asked for.
    const QRect edges0 = edges->frameGeometry(), small0 = small->frameGeometry(),
                out0 = outside->frameGeometry(), hid0 = hidden->frameGeometry();
    ASSERT_EQ(edges0, m);
    // Moves the main window and waits until its frame has arrived. Targets are absolute, so each
    // offset below counts from the first place m and not from the previous stop.
    auto mainAt = [&](QPoint p) {
        main->move(p);
        return waitFor([&] { return main->frameGeometry().topLeft() == p; }, 2000);
    };

    ASSERT_TRUE(mainAt(m.topLeft() + QPoint(30, 20)));
    ASSERT_TRUE(
        waitFor([&] { return small->frameGeometry() == small0.translated(30, 20); }, 2000));
    EXPECT_EQ(edges->frameGeometry(), edges0.translated(30, 20));
    EXPECT_EQ(hidden->frameGeometry(), hid0.translated(30, 20));
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(outside->frameGeometry(), out0);

    // Off: nothing moves; switched on later, windows move by the next move only.
    appState().settings.dragWithMainWindow = "0";
    // The main window goes back by 10 in both directions, from (30, 20) to (20, 10), and the small
    // window must stay at its offset of (30, 20).
    ASSERT_TRUE(mainAt(m.topLeft() + QPoint(20, 10)));
    QTest::qWait(20);
    EXPECT_EQ(small->frameGeometry(), small0.translated(30, 20));
    appState().settings.dragWithMainWindow = "1";
    // This move is 5 right and 5 down, from (20, 10) to (25, 15), so the small window goes from
    // (30, 20) to (35, 25). Catching up on the skipped move would have put it at (25, 15) instead.
    ASSERT_TRUE(mainAt(m.topLeft() + QPoint(25, 15)));
    // Waits for any change, not for the right one, so that a wrong offset is reported with its
    // actual value by the check below.
    ASSERT_TRUE(
        waitFor([&] { return small->frameGeometry() != small0.translated(30, 20); }, 2000));
    EXPECT_EQ(small->frameGeometry(), small0.translated(35, 25));
}

} // namespace
