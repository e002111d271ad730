// Connect, attempts, the proxy login, Stop, keep-alive, disconnect and close against real
// servers on 127.0.0.1 and the scripted fake server.
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "vsftpd_server.h"

#include <filesystem>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::engine::test {
namespace {

using tw::test::FakeFtpServer;

// A loopback port nobody listens on.
int closedPort() {
    // The address starts zeroed, so the port asked for is 0 and bind lets the kernel pick a free
    // one. getsockname reads that choice back in network byte order. The socket is closed without
    // a listen, so a connect to the port is refused at once instead of timing out.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The plain successful path that the later tests build on. The fixture's connect() returns after
// the workers have ended, so every check below reads a settled state and needs no wait of its own.
TEST(Connect, LogsInAndListsTheStartDirectory) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("a.txt"), "hello");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
    EXPECT_TRUE(e.conn->hasInternetHandle());

    auto acts = e.view->activities();
    ASSERT_GE(acts.size(), 4u);
    EXPECT_EQ(acts[0], "Connecting to 127.0.0.1:" + std::to_string(server.port()) + "...");
    EXPECT_EQ(acts[1], "Connected!");
    EXPECT_NE(acts[2].find("230"), std::string::npos) << acts[2]; // the server's login reply
    EXPECT_TRUE(e.view->has("status", "Connecting (Attempt 1 of 1)"));
    EXPECT_EQ(acts.back(), "Dir list complete!");
    // The recorded calls are compared as a whole list, so an extra or missing button change fails
    // as well as a wrong order. A failed connect ends on the same "10" (see the attempt limit
    // test).
    EXPECT_EQ(e.view->texts("setConnectButtons"), (std::vector<std::string>{"01", "10"}));
    EXPECT_EQ(e.view->texts("setConnectionIcon"), std::vector<std::string>{"1"});
    EXPECT_EQ(e.conn->currentDirectory(), "/");
    EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", "a.txt"}));
    EXPECT_EQ(e.conn->attemptNumber(), 1);
    // A second connect while connected is refused.
    EXPECT_FALSE(e.conn->requestConnect());
}

TEST(Connect, WrongPassword) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    Engine e("127.0.0.1", server.port(), "user", "wrong");
    // A true result means that the connect was admitted, not that it worked. The fixture's
    // connect() would return false here because it also requires a connection, so the request and
    // the wait are made separately.
    ASSERT_TRUE(e.conn->requestConnect());
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("activity", "Connect Failed: Incorrect password"));
    EXPECT_TRUE(e.view->has("status", "Connect Failed: Incorrect password"));
    EXPECT_FALSE(e.conn->connected());
    EXPECT_FALSE(e.conn->hasInternetHandle());
    // A refused login must not be reported as if the user had pressed Stop.
    EXPECT_FALSE(e.view->has("activity", "Connect aborted by user"));
}

// The limit is read again after an attempt fails, so a number typed during the first attempt still
// counts. Trace of {0, 3, 3}: field 0 gives "Attempt 1 of 1", the hook sets 3 while that attempt
// runs, and the connect goes on to "Attempt 3 of 3". Both 0 and the out-of-range 20000 give a
// single attempt.
TEST(Connect, AttemptLimitReadBeforeAndAfterEachAttempt) {
    const int port = closedPort();
    struct Case {
        unsigned field;   // the attempts field at the start
        unsigned changed; // what the user types during the first attempt (0: nothing)
        int attempts;
    };
    for (Case c : {Case{0, 0, 1}, Case{3, 0, 3}, Case{20000, 0, 1}, Case{0, 3, 3}}) {
        Engine e("127.0.0.1", port);
        e.conn->setAttemptsField(c.field);
        if (c.changed) {
            // The hook runs when the view receives the status line, which comes before the
            // attempt's outcome, so the change lands inside the first attempt without any timing.
            // The case is captured by value and the engine by reference; the view that holds the
            // hook belongs to that engine.
            e.view->setHook([&e, c](const Call& call) {
                if (call.op == "status" && call.text == "Connecting (Attempt 1 of 1)")
                    e.conn->setAttemptsField(c.changed);
            });
        }
        ASSERT_TRUE(e.conn->requestConnect());
        ASSERT_TRUE(e.idle());
        EXPECT_FALSE(e.conn->connected());
        EXPECT_FALSE(e.conn->hasInternetHandle());
        EXPECT_EQ(e.conn->attemptNumber(), c.attempts) << c.field << " " << c.changed;
        // The failure line and the "Connecting to" line are counted apart: a retry must announce
        // itself again, and an attempt must report its failure once.
        EXPECT_EQ(e.view->count("activity", "Connect Failed: Unable to connect to server"), c.attempts);
        EXPECT_EQ(e.view->count("activity", "Connecting to 127.0.0.1:" + std::to_string(port) + "..."),
                  c.attempts);
        EXPECT_EQ(e.view->texts("setConnectButtons").back(), "10");
        if (c.changed) {
            EXPECT_TRUE(e.view->has("status", "Connecting (Attempt 3 of 3)"));
        }
    }
}

