// Delete, make directory, rename and the text read against pyftpdlib.
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"

#include <filesystem>

namespace tw::engine::test {
namespace {

namespace fs = std::filesystem;

// The server is declared before the engine, so it is destroyed after it: the engine still has a
// server to talk to while it shuts down.
struct Connected {
    PyServer server;
    std::unique_ptr<Engine> e;
    // Runs fill before the engine connects, because the listing made on connecting is what the
    // tests select from; files written later have no row until the next listing. The final clear()
    // drops the calls recorded while connecting, so a test sees its own calls only, but the rows
    // stay.
    explicit Connected(const std::function<void(PyServer&)>& fill) {
        fill(server);
        e = std::make_unique<Engine>("127.0.0.1", server.port());
        // EXPECT instead of ASSERT, since the ASSERT macros return from the function and cannot be
        // used in a constructor. After a failed connect the test body therefore still runs.
        EXPECT_TRUE(e->connect());
        e->view->clear();
    }
};

TEST(Delete, FilesAndEmptyDirectoriesParentSkippedListedAgain) {
    Connected c([](PyServer& s) {
        tw::test::writeFile(s.path("a.txt"), "a");
        tw::test::writeFile(s.path("keep.txt"), "k");
        fs::create_directory(s.path("empty"));
        fs::create_directory(s.path("full"));
        tw::test::writeFile(s.path("full/x"), "x");
    });
    auto& e = *c.e;
    // Rows go by their displayed names, where a directory has a leading blank. The selection mixes
    // the parent row, a file, an empty and a non-empty directory, and a name the server never had.
    e.view->select({"  .. (CD UP)", "a.txt", " empty", " full", "gone.txt"});
    ASSERT_TRUE(e.conn->requestDelete(e.view->selectedRows()));
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("activity", "Deleting file a.txt"));
    EXPECT_TRUE(e.view->has("status", "Deleting directory empty"));
    EXPECT_TRUE(e.view->has("activity", "Deleting directory full"));
    EXPECT_TRUE(e.view->has("status", "Directory delete failed: See Activity"));
    EXPECT_FALSE(e.view->has("activity", "Deleting directory. (CD UP)"));
    EXPECT_FALSE(fs::exists(c.server.path("a.txt")));
    EXPECT_FALSE(fs::exists(c.server.path("empty")));
    EXPECT_TRUE(fs::exists(c.server.path("full/x")));
    EXPECT_TRUE(fs::exists(c.server.path("keep.txt")));
    // "full" is still listed because it holds x and the server removes only empty directories.
    // That one refusal did not keep a.txt and "empty" from being deleted.
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " full", "keep.txt"}));
    EXPECT_FALSE(e.conn->forceReload.load());
    // The refusal stays in the status line over the listing after it; nothing was asked.
    EXPECT_EQ(e.view->statuses().back(), "Directory delete failed: See Activity");
    EXPECT_EQ(e.view->activities().back(), "Dir list complete!");
    EXPECT_TRUE(e.view->texts("askYesNo").empty());

    // Nothing selected: no deletion, but the directory is listed again from the server.
    e.view->clear();
    ASSERT_TRUE(e.conn->requestDelete(e.view->selectedRows()));
    ASSERT_TRUE(e.idle());
    // The whole list is compared, so one deletion announced by mistake would show up as an extra
    // entry.
    EXPECT_EQ(e.view->activities(), (std::vector<std::string>{"Retrieving dir list...", "Dir list complete!"}));
    EXPECT_EQ(e.view->statuses().back(), "Dir list complete!");

    // A file the server cannot delete (gone meanwhile): reported, the rest goes on.
    fs::remove(c.server.path("keep.txt"));
    // The row is still there from the last listing although the file has just been removed on
    // disk, so the request names a file the server no longer has.
    e.view->select({"keep.txt"});
    e.view->clear();
    ASSERT_TRUE(e.conn->requestDelete(e.view->selectedRows()));
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->statuses().back(), "File delete failed: See Activity");
    EXPECT_TRUE(e.view->has("activity", "Dir list complete!"));
}

