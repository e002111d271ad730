// The engine without a server: message tables, admission, refusals, queues, the clock rule and
// a detached view.
#include "engine/connection.h"
#include "engine/ftp_text.h"
#include "recording_view.h"

#include <gtest/gtest.h>

namespace tw::engine::test {
namespace {

// A connection with a recording view and no server, login or session behind it. The fixture keeps
// its own reference to the view, so a test can still read the recorded calls after the connection
// has let go of it.
struct Bare {
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<Connection> conn = std::make_shared<Connection>();
    Bare() { conn->attachView(view); }
};

// Each report must make exactly two view calls, the activity line first and the status line
// second. Codes with no text of their own, such as 18, fall back to "Error Code" and the number.
TEST(FailureReport, ReasonByCodeWithPrefix) {
    struct Case {
        int code;
        std::string response;
        std::string activity, status;
    };
    const Case cases[] = {
        {87, "", "Get failed: Supplied parameters are invalid", "Get failed: Supplied parameters are invalid"},
        {12002, "", "Get failed: Request has timed out", "Get failed: Request has timed out"},
        {12007, "", "Connect Failed: Unable to resolve host name", "Connect Failed: Unable to resolve host name"},
        {12013, "", "Connect Failed: Incorrect username", "Connect Failed: Incorrect username"},
        {12014, "", "Connect Failed: Incorrect password", "Connect Failed: Incorrect password"},
        {12015, "", "Connect Failed: Login failure", "Connect Failed: Login failure"},
        {12016, "", "Put failed: Invalid operation", "Put failed: Invalid operation"},
        {12017, "", "Put failed: Operation cancelled", "Put failed: Operation cancelled"},
        {12023, "", "Put failed: Direct network access cannot be made", "Put failed: Direct network access cannot be made"},
        {12028, "", "Put failed: Item not found", "Put failed: Item not found"},
        {12029, "", "Connect Failed: Unable to connect to server", "Connect Failed: Unable to connect to server"},
        {12030, "", "Get failed: FTP session has been aborted", "Get failed: FTP session has been aborted"},
        {12031, "", "Get failed: FTP session has been reset", "Get failed: FTP session has been reset"},
        {12111, "", "Get failed: FTP session has been dropped", "Get failed: FTP session has been dropped"},
        {12150, "", "Dir list failed: The server broke the FTP protocol", "Dir list failed: The server broke the FTP protocol"},
        {18, "", "Dir list failed: Error Code 18", "Dir list failed: Error Code 18"},
        // 12003: the server's text alone in the activity pane, "See Activity" in the status.
        {12003, "550 No such file.", "550 No such file.", "Dir list failed: See Activity"},
        {12003, "", "Dir list failed: Unknown internet extended error", "Dir list failed: Unknown internet extended error"},
    };
    for (const auto& c : cases) {
        Bare b;
        // The prefix is cut out of the expected text: in "Get failed: Request has timed out" the
        // colon is at index 10, so the first 12 characters, "Get failed: ", are passed in.
        std::string prefix = c.activity.substr(0, c.activity.find(": ") + 2);
        // The expected activity here is the bare server text, which has no ": " to cut at. find
        // would return npos, and npos + 2 wraps to 1, leaving "5" as the prefix, so it is set by
        // hand.
        if (c.code == 12003 && !c.response.empty()) prefix = "Dir list failed: ";
        b.conn->reportFailure(prefix, net::makeError(static_cast<net::ErrorCode>(c.code)),
                              c.response);
        auto calls = b.view->calls();
        // ASSERT rather than EXPECT, because the lines below index both calls and must not run on
        // a shorter list.
        ASSERT_EQ(calls.size(), 2u) << c.code;
        EXPECT_EQ(calls[0].op, "activity");
        EXPECT_EQ(calls[0].text, c.activity) << c.code;
        EXPECT_EQ(calls[1].op, "status");
        EXPECT_EQ(calls[1].text, c.status) << c.code;
    }
}

// A protocol failure says what was wrong, in the activity pane and the status alike.
TEST(FailureReport, ProtocolFailureNamesTheFault) {
    using F = net::ProtocolFault;
    const std::pair<F, const char*> cases[] = {
        {F::NotFtp, "Connect Failed: The server's reply is not FTP"},
        {F::LineTooLong, "Connect Failed: A reply line was too long"},
        {F::ReplyTooLong, "Connect Failed: The server's reply was too long"},
        {F::TooManyReplies, "Connect Failed: The server sent too many replies to one command"},
        {F::BadPassiveReply, "Connect Failed: The server's passive mode reply is not valid"},
        {F::BadDirectory, "Connect Failed: The directory name in the reply is not valid"},
        {F::ListingTooBig, "Connect Failed: The directory listing is too big"},
        {F::BadSize, "Connect Failed: The file size in the reply is not valid"},
        {F::Unknown, "Connect Failed: The server broke the FTP protocol"},
    };
    for (const auto& [fault, text] : cases) {
        Bare b;
        // The server text is passed on purpose: unlike code 12003, a protocol fault must show its
        // own wording in both places and drop the reply.
        b.conn->reportFailure("Connect Failed: ", net::protocolError(fault), "421 ignored");
        auto calls = b.view->calls();
        ASSERT_EQ(calls.size(), 2u) << text;
        EXPECT_EQ(calls[0].text, text);
        EXPECT_EQ(calls[1].text, text);
    }
}

// A missing connection is decided before the state is looked at: KeepAlive with both false says
// "Not connected", while with both true it gets its own text. The states at the end of the table
// have no row of their own and share "Connection is busy".
TEST(NotCompleted, FirstMatchingRowWins) {
    using S = ConnectionState;
    struct Case {
        bool both;
        S state;
        // The text starts with a space because it is appended straight to the name of the
        // operation, as in "Change directory" + " not completed: Not connected".
        const char* reason;
    };
    const Case cases[] = {
        {false, S::KeepAlive, " not completed: Not connected"},
        {false, S::Idle, " not completed: Not connected"},
        {true, S::Connecting, " not completed: Connecting"},
        {true, S::Listing, " not completed: Retrieving directory"},
        {true, S::ChangingDirectory, " not completed: Changing directory"},
        {true, S::Downloading, " not completed: Download in progress"},
        {true, S::ReadingText, " not completed: Download in progress"},
        {true, S::Uploading, " not completed: Upload in progress"},
        {true, S::Transferring, " not completed: Transfer in progress"},
        {true, S::KeepAlive, " not completed: Keep-Alive is being sent.  Please try again."},
        {true, S::Idle, " not completed: Connection is busy"},
        {true, S::RelistingAfterRename, " not completed: Connection is busy"},
        {true, S::Renaming, " not completed: Connection is busy"},
        {true, S::TransferFailed, " not completed: Connection is busy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notCompletedReason(c.both, c.state), c.reason) << stateName(c.state);
    }
    // Through the connection: no handles is "Not connected" whatever the state; activity only.
    Bare b;
    // KeepAlive is chosen because it has a text of its own when connected; seeing "Not connected"
    // below proves that the missing connection wins over the state.
    b.conn->setState(S::KeepAlive);
    b.conn->reportNotCompleted("Change directory");
    EXPECT_EQ(b.view->activities(), std::vector<std::string>{"Change directory not completed: Not connected"});
    EXPECT_TRUE(b.view->statuses().empty());
}

TEST(TextRules, NumbersPortsNamesAndDates) {
    // Leading blanks are skipped, then a sign and digits are read up to the first other character.
    // Text without a leading number gives 0, so a "<Dir>" size column counts as 0.
    EXPECT_EQ(leadingNumber("1234 bytes"), 1234);
    EXPECT_EQ(leadingNumber("  -5"), -5);
    EXPECT_EQ(leadingNumber("<Dir>"), 0);
    EXPECT_EQ(leadingNumber(""), 0);
    EXPECT_EQ(leadingNumber("5000000000"), 5000000000LL); // 64-bit sizes
    EXPECT_EQ(leadingNumber("99999999999999999999999"), INT64_MAX);
    // This value is above 2^64. Plain wrapping would give 1553255926290448384, a believable
    // positive size, so the result has to be clamped while the digits are read.
    EXPECT_EQ(leadingNumber("20000000000000000000"), INT64_MAX);
    EXPECT_EQ(leadingNumber("9223372036854775807"), INT64_MAX);
    // The lowest value has a magnitude one larger than INT64_MAX, so it cannot be built as a
    // positive number and then negated.
    EXPECT_EQ(leadingNumber("-9223372036854775808"), INT64_MIN);

    // The leading number counts if it is from 1 to 65535; otherwise the result is FTP's 21.
    // Without the range check, 70000 cut to 16 bits would become port 4464.
    EXPECT_EQ(portFromText(""), 21);
    EXPECT_EQ(portFromText("abc"), 21);
    EXPECT_EQ(portFromText("2121"), 2121);
    EXPECT_EQ(portFromText("2121x"), 2121);
    EXPECT_EQ(portFromText("0"), 21);
    EXPECT_EQ(portFromText("70000"), 21);

    // The name is what follows the last slash or backslash, whichever comes later. A path ending
    // in a separator gives an empty name, which isSafeLocalName then refuses.
    EXPECT_EQ(fileNameOf("/pub/a.txt"), "a.txt");
    EXPECT_EQ(fileNameOf("/pub\\x\\b.txt"), "b.txt");
    EXPECT_EQ(fileNameOf("/pub/"), "");
    EXPECT_EQ(fileNameOf("plain"), "plain");
    for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(isSafeLocalName(bad)) << bad;
    // The explicit length 3 keeps the embedded null in the string; built from the literal alone,
    // it would end at "a" and test nothing.
    EXPECT_FALSE(isSafeLocalName(std::string("a\0b", 3)));
    EXPECT_TRUE(isSafeLocalName("..."));
    EXPECT_TRUE(isSafeLocalName(".hidden"));

    // A separator is added unless the directory already ends in a slash or a backslash, and an
    // empty directory is treated as the root.
    EXPECT_EQ(joinRemotePath("", "f"), "/f");
    EXPECT_EQ(joinRemotePath("/", "f"), "/f");
    EXPECT_EQ(joinRemotePath("/pub", "f"), "/pub/f");
    EXPECT_EQ(joinRemotePath("C:\\dir\\", "f"), "C:\\dir\\f");
}

TEST(Admission, OneCompareAndSetFromIdleAndLoggedTransitions) {
    Bare b;
    std::vector<std::string> log;
    // The sink stays installed while the threads below race, and the winner's transition is logged
    // as well, so access to the log is guarded.
    std::mutex m;
    b.conn->setState(ConnectionState::Idle); // no sink: nothing logged, nothing breaks
    b.conn->setLogSink([&](const std::string& line) {
        std::lock_guard lock(m);
        log.push_back(line);
    });
    EXPECT_TRUE(b.conn->tryAdmit(ConnectionState::Deleting));
    EXPECT_FALSE(b.conn->tryAdmit(ConnectionState::KeepAlive));
    EXPECT_EQ(b.conn->getState(), ConnectionState::Deleting);
    b.conn->setState(ConnectionState::Idle);
    // Two lines for three attempts to change the state: the refused KeepAlive admission leaves
    // neither a state change nor a log line.
    EXPECT_EQ(log, (std::vector<std::string>{"state Idle -> Deleting", "state Deleting -> Idle"}));

    // Many threads racing for one idle connection: exactly one wins.
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // No winner sets the state back to Idle, so a thread that starts late is refused too,
            // and the count is 1 however the threads are scheduled.
            if (b.conn->tryAdmit(ConnectionState::KeepAlive)) ++winners;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
}

// With no session, each request must be turned down at once, without starting a worker or leaving
// the state changed.
TEST(Requests, RefusedWithoutAConnection) {
    Bare b;
    // Read: the two refusal texts.
    EXPECT_FALSE(b.conn->requestReadText(b.view->focusedRow()));
    EXPECT_EQ(b.view->statuses(), std::vector<std::string>{"File read failed: See activity"});
    EXPECT_EQ(b.view->activities(),
              std::vector<std::string>{"File read failed: This connection is either busy or not connected."});
    b.view->clear();
    EXPECT_FALSE(b.conn->requestReadText(b.view->focusedRow(), false)); // the "Read File?" path reports nothing
    // Change directory: reportNotCompleted; an empty field does nothing at all.
    EXPECT_FALSE(b.conn->requestChangeDirectory());
    // With the field filled, the request gets past the empty check and reaches the refusal that is
    // reported. The single activity line expected below also proves that the two calls before it
    // reported nothing.
    b.conn->setDirectoryField("/pub");
    EXPECT_FALSE(b.conn->requestChangeDirectory());
    EXPECT_EQ(b.view->activities(), std::vector<std::string>{"Change directory not completed: Not connected"});
    // The rest refuse silently and leave the state alone.
    EXPECT_FALSE(b.conn->requestDelete(b.view->selectedRows()));
    EXPECT_FALSE(b.conn->requestMakeDirectory("x"));
    EXPECT_FALSE(b.conn->requestKeepAlive());
    b.conn->renameSelected(b.view->selectedRows());
    b.conn->startTransfersIfIdle();
    b.conn->requestDisconnect();
    EXPECT_FALSE(b.conn->finishDisconnect());
    EXPECT_FALSE(b.conn->finishClose());
    EXPECT_EQ(b.conn->getState(), ConnectionState::Idle);
    EXPECT_EQ(b.conn->activeWorkers(), 0);
    // The one call since clear() is the "Change directory" line, so the requests after it have
    // told the view nothing.
    EXPECT_EQ(b.view->calls().size(), 1u);
}

// Entries are identified by their full path, which is the current directory, "/" here, joined with
// the name. Moving and removing therefore take "/g.txt", not "g.txt".
TEST(Queues, DuplicatesOrderAndRemovalByPath) {
    Bare b;
    b.conn->enqueueDownload("f.txt", 10);
    b.conn->enqueueDownload("f.txt", 10); // same path: one entry, one line
    b.conn->enqueueDownload("g.txt", 20);
    EXPECT_EQ(b.conn->queuePaths(QueueKind::Receive), (std::vector<std::string>{"/f.txt", "/g.txt"}));
    EXPECT_EQ(b.view->count("activity", "Added to Receive Queue: f.txt"), 1);
    EXPECT_EQ(b.view->count("status", "Added to Receive Queue: f.txt"), 1);
    EXPECT_TRUE(b.view->has("fillQueueList", "R:/f.txt;/g.txt;"));

    // The offset -1 moves an entry one place towards the front. The result is false when it is
    // already at the end of the list it is moving to, or when the path is not queued.
    EXPECT_TRUE(b.conn->moveQueueEntry(QueueKind::Receive, "/g.txt", -1));
    EXPECT_FALSE(b.conn->moveQueueEntry(QueueKind::Receive, "/g.txt", -1)); // already first
    EXPECT_FALSE(b.conn->moveQueueEntry(QueueKind::Receive, "/nope", 1));
    EXPECT_EQ(b.conn->queuePaths(QueueKind::Receive), (std::vector<std::string>{"/g.txt", "/f.txt"}));

    b.view->clear();
    b.conn->removeQueueEntry(QueueKind::Receive, "/nope"); // nothing, not even the summary
    EXPECT_TRUE(b.view->calls().empty());
    b.conn->removeQueueEntry(QueueKind::Receive, "/g.txt");
    // The entry left behind keeps its path and the size given when it was queued; its three text
    // fields are still empty.
    EXPECT_EQ(b.conn->queueEntries(QueueKind::Receive), (std::vector<QueueEntry>{{"/f.txt", 10, "", "", ""}}));
    EXPECT_TRUE(b.view->has("updateSummaryLine", ""));

    // Uploads fix the remote upload directory once, from the current directory ("/" here).
    b.conn->setUploadSourceDir("/home/u/");
    b.conn->enqueueUpload("a.bin", 5);
    b.conn->enqueueUpload("a.bin", 5);
    EXPECT_EQ(b.conn->remoteUploadDir(), "/");
    EXPECT_EQ(b.view->count("showRemoteUploadDir", ""), 1);
    // A Send entry is identified by its local path, the source directory plus the name, unlike a
    // Receive entry, which uses the remote path.
    EXPECT_EQ(b.conn->queuePaths(QueueKind::Send), std::vector<std::string>{"/home/u/a.bin"});
    EXPECT_EQ(b.view->count("activity", "Added to Send Queue: a.bin"), 1);

    b.conn->freeLists(false);
    // Passing false must spare the Send queue; passing true empties it as well.
    EXPECT_EQ(b.conn->queueCount(QueueKind::Send), 1);
    b.conn->freeLists(true);
    EXPECT_EQ(b.conn->queueCount(QueueKind::Send), 0);
    EXPECT_EQ(b.conn->queueCount(QueueKind::Receive), 0);
}

TEST(Clock, ElapsedTimesSurviveTheWrap) {
    Bare b;
    ManualClock clock;
    // The clock is replaced before refreshTimes, so that the stored time and the later comparisons
    // come from the same source.
    b.conn->setClock(clock.fn());
    clock.set(0xFFFFFF00u);
    b.conn->refreshTimes();
    // The sum wraps in 32 bits to 99744. Unsigned subtraction of the old time still gives 100000,
    // which is not yet due, as the limit must be exceeded; one tick more makes it due. Comparing
    // the raw values instead would see time running backwards.
    clock.set(0xFFFFFF00u + 100000u); // wrapped past 0, exactly 100000 later
    EXPECT_FALSE(b.conn->keepAliveDue());
    clock.advance(1);
    EXPECT_TRUE(b.conn->keepAliveDue());
    // Asking whether a keep-alive is due must not move the stored time, or the next question would
    // start counting afresh.
    EXPECT_EQ(b.conn->lastActivityTime.load(), 0xFFFFFF00u);
}

// Losing the view silences the reports but not the work: the download is still queued.
TEST(View, DetachedViewMakesEveryCallANoOp) {
    Bare b;
    b.conn->detachView();
    b.conn->enqueueDownload("f", 1);
    b.conn->reportFailure("Get failed: ", net::makeError(net::ErrorCode::Timeout));
    EXPECT_FALSE(b.conn->requestReadText(b.view->focusedRow()));
    EXPECT_TRUE(b.view->calls().empty());
    EXPECT_EQ(b.conn->queueCount(QueueKind::Receive), 1);
}

TEST(View, DetachDoesNotWaitForACallInProgress) {
    // A worker inside a view call (as if waiting for the UI thread) must not block the UI
    // thread's detach; the call finishes on the view object it started with.
    Bare b;
    // A two-way handshake: the worker sets inside once it is in the view call, and the test sets
    // release to let it go. Between the two, the call is certain to be in progress.
    std::atomic<bool> inside{false}, release{false};
    b.view->setHook([&](const Call& c) {
        if (c.op != "activity") return;
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // A weak reference watches the view's lifetime without prolonging it.
    std::weak_ptr<RecordingView> weak = b.view;
    std::thread worker([conn = b.conn] { conn->reportNotCompleted("Change directory"); });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // If detaching waited for the call, this line would never return, since release is set only
    // further down, and the test would hang.
    b.conn->detachView();
    b.view.reset(); // the window's reference goes; the worker's call keeps the view alive
    EXPECT_FALSE(weak.expired());
    release = true;
    worker.join();
    // Once the worker has returned, the reference held by its call is gone too, so nothing may
    // still keep the view alive.
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace tw::engine::test
