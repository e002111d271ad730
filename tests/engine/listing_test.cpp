// Listing rows, navigation and the listing's failure paths.
#include "engine_fixture.h"
#include "fake_ftp_server.h"

#include <filesystem>

namespace tw::engine::test {
namespace {

using tw::test::FakeFtpServer;
namespace fs = std::filesystem;

// Drives the engine through connect and change directory and checks what the recording view
// received: rows, statuses, activities and the directory field. Tests that need real folders use
// PyServer; those that need exact replies or failures script a FakeFtpServer before starting it,
// in the order the engine sends its commands. Connecting ends with a listing, so a script must
// cover that listing before the test's own step. findRow returns a pointer into the vector it was
// given, or null when no row has the name, so that vector must outlive the pointer.
const RemoteRow* findRow(const std::vector<RemoteRow>& rows, const std::string& name) {
    for (const auto& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

TEST(Listing, RowsOfEveryKind) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    fs::create_directory(server.path("sub"));
    // Three dots are an ordinary folder name. It guards against a filter for "." and ".." that
    // drops whatever starts with dots.
    fs::create_directory(server.path("..."));
    tw::test::writeFile(server.path("a.txt"), "hello");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    auto rows = e.view->rows();
    // The leading spaces come from rowNames(), not from the rows, since findRow below matches
    // plain "sub". They mark the kind: two for the parent row, one for a folder, none for a file.
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " ...", " sub", "a.txt"}));
    // The parent row carries its kind alone; name, size and date keep their defaults.
    EXPECT_EQ(rows[0], (RemoteRow{.kind = EntryKind::Parent}));
    const RemoteRow* sub = findRow(rows, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->size, 0u);
    EXPECT_EQ(sub->kind, EntryKind::Folder);
    const RemoteRow* file = findRow(rows, "a.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->kind, EntryKind::File);
    // The file is made while the test runs, so its date can only be checked against lower bounds.
    EXPECT_GE(file->date.year, 2000);
    EXPECT_GE(file->date.month, 1);
    EXPECT_GE(file->date.day, 1);
    EXPECT_TRUE(e.view->has("status", "Retrieving Dir List..."));
    EXPECT_TRUE(e.view->has("activity", "Retrieving dir list..."));
    EXPECT_EQ(e.conn->visitedDirectories(), std::vector<std::string>{"/"});
}

TEST(Listing, EmptyDirectoryShowsTheParentRowAlone) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    EXPECT_EQ(e.view->rowNames(), std::vector<std::string>{"  .. (CD UP)"});
    EXPECT_TRUE(e.view->has("status", "Dir list complete!"));
    EXPECT_TRUE(e.view->has("activity", "Dir list complete!"));
}

TEST(Listing, LargeDirectoryArrivesInBatches) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    const int n = 5000;
    for (int i = 0; i < n; ++i) tw::test::writeFile(server.path("f" + std::to_string(i)), "");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    // One more than the files, for the parent row.
    EXPECT_EQ(e.view->rowNames().size(), static_cast<std::size_t>(n + 1));
    auto batches = e.view->texts("addRemoteRows");
    // A lower bound, because the division rounds down: with batches of 300, 5000 / 300 gives 16
    // although 17 are needed. Smaller batches are allowed too.
    EXPECT_GE(batches.size(), static_cast<std::size_t>(n / kListingBatch));
    int total = 0;
    for (const auto& b : batches) {
        EXPECT_LE(std::stoi(b), static_cast<int>(kListingBatch));
        total += std::stoi(b);
    }
    // The batches hold the server's entries alone. They add up to 5000 while the view shows 5001
    // rows, so the parent row is not counted in them.
    EXPECT_EQ(total, n);
}

