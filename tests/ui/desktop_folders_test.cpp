// Whole folders both ways, drops from a file manager, against a real server.
#include "desktop_fixture.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/remote_drag.h"
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>
#include <fstream>
#include <sstream>

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using engine::QueueKind;
using test::ctl;
using test::rowOf;
using test::waitFor;
using test::writeFile;

// Runs folder transfers, drops and drags out of the window against a real server, then compares
// the files on disk, the queues and the activity text. The fixture's helpers select rows and press
// the buttons, or send the drag events that a file manager would cause. Folder contents are found
// after the request, so tests wait for the transfers to end, or for the message that a folder was
// queued, before they look. Where the order or target of queued files matters, transfers are held
// first and released after the queue is complete. The last tests cover the addresses and data used
// when remote rows are dragged to a local folder.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// As a file manager's drag ends over the window: enter (the window must take it), then drop.
void dropOn(QWidget* window, QMimeData& data) {
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window, &enter);
    // A fatal assertion leaves this helper alone; the calling test goes on to its own checks.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window, &event);
    EXPECT_TRUE(event.isAccepted());
}

// As a file manager's drag goes over the window to `at` (window coordinates): whether the
// window takes the drop there; with `release` it is dropped there.
bool dragTo(QWidget* window, QMimeData& data, QPoint at, bool release) {
    // The steps keep the order of a real drag. A refused enter ends it, and a refused move means
    // there is no drop at that place.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window, &move);
    // Without release the drag stays over the window, so a caller can look at the highlighted row
    // before anything is dropped.
    if (!move.isAccepted() || !release)
        return move.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

class DesktopFoldersTest : public test::DesktopTest {
protected:
    // The four conditions belong together: the connection can be idle between two files, and the
    // queues can be empty while a folder still waits to be listed.
    bool transfersDone() {
        return c().getState() == engine::ConnectionState::Idle && !c().hasPendingFolders() &&
               c().queueCount(QueueKind::Receive) == 0 && c().queueCount(QueueKind::Send) == 0;
    }
    void download(const std::vector<std::string>& rows) {
        // Clears what an earlier step selected, so that the button acts on the named rows and
        // nothing else.
        w()->remoteListing()->clearSelection();
        for (const auto& r : rows)
            w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), r));
        ctl<QAbstractButton>(w(), cid::DownloadButton)->click();
    }
    // Takes row names as the listing shows them, so a folder needs its leading space, as in "
    // tree".
    void upload(const std::vector<std::string>& rows) {
        w()->setView(ViewMode::UploadView);
        for (const auto& r : rows)
            w()->uploadListing()->selectRow(rowOf(w()->uploadListing(), r));
        ctl<QAbstractButton>(w(), cid::UploadButton)->click();
    }
    void drop(const std::vector<std::string>& paths) {
        QMimeData data;
        setUrls(data, paths);
        dropOn(w(), data);
    }
    // Keeps the order of the paths, which a test later compares with the order of the send queue.
    static void setUrls(QMimeData& data, const std::vector<std::string>& paths) {
        QList<QUrl> urls;
        for (const auto& p : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data.setUrls(urls);
    }
    // The middle of a row of the remote listing, or of its empty part below the rows (-1), in
    // window coordinates.
    QPoint remotePoint(int row) {
        ListingView* view = w()->remoteListing();
        QPoint p;
        if (row >= 0) {
            p = view->visualRect(view->listing().index(row, 0)).center();
        } else {
            const QRect last = view->visualRect(view->listing().index(view->listing().rowCount() - 1, 0));
            // Halfway between the last row and the bottom of the viewport: a last row ending at
            // 100 in a viewport 300 high gives y = 200. The check below fails if the rows leave no
            // empty space.
            p = QPoint(last.center().x(), (last.bottom() + view->viewport()->height()) / 2);
            EXPECT_FALSE(view->indexAt(p).isValid());
        }
        // Rows are measured in the viewport's coordinates, but the drag events go to the window,
        // so the point is converted.
        return view->viewport()->mapTo(w(), p);
    }
    void changeDirectory(const std::string& path) {
        ctl<QLineEdit>(w(), cid::DirectoryField)->setText(QString::fromStdString(path));
        w()->enterInDirectoryField();
        // Checks the directory as well as the listing, because the status of the previous listing
        // reads the same.
        ASSERT_TRUE(waitFor([&] { return c().currentDirectory() == path && listed(); }))
            << activity();
    }
};

