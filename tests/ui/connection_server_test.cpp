// The connection window against a real FTP server (pyftpdlib on loopback).
#include "connection_fixture.h"
#include "pyftpd_server.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/view_bridge.h"
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using test::ctl;
using test::ModalAnswer;
using test::waitFor;

using test::names;
using test::rowOf;

// Reads the texts the list widget shows, top to bottom, and not the engine's queue, so an order
// checked through this also proves that the window redrew. An empty list gives an empty vector.
std::vector<std::string> queueRows(ConnectionWindow* w) {
    std::vector<std::string> out;
    auto* list = ctl<QListWidget>(w, cid::QueueList);
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Gives the row of the first selected item, or -1 when nothing is selected. The queue tests rely
// on -1 to tell a move that did nothing from one whose selection followed the item.
int selectedQueueRow(ConnectionWindow* w) {
    auto sel = ctl<QListWidget>(w, cid::QueueList)->selectedItems();
    return sel.isEmpty() ? -1 : ctl<QListWidget>(w, cid::QueueList)->row(sel.front());
}

// Each test gets its own server, window and three temporary directories: the server's root, the
// local upload side and the download target. A test body starts with the connection idle and the
// root directory listed.
class ConnectionServerTest : public ::testing::Test {
protected:
    // The order matters: the files must exist before the window connects, because the first
    // listing is what the tests compare against, and the download directory must be set before
    // anything can be queued. A failed ASSERT skips the test body but TearDown still runs, so it
    // has to cope with a null harness.
    void SetUp() override {
        test::writeFile(root.file("readme"), "hello from the server\r\n");
        test::writeFile(root.file("a.bin"), std::string(100000, 'a'));
        test::writeFile(root.file("b.bin"), std::string(3000, 'b'));
        test::writeFile(root.file("notes.txt.gz"), "gz");
        fs::create_directory(root.file("docs"));
        test::writeFile(root.file("docs") + "/inner.txt", "inner");
        test::writeFile(local.file("Up.dat"), "uploaded bytes");
        fs::create_directory(local.file("sub"));
        test::writeFile(local.file(".hidden"), "x");
        {
            // The settings are shared by the whole process, so they are written under their mutex.
            // The inner block releases it before the server and the window are built and the wait
            // for the listing begins.
            std::lock_guard lock(appState().settingsMutex);
            appState().settings.downloadToDir = downloads.path() + "/";
        }
        server = std::make_unique<test::PyFtpdServer>(test::PyFtpdServer::Options{root.path()});
        ASSERT_TRUE(server->ok());
        test::SiteFields site;
        // The spaces are deliberate: the first test expects the window title to read "Connection
        // to Local" without them.
        site.name = "  Local  ";
        site.port = std::to_string(server->port());
        h = std::make_unique<test::WindowHarness>(site, local.path() + "/");
        ASSERT_TRUE(listed());
    }
    // The prompter is static, so a lambda that captured one test's locals would otherwise stay
    // installed for the next test. The window then goes while the server and the directories still
    // exist.
    void TearDown() override {
        ConnectionWindow::setNamePrompter({});
        h.reset();
    }
    ConnectionWindow* w() { return h->window; }
    // What the connection did, for the message of a failed wait.
    std::string activity() { return h->window ? w()->activityPane()->text() : std::string(); }
    // Waits for both an idle connection and the final status text. The text of an earlier listing
    // satisfies this at once, so a caller that expects a new listing also waits for something only
    // the new one brings, such as a changed path, row count or activity count.
    bool listed() {
        return waitFor([&] {
            return h->connection->getState() == engine::ConnectionState::Idle &&
                   w()->statusText() == "Dir list complete!";
        });
    }
    // A real double click is preceded by a single one, so both are sent, to the viewport because
    // that is where an item view receives its mouse events. The ASSERT catches the -1 of a name
    // that is not listed, but it leaves only this helper; the test goes on.
    void doubleClick(ListingView* view, int row) {
        ASSERT_GE(row, 0);
        QRect r = view->visualRect(view->listing().index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Adds each file to the selection, then presses Download once for all of them. Names are given
    // as the listing shows them, so a folder needs its leading space. Queued rows lose their
    // selection, so a second call does not queue the first call's files again.
    void queueDownloads(const std::vector<std::string>& files) {
        for (const auto& f : files)
            w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), f));
        ctl<QAbstractButton>(w(), cid::DownloadButton)->click();
    }

    // Members are destroyed in reverse order, so the directories, declared first, outlive the
    // server and the window that use them.
    test::TempDir root, local, downloads;
    std::unique_ptr<test::PyFtpdServer> server;
    std::unique_ptr<test::WindowHarness> h;
};