// "Delete Folder and Contents": the tree below a folder row, after the question; links are
// removed as entries, never entered, whether the server marks them (LIST) or lists what they
// lead to as a folder (pyftpdlib's MLSD).
TEST(DeleteFolders, AsksWithWhatItHoldsThenDeletesFilesThenFoldersDeepestFirst) {
    // Runs the same tree through both listing forms, since the form decides how a link looks to
    // the walk and so which texts and counts come out.
    for (bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        PyFtpdServer::Options o;
        o.noMlsd = !mlsd;
        PyServer server(o);
        ASSERT_TRUE(server.server->ok());
        // Parents stand before their children in this list because create_directory makes one
        // level only.
        for (const char* dir : {"tree", "tree/sub", "tree/sub/deep", "tree/empty", "outside"})
            fs::create_directory(server.path(dir));
        for (const char* file : {"tree/a.txt", "tree/sub/b.txt", "tree/sub/deep/c.txt", "outside/keep.txt", "other.txt"})
            tw::test::writeFile(server.path(file), file);
        // A relative link target is resolved from the folder that holds the link, so from inside
        // tree "../outside" is the sibling folder. Both links lead out of the tree, one to a
        // folder and one to a file.
        fs::create_directory_symlink("../outside", server.path("tree/to-outside"));
        fs::create_symlink("../outside/keep.txt", server.path("tree/file-link"));
        Engine e("127.0.0.1", server.port());
        ASSERT_TRUE(e.connect());
        // other.txt is selected together with the folder, yet only one question is expected and it
        // names only "tree".
        e.view->select({" tree", "other.txt"});

        // No: nothing changes; the walk asked before anything was deleted.
        e.view->clear();
        ASSERT_TRUE(e.conn->requestDeleteFolders(e.view->selectedRows()));
        ASSERT_TRUE(e.idle());
        auto asked = e.view->texts("confirm");
        ASSERT_EQ(asked.size(), 1u);
        // rfind with position 0 compared to 0 is a prefix test. The prefix stops before the counts
        // because these differ between the two listing forms.
        EXPECT_EQ(asked[0].rfind("Delete Folder and Contents|Are you sure you want to delete the folder \"tree\" and everything in it (", 0), 0u) << asked[0];
        if (!mlsd) { // the links are entries here; MLSD shows what the folder link leads to
            // With LIST the five files are a.txt, sub/b.txt, sub/deep/c.txt and the two links, and
            // the three folders are sub, sub/deep and empty. The chosen folder itself is not
            // counted.
            EXPECT_NE(asked[0].find("(5 files, 3 folders)?"), std::string::npos) << asked[0];
        }
        EXPECT_TRUE(fs::exists(server.path("tree/sub/deep/c.txt")));
        // is_symlink looks at the link itself, whereas exists would follow it and report on the
        // folder outside.
        EXPECT_TRUE(fs::is_symlink(server.path("tree/to-outside")));
        EXPECT_EQ(e.view->statuses().back(), "Dir list complete!");

        // Yes: everything below goes, what the links lead to stays, and so does the rest.
        e.view->confirmYes = true;
        e.view->select({" tree"});
        e.view->clear();
        ASSERT_TRUE(e.conn->requestDeleteFolders(e.view->selectedRows()));
        ASSERT_TRUE(e.idle());
        EXPECT_FALSE(fs::exists(server.path("tree")));
        EXPECT_FALSE(fs::is_symlink(server.path("tree/to-outside")));
        // Each file was written with its own relative path as content, so this proves the linked
        // file was neither deleted nor emptied.
        EXPECT_EQ(tw::test::readFile(server.path("outside/keep.txt")), "outside/keep.txt");
        EXPECT_TRUE(fs::exists(server.path("other.txt")));
        EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " outside", "other.txt"}));
        EXPECT_EQ(e.view->statuses().back(), "Dir list complete!");
        // However the delete moved about on the server, the connection must end in the directory
        // it started from, or the listing and later relative names would refer to another folder.
        EXPECT_EQ(e.conn->currentDirectory(), "/");
        auto acts = e.view->activities();
        // Gives the position of the first activity with exactly this text, or acts.size() if there
        // is none. Below, less than end therefore means "was announced" and equal to end means
        // "was not announced".
        auto at = [&](const std::string& text) {
            return std::find(acts.begin(), acts.end(), text) - acts.begin();
        };
        // Cast to the signed type that subtracting iterators yields, so the comparisons do not mix
        // signed and unsigned.
        const auto end = static_cast<std::ptrdiff_t>(acts.size());
        for (const char* t : {"Deleting file tree/a.txt", "Deleting file tree/sub/deep/c.txt",
                              "Deleting directory tree/sub/deep", "Deleting directory tree/sub",
                              "Deleting directory tree"})
            EXPECT_LT(at(t), end) << t;
        if (!mlsd) {
            EXPECT_LT(at("Deleted tree: 5 files, 3 folders"), end);
        }
        // All files go before the first folder: even the empty folder, which could have been
        // removed at once, waits until the deepest file is gone. The next two checks cover the
        // folders, which go children first because a server refuses to remove a folder that still
        // holds something.
        EXPECT_LT(at("Deleting file tree/sub/deep/c.txt"), at("Deleting directory tree/empty"));
        EXPECT_LT(at("Deleting directory tree/sub/deep"), at("Deleting directory tree/sub"));
        EXPECT_LT(at("Deleting directory tree/sub"), at("Deleting directory tree"));
        EXPECT_EQ(at("Deleting file tree/to-outside/keep.txt"), end); // never entered
        // LIST marks the link, so it is deleted and announced like a file. MLSD shows it as a
        // folder, and its removal is reported with a text of its own.
        EXPECT_LT(at(mlsd ? "Deleted link tree/to-outside" : "Deleting file tree/to-outside"), end);
    }
}