TEST_F(DesktopFoldersTest, ARemoteFolderOfNestedFilesDownloadsWhole) {
    // Made after the window listed the root. The docs row is already there, and its contents are
    // read from the server when the folder is downloaded.
    fs::create_directories(root.file("docs/sub/deep"));
    fs::create_directories(root.file("docs/empty"));
    writeFile(root.file("docs/sub/deep/x.bin"), std::string(70000, 'x'));
    writeFile(root.file("docs/sub/y.txt"), "why");
    download({" docs", "a.bin"});
    ASSERT_TRUE(waitFor([&] {
        return transfersDone() && fs::exists(downloads.file("docs/sub/deep/x.bin"));
    })) << activity();
    EXPECT_EQ(readAll(downloads.file("docs/inner.txt")), "inner");
    EXPECT_EQ(readAll(downloads.file("docs/sub/y.txt")), "why");
    EXPECT_EQ(fs::file_size(downloads.file("docs/sub/deep/x.bin")), 70000u);
    // An empty folder has no file that would cause it to be made, so it must be created for its
    // own sake.
    EXPECT_TRUE(fs::is_directory(downloads.file("docs/empty")));
    EXPECT_EQ(fs::file_size(downloads.file("a.bin")), 5000u);
    // The three are inner.txt, sub/y.txt and sub/deep/x.bin. The separate a.bin and the empty
    // folder are not counted.
    EXPECT_TRUE(activityHas("Added to Receive Queue: 3 files from docs")) << activity();

    // The server is back in the directory shown: relative commands still act there.
    EXPECT_EQ(ctl<QLineEdit>(w(), cid::DirectoryField)->text(), "/");
    // The delete works on a bare name. Had the server been left in docs or below, b.bin in the
    // root would survive.
    w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), "b.bin"));
    w()->deleteClicked();
    ASSERT_TRUE(waitFor([&] { return !fs::exists(root.file("b.bin")) && listed(); }))
        << activity();
}

TEST_F(DesktopFoldersTest, AFolderAskedForDuringATransferIsListedAsWell) {
    // 20 MiB, large enough that the transfer should still be running when the folder is asked for.
    writeFile(root.file("big.bin"), std::string(20 << 20, 'g'));
    writeFile(root.file("docs/second.txt"), "2");
    w()->refreshRemote();
    ASSERT_TRUE(listed());
    download({"big.bin", "b.bin"});
    // The second request must come during a transfer, so the test goes on once the state says
    // Downloading.
    ASSERT_TRUE(waitFor([&] { return c().getState() == engine::ConnectionState::Downloading; }));
    download({" docs"});
    ASSERT_TRUE(waitFor([&] { return transfersDone() && fs::exists(downloads.file("docs/second.txt")); }))
        << activity();
    EXPECT_EQ(readAll(downloads.file("docs/inner.txt")), "inner");
    EXPECT_EQ(fs::file_size(downloads.file("big.bin")), 20u << 20);
    EXPECT_EQ(readAll(downloads.file("b.bin")), "bb");
    // The two are inner.txt from the fixture and second.txt from this test; big.bin and b.bin were
    // queued singly.
    EXPECT_TRUE(activityHas("Added to Receive Queue: 2 files from docs")) << activity();
}

TEST_F(DesktopFoldersTest, NamesThatWouldLeaveTheFolderAreSkipped) {
    fs::create_directories(root.file("odd"));
    writeFile(root.file("odd/ok.txt"), "ok");
    // On a POSIX file system the backslash is an ordinary character, so this is one file inside
    // odd with a strange name, not a path.
    writeFile(root.file("odd/..\\..\\escape.txt"), "no"); // a separator to Windows servers
    fs::create_directories(root.file("odd/..\\up"));
    writeFile(root.file("odd/..\\up/in.txt"), "no");
    ASSERT_TRUE(listed());
    w()->refreshRemote();
    ASSERT_TRUE(listed());
    download({" odd"});
    ASSERT_TRUE(waitFor([&] { return transfersDone() && fs::exists(downloads.file("odd/ok.txt")); }))
        << activity();
    EXPECT_TRUE(activityHas("Added to Receive Queue: 1 file from odd")) << activity();
    // Two names are counted: the file and the folder with backslashes. in.txt lies inside the
    // skipped folder and is not counted again.
    EXPECT_TRUE(activityHas("Skipped in odd: 2 names")) << activity();
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(downloads.path()))
        made.push_back(fs::relative(e.path(), downloads.path()).string());
    // Directory iteration has no fixed order, so the paths are sorted before they are compared.
    // The full list shows that nothing besides ok.txt was written under the download directory.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"odd", "odd/ok.txt"}));
}

