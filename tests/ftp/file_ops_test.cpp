// Delete, make directory, rename and the text read against pyftpdlib.
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"

#include <filesystem>

namespace tw::ftp::test {
namespace {

namespace fs = std::filesystem;

// Drives the engine's delete, make-directory, rename and text-read requests and checks both what
// the recording view was told and what is left on disk. A test fills the server directory,
// connects, issues a request, checks idle() and then compares the recorded texts, rows and files.
// Connected covers the first steps and must fill the directory before connecting, because rows are
// selected by name from that first listing. Where exact reply lines or timing matter, a scripted
// fake server takes the place of the real one. The lifetime test builds its Engine by hand, since
// it takes the connection and view away in mid-transfer.
struct Connected {
    // Declared before the engine and therefore destroyed after it: the server object still exists
    // while the engine is torn down.
    PyServer server;
    std::unique_ptr<Engine> e;
    explicit Connected(const std::function<void(PyServer&)>& fill) {
        fill(server);
        e = std::make_unique<Engine>("127.0.0.1", server.port());
        EXPECT_TRUE(e->connect());
        // Drops the calls recorded while connecting, so a test can ask for an empty or exact call
        // list. Rows and selection are not touched by this.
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
    // Directory rows carry a leading blank, which the texts and server paths leave out: " empty"
    // is reported as "empty". No file named gone.txt was created, so that name matches no row.
    e.view->select({"  .. (CD UP)", "a.txt", " empty", " full", "gone.txt"});
    ASSERT_TRUE(e.conn->requestDelete());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("activity", "Deleting file a.txt"));
    EXPECT_TRUE(e.view->has("status", "Deleting directory empty"));
    // The directory still holds x, so the server refuses to remove it. The attempt is announced
    // first and the refusal follows as a status.
    EXPECT_TRUE(e.view->has("activity", "Deleting directory full"));
    EXPECT_TRUE(e.view->has("status", "Directory delete failed: See Activity"));
    EXPECT_FALSE(e.view->has("activity", "Deleting directory. (CD UP)"));
    EXPECT_FALSE(fs::exists(c.server.path("a.txt")));
    EXPECT_FALSE(fs::exists(c.server.path("empty")));
    EXPECT_TRUE(fs::exists(c.server.path("full/x")));
    EXPECT_TRUE(fs::exists(c.server.path("keep.txt")));
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " full", "keep.txt"}));
    EXPECT_FALSE(e.conn->forceReload.load());
    // The refusal stays in the status line over the listing after it; nothing was asked.
    EXPECT_EQ(e.view->statuses().back(), "Directory delete failed: See Activity");
    EXPECT_EQ(e.view->activities().back(), "Dir list complete!");
    EXPECT_TRUE(e.view->texts("askYesNo").empty());

    // Nothing selected: no deletion, but the directory is listed again from the server.
    e.view->clear();
    ASSERT_TRUE(e.conn->requestDelete());
    ASSERT_TRUE(e.idle());
    // Comparing the whole list, not just looking for one entry, also proves that no deletion was
    // announced.
    EXPECT_EQ(e.view->activities(), (std::vector<std::string>{"Retrieving dir list...", "Dir list complete!"}));
    // Without a refusal in this run the listing's own text ends the status line, unlike the first
    // run, where the failure had to stay.
    EXPECT_EQ(e.view->statuses().back(), "Dir list complete!");

    // A file the server cannot delete (gone meanwhile): reported, the rest goes on.
    fs::remove(c.server.path("keep.txt"));
    // The row is still there because the file went away after the last listing. Selecting before
    // clear() works since clear() leaves the selection alone.
    e.view->select({"keep.txt"});
    e.view->clear();
    ASSERT_TRUE(e.conn->requestDelete());
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->statuses().back(), "File delete failed: See Activity");
    EXPECT_TRUE(e.view->has("activity", "Dir list complete!"));
}