TEST(DeleteFolders, NamesThatCannotTravelStayWithTheirFoldersAndAbortStops) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    for (const char* dir : {"tree", "tree/sub", "tree/other", "big"})
        fs::create_directory(server.path(dir));
    tw::test::writeFile(server.path("tree/a.txt"), "a");
    // The literal holds a single backslash, which is an ordinary character in a POSIX file name
    // but one the engine will not send.
    tw::test::writeFile(server.path("tree/sub/back\\slash"), "b");
    tw::test::writeFile(server.path("tree/other/c.txt"), "c");
    for (int i = 0; i < 20; ++i) tw::test::writeFile(server.path("big/f" + std::to_string(i)), "f");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.view->confirmYes = true;
    e.view->select({" tree"});
    e.view->clear();
    ASSERT_TRUE(e.conn->requestDeleteFolders(e.view->selectedRows()));
    ASSERT_TRUE(e.idle());
    ASSERT_EQ(e.view->texts("confirm").size(), 1u);
    // The files counted are a.txt and other/c.txt, the folders sub and other. The name with the
    // backslash is left out of the two files and reported as the one entry that stays.
    EXPECT_NE(e.view->texts("confirm")[0].find("(2 files, 2 folders)?\n\n1 entry in it cannot be deleted from here"),
              std::string::npos) << e.view->texts("confirm")[0];
    EXPECT_FALSE(fs::exists(server.path("tree/a.txt")));
    EXPECT_FALSE(fs::exists(server.path("tree/other")));
    EXPECT_TRUE(fs::exists(server.path("tree/sub/back\\slash")));
    // sub still holds the entry that stays, and tree still holds sub, so neither removal is even
    // tried. The folder "other" became empty and went.
    EXPECT_FALSE(e.view->has("activity", "Deleting directory tree/sub"));
    EXPECT_FALSE(e.view->has("activity", "Deleting directory tree"));
    EXPECT_EQ(e.view->statuses().back(), "Dir list complete!");

    // Abort Transfer stops it between two commands; the listing shows what is left.
    e.view->select({" big"});
    e.view->clear();
    // The hook gets a plain pointer, so the view does not keep the connection alive through it.
    // The engine owns the connection for the whole time the hook is set.
    Connection* conn = e.conn.get();
    auto deleting = std::make_shared<std::atomic<int>>(0);
    e.view->setHook([conn, deleting](const Call& c) {
        // The counter goes up only for matching activities, because the increment stands last in
        // the condition. Comparing with == 4 calls the abort exactly once, while the fourth file
        // is being announced.
        if (c.op == "activity" && c.text.rfind("Deleting file big/", 0) == 0 && ++*deleting == 4)
            conn->abortTransfer();
    });
    ASSERT_TRUE(e.conn->requestDeleteFolders(e.view->selectedRows()));
    ASSERT_TRUE(e.idle());
    e.view->setHook({});
    EXPECT_TRUE(e.view->has("activity", "Aborting delete..."));
    EXPECT_EQ(deleting->load(), 4); // the one announced went, no other
    // Of 20 files four were deleted, so 16 are left: the abort came from within the fourth
    // announcement, and that file's command was still sent.
    EXPECT_EQ(std::distance(fs::directory_iterator(server.path("big")), fs::directory_iterator{}), 16);
    EXPECT_EQ(e.view->statuses().back(), "Delete aborted");
    EXPECT_TRUE(e.view->has("activity", "Dir list complete!"));
}