TEST_F(DesktopFoldersTest, ALocalFolderUploadsWholeWithoutFollowingLinksOut) {
    fs::create_directories(local.file("tree/sub/deeper"));
    writeFile(local.file("tree/a.txt"), "alpha");
    writeFile(local.file("tree/sub/b.txt"), "beta");
    writeFile(local.file("tree/sub/deeper/c.bin"), std::string(40000, 'c'));
    writeFile(local.file("outside.txt"), "secret");
    fs::create_symlink(local.file("outside.txt"), local.file("tree/out-link"));
    // Points at the parent of tree, so following it would lead back into tree again and again.
    fs::create_directory_symlink(local.path(), local.file("tree/loop"));
    // The target lies inside the uploaded folder, so this link is sent as a file with its target's
    // contents.
    fs::create_symlink(local.file("tree/a.txt"), local.file("tree/in-link"));
    upload({" tree"});
    ASSERT_TRUE(waitFor([&] {
        return transfersDone() && fs::exists(root.file("tree/sub/deeper/c.bin"));
    })) << activity();
    EXPECT_EQ(readAll(root.file("tree/a.txt")), "alpha");
    EXPECT_EQ(readAll(root.file("tree/sub/b.txt")), "beta");
    EXPECT_EQ(fs::file_size(root.file("tree/sub/deeper/c.bin")), 40000u);
    EXPECT_EQ(readAll(root.file("tree/in-link")), "alpha"); // a link inside the folder
    EXPECT_FALSE(fs::exists(root.file("tree/out-link")));
    EXPECT_FALSE(fs::exists(root.file("tree/loop")));
    // Four files: a.txt, sub/b.txt, sub/deeper/c.bin and in-link. The two skipped names are
    // out-link and loop.
    EXPECT_TRUE(activityHas("Added to Send Queue: 4 files from tree")) << activity();
    EXPECT_TRUE(activityHas("Skipped in tree: 2 names")) << activity();
}

TEST_F(DesktopFoldersTest, ADropOfTwoFilesAndAFolderIsQueuedForTheDirectoryShown) {
    writeFile(local.file("one.txt"), "1");
    writeFile(local.file("two.txt"), "22");
    fs::create_directories(local.file("drop/inner"));
    writeFile(local.file("drop/inner/three.txt"), "333");
    // With transfers held, the queue stays as it was filled and can be compared before anything is
    // sent.
    hold();
    w()->remoteListing()->setFocusedRow(rowOf(w()->remoteListing(), " docs"));
    w()->openRemoteEntry();
    ASSERT_TRUE(waitFor([&] { return c().currentDirectory() == "/docs" && listed(); }));

    drop({local.file("one.txt"), local.file("two.txt"), local.file("drop")});
    // The folder's message is the sign that its contents have been queued, so the queue is read
    // after it.
    ASSERT_TRUE(waitFor([&] { return activityHas("Added to Send Queue: 1 file from drop"); }))
        << activity();
    // The dropped order is kept, and the folder contributes the files found in it, not an entry of
    // its own.
    EXPECT_EQ(queue(QueueKind::Send),
              (std::vector<std::string>{local.file("one.txt"), local.file("two.txt"),
                                        local.file("drop/inner/three.txt")}));
    EXPECT_EQ(c().remoteUploadDir(), "/docs/"); // as the Upload button fixes it
    EXPECT_TRUE(activityHas("Added to Send Queue: two.txt"));

    // A second click releases the hold, and the queued files start to go.
    ctl<QAbstractButton>(w(), cid::HoldXfers)->click();
    ASSERT_TRUE(waitFor([&] { return transfersDone(); })) << activity();
    EXPECT_EQ(readAll(root.file("docs/one.txt")), "1");
    EXPECT_EQ(readAll(root.file("docs/two.txt")), "22");
    // The dropped folder's own name is part of the remote path: drop/inner/three.txt is rebuilt
    // below docs.
    EXPECT_EQ(readAll(root.file("docs/drop/inner/three.txt")), "333");
}