TEST(Navigation, ChangeDirectoryFailureAndRefresh) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    fs::create_directories(server.path("sub/deeper"));
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());

    e.conn->setDirectoryField("/sub");
    ASSERT_TRUE(e.conn->requestChangeDirectory());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("activity", "Changing directory to /sub"));
    EXPECT_TRUE(e.view->has("status", "Changing directory..."));
    EXPECT_EQ(e.conn->currentDirectory(), "/sub");
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " deeper"}));

    // A relative path goes to the server as typed.
    e.conn->setDirectoryField("deeper");
    ASSERT_TRUE(e.conn->requestChangeDirectory());
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.conn->currentDirectory(), "/sub/deeper");
    // The newest directory comes first.
    EXPECT_EQ(e.conn->visitedDirectories(), (std::vector<std::string>{"/sub/deeper", "/sub", "/"}));

    // A failed change: the server's reason, the old directory back in the field, no listing.
    e.view->clear();
    e.conn->setDirectoryField("nosuchdir");
    ASSERT_TRUE(e.conn->requestChangeDirectory());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("status", "Change dir failed: See Activity"));
    auto acts = e.view->activities();
    // The count is exact: any activity from a listing after the failed change would raise it. It
    // also guards the access to acts[1].
    ASSERT_EQ(acts.size(), 2u);
    EXPECT_EQ(acts[1].substr(0, 3), "550");
    EXPECT_EQ(e.view->texts("setDirectoryField"), std::vector<std::string>{"/sub/deeper"});
    EXPECT_FALSE(e.view->has("activity", "Retrieving dir list..."));
    EXPECT_EQ(e.conn->currentDirectory(), "/sub/deeper");

    // Enter on the directory shown refreshes it; the reload mark ends with the listing.
    e.view->clear();
    e.conn->setDirectoryField("/sub/deeper");
    ASSERT_TRUE(e.conn->requestChangeDirectory());
    ASSERT_TRUE(e.idle());
    EXPECT_FALSE(e.conn->forceReload.load());
    EXPECT_TRUE(e.view->has("activity", "Dir list complete!"));
    EXPECT_EQ(e.conn->visitedDirectories().size(), 3u); // each directory once
}

TEST(Navigation, RefusedWhileBusyWithTheReasonOfTheRunningOperation) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    // This takes the state without sending anything, so the refusal below depends on the state
    // alone and not on timing.
    ASSERT_TRUE(e.conn->tryAdmit(ConnectionState::KeepAlive)); // as if the timer had started one
    e.conn->setDirectoryField("/");
    e.view->clear();
    EXPECT_FALSE(e.conn->requestChangeDirectory());
    EXPECT_EQ(e.view->activities(),
              std::vector<std::string>{"Change directory not completed: Keep-Alive is being sent.  Please try again."});
    // A refused request must leave the running operation's state as it found it.
    EXPECT_EQ(e.conn->getState(), ConnectionState::KeepAlive);
    // The test took this state by hand, so it also gives it back by hand.
    e.conn->setState(ConnectionState::Idle);
}

TEST(Admission, AnOperationAdmittedRightAfterANestedListingKeepsItsState) {
    // The nested listing publishes Idle while the outer operation (connect, change directory)
    // still has its last steps to run; an operation admitted in that moment must keep its state
    // (otherwise a second worker could be admitted onto the same session).
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    for (bool viaConnect : {true, false}) {
        SCOPED_TRACE(viaConnect ? "connect" : "change directory");
        Engine e("127.0.0.1", server.port());
        // This connect ends before the log sink is set. Otherwise the end of its own listing would
        // trigger the admission, and the change directory would never be tested.
        if (!viaConnect) {
            ASSERT_TRUE(e.connect());
            e.conn->setDirectoryField("/");
        }
        auto admitted = std::make_shared<std::atomic<bool>>(false);
        // A raw pointer, because the sink is stored in the connection itself and should not own
        // it.
        Connection* conn = e.conn.get();
        e.conn->setLogSink([admitted, conn](const std::string& line) {
            // The log line of the state change serves as the hook into that short moment. The
            // exchange runs only when the line matches and lets the first match alone through, so
            // a later listing admits nothing.
            if (line == "state Listing -> Idle" && !admitted->exchange(true))
                conn->tryAdmit(ConnectionState::KeepAlive); // as the main timer might
        });
        ASSERT_TRUE(viaConnect ? e.conn->requestConnect() : e.conn->requestChangeDirectory());
        // The wait is for the workers and not for the Idle state, since the state is expected to
        // end as KeepAlive.
        ASSERT_TRUE(waitWorkers(*e.conn));
        EXPECT_TRUE(admitted->load());
        // The result of tryAdmit is not looked at in the sink. This check covers it: the state is
        // KeepAlive only if the admission succeeded and the outer operation's last steps did not
        // overwrite it.
        EXPECT_EQ(e.conn->getState(), ConnectionState::KeepAlive);
        e.conn->setLogSink(nullptr);
        e.conn->setState(ConnectionState::Idle);
    }
}