TEST(MakeDirectory, CreatesListsAndReportsARefusal) {
    Connected c([](PyServer&) {});
    auto& e = *c.e;
    // An empty name is turned down at once with false and without a single call to the view, so no
    // listing follows either.
    EXPECT_FALSE(e.conn->requestMakeDirectory("")); // nothing at all
    EXPECT_TRUE(e.view->calls().empty());
    ASSERT_TRUE(e.conn->requestMakeDirectory("newdir"));
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(fs::is_directory(c.server.path("newdir")));
    EXPECT_TRUE(e.view->has("activity", "Making directory newdir"));
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " newdir"}));
    e.view->clear();
    // The directory exists from the first request, so the server refuses this one. The request
    // itself still returns true: it reports that the work was taken on, not how it ended.
    ASSERT_TRUE(e.conn->requestMakeDirectory("newdir"));
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->statuses().back(), "MakeDir failed: See Activity");
    EXPECT_TRUE(e.view->has("activity", "Dir list complete!"));
}

TEST(Rename, OnePromptPerSelectedRowThenOneListing) {
    Connected c([](PyServer& s) {
        tw::test::writeFile(s.path("a"), "a");
        tw::test::writeFile(s.path("b"), "b");
        tw::test::writeFile(s.path("c"), "c");
        fs::create_directory(s.path("d"));
    });
    auto& e = *c.e;
    // The selection names the files before the directory on purpose, to show that the prompts
    // follow the list and not the order of selecting.
    e.view->select({"  .. (CD UP)", "a", "b", "c", " d"});
    // Prompts come in list order: the directory row first.
    e.view->queuePromptAnswer("d2");         // d -> d2, offered without its blank
    e.view->queuePromptAnswer("a2");         // a -> a2
    e.view->queuePromptAnswer(std::nullopt); // b: cancelled
    e.view->queuePromptAnswer("c");          // c: same name, nothing sent
    e.conn->renameSelected(e.view->selectedRows());
    ASSERT_TRUE(e.idle());
    // Five rows are selected but four prompts appear: the parent row is passed over. Each prompt
    // offers the plain name, so " d" is offered as "d".
    EXPECT_EQ(e.view->texts("promptName"),
              (std::vector<std::string>{"Rename File|d", "Rename File|a", "Rename File|b", "Rename File|c"}));
    EXPECT_TRUE(e.view->has("activity", "Renaming a to a2"));
    EXPECT_TRUE(e.view->has("status", "Renaming d to d2"));
    EXPECT_FALSE(e.view->has("activity", "Renaming c to c"));
    EXPECT_TRUE(fs::exists(c.server.path("a2")));
    EXPECT_TRUE(fs::exists(c.server.path("b")));
    EXPECT_TRUE(fs::is_directory(c.server.path("d2")));
    // Two renames were sent, yet the directory is fetched once, after the last of them.
    EXPECT_EQ(e.view->count("activity", "Retrieving dir list..."), 1);
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " d2", "a2", "b", "c"}));
    EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);

    // A refused rename is reported; nothing selected still lists again.
    fs::remove(c.server.path("b"));
    e.view->select({"b"});
    e.view->queuePromptAnswer("b2");
    // Clears the recorded calls only; the selection and the queued answer are still needed by the
    // rename below.
    e.view->clear();
    e.conn->renameSelected(e.view->selectedRows());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("status", "Rename failed: See Activity"));
    EXPECT_EQ(e.view->count("activity", "Retrieving dir list..."), 1);
}