TEST(Connect, ProxyLoginSendsTheSiteInTheUserName) {
    // The fake server stands for the proxy; the site's own address and port text go into
    // the user name, and the activity pane still names the site.
    // An IPv6 address keeps its brackets there, or the proxy could not tell where it ends.
    struct Case {
        std::string address, port, user, shown;
    };
    // The port goes in as the text the user typed: an empty one leaves the colon at the end of the
    // user name instead of being replaced by a default port.
    for (const Case& c :
         {Case{"ftp.example.com", "2121", "USER joe@ftp.example.com:2121", "ftp.example.com:2121"},
          Case{"ftp.example.com", "", "USER joe@ftp.example.com:", "ftp.example.com:"},
          Case{"[2001:db8::7]", "2121", "USER joe@[2001:db8::7]:2121", "[2001:db8::7]:2121"}}) {
        SCOPED_TRACE(c.address + " " + c.port);
        FakeFtpServer proxy;
        // Refusing the password ends the session early. The test needs no listing, since the user
        // name has already arrived by then.
        proxy.send("220 proxy\r\n").reply("USER", "331 pass\r\n").reply("PASS", "530 no\r\n");
        proxy.start();
        Engine e(c.address, 0, "joe", "pw");
        e.conn->port = c.port;
        e.setProxy("1", "127.0.0.1", std::to_string(proxy.port()));
        ASSERT_TRUE(e.conn->requestConnect());
        ASSERT_TRUE(e.idle());
        auto cmds = proxy.commands();
        ASSERT_FALSE(cmds.empty());
        // The command was received by the fake server, which shows that the connection went to the
        // proxy's address and not to the site's.
        EXPECT_EQ(cmds[0], c.user);
        EXPECT_EQ(e.view->activities()[0], "Connecting to " + c.shown + "...");
        EXPECT_TRUE(e.view->has("activity", "Connect Failed: Incorrect password"));
    }
}

TEST(Connect, StopAfterTheGracePeriodEndsTheAttemptAtOnce) {
    FakeFtpServer server;
    server.silent(); // accepts and never greets
    server.start();
    Engine e("127.0.0.1", server.port());
    ManualClock clock;
    // The clock is a 32-bit millisecond count. 0xFFFFFF00 plus 0x200 wraps to 0x100, yet the
    // unsigned difference is still 512, past the 300 ms grace period. Comparing the two times
    // directly would put the stop before the start.
    clock.set(0xFFFFFF00u); // the stop falls after the clock's wrap
    e.conn->setClock(clock.fn());
    ASSERT_TRUE(e.conn->requestConnect());
    ASSERT_TRUE(e.view->waitForText("status", "Connecting (Attempt 1 of 1)"));
    // Real time, not the manual clock: the worker gets a moment to go from the status line into
    // its wait for the greeting, which is the wait that the stop has to break.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.advance(0x200); // 512 ms later, across 0
    auto start = std::chrono::steady_clock::now();
    e.conn->abortConnect();
    ASSERT_TRUE(e.idle());
    // The fixture's longer timeouts are 5 s, so an end within 2 s comes from the stop and not from
    // a timeout running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(e.view->has("activity", "Aborting connect..."));
    EXPECT_EQ(e.view->count("activity", "Connect aborted by user"), 1);
    EXPECT_EQ(e.view->count("status", "Connect aborted by user"), 1);
    EXPECT_FALSE(e.conn->connected());
    EXPECT_FALSE(e.conn->hasInternetHandle());
}

