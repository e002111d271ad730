// The session against a scripted SFTP server: what real servers do rarely.
#include "sftp_pipes.h"

#include "sftp/sftp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using tw::net::Access;
using tw::net::ErrorCode;
using tw::net::TransferType;
using tw::sftp::SftpSession;
using tw::test::FakeName;
using tw::test::FakeRequest;
using tw::test::FakeSftpPeer;

namespace {

using Clock = std::chrono::steady_clock;

// Bytes of the fake file: the offset decides each one, so any misplaced byte shows.
char byteAt(uint64_t i) {
    // The product wraps in 64 bits and the cast keeps bits 13 to 20 of it. Offset 0 gives 0;
    // offset 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
    return char((i * 2654435761u) >> 13);
}
// The scripted server builds its answers with this and the tests build the expected text with it,
// so a change to the pattern reaches both sides together.
std::string fileBytes(uint64_t from, uint64_t n) {
    std::string s(n, '\0');
    for (uint64_t i = 0; i < n; ++i)
        s[i] = byteAt(from + i);
    return s;
}

// The ways fileServer can answer READs. FailAt and CloseAt look at the `at` offset; the others
// ignore it.
enum class Serve { InOrder, Reversed, Short, FailAt, CloseAt, Stall, TooLong };

// Serves OPEN and READs of one file of `size` bytes in the given way.
FakeSftpPeer::Script fileServer(uint64_t size, Serve how, uint64_t at = 0) {
    // Captures by value, because the script runs after fileServer has returned and its parameters
    // are gone.
    return [=](FakeSftpPeer& p) {
        if (!p.handshake())
            return;
        FakeRequest r;
        std::vector<FakeRequest> held;
        // Answers one READ. The result is false only after the stream was closed, which tells the
        // loop below to end the script.
        auto answer = [&](FakeRequest& q) {
            // The fields of a READ come in wire order: handle, 64-bit offset, 32-bit length. The
            // handle is not checked, but it has to be taken first to reach the offset.
            std::string h = q.str();
            uint64_t off = q.u64();
            uint32_t len = q.u32();
            // Judged by where the READ starts: one that starts below `at` is answered in full.
            // This test comes before the end-of-file test, so a READ past the end also fails in
            // this mode.
            if ((how == Serve::FailAt) && off >= at) {
                p.send(FakeSftpPeer::status(q.id, 4, "disk on fire"));
                return true;
            }
            if (how == Serve::CloseAt && off >= at) {
                p.closeStream();
                return false;
            }
            // Status 1 is SFTP's end of file. A client that asks ahead may send several READs past
            // the end, and each gets this answer. It also keeps `size - off` below from wrapping.
            if (off >= size) {
                p.send(FakeSftpPeer::status(q.id, 1, "EOF"));
                return true;
            }
            uint64_t n = std::min<uint64_t>(len, size - off);
            // Between 1000 and 1776 bytes, changing with the offset: offset 0 gets 1000, offset
            // 1000 gets 1000 + 223 = 1223. The client has to ask again for the rest of the range.
            if (how == Serve::Short)
                n = std::min<uint64_t>(n, 1000 + off % 777);
            std::string bytes = fileBytes(off, n);
            // When the READ lies wholly inside the file, n equals len and the reply is five bytes
            // longer than what was asked.
            if (how == Serve::TooLong)
                bytes += "extra";
            p.send(FakeSftpPeer::data(q.id, bytes));
            return true;
        };
        while (p.next(r)) {
            if (r.type == 3) { // OPEN
                p.send(FakeSftpPeer::handle(r.id, "h"));
            } else if (r.type == 16) { // REALPATH, the keep-alive
                p.send(FakeSftpPeer::names(r.id, {FakeName{"/home", 040755}}));
            } else if (r.type == 5) { // READ
                // The request is taken off the pipe but gets no reply, so the client is left
                // waiting for an answer rather than for room to send.
                if (how == Serve::Stall)
                    continue;
                if (how != Serve::Reversed) {
                    if (!answer(r))
                        return;
                    continue;
                }
                // Kept as a copy, since the next p.next(r) fills the same r again.
                held.push_back(r);
                // While further requests keep coming the loop goes back to collect them. READs for
                // blocks 0, 1, 2 held here are answered 2, 1, 0. The result of answer() can be
                // ignored, as it is false only for CloseAt.
                if (!p.readable(20)) { // the client waits: answer what came, last first
                    std::reverse(held.begin(), held.end());
                    for (auto& q : held)
                        answer(q);
                    held.clear();
                }
            } else {
                p.send(FakeSftpPeer::status(r.id, 0, "ok"));
            }
        }
    };
}

// Joins a scripted peer to a session started over its channel. The peer is declared first, so it
// is destroyed last, after this struct's hold on the session. A test must check `start` before it
// uses `session`.
struct Session {
    explicit Session(FakeSftpPeer::Script script, int timeoutMs = 5000) : peer(std::move(script)) {
        // One number sets both limits, so a test that needs a quick timeout passes a single value.
        options.timeouts.replyMs = options.timeouts.dataMs = timeoutMs;
        start = SftpSession::start(peer.channel(), options, session);
    }
    FakeSftpPeer peer;
    tw::sftp::SftpOptions options;
    tw::net::InetError start;
    std::shared_ptr<SftpSession> session;
};

// Reads the whole file; the error that ended it, and what came. A slow caller starts late, so
// the file's own thread has filled what it may hold by then.
tw::net::InetError readAll(SftpSession& s, std::string& out, int pauseMs = 0) {
    std::shared_ptr<tw::net::RemoteFile> f;
    if (tw::net::InetError e = s.openFile("f", Access::Read, TransferType::Binary, f))
        return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    std::string buf(50000, '\0');
    while (true) {
        std::size_t got = 0;
        if (tw::net::InetError e = f->read(buf.data(), buf.size(), got))
            return e;
        // Zero bytes without an error is the end of the file, yet finish() still has the last word
        // on whether the transfer was good. On an error the bytes that came before it stay in
        // `out`, where SftpFault checks them.
        if (got == 0)
            return f->finish();
        out.append(buf.data(), got);
    }
}

// The name becomes the end of the test's name, so it may hold only letters, digits and
// underscores, and must be unique among the rows.
struct GoodRow {
    const char* name;
    Serve how;
};

class SftpDelivery : public ::testing::TestWithParam<GoodRow> {};

// The size, 3150049 bytes, is odd, so the last block is a partial one. Whichever way the server
// answers, the caller must see the same bytes in the same order.
TEST_P(SftpDelivery, GivesTheFileInOrderWhateverTheServerDoes) {
    const uint64_t size = 3 * 1024 * 1024 + 4321;
    Session s(fileServer(size, GetParam().how));
    ASSERT_TRUE(s.start.ok()) << s.start.detail;
    std::string got;
    tw::net::InetError e = readAll(*s.session, got);
    ASSERT_TRUE(e.ok()) << e.detail;
    ASSERT_EQ(got.size(), size);
    // Compared as a bool, so that a mismatch does not print megabytes of binary text.
    EXPECT_TRUE(got == fileBytes(0, size));
    EXPECT_TRUE(s.session->keepAlive().ok()); // the answers past the end were taken in step
}

INSTANTIATE_TEST_SUITE_P(Rows, SftpDelivery,
                         ::testing::Values(GoodRow{"InOrder", Serve::InOrder},
                                           GoodRow{"RepliesOutOfOrder", Serve::Reversed},
                                           GoodRow{"ShortReads", Serve::Short}),
                         [](const auto& info) { return std::string(info.param.name); });

// `sessionLives` says whether the session must still be usable after the file has failed with
// `code`.
struct FaultRow {
    const char* name;
    Serve how;
    ErrorCode code;
    bool sessionLives;
};

class SftpFault : public ::testing::TestWithParam<FaultRow> {};

// Runs each fault twice. With no pause the caller is already reading when the fault comes; with
// 300 ms the file's own thread may meet it before the first read. Both must end with the same
// error.
TEST_P(SftpFault, FailsTheFileAndNeverReportsItWhole) {
    const FaultRow& row = GetParam();
    for (int pauseMs : {0, 300}) {
        SCOPED_TRACE(pauseMs);
        // The file is 2 MiB and the fault of FailAt and CloseAt starts at 1 MiB. The 400 ms limit
        // replaces the default of 5000, so that the Stall row fits under the three seconds checked
        // below, pause included.
        Session s(fileServer(2 * 1024 * 1024, row.how, 1024 * 1024), 400);
        ASSERT_TRUE(s.start.ok());
        std::string got;
        auto t0 = Clock::now();
        tw::net::InetError e = readAll(*s.session, got, pauseMs);
        EXPECT_EQ(e.code, row.code) << e.detail;
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
        // Nothing from the faulty half may reach the caller, and what did arrive must be a true
        // beginning of the file. For Stall that beginning is empty.
        EXPECT_LE(got.size(), 1024u * 1024u);
        EXPECT_TRUE(got == fileBytes(0, got.size()));
        // An error status is a proper answer to one request, so the session goes on. After a
        // closed stream, a timeout or a malformed reply it must count itself dead.
        EXPECT_EQ(s.session->controlAlive(), row.sessionLives);
        if (row.how == Serve::FailAt)
            EXPECT_EQ(s.session->lastResponseInfo(), "disk on fire");
        // The dead session reports Dropped to later calls, not the code that killed it.
        if (!row.sessionLives)
            EXPECT_EQ(s.session->keepAlive().code, ErrorCode::Dropped);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SftpFault,
    ::testing::Values(FaultRow{"StatusErrorMidFile", Serve::FailAt, ErrorCode::Extended, true},
                      FaultRow{"StreamClosedMidFile", Serve::CloseAt, ErrorCode::Aborted, false},
                      FaultRow{"Stall", Serve::Stall, ErrorCode::Timeout, false},
                      FaultRow{"DataLongerThanAsked", Serve::TooLong, ErrorCode::Protocol, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Types 11 and 12 are OPENDIR and READDIR. `listed` makes the second READDIR answer end of file;
// without it the listing would go on for ever.
TEST(SftpFakeServer, LeavesOutHostileNames) {
    Session s([](FakeSftpPeer& p) {
        if (!p.handshake())
            return;
        FakeRequest r;
        bool listed = false;
        while (p.next(r)) {
            if (r.type == 11) {
                p.send(FakeSftpPeer::handle(r.id, "d"));
            } else if (r.type == 12 && !listed) {
                listed = true;
                p.send(FakeSftpPeer::names(r.id, {{"."}, {".."}, {"a/b"}, {"/etc/x"}, {"bell\a"},
                                                  {"nl\nx"}, {"ok"}, {""}, {" spaced "}}));
            } else if (r.type == 12) {
                p.send(FakeSftpPeer::status(r.id, 1));
            } else {
                p.send(FakeSftpPeer::status(r.id, 0));
            }
        }
    });
    ASSERT_TRUE(s.start.ok());
    std::vector<std::string> names;
    std::size_t leftOut = 0;
    ASSERT_TRUE(s.session->list([&](auto& some) {
        for (auto& e : some)
            names.push_back(e.name);
    }, &leftOut).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"ok", " spaced "}));
    // Nine names were sent and two kept. The dot entries are dropped without being counted, which
    // leaves five: the two with a slash, the two with a control character and the empty one.
    EXPECT_EQ(leftOut, 5u);
}

TEST(SftpFakeServer, RefusesAnOversizedPacketWithoutTakingIt) {
    Session s([](FakeSftpPeer& p) {
        if (!p.handshake())
            return;
        FakeRequest r;
        // Announces 2147483647 bytes but sends just the type and the id. The client has to refuse
        // on the length alone; if it waited for the body, the call would not end in this error.
        if (p.next(r))
            p.send(FakeSftpPeer::be32(0x7fffffff) + "\x68" + FakeSftpPeer::be32(r.id));
    });
    ASSERT_TRUE(s.start.ok());
    std::string cwd;
    tw::net::InetError e = s.session->keepAlive();
    EXPECT_EQ(e.code, ErrorCode::Protocol);
    EXPECT_EQ(e.fault, tw::net::ProtocolFault::ReplyTooLong);
    // After a refused packet the start of the next one is unknown, so the session cannot continue.
    EXPECT_FALSE(s.session->controlAlive());
}

// The fortieth WRITE (type 6) gets a failure status while the others succeed. `writes` counts
// WRITEs only, because the increment is reached only when the type matches.
TEST(SftpFakeServer, AFailedWriteFailsTheFile) {
    Session s([](FakeSftpPeer& p) {
        if (!p.handshake())
            return;
        FakeRequest r;
        int writes = 0;
        while (p.next(r)) {
            if (r.type == 3)
                p.send(FakeSftpPeer::handle(r.id, "h"));
            else if (r.type == 6 && ++writes == 40)
                p.send(FakeSftpPeer::status(r.id, 4, "quota"));
            else
                p.send(FakeSftpPeer::status(r.id, 0));
        }
    });
    ASSERT_TRUE(s.start.ok());
    std::shared_ptr<tw::net::RemoteFile> f;
    ASSERT_TRUE(s.session->openFile("up", Access::Write, TransferType::Binary, f).ok());
    std::string chunk(32768, 'x');
    tw::net::InetError e;
    // Replies come after the data was sent, so the failure may show in a later write than the one
    // refused, or not until finish(). Hence the loop stops at the first error and finish() is
    // asked only if none came.
    for (int i = 0; i < 200 && !e; ++i) {
        std::size_t written = 0;
        e = f->write(chunk.data(), chunk.size(), written);
    }
    if (!e)
        e = f->finish();
    EXPECT_EQ(e.code, ErrorCode::Extended);
    // The error sticks: finishing again must not turn a failed upload into a good one.
    EXPECT_EQ(f->finish().code, ErrorCode::Extended);
    EXPECT_EQ(s.session->lastResponseInfo(), "quota");
}

// A read blocked on a server that sends nothing ends at once when another thread closes the
// file (the session goes on) or the session.
TEST(SftpFakeServer, CloseFromAnotherThreadEndsABlockedRead) {
    for (bool wholeSession : {false, true}) {
        // The default limit of 5000 ms applies here, so a read that ends within one second was
        // ended by the close and not by a timeout.
        Session s(fileServer(1 << 20, Serve::Stall));
        ASSERT_TRUE(s.start.ok());
        std::shared_ptr<tw::net::RemoteFile> f;
        ASSERT_TRUE(s.session->openFile("f", Access::Read, TransferType::Binary, f).ok());
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (wholeSession)
                s.session->close();
            else
                f->close();
        });
        auto t0 = Clock::now();
        char b[100];
        std::size_t got = 0;
        // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
        // joined, and that ends the whole program.
        EXPECT_EQ(f->read(b, sizeof b, got).code, ErrorCode::Cancelled);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
        closer.join();
        EXPECT_EQ(s.session->controlAlive(), !wholeSession);
        EXPECT_EQ(s.session->isClosed(), wholeSession);
    }
}

// A transfer whose channel work runs on the file's own thread, stopped while the caller is
// elsewhere (between reads, or blocked in a write the server does not take): close() of the file
// or of the session ends it at once, every later call is Cancelled, and only a file close leaves
// the session usable.
TEST(SftpFakeServer, CloseEndsTheBackgroundTransfer) {
    // Takes WRITEs and never acknowledges them, so the writer's queue fills.
    auto sink = [](FakeSftpPeer& p) {
        if (!p.handshake())
            return;
        FakeRequest r;
        while (p.next(r)) {
            // WRITE (type 6) falls through each branch and gets no reply; other requests are
            // answered, so opening a file and the keep-alive still work.
            if (r.type == 3)
                p.send(FakeSftpPeer::handle(r.id, "h"));
            else if (r.type == 16)
                p.send(FakeSftpPeer::names(r.id, {FakeName{"/home", 040755}}));
            else if (r.type != 6)
                p.send(FakeSftpPeer::status(r.id, 0, "ok"));
        }
    };
    for (bool reading : {true, false}) {
        for (bool wholeSession : {false, true}) {
            SCOPED_TRACE(std::string(reading ? "read" : "write") + (wholeSession ? " session" : " file"));
            // Both arms of the conditional need one type, so the lambda is converted to Script by
            // hand.
            Session s(reading ? fileServer(64 << 20, Serve::InOrder) : FakeSftpPeer::Script(sink));
            ASSERT_TRUE(s.start.ok());
            std::shared_ptr<tw::net::RemoteFile> f;
            ASSERT_TRUE(s.session->openFile("f", reading ? Access::Read : Access::Write,
                                            TransferType::Binary, f).ok());
            std::string buf(32768, 'x');
            std::size_t n = 0;
            auto stop = [&] {
                if (wholeSession)
                    s.session->close();
                else
                    f->close();
            };
            tw::net::InetError e;
            // Set again just before stop() in both branches, so the limit below measures the close
            // and not the waiting before it.
            auto t0 = Clock::now();
            if (reading) {
                ASSERT_TRUE(f->read(buf.data(), buf.size(), n).ok());
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the thread reads on
                // An open file holds the session even between two reads, when no call of the
                // caller is running.
                EXPECT_EQ(s.session->keepAlive().code, ErrorCode::TransferInProgress);
                t0 = Clock::now();
                stop();
                e = f->read(buf.data(), buf.size(), n);
            } else {
                std::thread closer([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    t0 = Clock::now();
                    stop();
                });
                // Up to 10000 times 32768 bytes, about 328 MB. The loop is meant to leave by the
                // error that stop() causes.
                for (int i = 0; i < 10000 && !e; ++i) // far more than the queue and the window
                    e = f->write(buf.data(), buf.size(), n);
                // After the join, t0, which the closer wrote, can be read without a race.
                closer.join();
            }
            EXPECT_EQ(e.code, ErrorCode::Cancelled) << e.detail;
            EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
            EXPECT_EQ(f->finish().code, ErrorCode::Cancelled);
            EXPECT_EQ(s.session->keepAlive().ok(), !wholeSession);
            f.reset(); // joins the file's thread
        }
    }
}

} // namespace