TEST_F(ConnectionServerTest, ListsAndNavigates) {
    EXPECT_EQ(w()->windowTitle(), "Connection to Local"); // site fields trimmed
    // This is the display form that rowOf expects: two spaces before the parent row, one before a
    // directory, none before a file, with directories ahead of files.
    EXPECT_EQ(names(w()->remoteListing()),
              (std::vector<std::string>{"  .. (CD UP)", " docs", "a.bin", "b.bin", "notes.txt.gz",
                                        "readme"}));
    // Row 2 is a.bin, because the parent row and " docs" take rows 0 and 1.
    EXPECT_EQ(w()->remoteListing()->listing().row(2).size, 100000u);
    // Visibility is asked relative to the window, so the answer tells which of the two panels is
    // switched on even if the window itself is not on screen.
    EXPECT_TRUE(w()->control(cid::RemoteListing)->isVisibleTo(w()));
    EXPECT_FALSE(w()->control(cid::ConnectGroup)->isVisibleTo(w()));
    EXPECT_EQ(h->rowStatus(), "Dir list complete!");
    EXPECT_EQ(h->list()->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt(), 0); // connected image
    EXPECT_NE(w()->activityPane()->text().find("Connected!"), std::string::npos);
    auto* dirField = ctl<QLineEdit>(w(), cid::DirectoryField);
    EXPECT_EQ(dirField->text(), "/");

    doubleClick(w()->remoteListing(), rowOf(w()->remoteListing(), " docs"));
    // The path is part of the condition because the root listing has already left "Dir list
    // complete!" in the status; listed() alone could pass before the change of directory starts.
    ASSERT_TRUE(waitFor([&] { return dirField->text() == "/docs" && listed(); }))
        << dirField->text().toStdString() << "\n"
        << w()->activityPane()->text();
    EXPECT_EQ(names(w()->remoteListing()), (std::vector<std::string>{"  .. (CD UP)", "inner.txt"}));
    // The upload directory is fixed to where the listing is, with a final "/".
    ctl<QAbstractButton>(w(), cid::UploadDirButton)->click();
    EXPECT_EQ(ctl<QLineEdit>(w(), cid::RemoteUploadDirField)->text(), "/docs/");
    EXPECT_EQ(ctl<QAbstractButton>(w(), cid::UploadDirButton)->text(), "Forget Remote Upload Dir");
    ctl<QAbstractButton>(w(), cid::UploadDirButton)->click();
    EXPECT_EQ(h->connection->remoteUploadDir(), "");
    // Row 0 is the parent row, so this goes from /docs back to the root. The wait then asks for 6
    // rows: the parent, one directory and four files.
    doubleClick(w()->remoteListing(), 0);
    ASSERT_TRUE(waitFor([&] {
        return dirField->text() == "/" && listed() &&
               w()->remoteListing()->listing().rowCount() == 6;
    })) << activity();

    // A typed path with Enter changes there; one left without Enter is dropped.
    dirField->setFocus();
    dirField->setText("/docs");
    QTest::keyClick(dirField, Qt::Key_Return);
    // Two rows are the parent and inner.txt, which tells the new listing from the six rows of the
    // root.
    ASSERT_TRUE(
        waitFor([&] { return w()->remoteListing()->listing().rowCount() == 2 && listed(); }));
    dirField->setFocus();
    dirField->setText("/elsewhere");
    // Moving the focus away is what ends the edit without Enter; the field must fall back to the
    // directory actually listed.
    w()->remoteListing()->setFocus();
    EXPECT_EQ(dirField->text(), "/docs");
}

TEST_F(ConnectionServerTest, DownloadsAndUploads) {
    queueDownloads({"a.bin", " docs", "  .. (CD UP)"}); // the file, and the folder whole
    // A file appears on disk before its transfer is over, so the empty queue is awaited as well
    // before the contents are compared.
    ASSERT_TRUE(waitFor([&] {
        return fs::exists(downloads.file("a.bin")) && fs::exists(downloads.file("docs/inner.txt")) &&
               h->connection->queueCount(engine::QueueKind::Receive) == 0;
    })) << activity();
    EXPECT_EQ(test::readFile(downloads.file("a.bin")), std::string(100000, 'a'));
    // The file and folder rows were deselected; the parent row is no folder to download.
    EXPECT_EQ(w()->remoteListing()->selectedRows(),
              std::vector<int>{rowOf(w()->remoteListing(), "  .. (CD UP)")});

    // The upload listing: root rows, parent, directory, file; hidden entries skipped.
    w()->setView(ViewMode::UploadView);
    std::vector<std::string> up = names(w()->uploadListing());
    // The least possible is one root row, the parent, "sub" and Up.dat. The first row is checked
    // from the front and the last three from the back, so further root rows in between do not
    // upset the test.
    ASSERT_GE(up.size(), 4u);
    EXPECT_EQ(up[0], "   /");
    EXPECT_EQ(std::count(up.begin(), up.end(), ".hidden"), 0);
    EXPECT_EQ(up[up.size() - 3], "  .. (CD UP)");
    EXPECT_EQ(up[up.size() - 2], " sub");
    EXPECT_EQ(up.back(), "Up.dat"); // shown exactly as the file system gives it
    w()->uploadListing()->selectRow(static_cast<int>(up.size()) - 1);
    w()->setView(ViewMode::NormalView); // Upload works from every view
    ctl<QAbstractButton>(w(), cid::UploadButton)->click();
    // No upload directory was fixed beforehand, so pressing Upload has to fix it to the directory
    // of the remote listing, here the root.
    EXPECT_EQ(h->connection->remoteUploadDir(), "/");
    EXPECT_EQ(ctl<QLineEdit>(w(), cid::RemoteUploadDirField)->text(), "/");
    ASSERT_TRUE(waitFor([&] {
        return fs::exists(root.file("Up.dat")) &&
               h->connection->getState() == engine::ConnectionState::Idle;
    })) << activity();
    // The server's file can exist before its bytes are all written, so the content is polled until
    // it is complete instead of being read once.
    ASSERT_TRUE(waitFor([&] { return test::readFile(root.file("Up.dat")) == "uploaded bytes"; }))
        << activity();
}