TEST(Connect, StopWithinTheGracePeriodLetsTheAttemptFinishAndClosesIt) {
    FakeFtpServer server;
    // The 600 ms before the greeting leave room for the stop to come after the status line but
    // before the login, while the attempt is still in progress.
    server.pause(600).login().silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ManualClock clock; // frozen: the stop is within 300 ms of the attempt's start
    e.conn->setClock(clock.fn());
    ASSERT_TRUE(e.conn->requestConnect());
    ASSERT_TRUE(e.view->waitForText("status", "Connecting (Attempt 1 of 1)"));
    e.conn->abortConnect();
    EXPECT_FALSE(e.conn->hasInternetHandle()); // cleared at once, not closed
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->count("activity", "Connect aborted by user"), 1);
    // The login completes on the server's side, but its result is discarded: the user sees the
    // abort and no success line.
    EXPECT_FALSE(e.view->has("activity", "Connected!"));
    EXPECT_FALSE(e.conn->connected());
    auto cmds = server.commands();
    EXPECT_FALSE(cmds.empty()); // the login went on and completed
    EXPECT_TRUE(server.problems().empty());
}

TEST(Connect, DefaultDirectoryEnteredOrTheStartListedWhenItFails) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    std::filesystem::create_directory(server.path("pub"));
    tw::test::writeFile(server.path("pub/in-pub.txt"), "x");
    {
        // Each engine has its own block, so its destructor closes the connection and waits for the
        // workers before the next engine connects.
        Engine e("127.0.0.1", server.port());
        e.conn->defaultDir = "/pub";
        ASSERT_TRUE(e.connect());
        EXPECT_TRUE(e.view->has("setDirectoryField", "/pub"));
        EXPECT_TRUE(e.view->has("activity", "Changing directory to /pub"));
        EXPECT_EQ(e.conn->currentDirectory(), "/pub");
        EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", "in-pub.txt"}));
    }
    {
        Engine e("127.0.0.1", server.port());
        e.conn->defaultDir = "/nosuch";
        // A default directory that cannot be entered does not fail the connect: the session stays
        // up and the start directory is listed instead.
        ASSERT_TRUE(e.connect());
        EXPECT_TRUE(e.view->has("status", "Change dir failed: See Activity"));
        EXPECT_EQ(e.conn->currentDirectory(), "/");
        // Folder rows carry a leading space and file rows do not, hence " pub" here and
        // "in-pub.txt" above.
        EXPECT_EQ(e.view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", " pub"}));
    }
}

TEST(KeepAlive, SendsPwdAndNeverMovesTheActivityTime) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    Engine e("127.0.0.1", server.port());
    ManualClock clock;
    e.conn->setClock(clock.fn());
    ASSERT_TRUE(e.connect());
    // Taken before the clock moves, so the comparison at the end can tell an untouched time from
    // one set again by the keep-alive.
    uint32_t activity = e.conn->lastActivityTime.load();
    clock.advance(100001);
    EXPECT_TRUE(e.conn->keepAliveDue());
    // Drops the lines of the connect, so the exact lists below hold what the keep-alive wrote and
    // nothing else.
    e.view->clear();
    ASSERT_TRUE(e.conn->requestKeepAlive());
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->statuses(), (std::vector<std::string>{"Sending keep-alive...", "Keep-Alive sent"}));
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"Keep-Alive sent"});
    // Two times are kept apart: the exchange time moves to now, which makes the keep-alive no
    // longer due, while the activity time stays. If a keep-alive moved the latter, the connection
    // would look used by the user.
    EXPECT_EQ(e.conn->lastActivityTime.load(), activity);
    EXPECT_EQ(e.conn->lastExchangeTime.load(), clock.get());
    EXPECT_FALSE(e.conn->keepAliveDue());
}

