// Context menus and keys of the connection window against a real server.
#include "desktop_fixture.h"
#include "ui/connection/listing_view.h"
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>

namespace tw::ui {
namespace {

using engine::QueueKind;
using test::ctl;
using test::rowOf;
using test::waitFor;

// Drives the connection window's context menus and keys the way a user would, by triggering menu
// items and sending key presses, and checks the outcome on disk, in the transfer queues or in the
// listings. Remote actions finish later, so each is followed by a wait on its visible effect
// together with listed() before rows are looked up again; the local listing is checked at once.
// Tests that expect entries to stay in a queue call hold() before queueing them. Directory rows
// are looked up with a leading space, as in " docs", while paths are written without it.
class DesktopMenusTest : public test::DesktopTest {
protected:
    // Window activation is asynchronous, so a key sent at once could go to another widget; this
    // waits up to five seconds for the focus to arrive. A failed ASSERT returns from this helper
    // only, and the test itself goes on.
    void focus(QWidget* widget) {
        w()->activateWindow();
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == widget; }, 5000));
    }
    // The row is looked up by name on each call because a new listing may have moved it. Selection
    // and focused row are set together, so that items and keys find the same row whichever of the
    // two they use. An unknown name fails with the selection already cleared.
    void selectOnly(ListingView* view, const std::string& name) {
        view->clearSelection();
        int row = rowOf(view, name);
        ASSERT_GE(row, 0) << name;
        view->selectRow(row);
        view->setFocusedRow(row);
    }
    std::string dirField() { return ctl<QLineEdit>(w(), cid::DirectoryField)->text().toStdString(); }
    void renameTo(const std::string& newName) {
        // The prompter belongs to the class, not to one window, and answers each later prompt
        // until another is set. The name is captured by value because the lambda outlives this
        // call. Returning true accepts the prompt, so the same helper serves Rename and Make
        // Directory.
        ConnectionWindow::setNamePrompter(
            [newName](QWidget*, const QString&, const QString&, const QString&, std::string& t) {
                t = newName;
                return true;
            });
    }
};

// The steps build on each other: b.bin becomes renamed.bin, which is then the file deleted, and
// late.txt is first made visible by Refresh and then read. Reordering them breaks the later row
// lookups.
TEST_F(DesktopMenusTest, RemoteMenuItemsDoWhatTheirButtonsDo) {
    ListingView* remote = w()->remoteListing();
    hold();
    selectOnly(remote, "a.bin");
    item(cid::RemoteListing, "Download")->trigger();
    EXPECT_EQ(queue(QueueKind::Receive), (std::vector<std::string>{"/a.bin"}));

    renameTo("renamed.bin");
    selectOnly(remote, "b.bin");
    item(cid::RemoteListing, "Rename")->trigger();
    ASSERT_TRUE(listed());
    EXPECT_TRUE(test::fs::exists(root.file("renamed.bin")));

    renameTo("made");
    item(cid::RemoteListing, "Make Directory")->trigger();
    // The disk is asked first, so the listing from before the request cannot end the wait on its
    // own.
    ASSERT_TRUE(waitFor([&] { return test::fs::is_directory(root.file("made")) && listed(); }));

    selectOnly(remote, "renamed.bin");
    item(cid::RemoteListing, "Delete")->trigger();
    ASSERT_TRUE(waitFor([&] { return !test::fs::exists(root.file("renamed.bin")) && listed(); }));

    test::writeFile(root.file("late.txt"), "x"); // only a new listing shows it
    item(cid::RemoteListing, "Refresh")->trigger();
    ASSERT_TRUE(waitFor([&] { return rowOf(remote, "late.txt") >= 0 && listed(); }));

    selectOnly(remote, "late.txt");
    item(cid::RemoteListing, "Read")->trigger();
    // The reader is a separate top-level window, so it can only be found by its title. The pointer
    // is set inside the wait and is valid only until the close below.
    QWidget* reader = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle() == "Reading: late.txt")
                reader = top;
        return reader != nullptr;
    })) << activity();
    reader->close();
    ASSERT_TRUE(h->idle());
    EXPECT_TRUE(remote->selectedRows().empty()); // the row read was deselected

    // The row is named " docs", but the path that opens is "/docs", without the space.
    selectOnly(remote, " docs");
    item(cid::RemoteListing, "Open")->trigger();
    ASSERT_TRUE(waitFor([&] { return dirField() == "/docs" && listed(); }));

    // An item is enabled exactly as its button.
    w()->control(cid::DownloadButton)->setEnabled(false);
    // item() is called anew after each change of the button, so the state compared is the one that
    // follows from that change.
    EXPECT_FALSE(item(cid::RemoteListing, "Download")->isEnabled());
    w()->control(cid::DownloadButton)->setEnabled(true);
    EXPECT_TRUE(item(cid::RemoteListing, "Download")->isEnabled());
    EXPECT_EQ(item(cid::RemoteListing, "Refresh")->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(item(cid::RemoteListing, "Rename")->shortcut(), QKeySequence(Qt::Key_F2));
}