TEST_F(ConnectionServerTest, QueueButtonsAndHoldXfers) {
    auto* hold = ctl<QAbstractButton>(w(), cid::HoldXfers);
    // With transfers held, nothing leaves the queue by itself, so the rows change only through the
    // buttons and keys below.
    hold->click();
    ASSERT_TRUE(w()->holdTransfersChecked());
    queueDownloads({"a.bin", "b.bin", "readme"});
    w()->setView(ViewMode::ReceiveQueueView);
    EXPECT_EQ(queueRows(w()), (std::vector<std::string>{"/a.bin", "/b.bin", "/readme"}));
    EXPECT_NE(ctl<QLabel>(w(), cid::SummaryLine)->text().indexOf("Recv: 3  Send: 0"), -1);
    auto* list = ctl<QListWidget>(w(), cid::QueueList);
    // ClearAndSelect leaves exactly this row selected, whatever the previous button press left
    // behind.
    auto select = [&](int i) { list->setCurrentRow(i, QItemSelectionModel::ClearAndSelect); };

    // Moving row 1 up swaps it with row 0: a, b, readme becomes b, a, readme, and the selection
    // follows b.bin to row 0.
    select(1);
    ctl<QAbstractButton>(w(), cid::MoveUpButton)->click();
    EXPECT_EQ(queueRows(w()), (std::vector<std::string>{"/b.bin", "/a.bin", "/readme"}));
    EXPECT_EQ(selectedQueueRow(w()), 0);
    ctl<QAbstractButton>(w(), cid::MoveUpButton)
        ->click(); // already first: order kept, no selection
    EXPECT_EQ(queueRows(w()), (std::vector<std::string>{"/b.bin", "/a.bin", "/readme"}));
    EXPECT_EQ(selectedQueueRow(w()), -1);
    // Row 2 is the last, so Move Down has nowhere to go and drops the selection, the mirror of
    // Move Up on the first row. The order check after the next move would also show it if this
    // press had changed anything.
    select(2);
    ctl<QAbstractButton>(w(), cid::MoveDownButton)->click();
    EXPECT_EQ(selectedQueueRow(w()), -1);
    select(0);
    ctl<QAbstractButton>(w(), cid::MoveDownButton)->click();
    EXPECT_EQ(queueRows(w()), (std::vector<std::string>{"/a.bin", "/b.bin", "/readme"}));
    EXPECT_EQ(selectedQueueRow(w()), 1);
    // Removing row 2 of three leaves rows 0 and 1, and the selection falls back to the new last
    // row, 1. Deleting row 0 further down keeps the selection at 0, which is then b.bin.
    select(2);
    ctl<QAbstractButton>(w(), cid::RemoveButton)->click(); // the last of three
    EXPECT_EQ(queueRows(w()), (std::vector<std::string>{"/a.bin", "/b.bin"}));
    EXPECT_EQ(selectedQueueRow(w()), 1);
    list->setFocus();
    select(0);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(queueRows(w()), (std::vector<std::string>{"/b.bin"}));
    EXPECT_EQ(selectedQueueRow(w()), 0);
    // That something does not happen cannot be waited for, so a transfer that ignored the hold is
    // given a short time to show itself.
    QTest::qWait(100);
    EXPECT_FALSE(fs::exists(downloads.file("b.bin"))); // held

    hold->click(); // unticking starts the driver
    ASSERT_TRUE(
        waitFor([&] { return fs::exists(downloads.file("b.bin")) && queueRows(w()).empty(); }));
    // b.bin arriving with the queue empty means the driver has finished its work; a.bin, taken out
    // of the queue earlier, must not have been fetched.
    EXPECT_FALSE(fs::exists(downloads.file("a.bin")));
}