TEST(ReadText, SizeLimitFocusAndRefusals) {
    Connected c([](PyServer& s) {
        // The two sizes sit on either side of the limit: 50000 bytes are read, 50001 are refused.
        tw::test::writeFile(s.path("limit.txt"), std::string(50000, 'a'));
        tw::test::writeFile(s.path("over.txt"), std::string(50001, 'b'));
        tw::test::writeFile(s.path("selected.txt"), "selected");
        tw::test::writeFile(s.path("focused.txt"), "focused");
        fs::create_directory(s.path("dir"));
    });
    auto& e = *c.e;
    // Clears after moving the focus, so the exact comparisons below see the calls of one request.
    // The request is expected to return true for refused rows too; the refusal shows only in the
    // texts.
    auto readFocused = [&](const std::string& name) {
        e.view->focus(name);
        e.view->clear();
        EXPECT_TRUE(e.conn->requestReadText(e.view->focusedRow()));
        EXPECT_TRUE(e.idle());
    };
    const std::string refused = "File read failed: See activity";

    readFocused("limit.txt");
    EXPECT_EQ(e.view->readerTitle(), "Reading: limit.txt");
    EXPECT_EQ(e.view->readerText(), std::string(50000, 'a'));
    EXPECT_TRUE(e.view->has("activity", "Reading: limit.txt"));
    EXPECT_TRUE(e.view->has("status", "Download Complete!"));
    EXPECT_TRUE(e.view->has("activity", "Download of text file is complete!"));
    EXPECT_TRUE(e.view->has("deselectRemoteRow", "limit.txt"));

    readFocused("over.txt");
    // Comparing the whole list shows that the refusal is the only activity: no reading was
    // announced.
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"File read failed: File must be smaller than 50k."});
    EXPECT_EQ(e.view->statuses(), std::vector<std::string>{refused});

    readFocused("  .. (CD UP)");
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"File read failed: Cannot read a directory."});
    readFocused(" dir");
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"File read failed: Cannot read a directory."});
    // No row has this name, so the focus ends on no row, and the request must cope with that
    // instead of reading the row focused before.
    readFocused("nothing has this name");
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"File read failed: File was not selected."});

    // The focused row decides, not the selection.
    e.view->select({"selected.txt"});
    readFocused("focused.txt");
    EXPECT_EQ(e.view->readerText(), "focused");
    EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
}