TEST(KeepAlive, AFailureIsReportedAndChangesNothingElse) {
    FakeFtpServer server;
    scriptConnected(server);
    server.reply("PWD", "550 Not now.\r\n").silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ManualClock clock;
    e.conn->setClock(clock.fn());
    ASSERT_TRUE(e.connect());
    const uint32_t activity = e.conn->lastActivityTime.load();
    clock.advance(100001);
    e.view->clear();
    ASSERT_TRUE(e.conn->requestKeepAlive());
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.view->statuses(),
              (std::vector<std::string>{"Sending keep-alive...", "Keep-Alive failed: See Activity"}));
    EXPECT_EQ(e.view->activities(), std::vector<std::string>{"550 Not now."});
    // A refusal is still an answer from the server, so it moves the exchange time just as a
    // success does, and the session stays connected.
    EXPECT_EQ(e.conn->lastExchangeTime.load(), clock.get());
    EXPECT_EQ(e.conn->lastActivityTime.load(), activity);
    EXPECT_TRUE(e.conn->connected());

    // Admitted, then a disconnect before it ran: nothing is sent, the state is Idle again.
    clock.advance(100001);
    e.view->clear();
    // Admission and run are called separately so that the disconnect can be placed between them.
    // The run then happens on the test's own thread, and the checks need no wait.
    ASSERT_TRUE(e.conn->tryAdmit(ConnectionState::KeepAlive));
    e.conn->disconnecting.store(true);
    e.conn->runKeepAlive();
    EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
    EXPECT_TRUE(e.view->statuses().empty());
    // Nothing was exchanged, so the exchange time did not move and the keep-alive is still due.
    EXPECT_TRUE(e.conn->keepAliveDue());
    e.conn->disconnecting.store(false);
    EXPECT_TRUE(server.problems().empty());
}

// A session whose control connection is gone is disconnected: handles closed, the queues kept,
// and the main timer's completion shows the connect panel. A refusal on a live session (the
// keep-alive test above) changes nothing.
TEST(LostSession, IsDisconnectedWithoutAQuestion) {
    // The script is the login, then the case's own part, then silence. Two cases let the connect's
    // listing succeed and lose the session at the keep-alive's PWD; the third spoils the PWD of
    // the connect itself, so it skips the keep-alive steps.
    struct Case {
        std::string name;
        std::function<void(FakeFtpServer&)> after; // after the connect's listing
        bool keepAlive;                            // else the loss comes in the connect itself
        std::string activity, status;              // the failure's report
    };
    const auto listed = [](FakeFtpServer& s) { scriptListed(s); };
    const std::vector<Case> cases = {
        {"421 to the keep-alive",
         [&](FakeFtpServer& s) {
             listed(s);
             s.reply("PWD", "421 Timeout.\r\n");
         },
         true, "421 Timeout.", "Keep-Alive failed: See Activity"},
        {"control connection closed before the keep-alive",
         [&](FakeFtpServer& s) {
             listed(s);
             s.expect("PWD").closeControl();
         },
         true, "Keep-Alive failed: FTP session has been aborted",
         "Keep-Alive failed: FTP session has been aborted"},
        {"a reply that is not FTP during the connect's listing",
         [](FakeFtpServer& s) { s.reply("PWD", "hello there\r\n"); }, false,
         "Dir list failed: The server's reply is not FTP",
         "Dir list failed: The server's reply is not FTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server;
        server.login();
        c.after(server);
        server.silent();
        server.start();
        Engine e("127.0.0.1", server.port());
        ManualClock clock;
        e.conn->setClock(clock.fn());
        // With transfers held, the file queued below stays in the queue instead of starting a
        // worker that would talk to the scripted server out of turn.
        e.conn->setHoldTransfers(true);
        ASSERT_TRUE(e.conn->requestConnect());
        ASSERT_TRUE(e.idle());
        if (c.keepAlive) {
            ASSERT_TRUE(e.conn->connected());
            e.conn->enqueueDownload("kept.txt", 1);
            clock.advance(100001);
            e.view->clear();
            ASSERT_TRUE(e.conn->requestKeepAlive());
            ASSERT_TRUE(e.idle());
        }
        EXPECT_TRUE(e.view->has("activity", c.activity));
        EXPECT_EQ(e.view->statuses().back(), c.status);
        EXPECT_FALSE(e.view->has("activity", "Connect aborted by user"));
        // kept.txt is queued in the keep-alive cases, which would bring up this question if the
        // user had asked to disconnect. A lost session leaves nothing to decide, so it must not be
        // asked.
        EXPECT_FALSE(e.view->has("askYesNo", "Disconnect?|You currently have queued transfers.  "
                                             "Are you sure you want to disconnect?"));
        EXPECT_FALSE(e.conn->connected());
        EXPECT_FALSE(e.conn->hasInternetHandle());
        // The disconnect has two halves. The handles are already closed, but the flag stays set
        // until finishDisconnect clears the window; the test calls that itself in place of the
        // main timer.
        EXPECT_TRUE(e.conn->disconnecting.load());

        ASSERT_TRUE(e.conn->finishDisconnect());
        EXPECT_EQ(e.view->statuses().back(), "Disconnected!");
        EXPECT_EQ(e.view->texts("setConnectionIcon").back(), "0");
        EXPECT_TRUE(e.view->has("showConnectionControls", ""));
        EXPECT_TRUE(e.view->rowNames().empty());
        EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), c.keepAlive ? 1 : 0);
        EXPECT_TRUE(server.problems().empty());
    }
}