// Answers the next folder question: the folder chosen, or Cancel when `folder` is empty;
// records its caption and whether it asked for a folder.
struct FolderAnswer {
    QString caption;
    bool forFolder = false;
    bool seen = false;
    // Must be constructed before the item is triggered: trigger() does not return until the dialog
    // has closed, so the answer has to come from a timer that fires inside the dialog's own event
    // loop. 300 looks, 10 ms apart, give it about three seconds to appear.
    explicit FolderAnswer(QString folder) { poll(std::move(folder), 300); }
    // A timer may still be pending here. It holds its own reference to the flag, so it can read
    // false after this object is gone and stop before touching a member.
    ~FolderAnswer() { *alive_ = false; }

private:
    void poll(QString folder, int tries) {
        // The lambda needs a copy of the pointer, since reading alive_ through this would already
        // use the destroyed object.
        std::shared_ptr<bool> alive = alive_;
        // No context object is given, so nothing cancels the timer on destruction; the flag is the
        // only guard.
        QTimer::singleShot(10, [this, alive, folder, tries] {
            if (!*alive)
                return;
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                // Each look that finds no file dialog passes on one try less. The look with tries
                // at 1 is the last, and seen then stays false for the test to notice.
                if (tries > 1)
                    poll(folder, tries - 1);
                return;
            }
            seen = true;
            caption = dialog->windowTitle();
            forFolder = dialog->fileMode() == QFileDialog::Directory;
            // Caption and mode are recorded before this point, so they are available for a
            // cancelled dialog too.
            if (folder.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(folder);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept(); // as its Choose button
        });
    }
    // Initialised before the constructor's body runs, which matters because that body already
    // calls poll().
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

TEST_F(DesktopMenusTest, DownloadToPutsTheSelectionInTheFolderChosen) {
    ListingView* remote = w()->remoteListing();
    test::TempDir target;
    test::fs::create_directories(root.file("docs/sub"));
    test::writeFile(root.file("docs/sub/deep.txt"), "deep");
    // The window listed the root earlier, before docs/sub was created, so it lists again before
    // anything is selected.
    w()->refreshRemote();
    ASSERT_TRUE(listed());
    ASSERT_NE(item(cid::RemoteListing, "Download To..."), nullptr);
    EXPECT_EQ(item(cid::RemoteListing, "Download To...")->isEnabled(),
              w()->control(cid::DownloadButton)->isEnabled());

    // Cancelled: nothing is queued and the rows stay selected.
    selectOnly(remote, "b.bin");
    {
        // An empty QString means Cancel. The block ends the helper's life before the next one
        // starts, so two never poll for the same dialog.
        FolderAnswer answer{QString()};
        item(cid::RemoteListing, "Download To...")->trigger();
        EXPECT_TRUE(answer.seen);
    }
    EXPECT_TRUE(queue(QueueKind::Receive).empty());
    EXPECT_EQ(remote->selectedRows(), std::vector<int>{rowOf(remote, "b.bin")});

    selectOnly(remote, "a.bin");
    // selectRow() adds to the selection, so one file and one folder are downloaded together.
    remote->selectRow(rowOf(remote, " docs"));
    {
        FolderAnswer answer{QString::fromStdString(target.path())};
        item(cid::RemoteListing, "Download To...")->trigger();
        EXPECT_TRUE(answer.seen);
        EXPECT_EQ(answer.caption, "Download To");
        EXPECT_TRUE(answer.forFolder);
    }
    EXPECT_TRUE(remote->selectedRows().empty());
    // An empty queue alone proves nothing, as it is also empty while the folders are still being
    // listed. The wait therefore also needs an idle connection, no pending folders and the deepest
    // file on disk.
    ASSERT_TRUE(waitFor([&] {
        return c().getState() == engine::ConnectionState::Idle && !c().hasPendingFolders() &&
               queue(QueueKind::Receive).empty() && test::fs::exists(target.file("docs/sub/deep.txt"));
    })) << activity();
    EXPECT_EQ(test::fs::file_size(target.file("a.bin")), 5000u);
    EXPECT_EQ(test::readFile(target.file("docs/inner.txt")), "inner");
    EXPECT_TRUE(test::fs::is_empty(downloads.path())); // not the download directory
    EXPECT_TRUE(activityHas("Added to Receive Queue: a.bin")) << activity();
}

TEST_F(DesktopMenusTest, UploadAndQueueMenus) {
    hold();
    w()->setView(ViewMode::UploadView);
    ListingView* upload = w()->uploadListing();
    selectOnly(upload, "Up.dat");
    item(cid::UploadListing, "Upload")->trigger();
    EXPECT_EQ(queue(QueueKind::Send), (std::vector<std::string>{local.file("Up.dat")}));

    test::writeFile(local.file("sub") + "/new.dat", "n");
    selectOnly(upload, " sub");
    item(cid::UploadListing, "Open")->trigger();
    EXPECT_EQ(c().uploadSourceDir(), local.file("sub") + "/");
    EXPECT_GE(rowOf(upload, "new.dat"), 0);
    // Written after the folder was opened, so only the Refresh below can bring it into the
    // listing; new.dat was there before and shows that Open lists the folder.
    test::writeFile(local.file("sub") + "/later.dat", "l");
    item(cid::UploadListing, "Refresh")->trigger();
    EXPECT_GE(rowOf(upload, "later.dat"), 0);

    for (const char* f : {"b.bin", " docs"}) // a directory row is skipped, as by the button
        w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), f));
    // Selected last, yet it is queued first: the queue starts as /a.bin, /b.bin although b.bin was
    // selected before it.
    w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), "a.bin"));
    ctl<QAbstractButton>(w(), cid::DownloadButton)->click();
    w()->setView(ViewMode::ReceiveQueueView);
    auto* list = ctl<QListWidget>(w(), cid::QueueList);
    // Row 1 is /b.bin. Move Up gives b, a; Move Down on row 0 gives a, b again; Remove on row 0
    // leaves b. The row is set before each step, so no step depends on where the previous one left
    // the selection.
    list->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    item(cid::QueueList, "Move Up")->trigger();
    EXPECT_EQ(queue(QueueKind::Receive), (std::vector<std::string>{"/b.bin", "/a.bin"}));
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    item(cid::QueueList, "Move Down")->trigger();
    EXPECT_EQ(queue(QueueKind::Receive), (std::vector<std::string>{"/a.bin", "/b.bin"}));
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    item(cid::QueueList, "Remove")->trigger();
    EXPECT_EQ(queue(QueueKind::Receive), (std::vector<std::string>{"/b.bin"}));
    EXPECT_EQ(list->count(), 1);
}