TEST_F(ConnectionServerTest, TextFilesAskReadFile) {
    // Held, so that a file queued by answering No stays in the queue where it can be counted.
    ctl<QAbstractButton>(w(), cid::HoldXfers)->click();
    ListingView* remote = w()->remoteListing();
    ModalAnswer answer;
    // The box opens and is answered inside openRemoteEntry, so the answer has to be armed before
    // the call, and what it saw can be checked as soon as the call returns.
    answer.arm(QMessageBox::No);
    remote->setFocusedRow(rowOf(remote, "readme"));
    w()->openRemoteEntry();
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(answer.caption, "Read File?");
    EXPECT_EQ(answer.icon, QMessageBox::Warning);
    EXPECT_TRUE(answer.yesNo);
    EXPECT_EQ(answer.parent, w());
    EXPECT_EQ(answer.text, "This appears to be a text file.  Do you want to read it?  "
                           "(Click YES to read, or NO to download this file)");
    EXPECT_EQ(h->connection->queuePaths(engine::QueueKind::Receive),
              (std::vector<std::string>{"/readme"}));

    {
        ModalAnswer none; // not a text name: queued without a question
        none.guard();
        remote->setFocusedRow(rowOf(remote, "notes.txt.gz"));
        w()->openRemoteEntry();
        EXPECT_FALSE(none.seen);
        // Two entries: readme from the No above, and this file, which went straight into the
        // queue.
        EXPECT_EQ(h->connection->queueCount(engine::QueueKind::Receive), 2);
    }

    ModalAnswer yes;
    yes.arm(QMessageBox::Yes);
    remote->setFocusedRow(rowOf(remote, "readme"));
    w()->openRemoteEntry();
    QWidget* reader = nullptr;
    // The reader is a top-level window of its own and appears only once the file has been fetched,
    // so it is looked for by title among the application's windows until it shows up.
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle() == "Reading: readme")
                reader = top;
        return reader != nullptr;
    })) << activity();
    reader->close();
    EXPECT_TRUE(h->idle());
}

TEST_F(ConnectionServerTest, RenameTwoRowsMakeDirAndDelete) {
    std::vector<std::string> offered;
    // Stands in for the name dialog. The text argument carries the current name in and the chosen
    // name out, and returning false means cancelled. Each call is recorded before it is answered,
    // so cancelled prompts are counted too.
    ConnectionWindow::setNamePrompter([&](QWidget*, const QString& title, const QString& prompt,
                                          const QString& ok, std::string& text) {
        offered.push_back(title.toStdString() + "|" + prompt.toStdString() + "|" +
                          ok.toStdString() + "|" + text);
        if (text == "docs")
            return false; // cancelling one prompt skips that row only
        // Only the Make Directory prompt starts with an empty text, and it gets "made"; a rename
        // gets the old name with a prefix, so "b.bin" becomes "new-b.bin".
        text = text.empty() ? "made" : "new-" + text;
        return true;
    });
    ListingView* remote = w()->remoteListing();
    for (const char* n : {"b.bin", " docs", "readme"})
        remote->selectRow(rowOf(remote, n));
    ctl<QAbstractButton>(w(), cid::RenameButton)->click();
    // The prompts come in listing order, docs first, although b.bin was selected first. The
    // folder's name is offered without the leading space of its row.
    EXPECT_EQ(offered, (std::vector<std::string>{"Rename File|Renaming a file...|Rename|docs",
                                                 "Rename File|Renaming a file...|Rename|b.bin",
                                                 "Rename File|Renaming a file...|Rename|readme"}));
    ASSERT_TRUE(listed());
    EXPECT_TRUE(fs::exists(root.file("new-b.bin")));
    EXPECT_TRUE(fs::exists(root.file("new-readme")));
    EXPECT_TRUE(fs::exists(root.file("docs")));

    offered.clear();
    ctl<QAbstractButton>(w(), cid::MakeDirButton)->click();
    EXPECT_EQ(offered,
              (std::vector<std::string>{"Make Directory|Making a directory...|Make Dir|"}));
    ASSERT_TRUE(waitFor([&] { return fs::is_directory(root.file("made")) && listed(); }))
        << activity();

    // Delete acts on the selection, so rows still selected from the earlier steps are cleared
    // first; otherwise they could be deleted along with this one.
    remote->clearSelection();
    remote->selectRow(rowOf(remote, "notes.txt.gz"));
    remote->setFocus();
    QTest::keyClick(remote, Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return !fs::exists(root.file("notes.txt.gz")) && listed(); }))
        << activity();
    EXPECT_EQ(rowOf(remote, "notes.txt.gz"), -1);

    // Rename with nothing selected asks nothing and lists the directory again.
    auto listings = [&] {
        std::string text = activity();
        int n = 0;
        for (size_t at = text.find("Dir list complete!"); at != std::string::npos;
             at = text.find("Dir list complete!", at + 1))
            ++n;
        return n;
    };
    const int before = listings();
    offered.clear();
    remote->clearSelection();
    ctl<QAbstractButton>(w(), cid::RenameButton)->click();
    EXPECT_TRUE(offered.empty());
    // Exactly one more listing is expected: none would mean the button did nothing, two that the
    // directory was read twice.
    ASSERT_TRUE(waitFor([&] { return listings() == before + 1 && listed(); })) << activity();
}