// A server whose LIST answer is scripted: login, PWD, FEAT without MLST, PORT, LIST.
void scriptListing(FakeFtpServer& s, const std::string& dir, const std::string& lines) {
    // The steps keep FTP's order: 150 comes before the data, and the data connection is closed
    // before the 226. The caller adds login() before this and, after it, whatever follows the
    // listing.
    s.reply("PWD", "257 \"" + dir + "\" is current\r\n")
        .reply("FEAT", "211 no features\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("LIST")
        .send("150 here it comes\r\n")
        .connectData()
        .sendData(lines)
        .closeData()
        .send("226 done\r\n");
}

TEST(Listing, SummaryLineDroppedOnlyFirstDotsDroppedBigSizesKept) {
    FakeFtpServer server;
    server.login();
    scriptListing(server, "/",
                  "-rw-r--r--   1 u  g          0 Jan  1  2020 totals\r\n"
                  "drwxr-xr-x   2 u  g       4096 Mar  7  1999 .\r\n"
                  "drwxr-xr-x   2 u  g       4096 Mar  7  1999 ..\r\n"
                  "drwxr-xr-x   2 u  g       4096 Mar  7  1999 sub\r\n"
                  "-rw-r--r--   1 u  g          0 Jan  1  2020 total\r\n"
                  "-rw-r--r--   1 u  g 5000000000 Dec 31  2001 big.iso\r\n");
    server.silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    // Three of the six lines become rows. The first line, with "totals", is taken for the summary,
    // "." and ".." are dropped, and "total" further down stays because only the first line can be
    // the summary.
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " sub", "big.iso", "total"}));
    auto rows = e.view->rows();
    const RemoteRow* big = findRow(rows, "big.iso");
    ASSERT_NE(big, nullptr);
    // The size is beyond 32 bits: cut to 32 bits it would read 705032704.
    EXPECT_EQ(big->size, 5000000000u);
    // A line that gives the year has no time of day, so hour and minute are zero.
    EXPECT_EQ(big->date, (EntryDate{2001, 12, 31, 0, 0}));
    EXPECT_EQ(findRow(rows, "sub")->date.year, 1999);
    EXPECT_EQ(findRow(rows, "sub")->date.month, 3);
    EXPECT_EQ(findRow(rows, "sub")->date.day, 7);
    EXPECT_TRUE(server.problems().empty());
}