// A drop is a gesture at a place: on a folder row of the remote listing into that folder, on
// the rest of the listing into the folder shown; elsewhere on the window, and the Upload
// button, keep the remote upload directory.
TEST_F(DesktopFoldersTest, ADropOnTheRemoteListingGoesWhereItWasDropped) {
    fs::create_directories(root.file("docs/sub"));
    fs::create_directories(root.file("bad\\dir")); // a separator to Windows servers
    // Each file contains its own name, so the checks at the end can tell which file arrived where.
    for (const char* f : {"one.txt", "two.txt", "three.txt", "four.txt", "five.txt"})
        writeFile(local.file(f), f);
    fs::create_directories(local.file("tree"));
    writeFile(local.file("tree/t.txt"), "t");
    // Holds the transfers so that drops with different targets share one queue before the first
    // file is sent.
    hold();
    w()->refreshRemote();
    ASSERT_TRUE(listed());
    // An upload while the root is shown fixes the upload directory at "/". The later steps check
    // that drops on the listing do not move it.
    upload({"Up.dat"});
    ASSERT_EQ(c().remoteUploadDir(), "/");
    ListingView* remote = w()->remoteListing();
    // A drag over the listing is the window's: nothing on the way takes it first.
    for (QWidget* on = remote->viewport(); on != w(); on = on->parentWidget())
        ASSERT_FALSE(on->acceptDrops()) << on->metaObject()->className();

    QMimeData onDocs;
    setUrls(onDocs, {local.file("one.txt"), local.file("tree")});
    const int docsRow = rowOf(remote, " docs");
    // Hovers first without dropping, so that the highlighted row can be seen; the drop then has to
    // clear it.
    ASSERT_TRUE(dragTo(w(), onDocs, remotePoint(docsRow), false));
    EXPECT_EQ(remote->dropTargetRow(), docsRow); // the row it would go into is shown
    ASSERT_TRUE(dragTo(w(), onDocs, remotePoint(docsRow), true));
    EXPECT_EQ(remote->dropTargetRow(), -1);
    ASSERT_TRUE(waitFor([&] { return activityHas("Added to Send Queue: 1 file from tree"); }))
        << activity();

    // A folder whose name the server could take for a path is no place to drop on.
    QMimeData onBad;
    setUrls(onBad, {local.file("four.txt")});
    EXPECT_FALSE(dragTo(w(), onBad, remotePoint(rowOf(remote, " bad\\dir")), false));
    EXPECT_EQ(remote->dropTargetRow(), -1);

    changeDirectory("/docs/sub");
    QMimeData onListing, onParent, onField;
    setUrls(onListing, {local.file("two.txt")});
    // Dropped on the empty part below the rows, so two.txt goes to the directory shown, /docs/sub.
    ASSERT_TRUE(dragTo(w(), onListing, remotePoint(-1), true));
    setUrls(onParent, {local.file("four.txt")});
    // The parent row counts as a folder row: from /docs/sub, four.txt goes to /docs.
    ASSERT_TRUE(dragTo(w(), onParent, remotePoint(rowOf(remote, kParentRowName)), true));
    setUrls(onField, {local.file("three.txt")});
    QWidget* field = w()->control(cid::DirectoryField);
    // The directory field lies outside the listing, so three.txt goes to the upload directory "/"
    // although /docs/sub is shown.
    ASSERT_TRUE(dragTo(w(), onField, field->mapTo(w(), field->rect().center()), true));
    upload({"five.txt"}); // the button, after the drops: still the upload directory
    ASSERT_EQ(c().remoteUploadDir(), "/");

    // Queued files keep their own targets: one.txt and four.txt go to /docs, two.txt to /docs/sub,
    // and three.txt and five.txt to "/", all from one queue.
    ctl<QAbstractButton>(w(), cid::HoldXfers)->click();
    ASSERT_TRUE(waitFor([&] { return transfersDone(); })) << activity();
    EXPECT_EQ(readAll(root.file("Up.dat")), "uploaded bytes");
    EXPECT_EQ(readAll(root.file("docs/one.txt")), "one.txt");
    EXPECT_EQ(readAll(root.file("docs/tree/t.txt")), "t");
    EXPECT_EQ(readAll(root.file("docs/sub/two.txt")), "two.txt");
    EXPECT_EQ(readAll(root.file("docs/four.txt")), "four.txt");
    EXPECT_EQ(readAll(root.file("three.txt")), "three.txt");
    EXPECT_EQ(readAll(root.file("five.txt")), "five.txt");
    // Looks in the wrong places as well, since a file sent to two directories would pass the
    // checks above.
    EXPECT_FALSE(fs::exists(root.file("one.txt")));
    EXPECT_FALSE(fs::exists(root.file("docs/sub/three.txt")));
}