TEST_F(DesktopMenusTest, ListingKeysActWhereTheFocusIs) {
    ListingView* remote = w()->remoteListing();
    focus(remote);
    test::writeFile(root.file("late.txt"), "x");
    QTest::keyClick(remote, Qt::Key_F5);
    ASSERT_TRUE(waitFor([&] { return rowOf(remote, "late.txt") >= 0 && listed(); }));

    QTest::keyClick(remote, Qt::Key_A, Qt::ControlModifier);
    // Every row counts here, directories included, not just the files.
    EXPECT_EQ(remote->selectedRows().size(), remote->listing().rows().size());

    renameTo("moved.txt");
    selectOnly(remote, "late.txt");
    QTest::keyClick(remote, Qt::Key_F2);
    ASSERT_TRUE(waitFor([&] { return test::fs::exists(root.file("moved.txt")) && listed(); }));

    selectOnly(remote, "moved.txt");
    QTest::keyClick(remote, Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return !test::fs::exists(root.file("moved.txt")) && listed(); }));

    selectOnly(remote, " docs");
    QTest::keyClick(remote, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return dirField() == "/docs" && listed(); }));
    QTest::keyClick(remote, Qt::Key_Backspace);
    ASSERT_TRUE(waitFor([&] { return dirField() == "/" && listed(); }));
    // Goes back into the folder so that Alt+Up has a level to leave; it must do the same as
    // Backspace did above.
    selectOnly(remote, " docs");
    QTest::keyClick(remote, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return dirField() == "/docs" && listed(); }));
    QTest::keyClick(remote, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return dirField() == "/" && listed(); }));

    // In the directory field the editing keys keep their meaning: Backspace edits the text.
    auto* field = ctl<QLineEdit>(w(), cid::DirectoryField);
    focus(field);
    // setText() puts the cursor at the end, so Backspace takes off the "s" and leaves "/doc".
    field->setText("/docs");
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "/doc");
    // Still idle, so the key did not also start a change to the parent directory.
    EXPECT_EQ(c().getState(), engine::ConnectionState::Idle);

    w()->setView(ViewMode::UploadView);
    ListingView* upload = w()->uploadListing();
    // Setting the directory on the connection does not redraw the window's list, hence the
    // explicit listing that follows.
    c().setUploadSourceDir(local.file("sub") + "/");
    w()->listLocalDirectory();
    focus(upload);
    QTest::keyClick(upload, Qt::Key_Backspace);
    EXPECT_EQ(c().uploadSourceDir(), local.path() + "/");
    EXPECT_GE(rowOf(upload, "Up.dat"), 0);
}