TEST(Listing, ASearchThatFailsIsReportedNotShownAsAnEmptyDirectory) {
    struct Case {
        std::string name;
        std::function<void(FakeFtpServer&)> list; // from the LIST command on
        std::string activity, status;             // empty activity: "Dir list complete!"
    };
    const std::vector<Case> cases = {
        {"refused", [](FakeFtpServer& s) { s.expect("LIST").send("550 Permission denied.\r\n"); },
         "550 Permission denied.", "Dir list failed: See Activity"},
        {"cut off by 426",
         [](FakeFtpServer& s) {
             // The data connection closes in the usual way here, so the 426 is the only sign that
             // the rows are incomplete.
             s.expect("LIST")
                 .send("150 here\r\n")
                 .connectData()
                 .sendData("-rw-r--r-- 1 u g 3 Jan  1  2020 part.txt\r\n")
                 .closeData()
                 .send("426 Connection closed; transfer aborted.\r\n");
         },
         "426 Connection closed; transfer aborted.", "Dir list failed: See Activity"},
        {"cut off by 426 after rows were shown",
         [](FakeFtpServer& s) {
             std::string lines;
             // Ten rows more than a batch, so that a full batch can reach the view before the 426
             // and the failure has shown rows to take back.
             for (std::size_t i = 0; i < kListingBatch + 10; ++i)
                 lines += "-rw-r--r-- 1 u g 3 Jan  1  2020 f" + std::to_string(i) + "\r\n";
             s.expect("LIST")
                 .send("150 here\r\n")
                 .connectData()
                 .sendData(lines)
                 .closeData()
                 .send("426 Connection closed; transfer aborted.\r\n");
         },
         "426 Connection closed; transfer aborted.", "Dir list failed: See Activity"},
        {"empty",
         [](FakeFtpServer& s) {
             // The counterpart of the failures: no byte of data, but a 226, so this is a true
             // empty directory and ends as a success.
             s.expect("LIST").send("150 here\r\n").connectData().closeData().send("226 done\r\n");
         },
         "", "Dir list complete!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server;
        server.login()
            .reply("PWD", "257 \"/\" is current\r\n")
            .reply("FEAT", "211 no features\r\n")
            .reply("PORT", "200 ok\r\n");
        c.list(server);
        server.silent();
        server.start();
        Engine e("127.0.0.1", server.port());
        // A failed listing does not fail the connect; the session stays usable and returns to
        // Idle.
        ASSERT_TRUE(e.connect());
        // The same for every case: rows that came before a failure must be gone again, leaving the
        // parent row.
        EXPECT_EQ(e.view->rowNames(), std::vector<std::string>{"  .. (CD UP)"});
        // The last status counts, so a success message after the failure would be caught.
        EXPECT_EQ(e.view->statuses().back(), c.status);
        if (c.activity.empty()) {
            EXPECT_EQ(e.view->activities().back(), "Dir list complete!");
        } else {
            EXPECT_EQ(e.view->activities().back(), c.activity);
            EXPECT_FALSE(e.view->has("status", "Dir list complete!"));
        }
        EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
        EXPECT_TRUE(server.problems().empty());
    }
}

// The fall-back to passive is said once per session: not again inside the server's reply when
// the call that switched failed, nor by a later listing of the same session.
TEST(Listing, SwitchToPassiveIsSaidOncePerSession) {
    const std::string kFile = "-rw-r--r-- 1 u g 3 Jan  1  2020 part.txt\r\n";
    struct Case {
        std::string name;
        std::function<void(FakeFtpServer&)> firstList; // from PORT on
        std::string firstEnd;                          // the last activity of the first listing
    };
    const std::vector<Case> cases = {
        {"PORT refused, then LIST refused",
         [](FakeFtpServer& s) {
             // The refusal comes before LIST is sent, so the engine turns to EPSV first and LIST
             // goes out once. Its 550 then ends the very call that switched.
             s.reply("PORT", "500 no\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .reply("LIST", "550 Permission denied.\r\n");
         },
         "550 Permission denied."},
        {"PORT taken, then 425",
         [&](FakeFtpServer& s) {
             // Here the server takes PORT and fails only at LIST, so the engine has to send LIST a
             // second time after EPSV.
             s.reply("PORT", "200 ok\r\n")
                 .reply("LIST", "425 cannot open\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("LIST")
                 .send("150 here\r\n")
                 .acceptData()
                 .sendData(kFile)
                 .closeData()
                 .send("226 done\r\n");
         },
         "Dir list complete!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server;
        server.login()
            .reply("PWD", "257 \"/\" is current\r\n")
            .reply("FEAT", "211 no features\r\n");
        c.firstList(server);
        // Enter on the shown directory lists it again, passive from the start.
        server.reply("CWD /", "250 ok\r\n")
            .reply("PWD", "257 \"/\" is current\r\n")
            .expect("EPSV")
            .listenPassive("229 ok (|||{port}|)\r\n")
            .expect("LIST")
            .send("150 here\r\n")
            .acceptData()
            .sendData(kFile)
            .closeData()
            .send("226 done\r\n")
            .silent();
        server.start();
        Engine e("127.0.0.1", server.port());
        ASSERT_TRUE(e.connect());
        EXPECT_EQ(e.view->activities().back(), c.firstEnd);
        // The field is not set first: it still holds "/" from the connect, which is why the script
        // expects "CWD /".
        ASSERT_TRUE(e.conn->requestChangeDirectory());
        ASSERT_TRUE(e.idle());
        EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", "part.txt"}));
        auto acts = e.view->activities();
        // The view is not cleared between the two listings, so the count spans the whole session.
        // A second notice from either listing would make it 2.
        EXPECT_EQ(std::count_if(acts.begin(), acts.end(),
                                [](const std::string& a) {
                                    return a.find("switched to passive mode") != std::string::npos;
                                }),
                  1);
        EXPECT_TRUE(server.problems().empty());
    }
}

TEST(Listing, FailedDirectoryQueryRestoresTheLastGoodDirectory) {
    FakeFtpServer server;
    server.login();
    scriptListing(server, "/pub", "-rw-r--r-- 1 u g 3 Jan  1  2020 keep.txt\r\n");
    // The change itself succeeds and only the question where it led fails. The engine cannot
    // confirm the new directory, so it must fall back to the one it last confirmed.
    server.reply("CWD", "250 ok\r\n").reply("PWD", "550 cannot tell\r\n").silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    ASSERT_EQ(e.conn->currentDirectory(), "/pub");
    // This drops the recorded calls but not the rows, which is why keep.txt can still be checked
    // at the end.
    e.view->clear();
    e.conn->setDirectoryField("/pub/x");
    ASSERT_TRUE(e.conn->requestChangeDirectory());
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.conn->currentDirectory(), "/pub");
    EXPECT_EQ(e.conn->lastGoodDirectory(), "/pub");
    EXPECT_EQ(e.view->texts("setDirectoryField"), std::vector<std::string>{"/pub"});
    EXPECT_TRUE(e.view->has("activity", "550 cannot tell"));
    EXPECT_TRUE(e.view->has("status", "Dir list failed: See Activity"));
    EXPECT_FALSE(e.view->has("activity", "Dir list complete!"));
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", "keep.txt"})); // rows stay
}

} // namespace
} // namespace tw::engine::test