TEST_F(DesktopFoldersTest, TenThousandFilesQueueWithoutFreezingTheWindow) {
#ifdef TW_SANITIZED
    // Sanitizer builds run much slower, so they use fewer files under the same time limit.
    const int count = 2000;
#else
    const int count = 10000;
#endif
    fs::create_directories(local.file("many"));
    for (int i = 0; i < count; ++i)
        std::ofstream(local.file("many/f" + std::to_string(i)));
    // Nothing is sent while held, so the queue can reach the full count and stay there.
    hold();
    w()->setView(ViewMode::UploadView);
    w()->uploadListing()->selectRow(rowOf(w()->uploadListing(), " many"));
    w()->setView(ViewMode::SendQueueView); // the queue list is filled as the files come
    qint64 longest = 0;
    QElapsedTimer gap;
    QTimer tick;
    // The timer fires from the event loop. If the loop is blocked for 80 ms, the next tick
    // measures a gap of about 80 ms instead of 5.
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // restart returns the time since the last tick and begins the next measurement in one
        // step.
        longest = std::max(longest, gap.restart());
    });
    gap.start();
    tick.start();
    ctl<QAbstractButton>(w(), cid::UploadButton)->click();
    // click() runs its handlers before it returns and the timer may not fire meanwhile, so this
    // part is measured by hand.
    longest = std::max(longest, gap.restart()); // the click itself
    ASSERT_TRUE(waitFor([&] { return ctl<QListWidget>(w(), cid::QueueList)->count() == count; }));
    tick.stop();
    EXPECT_EQ(c().queueCount(QueueKind::Send), count);
    EXPECT_LT(longest, 500) << "the window stood still for " << longest << " ms";
}

class DesktopFoldersListTest : public DesktopFoldersTest {
protected:
    // Set in the constructor because SetUp copies the flag into the server's options before it
    // starts the server; a later change would have no effect.
    DesktopFoldersListTest() { listOnly = true; }
};

TEST_F(DesktopFoldersListTest, ServerLinksAreNotFollowed) {
    fs::create_directories(root.file("linked"));
    writeFile(root.file("linked/real.txt"), "real");
    // Leads from linked back to the root that contains it, so following it would list the same
    // folders without end.
    fs::create_directory_symlink(root.path(), root.file("linked/up"));
    // Unlike an upload, where a link inside the folder is sent, a download leaves out links to
    // files too, even when the target is on the same server.
    fs::create_symlink(root.file("a.bin"), root.file("linked/file-link"));
    w()->refreshRemote();
    ASSERT_TRUE(listed());
    download({" linked"});
    ASSERT_TRUE(waitFor([&] {
        return transfersDone() && fs::exists(downloads.file("linked/real.txt"));
    })) << activity();
    EXPECT_FALSE(fs::exists(downloads.file("linked/up")));
    EXPECT_FALSE(fs::exists(downloads.file("linked/file-link")));
    EXPECT_TRUE(activityHas("Added to Receive Queue: 1 file from linked")) << activity();
}

TEST(DesktopDropTest, ADropWhileNotConnectedSaysWhy) {
    test::WindowHarness h; // nothing listens: not connected
    ASSERT_TRUE(h.idle());
    test::TempDir dir;
    writeFile(dir.file("f.txt"), "f");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("f.txt")))});
    // The window accepts the drop although it is not connected, as dropOn expects, and gives the
    // reason in its status text.
    dropOn(h.window, data);
    EXPECT_EQ(h.window->statusText(), "Upload failed: Not connected to the server");
    EXPECT_EQ(h.connection->queueCount(QueueKind::Send), 0);
}

} // namespace
} // namespace tw::ui