TEST(MakeDirectory, CreatesListsAndReportsARefusal) {
    Connected c([](PyServer&) {});
    auto& e = *c.e;
    EXPECT_FALSE(e.conn->requestMakeDirectory("")); // nothing at all
    EXPECT_TRUE(e.view->calls().empty());
    ASSERT_TRUE(e.conn->requestMakeDirectory("newdir"));
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(fs::is_directory(c.server.path("newdir")));
    EXPECT_TRUE(e.view->has("activity", "Making directory newdir"));
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " newdir"}));
    e.view->clear();
    // The same name again: the directory now exists, so the server refuses, and the listing still
    // follows the failure.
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
    // Five rows are selected but four answers are queued, because the parent row gets no prompt.
    e.view->select({"  .. (CD UP)", "a", "b", "c", " d"});
    // Prompts come in list order: the directory row first.
    e.view->queuePromptAnswer("d2");         // d -> d2, offered without its blank
    e.view->queuePromptAnswer("a2");         // a -> a2
    e.view->queuePromptAnswer(std::nullopt); // b: cancelled
    e.view->queuePromptAnswer("c");          // c: same name, nothing sent
    e.conn->renameSelected();
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->texts("promptName"),
              (std::vector<std::string>{"Rename File|d", "Rename File|a", "Rename File|b", "Rename File|c"}));
    EXPECT_TRUE(e.view->has("activity", "Renaming a to a2"));
    EXPECT_TRUE(e.view->has("status", "Renaming d to d2"));
    EXPECT_FALSE(e.view->has("activity", "Renaming c to c"));
    EXPECT_TRUE(fs::exists(c.server.path("a2")));
    EXPECT_TRUE(fs::exists(c.server.path("b")));
    EXPECT_TRUE(fs::is_directory(c.server.path("d2")));
    // Two renames reach the server, d and a, yet the count is 1: the listing comes once after the
    // whole batch, not after every rename.
    EXPECT_EQ(e.view->count("activity", "Retrieving dir list..."), 1);
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " d2", "a2", "b", "c"}));
    EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);

    // A refused rename is reported; nothing selected still lists again.
    fs::remove(c.server.path("b"));
    // The row survives from the last listing although the file is gone, which makes the server
    // refuse the rename.
    e.view->select({"b"});
    e.view->queuePromptAnswer("b2");
    e.view->clear();
    e.conn->renameSelected();
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("status", "Rename failed: See Activity"));
    EXPECT_EQ(e.view->count("activity", "Retrieving dir list..."), 1);
}