// The plain Delete of a folder that is not empty asks nothing and leaves the refusal in the
// status line; "Delete Folder and Contents" asks first, naming what the folder holds.
TEST_F(ConnectionServerTest, DeleteFolderAndContents) {
    // With this, docs holds inner.txt, the folder sub and sub/deeper.txt, which is the "2 files, 1
    // folder" the question must report.
    fs::create_directory(root.file("docs") + "/sub");
    test::writeFile(root.file("docs") + "/sub/deeper.txt", "deeper");
    ListingView* remote = w()->remoteListing();
    {
        ModalAnswer none;
        none.guard();
        remote->clearSelection();
        remote->selectRow(rowOf(remote, " docs"));
        remote->setFocus();
        QTest::keyClick(remote, Qt::Key_Delete);
        // listed() does not fit here, because the refusal has to remain in the status line instead
        // of the listing's own message.
        ASSERT_TRUE(waitFor([&] {
            return h->connection->getState() == engine::ConnectionState::Idle &&
                   activity().find("Dir list complete!") != std::string::npos;
        })) << activity();
        EXPECT_EQ(w()->statusText(), "Directory delete failed: See Activity");
        EXPECT_FALSE(none.seen);
        EXPECT_TRUE(fs::exists(root.file("docs") + "/inner.txt"));
    }

    QMenu* menu = w()->contextMenu(cid::RemoteListing);
    ASSERT_NE(menu, nullptr);
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Delete Folder and Contents")
            item = a;
    ASSERT_NE(item, nullptr);
    remote->clearSelection();
    remote->selectRow(rowOf(remote, "b.bin"));
    // Called for its effect: it brings the enabled state of the action found above into line with
    // the current selection.
    w()->contextMenu(cid::RemoteListing);
    EXPECT_FALSE(item->isEnabled()); // only for folder rows
    // b.bin is still selected, so this is a mixed selection, and one folder row is enough to
    // enable the item.
    remote->selectRow(rowOf(remote, " docs"));
    w()->contextMenu(cid::RemoteListing);
    ASSERT_TRUE(item->isEnabled());

    // No has to come first, since Yes removes the folder both rounds work on.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        remote->clearSelection();
        remote->selectRow(rowOf(remote, " docs"));
        // The question does not open inside this call, unlike the text-file one: the worker first
        // has to count the folder's contents on the server. So the box is awaited and then
        // answered by clicking its button.
        item->trigger();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] {
            return (box = test::openBoxCaptioned("Delete Folder and Contents")) != nullptr;
        }, 10000)) << activity();
        EXPECT_EQ(box->text().toStdString(),
                  "Are you sure you want to delete the folder \"docs\" and everything in it "
                  "(2 files, 1 folder)?");
        EXPECT_EQ(box->parentWidget(), w());
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        // Plain text shows a folder's name literally, even where it looks like markup.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // No is the default, so a stray Enter does not delete. The cast only gives both sides the
        // same pointer type for the comparison.
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
        EXPECT_EQ(h->connection->getState(), engine::ConnectionState::Deleting); // the worker waits
        EXPECT_TRUE(fs::exists(root.file("docs") + "/sub/deeper.txt"));
        box->button(answer)->click();
        ASSERT_TRUE(listed()) << activity();
        EXPECT_EQ(fs::exists(root.file("docs")), answer == QMessageBox::No);
        // The listing has to agree with the disk: the row stays after No and is gone after Yes.
        EXPECT_EQ(rowOf(remote, " docs") >= 0, answer == QMessageBox::No);
    }
    // b.bin was selected together with docs earlier, but the selection was cleared before each
    // trigger, so it must have survived.
    EXPECT_TRUE(fs::exists(root.file("b.bin")));

    // A window closed while it asks: refused, nothing deleted, the worker ends.
    fs::create_directory(root.file("kept"));
    test::writeFile(root.file("kept") + "/k.txt", "k");
    // The folder was made on disk behind the window's back, so a new listing is needed before its
    // row can be selected.
    w()->refreshRemote();
    ASSERT_TRUE(waitFor([&] { return rowOf(remote, " kept") >= 0 && listed(); })) << activity();
    remote->clearSelection();
    remote->selectRow(rowOf(remote, " kept"));
    w()->deleteFoldersClicked();
    ASSERT_TRUE(waitFor([&] { return test::openBoxCaptioned("Delete Folder and Contents") != nullptr; }, 10000));
    // Kept separately so that the workers can still be counted once the window is gone.
    auto connection = h->connection;
    h->destroyWindow();
    ASSERT_TRUE(waitFor([&] { return connection->activeWorkers() == 0; }, 10000));
    EXPECT_TRUE(fs::exists(root.file("kept") + "/k.txt"));
}

TEST_F(ConnectionServerTest, MakeDirAfterAKeepAliveStartsNothing) {
    // The prompt runs inside the button's click, after the connection was found idle. The
    // keep-alive requested here makes it busy before the name comes back, so the answer arrives
    // too late and has to be dropped without creating "late".
    ConnectionWindow::setNamePrompter(
        [&](QWidget*, const QString&, const QString&, const QString&, std::string& text) {
            text = "late";
            EXPECT_TRUE(
                h->connection
                    ->requestKeepAlive()); // the main timer's keep-alive while the prompt is open
            return true;
        });
    ctl<QAbstractButton>(w(), cid::MakeDirButton)->click();
    ASSERT_TRUE(h->idle());
    // Leaves time for a wrongly started request to reach the server before its absence is checked.
    QTest::qWait(100);
    EXPECT_FALSE(fs::exists(root.file("late")));
    EXPECT_EQ(w()->activityPane()->text().find("Making directory"), std::string::npos);
}