TEST(ReadText, ListedSizeDecidesAndAtMostOneRequestIsShown) {
    Connected c([](PyServer& s) { tw::test::writeFile(s.path("grew.txt"), std::string(60000, 'g')); });
    auto& e = *c.e;
    // As listed before it grew: small enough, but only the first 50008 bytes are read.
    e.view->setRows({{"grew.txt", 100, EntryKind::File, false, true}});
    ASSERT_TRUE(e.conn->requestReadText(e.view->focusedRow()));
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->readerText(), std::string(50008, 'g'));
    // A size past every real file's counts as too large.
    e.view->setRows({{"grew.txt", UINT64_MAX, EntryKind::File, false, true}});
    ASSERT_TRUE(e.conn->requestReadText(e.view->focusedRow()));
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("activity", "File read failed: File must be smaller than 50k."));
    // A file the server refuses to send.
    e.view->setRows({{"missing.txt", 10, EntryKind::File, false, true}});
    e.view->clear();
    ASSERT_TRUE(e.conn->requestReadText(e.view->focusedRow()));
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("status", "Read failed: See Activity"));
    EXPECT_FALSE(e.view->has("showTextReader", "Reading: missing.txt"));
    // The connection is busy: refused with its own texts.
    ASSERT_TRUE(e.conn->tryAdmit(ConnectionState::KeepAlive));
    // A busy connection gives false, unlike the refusals for size or kind, which are reported
    // after the request was accepted.
    EXPECT_FALSE(e.conn->requestReadText(e.view->focusedRow()));
    EXPECT_TRUE(e.view->has("activity", "File read failed: This connection is either busy or not connected."));
    e.conn->setState(ConnectionState::Idle);
}