namespace tw::ui {
namespace {

// As file managers write the address (pcmanfm ends it with a NUL, ROX names the host), and what
// must stay refused.
TEST(DirectSaveUri, NamesALocalFolderOnly) {
    test::TempDir dir;
    fs::create_directory(dir.file("with space"));
    // An accepted address yields the folder that would hold the named file, not the file itself,
    // and ends it with a slash.
    const std::string folder = dir.path() + "/";
    const QString path = QString::fromStdString(dir.path());
    const QString base = QUrl::fromLocalFile(path).toString();
    // Built from a QChar because a NUL in a plain string literal would end the text there.
    const QString nul(QChar(u'\0'));
    // Pairs an address with the folder expected from it. The last part is cut off and the rest is
    // decoded: with%20space/x gives the folder "with space/". That folder has to exist, which is
    // why the addresses under missing are refused.
    const std::pair<QString, std::string> cases[] = {
        {base + "/name.bin", folder},
        {base + "/name.bin" + nul, folder},
        {base + "/name.bin" + nul + nul, folder},
        {base + "/name.bin\r\n", folder},
        {"file://localhost" + path + "/x", folder},
        {"file://localhost" + path + "/x" + nul, folder},
        {"file://" + QSysInfo::machineHostName() + path + "/x", folder},
        {"file://" + QSysInfo::machineHostName().toUpper() + path + "/x" + nul, folder},
        {base + "/a%20b", folder},
        {base + "/with%20space/x" + nul, folder + "with space/"},
        {base + "/missing/x", ""},
        {base + "/missing/x" + nul, ""},
        {"file://elsewhere.example" + path + "/x", ""},
        {"file://elsewhere.example" + path + "/x" + nul, ""},
        {"file://localhost.elsewhere.example" + path + "/x", ""},
        {base + "/x" + nul + "/../y", ""}, // a NUL inside is no terminator
        {base.left(base.size() - 1) + nul + "/x", ""},
        {"ftp://host/x", ""},
        {"ftp://host/x" + nul, ""},
        {"relative/x", ""},
        {nul, ""},
        {"", ""},
    };
    // The address is added to the failure message, since the loop would not otherwise tell which
    // case failed.
    for (const auto& [uri, want] : cases)
        EXPECT_EQ(folderOfDropUri(uri), want) << uri.toStdString();
}

class RemoteDragTest : public test::DesktopTest {};

TEST_F(RemoteDragTest, RowsDroppedOnAFolderAreDownloadedThere) {
    test::TempDir target;
    fs::create_directories(root.file("docs/sub"));
    writeFile(root.file("docs/sub/deep.txt"), "deep");
    // The rows carry plain names, a size and a folder flag, without the leading space the listing
    // puts before a folder.
    RemoteDragData data(h->connection, {{"a.bin", 5000, false}, {"docs", 0, true}});
    // A drag has one proposed name, even for several rows, and it is taken from the first.
    EXPECT_EQ(data.proposedName(), "a.bin");
    EXPECT_TRUE(data.hasFormat(kDirectSaveFormat));
    EXPECT_FALSE(data.hasUrls()); // no file URLs of files that do not exist yet
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(target.file("a.bin"))).toString();
    // The address names a.bin alone, yet it settles the folder for the whole drag, so docs is
    // downloaded beside it.
    ASSERT_TRUE(data.saveInto(uri));
    ASSERT_TRUE(waitFor([&] {
        // deep.txt is the most deeply nested file. Waiting for it as well as for empty queues
        // keeps the wait from ending before the folder has been listed.
        return c().getState() == engine::ConnectionState::Idle && !c().hasPendingFolders() &&
               c().queueCount(QueueKind::Receive) == 0 && fs::exists(target.file("docs/sub/deep.txt"));
    })) << activity();
    EXPECT_EQ(fs::file_size(target.file("a.bin")), 5000u);
    EXPECT_EQ(readAll(target.file("docs/inner.txt")), "inner");
    EXPECT_FALSE(fs::exists(downloads.file("a.bin"))); // not the download directory

    RemoteDragData elsewhere(h->connection, {{"b.bin", 2, false}});
    // A refused address leaves the receive queue empty, so nothing falls back to the download
    // directory.
    EXPECT_FALSE(elsewhere.saveInto("ftp://host/b.bin"));
    EXPECT_EQ(w()->statusText(), "Get failed: The drop target is not a local folder");
    EXPECT_EQ(c().queueCount(QueueKind::Receive), 0);

    // Without an X11 display there is no Direct Save: the drag says so and starts nothing.
    w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), "b.bin"));
    w()->startRemoteDrag();
    EXPECT_EQ(w()->statusText(), "Dragging to a folder needs an X11 desktop: use Download");
}

} // namespace
} // namespace tw::ui