TEST_F(ConnectionServerTest, BusyConnectionRefusesReadDeleteAndChangeDirectory) {
    ctl<QAbstractButton>(w(), cid::HoldXfers)->click();
    // The three actions below follow without waiting for this to finish, so they meet a busy
    // connection. Their messages are read before the wait for idle too.
    ASSERT_TRUE(h->connection->requestKeepAlive()); // busy for a moment
    ListingView* remote = w()->remoteListing();
    remote->selectRow(rowOf(remote, "b.bin"));
    remote->setFocus();
    QTest::keyClick(remote, Qt::Key_Delete); // busy: deletes nothing
    doubleClick(remote, rowOf(remote, " docs"));
    ctl<QAbstractButton>(w(), cid::ReadButton)->click();
    std::string text = w()->activityPane()->text();
    EXPECT_NE(
        text.find("Change directory not completed: Keep-Alive is being sent.  Please try again."),
        std::string::npos);
    EXPECT_NE(text.find("File read failed: This connection is either busy or not connected."),
              std::string::npos);
    // Only once the connection is idle again do these checks mean something: a refused action must
    // not have been put off and carried out later.
    ASSERT_TRUE(h->idle());
    EXPECT_TRUE(fs::exists(root.file("b.bin")));
    EXPECT_EQ(ctl<QLineEdit>(w(), cid::DirectoryField)->text(), "/");
}

TEST_F(ConnectionServerTest, AbortTransferFromTheMenu) {
    // 4 << 20 is 4194304 bytes, large enough for the abort to land in mid-transfer. The file is
    // made after the first listing, so the directory has to be listed again before it can be
    // selected.
    test::writeFile(root.file("big.bin"), std::string(4 << 20, 'x'));
    ctl<QAbstractButton>(w(), cid::HoldXfers)->click();
    ctl<QLineEdit>(w(), cid::DirectoryField)->setFocus();
    QTest::keyClick(ctl<QLineEdit>(w(), cid::DirectoryField),
                    Qt::Key_Return); // list again, bypassing the cache
    ASSERT_TRUE(waitFor([&] { return rowOf(w()->remoteListing(), "big.bin") >= 0 && listed(); }))
        << activity();
    // Two calls put big.bin ahead of b.bin; selecting both at once would leave their order to the
    // window.
    queueDownloads({"big.bin"});
    queueDownloads({"b.bin"});
    QAction* abort = nullptr;
    // The action is picked by the number stored in its data; an action without data reads as 0 and
    // does not match.
    for (QAction* a : w()->findChildren<QAction*>())
        if (a->data().toInt() == 3456)
            abort = a;
    ASSERT_NE(abort, nullptr);
    // Aborted while the worker waits for its "Downloading..." status: the file is open then.
    bool aborted = false;
    QObject::connect(h->list(), &QTreeWidget::itemChanged, h->list(), [&](QTreeWidgetItem* item) {
        if (!aborted && item->text(1) == "Downloading..." && h->connection->hasFileHandle()) {
            // Set before the trigger, because aborting can change the row again and bring control
            // back into this handler.
            aborted = true;
            abort->trigger();
        }
    });
    ctl<QAbstractButton>(w(), cid::HoldXfers)->click();
    // The aborted file counts as finished (partial), and the next one follows.
    ASSERT_TRUE(waitFor([&] {
        return fs::exists(downloads.file("b.bin")) &&
               h->connection->queueCount(engine::QueueKind::Receive) == 0;
    })) << activity();
    EXPECT_TRUE(aborted);
    EXPECT_NE(w()->activityPane()->text().find("Aborting transfer..."), std::string::npos);
    EXPECT_NE(w()->activityPane()->text().find("Download of big.bin aborted.  Received "),
              std::string::npos);
    // What came stays in the part file for a resume; no stub under the real name.
    EXPECT_FALSE(fs::exists(downloads.file("big.bin")));
    // Smaller than the full 4 MiB proves that the transfer really was cut short and not merely
    // finished under the part name.
    EXPECT_LT(fs::file_size(downloads.file(".big.bin.part")), 4u << 20)
        << w()->activityPane()->text();
    EXPECT_EQ(fs::file_size(downloads.file("b.bin")), 3000u);
}

// Runs `act` once, on the UI thread, when the status first reads `status` while a file is open.
void onceWhileTransferring(QTreeWidget* list, engine::Connection& c, const QString& status,
                           std::function<void()> act) {
    // Shared, because this function returns long before the signal arrives; the handler's copies
    // of the pointer keep the flag alive.
    auto done = std::make_shared<bool>(false);
    // The status, the flag and the action are copied into the handler but the connection is only
    // referenced, so it must outlive the list's signals.
    QObject::connect(list, &QTreeWidget::itemChanged, list, [=, &c](QTreeWidgetItem* item) {
        if (!*done && item->text(1) == status && c.hasFileHandle()) {
            *done = true;
            act();
        }
    });
}