TEST(ReadText, AFailedFinalReplyIsAFailureAndAnAbortShowsWhatArrived) {
    struct Case {
        std::string name;
        bool abort;
        std::function<void(tw::test::FakeFtpServer&)> end; // after "first part" was sent
    };
    const std::vector<Case> cases = {
        {"426 after the data", false,
         [](tw::test::FakeFtpServer& s) {
             // The data connection closes just as it does after a complete file, so only the 426
             // on the control connection tells that the text is cut short. A reader that trusted
             // the end of the data would show it as complete.
             s.closeData().send("426 Connection closed; transfer aborted.\r\n");
         }},
        {"Abort Transfer mid-read", true,
         [](tw::test::FakeFtpServer& s) {
             // The data connection stays open for 2.5 seconds after "first part", far longer than
             // the 200 ms the test waits before aborting, so the abort meets a read that is
             // waiting for more.
             s.pause(2500).closeData().send("426 aborted\r\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::FakeFtpServer server;
        scriptConnected(server);
        // The script follows the order of the exchange: text mode first, then the data port, then
        // RETR with its 150 reply before the server opens the data connection.
        server.reply("TYPE A", "200 ascii\r\n")
            .reply("PORT", "200 ok\r\n")
            .expect("RETR /r.txt")
            .send("150 sending\r\n")
            .connectData()
            .sendData("first part");
        c.end(server);
        server.silent();
        server.start();
        Engine e("127.0.0.1", server.port());
        ASSERT_TRUE(e.connect());
        e.view->setRows({{"r.txt", 100, EntryKind::File, false, true}});
        e.view->clear();
        ASSERT_TRUE(e.conn->requestReadText(e.view->focusedRow()));
        if (c.abort) {
            // Waits for the announcement first; an abort sent earlier could arrive before the read
            // has begun and would test something else.
            ASSERT_TRUE(e.view->waitForText("activity", "Reading: r.txt"));
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // blocked in the read
            e.conn->abortTransfer();
        }
        ASSERT_TRUE(e.idle());
        if (c.abort) {
            // An aborted read is treated as finished: what arrived is shown, although the server
            // ends with a 426 in this case too.
            EXPECT_EQ(e.view->readerText(), "first part");
            EXPECT_TRUE(e.view->has("activity", "Download of text file is complete!"));
        } else {
            EXPECT_TRUE(e.view->has("activity", "426 Connection closed; transfer aborted."));
            EXPECT_EQ(e.view->statuses().back(), "Read failed: See Activity");
            EXPECT_FALSE(e.view->has("status", "Download Complete!"));
            EXPECT_FALSE(e.view->has("showTextReader", "Reading: r.txt"));
        }
        EXPECT_FALSE(e.conn->hasFileHandle());
        EXPECT_TRUE(server.problems().empty());
    }
}

TEST(ReadText, TheConnectionWorksOnWhileTheReaderIsOpen) {
    Connected c([](PyServer& s) {
        tw::test::writeFile(s.path("readme"), "read me");
        tw::test::writeFile(s.path("queued.bin"), "queued data");
    });
    auto& e = *c.e;
    // The hold keeps the download in the queue while it is added. Nothing here starts the queue
    // after the hold is lifted, so the download is left to be picked up when the text read ends.
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("queued.bin", 11);
    e.conn->setHoldTransfers(false);
    std::atomic<int> stateAtReader{-1};
    e.view->setHook([&](const Call& call) {
        // Notes the state at the moment the reader opens. It must no longer be ReadingText, or the
        // connection would stay taken for as long as the user keeps the reader open.
        if (call.op == "showTextReader") stateAtReader = static_cast<int>(e.conn->getState());
    });
    e.view->blockReader = true;
    e.view->focus("readme");
    ASSERT_TRUE(e.conn->requestReadText(e.view->focusedRow()));
    ASSERT_TRUE(e.view->waitForText("status", "Download Complete!"));
    // The status alone could come from the text read, so the empty receive queue is awaited as
    // well before the downloaded file is checked.
    ASSERT_TRUE(e.view->waitFor([&] { return e.view->has("status", "Download Complete!") &&
                                             e.conn->queueCount(QueueKind::Receive) == 0; }));
    EXPECT_TRUE(e.view->readerOpen()); // the driver ran while the reader was open
    EXPECT_EQ(tw::test::readFile(e.downloads.file("queued.bin")), "queued data");
    EXPECT_NE(stateAtReader.load(), static_cast<int>(ConnectionState::ReadingText));
    e.view->releaseReader();
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->readerText(), "read me");
}

TEST(Lifetime, WindowGoneDuringATransferFreesTheConnectionWhenTheWorkerEnds) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    // Three megabytes, so that the transfer is still under way when its first progress call comes.
    const std::string data = randomBytes(3 * 1024 * 1024, 9);
    tw::test::writeFile(server.path("a.bin"), data);
    tw::test::writeFile(server.path("b.bin"), "b");
    std::weak_ptr<Connection> weak;
    {
        auto e = std::make_unique<Engine>("127.0.0.1", server.port());
        ASSERT_TRUE(e->connect());
        e->conn->setHoldTransfers(true);
        e->conn->enqueueDownload("a.bin", data.size());
        e->conn->enqueueDownload("b.bin", 1);
        // The worker waits inside its first progress call until the window has gone.
        auto detached = std::make_shared<std::atomic<bool>>(false);
        // Both flags are shared pointers copied into the hook, because the worker may still be
        // inside it when the test drops the view.
        auto inside = std::make_shared<std::atomic<bool>>(false);
        e->view->setHook([detached, inside](const Call& call) {
            // exchange returns the old value, so only the first progress call waits; later ones
            // return at once and the transfer can finish.
            if (call.op != "progress" || inside->exchange(true)) return;
            while (!detached->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        e->conn->setHoldTransfers(false);
        e->conn->startTransfersIfIdle();
        ASSERT_TRUE(e->view->waitFor([&] { return inside->load(); }));
        // The window goes without a close: its view detaches, its reference is dropped.
        e->conn->detachView();
        detached->store(true);
        weak = e->conn;
        auto dir = e->downloads.path();
        e->conn.reset();
        e->view.reset();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // From here only the worker can keep the connection alive. The loop ends as soon as the
        // last reference is gone, and the 20 second limit turns a reference that is never released
        // into a failed check instead of a hang.
        while (!weak.expired() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(weak.expired());
        // The running file finished; with no window nothing more was started.
        EXPECT_EQ(tw::test::readFile(dir + "/a.bin"), data);
        EXPECT_FALSE(fs::exists(dir + "/b.bin"));
        e->conn = std::make_shared<Connection>(); // for the fixture's own teardown
        e->view = std::make_shared<RecordingView>();
    }
}

} // namespace
} // namespace tw::engine::test