TEST(Disconnect, AsksWithQueuesKeepsThemAndResumesOnReconnect) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("q.txt"), "queued");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    // Held before the file is queued, or the download would start and the queue could be empty by
    // the time of the disconnect.
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("q.txt", 6);

    e.view->answerYes = false;
    e.conn->requestDisconnect();
    EXPECT_TRUE(e.view->has("askYesNo", "Disconnect?|You currently have queued transfers.  Are you "
                                        "sure you want to disconnect?"));
    // Answering no leaves the connection as it was; the same request is then repeated with yes.
    EXPECT_TRUE(e.conn->connected());

    e.view->answerYes = true;
    e.conn->requestDisconnect();
    EXPECT_FALSE(e.conn->connected());
    EXPECT_FALSE(e.conn->hasInternetHandle());
    EXPECT_TRUE(e.conn->disconnecting.load());
    EXPECT_TRUE(e.view->has("activity", "Disconnecting..."));
    EXPECT_TRUE(e.view->has("status", ""));

    // The second half clears what belonged to the session (rows, visited directories, current
    // directory) but keeps the queue, which belongs to the user.
    ASSERT_TRUE(e.conn->finishDisconnect());
    EXPECT_FALSE(e.conn->disconnecting.load());
    EXPECT_TRUE(e.view->has("activity", "Disconnected!"));
    EXPECT_TRUE(e.view->rowNames().empty());
    EXPECT_TRUE(e.conn->visitedDirectories().empty());
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 1);
    EXPECT_EQ(e.conn->currentDirectory(), "/");
    EXPECT_EQ(e.view->texts("setConnectionIcon").back(), "0");

    // Released while disconnected, so the queued file can start only with the connect below,
    // without being queued again.
    e.conn->setHoldTransfers(false); // a new connect resumes the queue
    ASSERT_TRUE(e.connect());
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(tw::test::readFile(e.downloads.file("q.txt")), "queued");
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
}

TEST(Close, AsksWithQueuesAndCompletesOnceIdle) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    // The server has no file "x". That does not matter, because the hold keeps the entry from
    // being fetched; it exists to make the queue non-empty.
    e.conn->enqueueDownload("x", 1);
    e.view->answerYes = false;
    EXPECT_FALSE(e.conn->requestClose());
    EXPECT_TRUE(e.view->has("askYesNo", "Close Connection?|You currently have queued transfers.  "
                                        "Are you sure you want to close this connection?"));
    EXPECT_FALSE(e.conn->closing.load());
    e.view->answerYes = true;
    int closed = 0;
    e.conn->setCloseHandler([&] { ++closed; });
    // An accepted close drops the connection and sets the flag, after which new work such as a
    // keep-alive is refused. The handler is called by the time finishClose returns, exactly once.
    EXPECT_TRUE(e.conn->requestClose());
    EXPECT_TRUE(e.conn->closing.load());
    EXPECT_FALSE(e.conn->connected());
    EXPECT_FALSE(e.conn->requestKeepAlive());
    EXPECT_TRUE(e.conn->finishClose());
    EXPECT_EQ(closed, 1);
    // Unlike a disconnect, a close discards the queue. It also lets go of the view, which the
    // fixture still holds through its own pointer.
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
    EXPECT_EQ(e.conn->view(), nullptr);
}

TEST(Connect, AnonymousVsftpd) {
    tw::test::VsftpdServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    Engine e("127.0.0.1", server.port(), tw::test::VsftpdServer::kUser,
             tw::test::VsftpdServer::kPassword);
    ASSERT_TRUE(e.connect());
    EXPECT_TRUE(e.view->has("activity", "Dir list complete!"));
    auto names = e.view->rowNames();
    // Looks for one row rather than comparing the whole list, so other entries in the server's
    // start directory do not matter. The leading space marks a folder.
    EXPECT_NE(std::find(names.begin(), names.end(), " pub"), names.end());
}

} // namespace
} // namespace tw::engine::test
