// FtpSession against the scripted fake server: one table of faults, each row asserting the
// commands the client sent, the error code, and that nothing hangs.
#include "fake_ftp_server.h"
#include "ftp/ftp_client.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::string_literals;

namespace tw::ftp {
namespace {

using test::FakeFtpServer;

// Short limits let the rows that wait for a timeout end well within kRowLimit. Several scripts are
// timed against these values: a pause of 900 ms has to stay below replyMs, and the stalled
// download has to give up at dataMs, long before 2500 ms. Raising or lowering one here means
// checking the pauses and time bounds in the rows.
Timeouts quick() {
    Timeouts t;
    t.connectMs = 2000;
    t.replyMs = 1000;
    t.dataMs = 1000;
    t.activeAcceptMs = 400;
    return t;
}

// The client side of one row. A row sets `port` once the fake server has started, then logs in
// through one of the connect helpers before it touches `session`. `data` and `entries` grow over
// successive calls and are not cleared by download() or list(), so three downloads of "a", "b" and
// "c" leave "abc".
struct Client {
    int port = 0;
    std::shared_ptr<InternetSession> internet = InternetSession::open(quick());
    std::shared_ptr<FtpSession> session;
    std::string data; // what download() received

    // Logs in with active mode still in force, the state the "active:" rows start from. The
    // session arrives through the output argument, so rows that expect the login to fail read the
    // server's text from `internet` instead of `session`.
    net::InetError connect(const std::string& user = "u", const std::string& password = "p") {
        return FtpSession::connect(internet, "127.0.0.1", uint16_t(port), user, password,
                                   session);
    }
    // Passive mode is switched on after the login, so it has no effect on USER and PASS. The check
    // on `session` keeps a failed login from dereferencing a null pointer; the caller still gets
    // the login's own error.
    net::InetError connectPassive() {
        net::InetError e = connect();
        if (session)
            session->setPassive();
        return e;
    }
    // Reads until a read succeeds with zero bytes, which marks the end of the file. There is no
    // finish() here, so a bad final reply has to come out of read() itself: in the row with 426
    // after "hello", the five bytes are already in `data` when read() returns the error.
    net::InetError download(const std::string& path, TransferType type = TransferType::Binary) {
        std::shared_ptr<FtpFile> f;
        if (net::InetError e = session->openFile(path, Access::Read, type, f))
            return e;
        char buf[4096];
        for (;;) {
            std::size_t got = 0;
            if (net::InetError e = f->read(buf, sizeof buf, got))
                return e;
            if (got == 0)
                return {};
            data.append(buf, got);
        }
    }
    // Sends `bytes` in pieces of 32768, the last one cut to what is left: 100000 bytes go out as
    // three full pieces and one of 1696. A refusal may surface from a write while data still
    // flows, or from finish(), which is needed to learn the server's verdict on a completed
    // upload.
    net::InetError upload(const std::string& path, std::size_t bytes) {
        std::shared_ptr<FtpFile> f;
        if (net::InetError e = session->openFile(path, Access::Write, TransferType::Binary, f))
            return e;
        std::string chunk(32768, 'u');
        for (std::size_t done = 0; done < bytes; done += chunk.size()) {
            std::size_t written = 0;
            if (net::InetError e = f->write(chunk.data(), std::min(chunk.size(), bytes - done),
                                       written))
                return e;
        }
        return f->finish();
    }
    std::vector<FindData> entries;
    std::size_t leftOut = 0; // names the last list() dropped
    // findFirst() already fills `d` with the first entry, hence the loop that stores before it
    // asks for the next. An empty listing is an error from findFirst(), NoMoreFiles, and so are a
    // refused or oversized one; in those cases `entries` gains nothing.
    net::InetError list() {
        std::shared_ptr<FtpFind> find;
        FindData d;
        if (net::InetError e = session->findFirst(find, d, &leftOut))
            return e;
        do
            entries.push_back(d);
        while (find->next(d).ok());
        return {};
    }
};

// Calls fileSize and checks the size it gave.
net::InetError sizeIs(Client& c, const std::string& path, uint64_t want) {
    // The odd start value shows whether fileSize wrote to its output at all. On failure the size
    // has to come back as 0, not as 12345 left standing, so `want` counts only when the call
    // succeeds.
    uint64_t size = 12345;
    net::InetError e = c.session->fileSize(path, size);
    EXPECT_EQ(size, e ? 0 : want) << path;
    return e;
}

// Stops the session's commands from another thread after `ms`, while `call` waits.
net::InetError stoppedAfter(Client& c, int ms, const std::function<net::InetError()>& call) {
    // The stop has to come from a second thread because `call` blocks this one. `c` is captured by
    // reference, which holds only because the thread is joined before this function returns.
    std::thread stopper([&c, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        c.session->stopCommands();
    });
    auto start = std::chrono::steady_clock::now();
    net::InetError e = call();
    // The call has to return within 900 ms of the stop: a stop at 400 ms gives a bound of 1300 ms,
    // one at 300 ms a bound of 1200 ms. The error code, checked by the caller, tells a cancelled
    // call from one that simply ended in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms + 900));
    // Join before resuming. If `call` came back early, the stopper might still be asleep, and a
    // stop arriving after resumeCommands() would leave the session stopped for the commands the
    // row sends next.
    stopper.join();
    c.session->resumeCommands();
    return e;
}

// The code a row ends with; a protocol failure names what was wrong.
struct Expected {
    net::ErrorCode code;
    net::ProtocolFault fault = net::ProtocolFault::Unknown;
    // Both constructors are implicit so that a row can write a plain error code or a protocol
    // fault in the same place. Giving a fault sets the code to Protocol as well, and the runner
    // then compares both.
    Expected(net::ErrorCode c) : code(c) {}
    Expected(net::ProtocolFault f) : code(net::ErrorCode::Protocol), fault(f) {}
};

// One scenario, filled by position in the table. `script` is queued before the server starts,
// `run` drives the client and returns the error compared with `code`, and `commands` must equal
// the server's log in full and in order. A command missing from that list is therefore as much a
// claim as one present: it shows what the client must not send.
struct Row {
    const char* name;
    std::function<void(FakeFtpServer&)> script;
    std::function<net::InetError(Client&)> run;
    Expected code;
    std::vector<std::string> commands; // as the server read them, QUIT left out
    // Called after `run` and before the session is released, so it may still query the session.
    // Most rows make their checks inside `run` and leave this out.
    std::function<void(Client&)> check = nullptr;
    // With false, the runner expects the server to report that no client came. A row that sets it
    // has to spell out `check` as nullptr first, since the fields are filled by position.
    bool connects = true; // false: the client must not even connect
};

// Looked for as a part of the response text, not compared with the whole of it, so the words
// around it may change without breaking the row.
const std::string kNotice = "switched to passive mode";

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Its lambdas capture nothing: what a row needs reaches it through the server or client it
// is handed, which keeps the rows independent of each other and of their order.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"login replies split byte by byte",
         [](FakeFtpServer& f) {
             // Every line break and reply code is split across separate sends, so the reader has
             // to keep partial lines between reads. The checked text is the whole multi-line reply
             // with its inner CR LF kept and the final one removed.
             f.sendBytewise("220-hello\r\n220 ready\r\n")
                 .expect("USER")
                 .sendBytewise("331 pw\r\n")
                 .expect("PASS")
                 .sendBytewise("230-welcome\r\n230 in\r\n");
         },
         [](Client& c) { return c.connect(); },
         net::ErrorCode::Ok,
         {"USER u", "PASS p"},
         [](Client& c) { EXPECT_EQ(c.session->lastResponseInfo(), "230-welcome\r\n230 in"); }},
        {"multi-line greeting with other codes inside, a 17 KiB line",
         [](FakeFtpServer& f) {
             // A reply opened by "220-" ends only at a line starting with "220 ". Neither "200 not
             // the end" nor the second "220-" line may close it. The line of 17 * 1024 letters has
             // to be accepted, which together with the 100 KiB row brackets the line limit. The
             // 230 to USER ends the login, so no PASS follows.
             f.send("220-first\r\n200 not the end\r\n220-" + std::string(17 * 1024, 'x') +
                    "\r\n220 last\r\n")
                 .reply("USER", "230 no password needed\r\n");
         },
         [](Client& c) { return c.connect("anonymous"); },
         net::ErrorCode::Ok,
         {"USER anonymous"}},
        {"an endless greeting line",
         [](FakeFtpServer& f) { f.send("220 ").sendForever(std::string(4096, 'a')); },
         [](Client& c) { return c.connect(); },
         net::ProtocolFault::LineTooLong,
         {}},
        {"an endless multi-line greeting",
         [](FakeFtpServer& f) { f.send("220-").sendForever("220-more\r\n200 and more\r\n"); },
         [](Client& c) { return c.connect(); },
         net::ProtocolFault::ReplyTooLong,
         {}},
        {"a greeting that is not FTP",
         [](FakeFtpServer& f) { f.send("SSH-2.0-OpenSSH_9.2\r\n"); },
         [](Client& c) { return c.connect(); },
         net::ProtocolFault::NotFtp,
         {}},
        {"a silent server",
         [](FakeFtpServer& f) { f.silent(); },
         [](Client& c) { return c.connect(); },
         net::ErrorCode::Timeout,
         {}},
        {"greeting 421",
         [](FakeFtpServer& f) { f.send("421 too many users\r\n"); },
         [](Client& c) {
             // The login fails at the greeting, so the server's words are fetched from the
             // internet session, which outlives the failed attempt.
             net::InetError e = c.connect();
             EXPECT_EQ(c.internet->lastResponseInfo(), "421 too many users");
             return e;
         },
         net::ErrorCode::Extended,
         {}},
        {"530 to USER",
         [](FakeFtpServer& f) { f.send("220 hi\r\n").reply("USER", "530 no\r\n"); },
         [](Client& c) { return c.connect(); },
         net::ErrorCode::IncorrectUser,
         {"USER u"}},
        {"530 to PASS echoing the password",
         [](FakeFtpServer& f) {
             // The server repeats the password in its refusal. The log below still shows the real
             // PASS argument, because the masking applies to the text shown to the caller and not
             // to what is sent.
             f.send("220 hi\r\n")
                 .reply("USER", "331 pw\r\n")
                 .reply("PASS", "530 wrong password p4ssw0rd\r\n");
         },
         [](Client& c) {
             // The eight asterisks are not a letter count: the row with the three-letter password
             // "pub" expects eight as well, so the mask does not give away the length.
             net::InetError e = c.connect("u", "p4ssw0rd");
             EXPECT_EQ(c.internet->lastResponseInfo(), "530 wrong password ********");
             return e;
         },
         net::ErrorCode::IncorrectPassword,
         {"USER u", "PASS p4ssw0rd"}},
        {"a reply holding the password: parsed whole, shown masked",
         [](FakeFtpServer& f) {
             f.send("220 hi\r\n")
                 .reply("USER", "331 pw\r\n")
                 .reply("PASS", "230 in\r\n")
                 .reply("PWD", "257 \"/pub/files\" is current\r\n");
         },
         [](Client& c) {
             // The two checks belong together: the parsed directory has to come from the raw
             // reply, while lastResponseInfo() for the very same reply shows the masked form.
             EXPECT_TRUE(c.connect("u", "pub").ok());
             std::string dir;
             net::InetError e = c.session->currentDirectory(dir);
             EXPECT_EQ(dir, "/pub/files");
             EXPECT_EQ(c.session->lastResponseInfo(), "257 \"/********/files\" is current");
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS pub", "PWD"}},
        {"ACCT demanded",
         [](FakeFtpServer& f) {
             // A 332 to PASS is neither success nor a wrong password. The client gives up with
             // LoginFailure, and the log ending at PASS shows that it sends no ACCT.
             f.send("220 hi\r\n").reply("USER", "331 pw\r\n").reply("PASS", "332 account?\r\n");
         },
         [](Client& c) { return c.connect(); },
         net::ErrorCode::LoginFailure,
         {"USER u", "PASS p"}},
        {"other refusal of USER",
         [](FakeFtpServer& f) { f.send("220 hi\r\n").reply("USER", "421 closing\r\n"); },
         [](Client& c) { return c.connect(); },
         net::ErrorCode::LoginFailure,
         {"USER u"}},
        {"CR LF in the user name: nothing sent",
         [](FakeFtpServer&) {},
         [](Client& c) { return c.connect("u\r\nDELE x"); },
         net::ErrorCode::InvalidParameter,
         {},
         nullptr,
         false},
        {"NUL in a directory name: nothing sent",
         [](FakeFtpServer& f) { f.login(); },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             // The `s` suffix makes a std::string of three characters. Without it the text would
             // end at the NUL and the client would be handed a valid "a". Together the calls try
             // NUL, LF and CR, and the second argument of a rename as well as the first; nothing
             // after PASS may reach the server.
             EXPECT_EQ(c.session->setCurrentDirectory("a\0b"s).code,
                       net::ErrorCode::InvalidParameter);
             EXPECT_EQ(c.session->renameFile("a", "b\nc").code, net::ErrorCode::InvalidParameter);
             return c.session->deleteFile("x\ry");
         },
         net::ErrorCode::InvalidParameter,
         {"USER u", "PASS p"}},
        {"421 in the middle, then dropped",
         [](FakeFtpServer& f) {
             // The script answers one command normally before the 421, so the failure hits a
             // session that was working, and then closes the connection to make the next call meet
             // a dead peer.
             f.send("220 hi\r\n")
                 .expect("USER")
                 .send("331 pw\r\n")
                 .expect("PASS")
                 .send("230 in\r\n")
                 .expect("CWD")
                 .send("250 ok\r\n")
                 .expect("PWD")
                 .send("421 shutting down\r\n")
                 .closeControl();
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             EXPECT_TRUE(c.session->setCurrentDirectory("d").ok());
             std::string dir;
             // The first query gets the 421 as an ordinary refusal, with its text. The second one
             // finds the connection gone and returns Dropped; the log holds a single PWD, so the
             // repeated query never reached the server.
             net::InetError e = c.session->currentDirectory(dir);
             EXPECT_EQ(e.code, net::ErrorCode::Extended);
             EXPECT_EQ(c.session->lastResponseInfo(), "421 shutting down");
             return c.session->currentDirectory(dir);
         },
         net::ErrorCode::Dropped,
         {"USER u", "PASS p", "CWD d", "PWD"}},
        {"control connection reset",
         [](FakeFtpServer& f) { f.login().expect("PWD").resetControl(); },
         [](Client& c) {
             // A reset is reported as Reset, apart from the Dropped that an orderly close gives in
             // the row above, so callers can tell the two endings from each other.
             EXPECT_TRUE(c.connect().ok());
             std::string dir;
             return c.session->currentDirectory(dir);
         },
         net::ErrorCode::Reset,
         {"USER u", "PASS p", "PWD"}},
        {"257 with doubled quotes and control characters",
         [](FakeFtpServer& f) {
             // Inside the quoted path a doubled quote stands for one quote, and a single one ends
             // the path. So `/a ""q""` followed by tab, b and escape becomes `/a "q"` with the
             // same tail, and the words after the closing quote are ignored. Control characters
             // other than NUL pass through unchanged.
             f.login().reply("PWD", "257 \"/a \"\"q\"\"\tb\x1b\" is current\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             std::string dir;
             net::InetError e = c.session->currentDirectory(dir);
             EXPECT_EQ(dir, "/a \"q\"\tb\x1b");
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "PWD"}},
        {"257 holding a NUL",
         [](FakeFtpServer& f) { f.login().reply("PWD", "257 \"/a\0b\" is current\r\n"s); },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             // The start value proves that a rejected reply leaves the output alone. A path cut at
             // the NUL would read "/a", a different directory from the one the server named, so
             // the whole reply is refused.
             std::string dir = "unchanged";
             net::InetError e = c.session->currentDirectory(dir);
             EXPECT_EQ(dir, "unchanged");
             return e;
         },
         net::ProtocolFault::BadDirectory,
         {"USER u", "PASS p", "PWD"}},
        {"passive: 150, the data, then 426",
         [](FakeFtpServer& f) {
             // The usual passive exchange: the listener has to exist before the 229 can name its
             // port, and the server accepts the data connection before it sends 150. Here the data
             // ends normally and only the final reply says that the transfer failed.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 Entering Extended Passive Mode (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 here it comes\r\n")
                 .sendData("hello")
                 .closeData()
                 .send("426 connection closed; transfer aborted\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             // The bytes that came before the 426 are kept, but the download as a whole is an
             // error. A clean end of the data connection alone must not count as success.
             net::InetError e = c.download("f");
             EXPECT_EQ(c.data, "hello");
             EXPECT_EQ(c.session->lastResponseInfo(), "426 connection closed; transfer aborted");
             return e;
         },
         net::ErrorCode::Extended,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"passive: 150 and 226 in one write before the data",
         [](FakeFtpServer& f) {
             // Both replies arrive in one piece, so the 226 is already waiting when the client
             // reads the 150. The pause makes sure that the final reply is seen well before the
             // first data byte. A client that took the 226 for the end of the data would return an
             // empty file.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n226 done\r\n")
                 .pause(100)
                 .sendData("late data")
                 .closeData();
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             net::InetError e = c.download("f");
             EXPECT_EQ(c.data, "late data");
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"passive: the data connection never delivers",
         [](FakeFtpServer& f) {
             // After the 150 the script goes silent without accepting or sending anything on the
             // data side. The connection itself can still succeed, since the kernel completes it
             // for a listening socket, so it is the data limit of 1000 ms that has to end the
             // wait.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .send("150 go\r\n")
                 .silent();
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             return c.download("f");
         },
         net::ErrorCode::Timeout,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"passive: nothing listens on the port EPSV names",
         [](FakeFtpServer& f) {
             // The log stops at EPSV: the client opens the data connection before it sends RETR,
             // so a dead port is noticed while the server has no transfer under way.
             f.login().reply("TYPE I", "200 ok\r\n").reply("EPSV", "229 ok (|||1|)\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             return c.download("f");
         },
         net::ErrorCode::CannotConnect,
         {"USER u", "PASS p", "TYPE I", "EPSV"}},
        {"passive: EPSV refused, the 227 address ignored",
         [](FakeFtpServer& f) {
             // The port in a 227 is {p1} * 256 + {p2}; 156 and 64, for example, mean 40000. The
             // address 10,9,8,7 is deliberately not the server's. The transfer succeeds only if
             // the client takes the port from the reply and the host from its control connection.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .reply("EPSV", "500 unknown\r\n")
                 .expect("PASV")
                 .listenPassive("227 Entering Passive Mode (10,9,8,7,{p1},{p2}).\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .sendData("xyz")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             net::InetError e = c.download("f");
             EXPECT_EQ(c.data, "xyz");
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "TYPE I", "EPSV", "PASV", "RETR f"}},
        {"active: a connection from another address is refused",
         [](FakeFtpServer& f) {
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .reply("PORT", "200 ok\r\n")
                 .expect("RETR f")
                 .send("150 go\r\n")
                 .connectData("127.0.0.2")
                 .sendData("evil")
                 .closeData()
                 .connectData("127.0.0.1")
                 .sendData("good")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             net::InetError e = c.download("f");
             EXPECT_EQ(c.data, "good");
             // Turning a stranger away is not a failure of active mode, so the session has to stay
             // active.
             EXPECT_FALSE(c.session->isPassive());
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "TYPE I", "PORT 127,0,0,1", "RETR f"}},
        {"active: the data connection never comes; passive from then on",
         [](FakeFtpServer& f) {
             // RETR is accepted with 150, yet nobody connects back. The accept limit of 400 ms
             // ends the wait, and this transfer fails with Timeout without being retried: no EPSV
             // appears in the log. What changes is the mode for the transfers that follow.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .reply("PORT", "200 ok\r\n")
                 .reply("RETR f", "150 go\r\n")
                 .silent();
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             net::InetError e = c.download("f");
             EXPECT_TRUE(c.session->isPassive());
             // The caller learns of the switch through the response text, since the error code
             // says only that the wait timed out.
             EXPECT_NE(c.session->lastResponseInfo().find(kNotice), std::string::npos);
             return e;
         },
         net::ErrorCode::Timeout,
         {"USER u", "PASS p", "TYPE I", "PORT 127,0,0,1", "RETR f"}},
        {"active: PORT refused, then passive",
         [](FakeFtpServer& f) {
             // The refusal comes before RETR, so the client can change to passive within the same
             // openFile() and the caller still gets the file. Compare the row in which the server
             // accepted RETR and then never connected: there the transfer is lost.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .reply("PORT", "500 no active mode here\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .sendData("p")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             net::InetError e = c.download("f");
             EXPECT_EQ(c.data, "p");
             EXPECT_TRUE(c.session->isPassive());
             // The text has to start with the notice, at position 0, even though the download
             // itself succeeded; it is how a caller finds out why the session is now passive.
             EXPECT_EQ(c.session->lastResponseInfo().find("Active mode failed"), 0u);
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "TYPE I", "PORT 127,0,0,1", "EPSV", "RETR f"}},
        {"active: 425 to RETR, retried passively",
         [](FakeFtpServer& f) {
             // PORT is accepted but RETR answers 425, so the whole opening is repeated through
             // EPSV and RETR appears twice in the log. The data connection closes without a byte,
             // so the row also covers an empty file that ends in success.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .reply("PORT", "200 ok\r\n")
                 .reply("RETR f", "425 cannot open data connection\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             net::InetError e = c.download("f");
             EXPECT_TRUE(c.session->isPassive());
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "TYPE I", "PORT 127,0,0,1", "RETR f", "EPSV", "RETR f"}},
        {"control connection closes during the data",
         [](FakeFtpServer& f) {
             // The pause puts the data ahead of the close. Since no final reply can arrive any
             // more, the transfer is reported as Aborted, which sets it apart from the Dropped of
             // a command sent on a dead connection.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .sendData("part")
                 .pause(50)
                 .closeControl();
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             return c.download("f");
         },
         net::ErrorCode::Aborted,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"hostile LIST lines",
         [](FakeFtpServer& f) {
             // FEAT offers no MLST, so the client uses LIST. Of the twelve lines five survive.
             // Left out are the total line, "." and "..", the name with a slash, the one with a CR
             // inside, the line that is no listing, and the 70000-letter line, which must not
             // spoil the listing as a whole. Exactly one blank after the year is a separator, so
             // "blanks" keeps two in front and two behind.
             f.login()
                 .reply("FEAT", "211-Features:\r\n SIZE\r\n211 End\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("LIST")
                 .acceptData()
                 .send("150 listing\r\n")
                 .sendData("total 12\r\n"
                           "drwxr-xr-x 2 u g 4096 Jan  1  2020 ..\r\n"
                           "drwxr-xr-x 2 u g 4096 Jan  1  2020 .\r\n"
                           "-rw-r--r-- 1 u g 5 Jan  1  2020 a/b\r\n"
                           "-rw-r--r-- 1 u g 5 Jan  1  2020 back\\slash\r\n"
                           "-rw-r--r-- 1 u g 5 Jan  1  2020 cr\rinside\r\n"
                           "-rw-r--r-- 1 u g 7 Jan  1  2020   blanks  \r\n"
                           "-rw-r--r-- 1 u g 5000000000 Mar  7  1999 big\r\n"
                           "-rw-r--r-- 1 u g 1 Jan  1  2020 \x1b[31mred\x1b[0m\r\n"
                           "-rw-r--r-- 1 u g 1 Jan  1  2020 \xe2\x80\xaegnp.exe\r\n"
                           "not a listing line\r\n" +
                           std::string(70000, 'z') + "\r\n")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             net::InetError e = c.list();
             std::vector<std::string> names;
             for (const auto& d : c.entries)
                 names.push_back(d.name);
             // Escape sequences and bidi controls stay as the server sent them.
             EXPECT_EQ(names,
                       (std::vector<std::string>{"back\\slash", "  blanks  ", "big",
                                                 "\x1b[31mred\x1b[0m", "\xe2\x80\xaegnp.exe"}));
             // EXPECT_EQ does not stop the row, so the count is checked again before indexing.
             if (c.entries.size() == 5) {
                 // 5000000000 is more than 32 bits can hold (4294967295), so a narrower size
                 // anywhere on the way would show here. A line with a year carries no time of day,
                 // which is why hour and minute are 0.
                 EXPECT_EQ(c.entries[2].size, 5000000000ull);
                 EXPECT_EQ(c.entries[2].lastWrite, (FtpDateTime{1999, 3, 7, 0, 0}));
             }
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "FEAT", "EPSV", "LIST"}},
        {"MDTM where FEAT offers it; a refusal or a stamp that is none gives no time",
         [](FakeFtpServer& f) {
             // Only the first query costs a FEAT; the later ones rely on what it said. A 550 and
             // an unreadable 213 are both treated as "no time known" and not as errors, so that a
             // missing stamp does not fail the caller's work.
             f.login()
                 .reply("FEAT", "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n")
                 .reply("MDTM /a b", "213 20240501123012\r\n")
                 .reply("MDTM /dir", "550 not a plain file\r\n")
                 .reply("MDTM /odd", "213 yesterday\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             // The variable is reused on purpose. The first refusal has to clear the valid stamp
             // of "/a b", or that file's time would be taken for the time of "/dir".
             std::string stamp = "stale";
             EXPECT_TRUE(c.session->modificationTime("/a b", stamp).ok());
             EXPECT_EQ(stamp, "20240501123012");
             for (const char* path : {"/dir", "/odd"}) {
                 EXPECT_TRUE(c.session->modificationTime(path, stamp).ok());
                 EXPECT_EQ(stamp, "") << path;
             }
             // A path with a line break would put a second command on the control connection. It
             // is an error, unlike a missing time, and the log ends at "/odd" because nothing was
             // sent for it.
             return c.session->modificationTime("/x\r\nDELE y", stamp);
         },
         net::ErrorCode::InvalidParameter,
         {"USER u", "PASS p", "FEAT", "MDTM /a b", "MDTM /dir", "MDTM /odd"}},
        {"no MDTM where FEAT does not offer it",
         [](FakeFtpServer& f) { f.login().reply("FEAT", "211 no features\r\n"); },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             std::string stamp = "stale";
             // The second round shows that the negative answer is remembered as well: the log
             // holds one FEAT for two queries and no MDTM. Each call still has to write an empty
             // stamp.
             for (int i = 0; i < 2; ++i) {
                 EXPECT_TRUE(c.session->modificationTime("/a", stamp).ok());
                 EXPECT_EQ(stamp, "");
             }
             return net::InetError{};
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "FEAT"}},
        {"TYPE sent only when it changes",
         [](FakeFtpServer& f) {
             // The session remembers the type in force on the server. "a" and "b" share one TYPE
             // I, and only the ASCII download of "c" needs TYPE A. EPSV, by contrast, is sent for
             // each transfer, since a passive port serves a single one.
             f.login().reply("TYPE I", "200 ok\r\n");
             for (const char* name : {"a", "b", "c"}) {
                 // `name` is a plain C string, so it is wrapped to compare the text; comparing the
                 // pointers would not.
                 if (std::string(name) == "c")
                     f.reply("TYPE A", "200 ok\r\n");
                 f.expect("EPSV")
                     .listenPassive("229 ok (|||{port}|)\r\n")
                     .expect(std::string("RETR ") + name)
                     .acceptData()
                     .send("150 go\r\n")
                     .sendData(name)
                     .closeData()
                     .send("226 done\r\n");
             }
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             EXPECT_TRUE(c.download("a").ok());
             EXPECT_TRUE(c.download("b").ok());
             net::InetError e = c.download("c", TransferType::Ascii);
             EXPECT_EQ(c.data, "abc");
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR a", "EPSV", "RETR b", "TYPE A", "EPSV",
          "RETR c"}},
        {"STOR: 552 after the data",
         [](FakeFtpServer& f) {
             // The server takes in the whole upload before it refuses, so the writes themselves
             // give no sign of trouble and the verdict has to be picked up by finish().
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("STOR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .readData()
                 .send("552 disk full\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             net::InetError e = c.upload("f", 100000);
             EXPECT_EQ(c.session->lastResponseInfo(), "552 disk full");
             return e;
         },
         net::ErrorCode::Extended,
         {"USER u", "PASS p", "TYPE I", "EPSV", "STOR f"}},
        {"STOR: 552 while the data flows",
         [](FakeFtpServer& f) {
             // The server refuses at once and reads none of the data. After the pause it closes
             // the data connection, so the client's writes are bound to fail. The row demands the
             // 552 as the reason, not the broken data connection that follows from it.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("STOR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .send("552 disk full\r\n")
                 .pause(100)
                 .closeData();
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             // 64 MiB, or 2048 pieces of 32768, is meant to be far more than socket buffers take
             // in, so the upload cannot be finished before the refusal takes effect.
             net::InetError e = c.upload("f", 64u << 20);
             EXPECT_EQ(c.session->lastResponseInfo(), "552 disk full");
             return e;
         },
         net::ErrorCode::Extended,
         {"USER u", "PASS p", "TYPE I", "EPSV", "STOR f"}},
        {"LIST: 451 after the data",
         [](FakeFtpServer& f) {
             // One perfectly good entry arrives before the 451. `entries` still has to be empty,
             // because findFirst() hands out nothing until the final reply has confirmed that the
             // listing is complete; otherwise a cut listing would pass for a full one.
             f.login()
                 .reply("FEAT", "500 what\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("LIST")
                 .acceptData()
                 .send("150 listing\r\n")
                 .sendData("-rw-r--r-- 1 u g 5 Jan  1  2020 a\r\n")
                 .closeData()
                 .send("451 local error\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             net::InetError e = c.list();
             EXPECT_TRUE(c.entries.empty());
             return e;
         },
         net::ErrorCode::Extended,
         {"USER u", "PASS p", "FEAT", "EPSV", "LIST"}},
        {"MLST announced but MLSD unknown: LIST; an entry named total",
         [](FakeFtpServer& f) {
             // The MLST feature line makes the client try MLSD first. On the 500 it falls back to
             // LIST inside the same call, with a fresh EPSV of its own. The listed file is called
             // "total 5": the summary line has to be recognised by its form, and not by the word
             // appearing somewhere in a line.
             f.login()
                 .reply("FEAT", "211-Features:\r\n MLST type*;size*;\r\n211 End\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("MLSD")
                 .send("500 unknown command\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("LIST")
                 .acceptData()
                 .send("150 listing\r\n")
                 .sendData("-rw-r--r-- 1 u g 0 Jan  1  2020 total 5\r\n")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             net::InetError e = c.list();
             EXPECT_EQ(c.entries.size(), 1u);
             if (!c.entries.empty()) {
                 EXPECT_EQ(c.entries[0].name, "total 5");
             }
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "FEAT", "EPSV", "MLSD", "EPSV", "LIST"}},
        {"MLSD when FEAT offers MLST; an empty listing; a name's tail after CR LF",
         [](FakeFtpServer& f) {
             // The entries for the folder itself and its parent are skipped. "DELE x" is what
             // remains of a name that held a line break; it has no facts in front, so it is no
             // entry either. With nothing left, the listing counts as empty and gives NoMoreFiles,
             // not success with zero entries.
             f.login()
                 .reply("FEAT", "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("MLSD")
                 .acceptData()
                 .send("150 listing\r\n")
                 .sendData("type=cdir; .\r\ntype=pdir; ..\r\nDELE x\r\n")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             return c.list();
         },
         net::ErrorCode::NoMoreFiles,
         {"USER u", "PASS p", "FEAT", "EPSV", "MLSD"}},
        {"an endless listing: over the entry cap, the session goes on",
         [](FakeFtpServer& f) {
             // One batch holds 4096 entries of 14 bytes each. With the cap at 10000 the third
             // batch goes over it, since two batches make 8192 and three make 12288. The server
             // keeps sending until the client ends the data connection, and only then comes the
             // 426.
             std::string lines;
             for (int i = 0; i < 4096; ++i)
                 lines += "type=file; a\r\n";
             f.login()
                 .reply("FEAT", "211-Features:\r\n MLST type*;\r\n211 End\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("MLSD")
                 .acceptData()
                 .send("150 listing\r\n")
                 .sendDataForever(lines)
                 .send("426 aborted\r\n")
                 .reply("PWD", "257 \"/\"\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             c.session->setListingLimits(10000, kMaxListingBytes);
             net::InetError e = c.list();
             EXPECT_TRUE(c.entries.empty());
             std::string dir;
             // Giving up on the listing must not cost the session. The 426 that belongs to it has
             // to be consumed first, or PWD would take it for its own answer.
             EXPECT_TRUE(c.session->currentDirectory(dir).ok());
             EXPECT_EQ(dir, "/");
             return e;
         },
         net::ProtocolFault::ListingTooBig,
         {"USER u", "PASS p", "FEAT", "EPSV", "MLSD", "PWD"}},
        {"an endless listing line: over the byte cap",
         [](FakeFtpServer& f) {
             // The data has no line end, so no entry is ever completed and the entry cap cannot
             // trigger. Only counting raw bytes stops it: at 64 KiB a piece, the cap of 1 << 20 is
             // reached after sixteen pieces.
             f.login()
                 .reply("FEAT", "500 what\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("LIST")
                 .acceptData()
                 .send("150 listing\r\n")
                 .sendDataForever(std::string(64 * 1024, 'z'));
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             c.session->setListingLimits(kMaxListingEntries, 1 << 20);
             return c.list();
         },
         net::ProtocolFault::ListingTooBig,
         {"USER u", "PASS p", "FEAT", "EPSV", "LIST"}},
        {"a listing at its caps lists whole; the streamed listing hands over every entry",
         [](FakeFtpServer& f) {
             // The three lines are 14, 13 and 14 bytes long with their line ends, 41 in all, which
             // is exactly the byte cap the row sets. Change a name here and that number has to
             // change too.
             const std::string lines = "type=file; a\r\ntype=dir; b\r\ntype=file; c\r\n";
             f.login().reply("FEAT", "211-Features:\r\n MLST type*;\r\n211 End\r\n");
             for (int i = 0; i < 2; ++i)
                 f.expect("EPSV")
                     .listenPassive("229 ok (|||{port}|)\r\n")
                     .expect("MLSD")
                     .acceptData()
                     .send("150 listing\r\n")
                     .sendData(lines)
                     .closeData()
                     .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             // Both caps are met exactly, three entries and 41 bytes, and the listing still has to
             // pass: a cap is the largest size allowed, not the first one refused.
             c.session->setListingLimits(3, 41);
             EXPECT_TRUE(c.list().ok());
             std::vector<std::string> names;
             // The callback appends what it is given, so the check holds whether the entries come
             // in one call or in several. The second listing reuses the FEAT answer, as the log
             // shows.
             net::InetError e = c.session->list([&](std::vector<FindData>& entries) {
                 for (const auto& d : entries)
                     names.push_back(d.name);
             });
             EXPECT_EQ(c.entries.size(), 3u);
             EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "FEAT", "EPSV", "MLSD", "EPSV", "MLSD"}},
        {"one entry over the entry cap",
         [](FakeFtpServer& f) {
             f.login()
                 .reply("FEAT", "211-Features:\r\n MLST type*;\r\n211 End\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("MLSD")
                 .acceptData()
                 .send("150 listing\r\n")
                 .sendData("type=file; a\r\ntype=file; b\r\ntype=file; c\r\n")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             // Three entries against a cap of two make an error, not a listing shortened to two,
             // so a caller cannot mistake a part for the whole. The row above covers the other
             // side of this limit.
             c.session->setListingLimits(2, kMaxListingBytes);
             return c.list();
         },
         net::ProtocolFault::ListingTooBig,
         {"USER u", "PASS p", "FEAT", "EPSV", "MLSD"}},
        {"SIZE where FEAT offers it: one command, in TYPE I, and none of it again",
         [](FakeFtpServer& f) {
             f.login()
                 .reply("FEAT", "211-Features:\r\n MLST size*;\r\n SIZE\r\n211 End\r\n")
                 .reply("TYPE I", "200 ok\r\n")
                 .reply("SIZE /pub/r 01.bin", "213 17870\r\n")
                 .reply("SIZE /pub/big", "213 18446744073709551615 \r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             EXPECT_TRUE(sizeIs(c, "/pub/r 01.bin", 17870).ok());
             // 18446744073709551615 is 2^64 - 1, the largest value the result can hold, and it has
             // to be read exactly despite the blank after it. One more is refused in the row on
             // unreadable sizes.
             return sizeIs(c, "/pub/big", UINT64_MAX);
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "FEAT", "TYPE I", "SIZE /pub/r 01.bin", "SIZE /pub/big"}},
        {"MLST's size fact where FEAT offers MLST and not SIZE",
         [](FakeFtpServer& f) {
             f.login()
                 .reply("FEAT", "211-Features:\r\n MLST type*;size*;\r\n211 End\r\n")
                 .reply("MLST /a b", "250-Listing /a b\r\n Type=file;Size=77;modify=20200101000000; /a b\r\n250 End\r\n")
                 .reply("MLST /d", "250-Listing /d\r\n type=dir;size=4096; /d\r\n250 End\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect("u", "Q").ok()); // a password that masks no fact
             EXPECT_TRUE(sizeIs(c, "/a b", 77).ok());
             return sizeIs(c, "/d", 0); // a folder has no file size
         },
         net::ProtocolFault::BadSize,
         {"USER u", "PASS Q", "FEAT", "MLST /a b", "MLST /d"}},
        {"neither SIZE nor MLST: the LIST of that one file, SIZE not asked again",
         [](FakeFtpServer& f) {
             // FEAT fails, so the client knows nothing about the server and tries SIZE once. The
             // 502 is remembered: of the three queries that go on to LIST, only the first sends
             // SIZE.
             f.login().reply("FEAT", "500 no\r\n").reply("TYPE I", "200 ok\r\n").reply("SIZE /d/f", "502 no\r\n");
             for (const char* line : {"-rw-r--r-- 1 u g 1072 Jan  1  2020 f\r\n",
                                      "-rw-r--r-- 1 u g 9 Jan  1  2020 other\r\n"}) {
                 f.expect("EPSV")
                     .listenPassive("229 ok (|||{port}|)\r\n")
                     .expect("LIST /d/f")
                     .acceptData()
                     .send("150 listing\r\n")
                     .sendData(line)
                     .closeData()
                     .send("226 done\r\n");
             }
             // The third listing comes back empty with a good final reply. That means the file is
             // not there, so the row ends in ItemNotFound and not in a size of 0 reported as
             // success.
             f.expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("LIST /d/f")
                 .acceptData()
                 .send("150 listing\r\n")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             EXPECT_TRUE(sizeIs(c, "/d/f", 1072).ok());
             EXPECT_TRUE(sizeIs(c, "/d/f", 9).ok()); // the one file listed, under another name
             EXPECT_EQ(sizeIs(c, "-f", 0).code,
                       net::ErrorCode::InvalidParameter); // LIST would take options
             return sizeIs(c, "/d/f", 0);
         },
         net::ErrorCode::ItemNotFound,
         {"USER u", "PASS p", "FEAT", "TYPE I", "SIZE /d/f", "EPSV", "LIST /d/f", "EPSV",
          "LIST /d/f", "EPSV", "LIST /d/f"}},
        {"sizes refused or unreadable; a path with a line break is never sent",
         [](FakeFtpServer& f) {
             // FEAT offers SIZE here, so a 550 is the answer for that one path and not a sign that
             // the command is missing. There is no fallback to LIST, and the next path is asked
             // with SIZE again.
             f.login()
                 .reply("FEAT", "211-Features:\r\n SIZE\r\n211 End\r\n")
                 .reply("TYPE I", "200 ok\r\n")
                 .reply("SIZE /gone", "550 Could not get file size.\r\n")
                 .reply("SIZE /odd", "213 12k\r\n")
                 .reply("SIZE /huge", "213 18446744073709551616\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             EXPECT_EQ(sizeIs(c, "/gone", 0).code, net::ErrorCode::Extended);
             EXPECT_EQ(c.session->lastResponseInfo(), "550 Could not get file size.");
             // "12k" begins with digits, but a number followed by anything other than blanks is
             // refused as a whole; reading it as 12 would be a plausible and wrong size.
             EXPECT_EQ(sizeIs(c, "/odd", 0).fault, net::ProtocolFault::BadSize);
             EXPECT_EQ(sizeIs(c, "/a\r\nDELE x", 0).code, net::ErrorCode::InvalidParameter);
             EXPECT_EQ(sizeIs(c, "", 0).code, net::ErrorCode::InvalidParameter);
             // 18446744073709551616 is 2^64, one more than fits. Unchecked arithmetic would wrap
             // it round to 0, a believable size for an empty file. The two invalid paths before it
             // left no trace in the log, which goes from "/odd" straight to "/huge".
             return sizeIs(c, "/huge", 0);
         },
         net::ProtocolFault::BadSize,
         {"USER u", "PASS p", "FEAT", "TYPE I", "SIZE /gone", "SIZE /odd", "SIZE /huge"}},
        {"a size query stopped while the reply is owed: the session goes on",
         [](FakeFtpServer& f) {
             // The stop comes at 400 ms and the 213 at about 900 ms, so the query is given up
             // while its answer is still on the way. The pause stays under the 1000 ms reply limit
             // so that the next command can wait for the late reply without timing out.
             f.login()
                 .reply("FEAT", "211-Features:\r\n SIZE\r\n211 End\r\n")
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("SIZE /slow")
                 .pause(900) // less than the reply timeout
                 .send("213 5\r\n")
                 .reply("PWD", "257 \"/\"\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             uint64_t size = 0;
             net::InetError e =
                 stoppedAfter(c, 400, [&] { return c.session->fileSize("/slow", size); });
             EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
             std::string dir;
             EXPECT_TRUE(c.session->currentDirectory(dir).ok()); // the 213 went first
             EXPECT_EQ(dir, "/");
             // The row expects Ok, so a session found closed is turned into an error with a code
             // no expectation uses, which makes the comparison in the runner fail.
             return c.session->isClosed()
                        ? net::makeError(static_cast<net::ErrorCode>(-1), "closed")
                        : net::InetError{};
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "FEAT", "TYPE I", "SIZE /slow", "PWD"}},
        {"a listing stopped while its data trickles: the session goes on",
         [](FakeFtpServer& f) {
             // The data trickles in without completing a line, so the listing is busy but gets
             // nowhere when the stop arrives at 300 ms. The 426 for the abandoned listing comes
             // later and has to be matched to it, not to the PWD that follows.
             f.login()
                 .reply("FEAT", "500 no\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("LIST")
                 .acceptData()
                 .send("150 listing\r\n")
                 .trickleData("-rw-r--r-- 1 u g", 1, 5)
                 .pause(700)
                 .closeData()
                 .send("426 aborted\r\n")
                 .reply("PWD", "257 \"/\"\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             net::InetError e = stoppedAfter(c, 300, [&] { return c.list(); });
             EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
             std::string dir;
             EXPECT_TRUE(c.session->currentDirectory(dir).ok());
             return net::InetError{};
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "FEAT", "EPSV", "LIST", "PWD"}},
        {"names no file or command could carry are counted as left out",
         [](FakeFtpServer& f) {
             // A line ends at CR LF, so "a\rb" and "c\r" are complete names with a CR in them. No
             // command could carry such a name, so they are dropped but counted, which lets a
             // caller say that the listing is not the full story.
             f.login()
                 .reply("FEAT", "211-Features:\r\n MLST type*;\r\n211 End\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("MLSD")
                 .acceptData()
                 .send("150 listing\r\n")
                 .sendData("type=cdir; .\r\ntype=dir; .\r\ntype=dir; ..\r\ntype=file; a\rb\r\n"
                           "type=file; ok\r\ntype=file; c\r\r\n")
                 .closeData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             net::InetError e = c.list();
             EXPECT_EQ(c.entries.size(), 1u);
             EXPECT_EQ(c.entries.empty() ? "" : c.entries[0].name, "ok");
             EXPECT_EQ(c.leftOut, 2u); // "a\rb" and "c\r"; "." and ".." are no entries
             return e;
         },
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "FEAT", "EPSV", "MLSD"}},
        {"1xx replies without end",
         [](FakeFtpServer& f) { f.login().expect("PWD").sendForever("150 wait\r\n"); },
         [](Client& c) {
             // Each 150 announces that a final reply will follow, and it arrives at once, so no
             // timeout would ever end this. The client has to limit how many preliminary replies
             // it accepts for one command.
             EXPECT_TRUE(c.connect().ok());
             std::string dir;
             return c.session->currentDirectory(dir);
         },
         net::ProtocolFault::TooManyReplies,
         {"USER u", "PASS p", "PWD"}},
        {"1xx replies without end during the data",
         [](FakeFtpServer& f) {
             // The same flood, now while a transfer is open. The limit has to hold here too, where
             // replies are read alongside the data, and the silent data connection must not turn
             // the result into a Timeout.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .sendForever("150 wait\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             return c.download("f");
         },
         net::ProtocolFault::TooManyReplies,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"226 but the data connection never ends",
         [](FakeFtpServer& f) {
             // A 226 is the server's word that it has sent everything, but the file ends for the
             // client only when the data connection does. Without that end the download fails with
             // Timeout, since bytes might still be missing.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n226 done\r\n")
                 .sendData("abc")
                 .silent();
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             return c.download("f"); // the bytes of the timed-out read are not handed on
         },
         net::ErrorCode::Timeout,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"a download that never ends: reads, then finish gets the 426",
         [](FakeFtpServer& f) {
             // The server sends until the client ends the data connection and then reports 426, so
             // the script moves on only once finish() has cut the transfer short.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .sendDataForever(std::string(1000, 'd'))
                 .send("426 aborted\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             std::shared_ptr<FtpFile> file;
             EXPECT_TRUE(c.session->openFile("f", Access::Read, TransferType::Binary, file).ok());
             // EXPECT_TRUE does not leave the row, so a failed open has to be caught here before
             // `file` is used. The made-up code cannot equal the expected one, so the row still
             // fails.
             if (!file)
                 return net::makeError(static_cast<net::ErrorCode>(-1), "no file");
             std::vector<char> buf(32768);
             // A full read gathers the 1000-byte pieces; a plain one returns what came.
             for (int i = 0; i < 64; ++i) {
                 std::size_t got = 0;
                 // One full read of 32768 bytes has to join pieces from more than 32 sends of 1000
                 // bytes. Alternating it with plain reads shows that neither kind loses its place
                 // or leaves the other short.
                 EXPECT_TRUE(file->readFull(buf.data(), buf.size(), got).ok());
                 EXPECT_EQ(got, buf.size());
                 EXPECT_TRUE(file->read(buf.data(), buf.size(), got).ok());
                 EXPECT_GT(got, 0u);
                 EXPECT_LE(got, buf.size());
             }
             // Finishing before the end of the file is allowed. It closes the data side and
             // returns the server's 426, so the caller sees that the transfer was not completed.
             net::InetError e = file->finish();
             EXPECT_EQ(c.session->lastResponseInfo(), "426 aborted");
             return e;
         },
         net::ErrorCode::Extended,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"a stalled download while the control connection trickles",
         [](FakeFtpServer& f) {
             // The control connection delivers letters without ever finishing a line, while the
             // data connection stays open and idle. If such bytes renewed the waiting time, a
             // server could hold the download for as long as it kept trickling.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .trickle(std::string(16, 'x'), 200);
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             auto start = std::chrono::steady_clock::now();
             net::InetError e = c.download("f");
             // The data limit (1 s) counts from the last data byte, not the last control byte.
             EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
             return e;
         },
         net::ErrorCode::Timeout,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"the data connection reset under a 226",
         [](FakeFtpServer& f) {
             // The pause lets "part" arrive before the reset, which could otherwise discard data
             // not yet read. The reset outweighs the 226 after it: the data connection did not end
             // in order, so the file may be cut short whatever the server says.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n")
                 .expect("RETR f")
                 .acceptData()
                 .send("150 go\r\n")
                 .sendData("part")
                 .pause(50)
                 .resetData()
                 .send("226 done\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             return c.download("f");
         },
         net::ErrorCode::Reset,
         {"USER u", "PASS p", "TYPE I", "EPSV", "RETR f"}},
        {"EPSV garbage, then a 227 naming port 0",
         [](FakeFtpServer& f) {
             // An unreadable 229 leads to PASV, as a refused EPSV does. The 227 then gives port 0
             // * 256 + 0 = 0, to which nothing can connect, so the reply is rejected before a
             // connection is tried or RETR is sent.
             f.login()
                 .reply("TYPE I", "200 ok\r\n")
                 .reply("EPSV", "229 ok (|||x|)\r\n")
                 .reply("PASV", "227 Entering Passive Mode (127,0,0,1,0,0)\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connectPassive().ok());
             return c.download("f");
         },
         net::ProtocolFault::BadPassiveReply,
         {"USER u", "PASS p", "TYPE I", "EPSV", "PASV"}},
        {"257 naming a 100 KiB path",
         [](FakeFtpServer& f) {
             f.login().reply("PWD", "257 \"/" + std::string(100 * 1024, 'p') + "\"\r\n");
         },
         [](Client& c) {
             EXPECT_TRUE(c.connect().ok());
             std::string dir;
             // A line over the limit leaves the reader in the middle of a reply, with no way to
             // tell where the next one starts. The session is therefore given up: the second call
             // returns Dropped, and the log shows one PWD for two calls.
             EXPECT_EQ(int(c.session->currentDirectory(dir).fault),
                       int(net::ProtocolFault::LineTooLong));
             EXPECT_TRUE(dir.empty());
             return c.session->currentDirectory(dir);
         },
         net::ErrorCode::Dropped,
         {"USER u", "PASS p", "PWD"}},
    };
    return table;
}

// No row may come near a hang, sanitized builds being slower.
#ifdef TW_SANITIZED
constexpr auto kRowLimit = std::chrono::seconds(12);
#else
constexpr auto kRowLimit = std::chrono::seconds(5);
#endif

// Runs each row against a server and a client of its own, so no state passes from one row to the
// next. The checks are EXPECTs, which let the remaining rows run after a failure, and the trace
// adds the row's name to each message.
TEST(FtpFaultTable, EveryRow) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        FakeFtpServer fake;
        row.script(fake);
        // The script has to be complete before the server starts to play it, and the port is read
        // after the start.
        fake.start();
        Client client;
        client.port = fake.port();
        auto start = std::chrono::steady_clock::now();
        net::InetError e = row.run(client);
        EXPECT_EQ(e.code, row.code.code) << e.detail;
        // A fault means something only together with the Protocol code, so it is left out of the
        // comparison for other results.
        if (row.code.code == net::ErrorCode::Protocol) {
            EXPECT_EQ(int(e.fault), int(row.code.fault)) << e.detail;
        }
        if (row.check)
            row.check(client);
        // The session is released before the log is fetched, so that the conversation is over and
        // the log complete. Anything that needs the session, `check` included, has to run earlier.
        client.session.reset();
        std::vector<std::string> commands = fake.commands(row.connects ? 3000 : 0);
        // The farewell depends on how the connection ended, so it is taken out for all rows
        // instead of being listed in some.
        std::erase(commands, "QUIT");
        // Only the start of PORT lines is fixed (the port is the client's choice).
        for (auto& c : commands)
            if (c.rfind("PORT 127,0,0,1,", 0) == 0)
                c = "PORT 127,0,0,1";
        EXPECT_EQ(commands, row.commands);
        if (row.connects) {
            for (const std::string& p : fake.problems())
                ADD_FAILURE() << "script: " << p;
        } else {
            // The complaint that no client connected is the expected result here: it proves that
            // the bad user name was refused before a socket was opened. Any further complaint
            // fails the row.
            EXPECT_EQ(fake.problems(), std::vector<std::string>{"no client connected"});
        }
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kRowLimit);
    }
}

// Runs one session through an active transfer, two failed passive openings and a good passive one,
// all over IPv6. PORT and PASV can only express IPv4 addresses, so EPRT and EPSV have to do
// without a fallback, and each failure is reported as it is.
TEST(FtpConnections, Ipv6UsesEprtAndNeverPasv) {
    FakeFtpServer fake("::1");
    fake.login()
        .reply("TYPE I", "200 ok\r\n")
        .reply("EPRT |2|::1|", "200 ok\r\n")
        .expect("RETR f")
        .send("150 go\r\n")
        .connectData()
        .sendData("six")
        .closeData()
        .send("226 done\r\n")
        .reply("EPSV", "500 not here\r\n")
        // Without PASV to fall back to, every transfer asks again: an unreadable 229 is the
        // server's fault of the moment, not a reason to give passive mode up.
        .reply("EPSV", "229 no port in here\r\n")
        .expect("EPSV")
        .listenPassive("229 ok (|||{port}|)\r\n")
        .reply("RETR h", "150 go\r\n")
        .acceptData()
        .sendData("seven")
        .closeData()
        .send("226 done\r\n");
    fake.start();
    Client c;
    c.port = fake.port();
    std::shared_ptr<FtpSession> s;
    ASSERT_TRUE(FtpSession::connect(c.internet, "::1", uint16_t(fake.port()), "u", "p", s).ok());
    c.session = s;
    EXPECT_TRUE(c.download("f").ok());
    EXPECT_EQ(c.data, "six");
    s->setPassive();
    // Over IPv4 a refused EPSV leads on to PASV. Here the 500 itself is the result, and the
    // following download has to send EPSV again instead of remembering the refusal.
    EXPECT_EQ(c.download("g").code, net::ErrorCode::Extended); // PASV cannot name an IPv6 peer
    EXPECT_EQ(s->lastResponseInfo(), "500 not here");
    net::InetError bad = c.download("g");
    EXPECT_EQ(bad.code, net::ErrorCode::Protocol);
    EXPECT_EQ(bad.fault, net::ProtocolFault::BadPassiveReply);
    // Downloads add to `data`, so without this the last check would see "sixseven".
    c.data.clear();
    EXPECT_TRUE(c.download("h").ok());
    EXPECT_EQ(c.data, "seven");
    // Both handles share the one session, so both have to go before the log is read.
    c.session.reset();
    s.reset();
    std::vector<std::string> commands = fake.commands();
    std::erase(commands, "QUIT");
    // USER, PASS, TYPE I, EPRT, RETR f, three times EPSV and RETR h make nine. The count is
    // asserted because the indexing below depends on it, and it also proves that no PASV and no
    // RETR g was sent.
    ASSERT_EQ(commands.size(), 9u);
    // Only the start is compared, as the client chooses the port that follows the address.
    EXPECT_EQ(commands[3].rfind("EPRT |2|::1|", 0), 0u);
    EXPECT_EQ(commands[5], "EPSV");
    EXPECT_EQ(commands[6], "EPSV");
    EXPECT_EQ(commands[7], "EPSV");
    EXPECT_EQ(commands[8], "RETR h");
    EXPECT_TRUE(fake.problems().empty());
}

// Covers two things about connecting that the table does not: a host name in place of an address,
// and a connect attempt that gets no answer at all. The second needs a raw socket, since the fake
// server would accept the client.
TEST(FtpConnections, HostNamesAndConnectTimeout) {
    // "localhost" goes through the resolver; whichever address answers first is used.
    {
        FakeFtpServer fake;
        fake.login();
        fake.start();
        Client c;
        std::shared_ptr<FtpSession> s;
        EXPECT_TRUE(
            FtpSession::connect(c.internet, "localhost", uint16_t(fake.port()), "u", "p", s).ok());
    }
    // A listener whose backlog is full drops the SYN: the connect times out.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the initialiser, so the system picks a free one; getsockname() then
    // writes the chosen port back into `a` for the two connects.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This connection is never accepted, so it stays in the queue and uses up the only place a
    // backlog of 0 leaves on Linux. It has to be in place before the client tries, and `filler`
    // has to stay open until the check is done.
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Timeouts t = quick();
    // Well below the 2000 ms that quick() gives, so the bound of two seconds below also shows that
    // the limit passed to open() is the one in force.
    t.connectMs = 300;
    auto internet = InternetSession::open(t);
    std::shared_ptr<FtpSession> s;
    auto start = std::chrono::steady_clock::now();
    net::InetError e = FtpSession::connect(internet, "127.0.0.1", ntohs(a.sin_port), "u", "p", s);
    EXPECT_EQ(e.code, net::ErrorCode::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ::close(filler);
    ::close(listener);
}

} // namespace
} // namespace tw::ftp