TEST_F(ConnectionServerTest, HoldDuringATransferLetsTheFileFinishThenStops) {
    test::writeFile(root.file("big.bin"), std::string(2 << 20, 'x'));
    auto* hold = ctl<QAbstractButton>(w(), cid::HoldXfers);
    hold->click();
    w()->setDirectoryField("/");
    // Holding stops transfers, not listings, so the directory can still be read again here.
    ASSERT_TRUE(h->connection->requestChangeDirectory()); // list again: big.bin appears
    ASSERT_TRUE(waitFor([&] { return rowOf(w()->remoteListing(), "big.bin") >= 0 && listed(); }))
        << activity();
    queueDownloads({"big.bin"});
    queueDownloads({"b.bin"});
    onceWhileTransferring(h->list(), *h->connection, "Downloading...", [&] { hold->click(); });
    hold->click(); // unticked: the driver starts; ticked again during the first file
    // The queue must stop at 1, not 0: the hold ticked during big.bin lets that file finish but
    // keeps b.bin waiting.
    ASSERT_TRUE(waitFor([&] {
        return fs::exists(downloads.file("big.bin")) &&
               h->connection->getState() == engine::ConnectionState::Idle &&
               h->connection->queueCount(engine::QueueKind::Receive) == 1;
    })) << activity();
    EXPECT_TRUE(w()->holdTransfersChecked());
    EXPECT_EQ(fs::file_size(downloads.file("big.bin")), 2u << 20); // finished whole
    QTest::qWait(100);
    EXPECT_FALSE(fs::exists(downloads.file("b.bin")));
    EXPECT_EQ(h->connection->queuePaths(engine::QueueKind::Receive),
              std::vector<std::string>{"/b.bin"});
}

TEST_F(ConnectionServerTest, AnUploadMovedToTheHeadDuringADownloadGoesNext) {
    test::writeFile(root.file("big.bin"), std::string(2 << 20, 'x'));
    test::writeFile(local.file("u1.dat"), "one");
    test::writeFile(local.file("u2.dat"), "two");
    auto* hold = ctl<QAbstractButton>(w(), cid::HoldXfers);
    hold->click();
    w()->setDirectoryField("/");
    ASSERT_TRUE(h->connection->requestChangeDirectory());
    ASSERT_TRUE(waitFor([&] { return rowOf(w()->remoteListing(), "big.bin") >= 0 && listed(); }))
        << activity();
    queueDownloads({"big.bin"});
    queueDownloads({"b.bin"});
    // The expected order depends on this setting: with it, waiting uploads go before the downloads
    // still queued.
    ASSERT_TRUE(w()->sendQueueFirstChecked());
    // The queue list has to show the send queue, or row 1 and Move Up below would act on the
    // downloads.
    w()->setView(ViewMode::SendQueueView);
    onceWhileTransferring(h->list(), *h->connection, "Downloading...", [&] {
        // Both uploads join while big.bin is still arriving, u1 at row 0 and u2 at row 1, each 3
        // bytes long. Move Up then puts u2 first, so the driver must look at the queue afresh when
        // the download ends.
        h->connection->enqueueUpload("u1.dat", 3);
        h->connection->enqueueUpload("u2.dat", 3);
        ctl<QListWidget>(w(), cid::QueueList)
            ->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
        ctl<QAbstractButton>(w(), cid::MoveUpButton)->click();
    });
    hold->click();
    ASSERT_TRUE(waitFor([&] {
        return h->connection->getState() == engine::ConnectionState::Idle &&
               h->connection->queueCount(engine::QueueKind::Receive) == 0 &&
               h->connection->queueCount(engine::QueueKind::Send) == 0;
    })) << activity();
    const std::string text = activity();
    const size_t big = text.find("Downloading big.bin"), u1 = text.find("Uploading u1.dat"),
                 u2 = text.find("Uploading u2.dat"), b = text.find("Downloading b.bin");
    // A text that is not found gives npos, the largest size_t, which would satisfy a "less than"
    // check by accident. So each position is asserted before the order is compared.
    ASSERT_NE(big, std::string::npos) << text;
    ASSERT_NE(u1, std::string::npos) << text;
    ASSERT_NE(u2, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos) << text;
    EXPECT_LT(big, u2) << text;
    EXPECT_LT(u2, u1) << text; // the moved upload first, then the other, then the downloads
    EXPECT_LT(u1, b) << text;
    EXPECT_EQ(test::readFile(root.file("u2.dat")), "two");
}