TEST(ReadText, SizeLimitFocusAndRefusals) {
    Connected c([](PyServer& s) {
        // The limit is inclusive: a listed size of 50000 is read in full, 50001 is refused.
        tw::test::writeFile(s.path("limit.txt"), std::string(50000, 'a'));
        tw::test::writeFile(s.path("over.txt"), std::string(50001, 'b'));
        tw::test::writeFile(s.path("selected.txt"), "selected");
        tw::test::writeFile(s.path("focused.txt"), "focused");
        fs::create_directory(s.path("dir"));
    });
    auto& e = *c.e;
    // Clears after moving the focus, so the exact comparisons below see the calls of this one
    // read. The request returns true even when the size, a directory row or a missing row stops
    // it; those refusals show up as recorded texts.
    auto readFocused = [&](const std::string& name) {
        e.view->focus(name);
        e.view->clear();
        EXPECT_TRUE(e.conn->requestReadText());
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
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"File read failed: File must be smaller than 50k."});
    EXPECT_EQ(e.view->statuses(), std::vector<std::string>{refused});

    readFocused("  .. (CD UP)");
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"File read failed: Cannot read a directory."});
    readFocused(" dir");
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"File read failed: Cannot read a directory."});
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
    e.view->setRows({{"grew.txt", "100", false, true}});
    ASSERT_TRUE(e.conn->requestReadText());
    ASSERT_TRUE(e.idle());
    // The listed 100 passes the size check, and the cap then cuts the real 60000 bytes to 50008.
    // The listed size decides admission, the cap bounds what is held.
    EXPECT_EQ(e.view->readerText(), std::string(50008, 'g'));
    // A negative size counts as too large.
    e.view->setRows({{"grew.txt", "-1", false, true}});
    ASSERT_TRUE(e.conn->requestReadText());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("activity", "File read failed: File must be smaller than 50k."));
    // A file the server refuses to send.
    e.view->setRows({{"missing.txt", "10", false, true}});
    e.view->clear();
    ASSERT_TRUE(e.conn->requestReadText());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("status", "Read failed: See Activity"));
    EXPECT_FALSE(e.view->has("showTextReader", "Reading: missing.txt"));
    // The connection is busy: refused with its own texts.
    ASSERT_TRUE(e.conn->tryAdmit(ConnectionState::KeepAlive));
    EXPECT_FALSE(e.conn->requestReadText());
    EXPECT_TRUE(e.view->has("activity", "File read failed: This connection is either busy or not connected."));
    // No operation is running that would end the state taken above, so the test puts it back
    // itself.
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
             s.closeData().send("426 Connection closed; transfer aborted.\r\n");
         }},
        {"Abort Transfer mid-read", true,
         [](tw::test::FakeFtpServer& s) {
             // The data connection stays open for 2500 ms, well beyond the 200 ms the test waits
             // before aborting, so the abort meets a read still waiting for data.
             s.pause(2500).closeData().send("426 aborted\r\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::FakeFtpServer server;
        scriptConnected(server);
        // Continues the script after the connect's listing. The path in RETR is the "/" from the
        // PWD reply joined with the row name r.txt.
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
        // The scripted listing was empty, so the row is supplied here, with a size below the
        // limit.
        e.view->setRows({{"r.txt", "100", false, true}});
        e.view->clear();
        ASSERT_TRUE(e.conn->requestReadText());
        if (c.abort) {
            ASSERT_TRUE(e.view->waitForText("activity", "Reading: r.txt"));
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // blocked in the read
            e.conn->abortTransfer();
        }
        ASSERT_TRUE(e.idle());
        if (c.abort) {
            // After an abort the bytes already received are shown as a completed read.
            EXPECT_EQ(e.view->readerText(), "first part");
            EXPECT_TRUE(e.view->has("activity", "Download of text file is complete!"));
        } else {
            EXPECT_TRUE(e.view->has("activity", "426 Connection closed; transfer aborted."));
            // Without an abort the 426 decides: the same ten bytes arrived, but the read fails and
            // no reader opens.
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
    // Held while queueing, so the download is still waiting when the text read is requested.
    e.view->hold = true;
    e.conn->enqueueDownload("queued.bin", "11");
    e.view->hold = false;
    // Atomic because the hook may run on another thread. The -1 would also pass the comparison
    // below, so it is the readerOpen() check that proves the reader was reached.
    std::atomic<int> stateAtReader{-1};
    e.view->setHook([&](const Call& call) {
        if (call.op == "showTextReader") stateAtReader = static_cast<int>(e.conn->getState());
    });
    e.view->blockReader = true;
    e.view->focus("readme");
    ASSERT_TRUE(e.conn->requestReadText());
    ASSERT_TRUE(e.view->waitForText("status", "Download Complete!"));
    // The status alone is not enough, since the text read reports the same words; an empty receive
    // queue shows that the file went through too.
    ASSERT_TRUE(e.view->waitFor([&] { return e.view->has("status", "Download Complete!") &&
                                             e.conn->queueCount(QueueKind::Receive) == 0; }));
    EXPECT_TRUE(e.view->readerOpen()); // the driver ran while the reader was open
    EXPECT_EQ(tw::test::readFile(e.downloads.file("queued.bin")), "queued data");
    EXPECT_NE(stateAtReader.load(), static_cast<int>(ConnectionState::ReadingText));
    // Must come before the idle check, as the reader stays open until released.
    e.view->releaseReader();
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->readerText(), "read me");
}

TEST(Lifetime, WindowGoneDuringATransferFreesTheConnectionWhenTheWorkerEnds) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    const std::string data = randomBytes(3 * 1024 * 1024, 9);
    tw::test::writeFile(server.path("a.bin"), data);
    tw::test::writeFile(server.path("b.bin"), "b");
    std::weak_ptr<Connection> weak;
    {
        auto e = std::make_unique<Engine>("127.0.0.1", server.port());
        ASSERT_TRUE(e->connect());
        e->view->hold = true;
        e->conn->enqueueDownload("a.bin", std::to_string(data.size()));
        e->conn->enqueueDownload("b.bin", "1");
        // The worker waits inside its first progress call until the window has gone.
        auto detached = std::make_shared<std::atomic<bool>>(false);
        auto inside = std::make_shared<std::atomic<bool>>(false);
        e->view->setHook([detached, inside](const Call& call) {
            // exchange() returns false just for the first progress call, which goes on to wait;
            // later ones return at once.
            if (call.op != "progress" || inside->exchange(true)) return;
            while (!detached->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        e->view->hold = false;
        e->conn->startTransfersIfIdle();
        ASSERT_TRUE(e->view->waitFor([&] { return inside->load(); }));
        // The window goes without a close: its view detaches, its reference is dropped.
        e->conn->detachView();
        // Set after detachView(), so the worker resumes with the view already detached.
        detached->store(true);
        // Watches without owning. Once the test drops its reference below, the object lasts only
        // as long as another owner, such as the worker, keeps it.
        weak = e->conn;
        auto dir = e->downloads.path();
        e->conn.reset();
        e->view.reset();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
} // namespace tw::ftp::test