TEST_F(DesktopMenusTest, TypingJumpsToANameAndAFolderOpensAtItsTop) {
    test::fs::create_directories(root.file("zz"));
    // Adding 1000 keeps the names equally long, d1000 to d1149, so that they sort in number order.
    // The 150 folders all come before zz and push it out of view.
    for (int i = 0; i < 150; ++i) {
        test::fs::create_directories(root.file("d" + std::to_string(1000 + i)));
        test::writeFile(root.file("zz/f" + std::to_string(1000 + i)), "f");
    }
    // A view without a focused row gives "(none)", so a failed comparison prints something
    // readable instead of asking for row -1.
    auto focusedName = [](ListingView* view) {
        const int row = view->focusedRow();
        return row < 0 ? std::string("(none)") : std::string(view->listing().nameAt(row));
    };
    ListingView* remote = w()->remoteListing();
    w()->refreshRemote();
    ASSERT_TRUE(listed());
    focus(remote);
    QTest::keyClicks(remote, "zz");
    ASSERT_EQ(focusedName(remote), " zz");
    EXPECT_EQ(remote->selectedRows(), std::vector<int>{remote->focusedRow()});
    // Without this the check for 0 after opening the folder would pass even if the position were
    // never reset.
    ASSERT_GT(remote->verticalScrollBar()->value(), 0); // the row was scrolled to

    QTest::keyClick(remote, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return dirField() == "/zz" && listed(); }));
    // The 150 files written above and one further row.
    EXPECT_EQ(remote->listing().rowCount(), 151);
    EXPECT_EQ(remote->verticalScrollBar()->value(), 0);
    EXPECT_LT(remote->focusedRow(), 0); // Read finds no row until the user picks one
    QTest::keyClick(remote, Qt::Key_Down); // the caret starts at the top
    EXPECT_EQ(remote->focusedRow(), 0);

    w()->setView(ViewMode::UploadView);
    ListingView* upload = w()->uploadListing();
    focus(upload);
    // Lower-case "up" finds "Up.dat", so the search ignores case.
    QTest::keyClicks(upload, "up");
    EXPECT_EQ(focusedName(upload), "Up.dat");
    // Keys typed within this interval extend the same search. Without the pause "s" would make
    // "ups", which matches nothing, instead of starting again and finding " sub".
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QTest::keyClicks(upload, "s");
    EXPECT_EQ(focusedName(upload), " sub");
}

TEST_F(DesktopMenusTest, CtrlWClosesAsTheCloseBox) {
    hold();
    w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), "a.bin"));
    ctl<QAbstractButton>(w(), cid::DownloadButton)->click();
    focus(w()->remoteListing());
    test::ModalAnswer answer; // queued transfers: the close box's question
    // Armed before the key press, because the question is modal and has to be answered while it is
    // open.
    answer.arm(QMessageBox::No);
    QTest::keyClick(w()->remoteListing(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return answer.seen; }, 5000));
    EXPECT_EQ(answer.text,
              "You currently have queued transfers.  Are you sure you want to close this "
              "connection?");
    EXPECT_FALSE(c().closing.load());
    // The question box took the focus, so the listing needs it back before the second Ctrl+W.
    focus(w()->remoteListing());
    test::ModalAnswer yes;
    yes.arm(QMessageBox::Yes);
    QTest::keyClick(w()->remoteListing(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return c().closing.load(); }, 5000));
}

} // namespace
} // namespace tw::ui