TEST_F(ConnectionServerTest, DisconnectFromTheMenuKeepsTheQueues) {
    ctl<QAbstractButton>(w(), cid::HoldXfers)->click();
    queueDownloads({"b.bin"});
    QAction* disconnect = nullptr;
    for (QAction* a : w()->findChildren<QAction*>())
        if (a->data().toInt() == 3472)
            disconnect = a;
    ASSERT_NE(disconnect, nullptr);
    ModalAnswer yes;
    yes.arm(QMessageBox::Yes);
    disconnect->trigger();
    EXPECT_EQ(yes.caption, "Disconnect?");
    EXPECT_EQ(w()->statusText(), "Disconnecting...");
    // finishDisconnect is polled until it reports that the disconnect is complete; the final
    // status and the return of the connect controls are checked only after that.
    ASSERT_TRUE(waitFor([&] { return h->connection->finishDisconnect(); })) << activity();
    EXPECT_EQ(w()->statusText(), "Disconnected!");
    EXPECT_TRUE(w()->control(cid::ConnectGroup)->isVisibleTo(w()));
    EXPECT_FALSE(w()->control(cid::RemoteListing)->isVisibleTo(w()));
    EXPECT_EQ(w()->remoteListing()->listing().rowCount(), 0);
    EXPECT_EQ(h->list()->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt(), 1);
    // The remote listing is emptied by the disconnect, but the queued download must survive it.
    EXPECT_EQ(h->connection->queueCount(engine::QueueKind::Receive), 1);
    ctl<QAbstractButton>(w(), cid::HoldXfers)
        ->click(); // unheld: the next connect resumes the queue
    ctl<QAbstractButton>(w(), cid::ConnectButton)->click();
    ASSERT_TRUE(waitFor([&] {
        return fs::exists(downloads.file("b.bin")) &&
               h->connection->queueCount(engine::QueueKind::Receive) == 0;
    })) << activity();
}

// A downloaded or uploaded file costs its worker a few waits for the UI thread, whatever the
// window holds: the engine knows the window's inputs, and the reports between two server
// exchanges cross together.
TEST_F(ConnectionServerTest, EachTransferWaitsForTheWindowAtMostFourTimes) {
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i)
        test::writeFile(root.file("f" + std::to_string(i) + ".dat"), std::string(5000 + i, 'f'));
    auto* hold = ctl<QAbstractButton>(w(), cid::HoldXfers);
    hold->click();
    w()->setDirectoryField("/");
    ASSERT_TRUE(h->connection->requestChangeDirectory());
    ASSERT_TRUE(waitFor([&] { return rowOf(w()->remoteListing(), "f0.dat") >= 0 && listed(); }))
        << activity();
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back("f" + std::to_string(i) + ".dat");
    queueDownloads(files);
    ASSERT_EQ(h->connection->queueCount(engine::QueueKind::Receive), kFiles);
    // The counter runs on for the life of the bridge, so only differences mean anything. It is
    // read after queueing and before the hold is lifted, which leaves the clicks above out of the
    // count.
    const long before = w()->bridge()->blockingCalls();
    hold->click();
    ASSERT_TRUE(waitFor([&] {
        return h->connection->getState() == engine::ConnectionState::Idle &&
               h->connection->queueCount(engine::QueueKind::Receive) == 0;
    })) << activity();
    const long hops = w()->bridge()->blockingCalls() - before;
    for (const auto& f : files)
        EXPECT_TRUE(fs::exists(downloads.file(f))) << f;
    EXPECT_EQ(w()->statusText(), "Download Complete!");
    // For 12 files the limit is 48 waits in all, so it bounds the average and one file may take
    // more than four if others take fewer.
    EXPECT_LE(hops, 4 * kFiles) << hops << " waits for " << kFiles << " files";
    std::printf("blocking hops per downloaded file: %.2f\n", double(hops) / kFiles);

    // Uploads into the folder shown, which is listed once more when they are done.
    std::vector<std::string> sent;
    for (int i = 0; i < kFiles; ++i) {
        sent.push_back("u" + std::to_string(i) + ".dat");
        test::writeFile(local.file(sent.back()), std::string(6000 + i, 'u'));
    }
    // Held again, so that all the uploads are queued before the first one starts and the count
    // covers the whole batch.
    hold->click();
    // The local files were written after the upload listing was last read, so it is read again
    // before their rows are selected.
    w()->listLocalDirectory();
    for (const auto& f : sent)
        w()->uploadListing()->selectRow(rowOf(w()->uploadListing(), f));
    ctl<QAbstractButton>(w(), cid::UploadButton)->click();
    ASSERT_EQ(h->connection->queueCount(engine::QueueKind::Send), kFiles);
    const long beforeUploads = w()->bridge()->blockingCalls();
    hold->click();
    // The last upload's row in the remote listing proves that the listing made after the batch has
    // arrived; an empty queue alone would come too early. The waits that listing costs therefore
    // count against the limit as well.
    ASSERT_TRUE(waitFor([&] {
        return h->connection->queueCount(engine::QueueKind::Send) == 0 &&
               rowOf(w()->remoteListing(), sent.back()) >= 0 && listed();
    })) << activity();
    const long upHops = w()->bridge()->blockingCalls() - beforeUploads;
    // The sizes run from 6000 to 6011, so a file cut short or stored under another's name would
    // show.
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(fs::file_size(root.file(sent[static_cast<size_t>(i)])), 6000u + i) << i;
    EXPECT_LE(upHops, 4 * kFiles) << upHops << " waits for " << kFiles << " files";
    std::printf("blocking hops per uploaded file: %.2f\n", double(upHops) / kFiles);
}

} // namespace
} // namespace tw::ui
