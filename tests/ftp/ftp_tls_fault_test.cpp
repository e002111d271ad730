// FtpSession over TLS against the scripted fake server: refusals, broken and stalled
// handshakes, refused data protection, data connections that do not resume, data cut without
// close_notify. Each row asserts the error, what the client sent, and that nothing hangs.
#include "fake_ftp_server.h"
#include "ftp/ftp_client.h"
#include "test_certificates.h"

#include <chrono>
#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <thread>

namespace tw::ftp {
namespace {

using test::FakeFtpServer;

// Even all four limits added up, 800 + 1500 + 1500 + 400 = 4200 ms, stay below the five seconds
// EveryRow allows a row, so a row that has to run into a timeout still passes the time check.
Timeouts quick() {
    Timeouts t;
    t.connectMs = 800;
    t.replyMs = 1500;
    t.dataMs = 1500;
    t.activeAcceptMs = 400;
    return t;
}

// The login over TLS that every data row starts with.
FakeFtpServer& secureLogin(FakeFtpServer& f) {
    // The steps are only recorded here and are played after start(); the same server comes back,
    // so a row can chain its data steps. USER and PASS are matched by verb alone, and their
    // arguments are checked later against kTlsLogin.
    return f.send("220 fake ready\r\n")
        .reply("AUTH TLS", "234 go ahead\r\n")
        .startTls()
        .reply("USER", "331 password please\r\n")
        .reply("PASS", "230 logged in\r\n")
        .reply("PBSZ 0", "200 PBSZ=0\r\n")
        .reply("PROT P", "200 protected\r\n");
}

// A passive RETR whose data connection is TLS (resuming, unless told otherwise).
FakeFtpServer& secureRetr(FakeFtpServer& f, bool resumable = true) {
    // The 150 goes out before the data connection is accepted, so the client already holds a
    // positive preliminary reply when a row makes that connection go wrong. The script stops right
    // after the data handshake: the row adds the bytes, the way the connection ends and the final
    // reply.
    return f.reply("TYPE I", "200 binary\r\n")
        .expect("EPSV")
        .listenPassive("229 ok (|||{port}|)\r\n")
        .reply("RETR", "150 here it comes\r\n")
        .acceptData()
        .dataTls(resumable);
}

// One scripted session and its outcome. The script fills the server before it starts, and the
// client step runs only if the connect succeeded, so the expected code is the connect's error if
// there was one and otherwise the client step's.
struct Row {
    std::string name;
    TlsMode mode;
    std::function<void(FakeFtpServer&)> script;
    // What the client does after logging in (nothing: the connect is the row).
    std::function<net::InetError(FtpSession&, std::string&)> then;
    // Ok also makes EveryRow require that the fake server met no problems; with an error the
    // client may leave the script half played.
    net::ErrorCode code;
    std::vector<std::string> commands; // what the client sent, in order (QUIT ignored)
    std::string notice;                // a part of the one notice expected ("" for none)
    std::string received;              // the data the client must have read
};

// Reads until a read succeeds with zero bytes. What arrived before an error stays in out, which
// lets a row expect SecureChannel and "12345" together. The default of -1 means that no size is
// announced to the file.
net::InetError download(FtpSession& s, std::string& out, int64_t expected = -1) {
    std::shared_ptr<FtpFile> f;
    if (net::InetError e = s.openFile("f", Access::Read, TransferType::Binary, f))
        return e;
    // The size decides what a missing close_notify means: five bytes of an expected five are a
    // whole file, five of nine are a cut one, and without a size the end cannot be told from a
    // cut.
    if (expected >= 0)
        f->setExpectedSize(uint64_t(expected));
    char buf[4096];
    for (;;) {
        std::size_t got = 0;
        if (net::InetError e = f->read(buf, sizeof buf, got))
            return e;
        if (got == 0)
            return {};
        out.append(buf, got);
    }
}

// The order matters: AUTH goes in clear, everything after it through TLS, and the data protection
// is asked for only after the login. "u" and "p" are what EveryRow passes to connect().
const std::vector<std::string> kTlsLogin = {"AUTH TLS", "USER u", "PASS p", "PBSZ 0", "PROT P"};
// The first list is taken by value, so the shared constants stay as they are. plus(kTlsLogin,
// kRetr) gives 5 + 3 = 8 commands in the order they must be sent.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// These are the commands download() causes for its file "f". EPSV stands here because EveryRow
// calls setPassive() before the client step.
const std::vector<std::string> kRetr = {"TYPE I", "EPSV", "RETR f"};

// The commands sent in clear or through TLS, without a closing QUIT and without the bytes of a
// handshake the fake server read as lines (it records whatever follows its script). A random
// ClientHello can hold a short printable run between two line ends, so a line counts only when
// it is printable and starts with a verb the client speaks.
std::vector<std::string> textLines(std::vector<std::string> lines) {
    // The verb has to match whole and in upper case: "PWD" counts, "PWDX" and "pwd" do not. A row
    // that makes the client send a new verb needs it added here, or the command vanishes from the
    // comparison.
    static const std::set<std::string> verbs = {
        "AUTH", "USER", "PASS", "PBSZ", "PROT", "TYPE", "EPSV", "PASV", "EPRT", "PORT", "RETR",
        "STOR", "LIST", "MLSD", "NLST", "PWD", "CWD", "QUIT", "REST", "SIZE", "ABOR", "NOOP",
        "FEAT", "OPTS", "DELE", "RMD", "MKD", "RNFR", "RNTO", "SYST", "MDTM"};
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        // Starting from "not empty" drops blank lines at once; after that a single byte outside
        // 0x20 to 0x7e is enough to drop the line.
        bool text = !l.empty();
        for (unsigned char c : l)
            text = text && c >= 0x20 && c < 0x7f;
        // For a command without an argument, such as EPSV, find() gives npos and substr() then
        // takes the whole line, so it is looked up as well.
        if (text && verbs.count(l.substr(0, l.find(' '))))
            out.push_back(l);
    }
    // Only a QUIT at the very end is taken off. One in the middle stays in the list and fails the
    // row.
    if (!out.empty() && out.back() == "QUIT")
        out.pop_back();
    return out;
}

// Each row gets a fresh server, internet session and notice list, so rows can be added or
// reordered freely; they share just the test certificates and the trusted test CA.
TEST(FtpTlsFaults, EveryRow) {
    ASSERT_TRUE(test::testCertificates().ok()) << test::testCertificates().error;
    // The CA has to be trusted before the first connect. Otherwise the rows that get as far as a
    // handshake would end with a refused certificate instead of the error they are about.
    test::trustTestCa();
    const Row rows[] = {
        {"AUTH refused, plain host form: goes on in clear",
         TlsMode::WhenOffered,
         [](FakeFtpServer& f) {
             // A 5xx answer to AUTH means that there is no TLS to be had, and in this mode the
             // client may then log in without it. The script has no startTls(), and no PBSZ or
             // PROT may follow.
             f.send("220 hi\r\n").reply("AUTH TLS", "500 unknown\r\n").reply("USER", "331 pw\r\n")
                 .reply("PASS", "230 in\r\n");
         },
         nullptr,
         net::ErrorCode::Ok,
         {"AUTH TLS", "USER u", "PASS p"},
         "does not offer TLS",
         ""},
        {"AUTH refused, TLS required: no login sent",
         TlsMode::Explicit,
         [](FakeFtpServer& f) { f.send("220 hi\r\n").reply("AUTH TLS", "530 no\r\n"); },
         nullptr,
         net::ErrorCode::SecureChannel,
         {"AUTH TLS"},
         "refused AUTH TLS (530)",
         ""},
        {"AUTH refused with 4xx, plain host form: no fall-back",
         TlsMode::WhenOffered,
         [](FakeFtpServer& f) { f.send("220 hi\r\n").reply("AUTH TLS", "431 later\r\n"); },
         nullptr,
         net::ErrorCode::SecureChannel,
         {"AUTH TLS"},
         "refused AUTH TLS (431)",
         ""},
        {"garbage instead of a handshake, plain host form: never clear",
         TlsMode::WhenOffered,
         [](FakeFtpServer& f) {
             // The server has agreed to TLS with 234, so clear text is no longer a choice even in
             // the WhenOffered mode. The "200" line arrives where the handshake's first record is
             // due, and no USER may follow it.
             f.send("220 hi\r\n").reply("AUTH TLS", "234 go\r\n").send("200 this is no TLS\r\n");
         },
         nullptr,
         net::ErrorCode::SecureChannel,
         {"AUTH TLS"},
         "TLS handshake failed",
         ""},
        {"bytes after 234, before the handshake",
         TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // Both lines leave in one send, the second still in clear. If the client kept it and
             // read it after the handshake, unprotected text would pass for a reply that came
             // through TLS, here even for a finished login.
             f.send("220 hi\r\n").expect("AUTH TLS").send("234 go\r\n230 injected\r\n");
         },
         nullptr,
         net::ErrorCode::Protocol,
         {"AUTH TLS"},
         "",
         ""},
        {"a stalled handshake times out",
         TlsMode::Explicit,
         [](FakeFtpServer& f) { f.send("220 hi\r\n").reply("AUTH TLS", "234 go\r\n").silent(); },
         nullptr,
         net::ErrorCode::Timeout,
         {"AUTH TLS"},
         "no answer from the server in time",
         ""},
        {"implicit TLS to a clear server",
         TlsMode::Implicit,
         [](FakeFtpServer& f) { f.send("220 clear only\r\n"); },
         nullptr,
         net::ErrorCode::SecureChannel,
         {},
         "TLS handshake failed",
         ""},
        {"implicit TLS",
         TlsMode::Implicit,
         [](FakeFtpServer& f) {
             // The handshake comes before the greeting, so there is no AUTH and the expected
             // commands begin with USER. PBSZ and PROT are still needed, since implicit TLS on the
             // control connection does not settle the data connections.
             f.startTls().send("220 secure\r\n").reply("USER", "331 pw\r\n")
                 .reply("PASS", "230 in\r\n").reply("PBSZ 0", "200 ok\r\n")
                 .reply("PROT P", "200 ok\r\n");
         },
         nullptr,
         net::ErrorCode::Ok,
         {"USER u", "PASS p", "PBSZ 0", "PROT P"},
         "",
         ""},
        {"PROT P refused, TLS required: the connect fails", TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // The refusal comes after USER and PASS have gone through TLS, so the whole of
             // kTlsLogin is on record although the connect fails.
             f.send("220 hi\r\n").reply("AUTH TLS", "234 go\r\n").startTls()
                 .reply("USER", "331 pw\r\n").reply("PASS", "230 in\r\n")
                 .reply("PBSZ 0", "200 ok\r\n").reply("PROT P", "534 not here\r\n");
         },
         nullptr, net::ErrorCode::SecureChannel, kTlsLogin, "this site requires TLS", ""},
        {"PROT P refused, plain host form: data in clear", TlsMode::WhenOffered,
         [](FakeFtpServer& f) {
             // The same 534 as in the row before, but this mode allows clear data: the control
             // connection stays in TLS while the script accepts the data connection without a
             // dataTls() step.
             f.send("220 hi\r\n").reply("AUTH TLS", "234 go\r\n").startTls()
                 .reply("USER", "331 pw\r\n").reply("PASS", "230 in\r\n")
                 .reply("PBSZ 0", "200 ok\r\n").reply("PROT P", "534 not here\r\n")
                 .reply("TYPE I", "200 binary\r\n").expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n").reply("RETR", "150 go\r\n")
                 .acceptData().sendData("clear bytes").closeData().send("226 done\r\n");
         },
         [](FtpSession& s, std::string& got) {
             // The control connection is encrypted here, so a caller can learn only from this flag
             // that files travel in clear.
             EXPECT_FALSE(s.security().dataEncrypted);
             return download(s, got);
         },
         net::ErrorCode::Ok, plus(kTlsLogin, kRetr), "listings and files go unencrypted",
         "clear bytes"},
        {"a download over TLS ended with close_notify", TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // close_notify marks the end of the stream, so five bytes count as complete without a
             // known size.
             secureRetr(secureLogin(f)).sendData("12345").closeData().send("226 done\r\n");
         },
         [](FtpSession& s, std::string& got) { return download(s, got); }, net::ErrorCode::Ok,
         plus(kTlsLogin, kRetr), "", "12345"},
        {"cut without close_notify, size as expected", TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // The missing close_notify is made up for by the count: 5 bytes received, 5 expected,
             // and a 226 that agrees.
             secureRetr(secureLogin(f)).sendData("12345").cutData().send("226 done\r\n");
         },
         [](FtpSession& s, std::string& got) { return download(s, got, 5); }, net::ErrorCode::Ok,
         plus(kTlsLogin, kRetr), "", "12345"},
        {"cut without close_notify, shorter than expected", TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // Five of nine bytes came. The server's 226 does not outweigh that, and the five
             // bytes still reach the caller.
             secureRetr(secureLogin(f)).sendData("12345").cutData().send("226 done\r\n");
         },
         [](FtpSession& s, std::string& got) { return download(s, got, 9); },
         net::ErrorCode::SecureChannel, plus(kTlsLogin, kRetr), "", "12345"},
        {"cut without close_notify, no size known", TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // With no size to compare, a positive 226 is not enough to take the five bytes for
             // the whole file.
             secureRetr(secureLogin(f)).sendData("12345").cutData().send("226 done\r\n");
         },
         [](FtpSession& s, std::string& got) { return download(s, got); },
         net::ErrorCode::SecureChannel, plus(kTlsLogin, kRetr), "", "12345"},
        {"cut without close_notify, 426", TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // The count matches here, yet the 426 decides: a negative final reply gives Extended,
             // whatever the data looked like.
             secureRetr(secureLogin(f)).sendData("12345").cutData().send("426 broken\r\n");
         },
         [](FtpSession& s, std::string& got) { return download(s, got, 5); },
         net::ErrorCode::Extended, plus(kTlsLogin, kRetr), "", "12345"},
        {"a data connection the server could not resume is refused; the session goes on",
         TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // The 522 takes the place of the 226. The PWD that follows shows that the control
             // connection is still in step: a reply left unread would be taken for its answer.
             secureRetr(secureLogin(f), false)
                 .closeData()
                 .send("522 SSL connection failed: session reuse required\r\n")
                 .reply("PWD", "257 \"/\"\r\n");
         },
         [](FtpSession& s, std::string& got) {
             net::InetError e = download(s, got);
             // rfind() with position 0 can match only at the start, so this tests the reply code
             // and leaves the wording free.
             EXPECT_EQ(s.lastResponseInfo().rfind("522", 0), 0u) << s.lastResponseInfo();
             std::string dir;
             EXPECT_TRUE(s.currentDirectory(dir).ok());
             return e;
         },
         net::ErrorCode::Extended, plus(plus(kTlsLogin, kRetr), {"PWD"}), "", ""},
        // Another certificate on the data connection than on the control connection: someone
        // else answered it. Nothing is read from it or written to it; the session says why
        // before the server's reply, and goes on.
        {"a download whose data connection shows another certificate", TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // Written out instead of using secureRetr(), because the data handshake must use a
             // certificate other than the one EveryRow sets for the control connection.
             secureLogin(f).reply("TYPE I", "200 binary\r\n").expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n").reply("RETR", "150 here\r\n")
                 .acceptData().dataTlsWith(test::testCertificates().otherName).closeData()
                 .send("426 Failure reading network stream.\r\n")
                 .reply("PWD", "257 \"/\"\r\n");
         },
         [](FtpSession& s, std::string& got) {
             net::InetError e = download(s, got);
             // The client's own line comes first and the server's reply second, joined by CR LF
             // and with no line end after the last one.
             EXPECT_EQ(s.lastResponseInfo(),
                       "The data connection presented another certificate than the server's.\r\n"
                       "426 Failure reading network stream.");
             std::string dir;
             EXPECT_TRUE(s.currentDirectory(dir).ok());
             // The next reply replaces the whole text, so the remark about the certificate does
             // not cling to later commands.
             EXPECT_EQ(s.lastResponseInfo(), "257 \"/\"");
             return e;
         },
         net::ErrorCode::Extended, plus(plus(kTlsLogin, kRetr), {"PWD"}), "", ""},
        {"an upload whose data connection shows another certificate, 226 all the same",
         TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // The counterpart of the download above: there the negative 426 gives Extended, here
             // the reply is a positive 226, so the client has to report the failure itself, as
             // SecureChannel. Passing on the 226 would call a file stored that was never sent.
             secureLogin(f).reply("TYPE I", "200 binary\r\n").expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n").reply("STOR", "150 send\r\n")
                 .acceptData().dataTlsWith(test::testCertificates().selfSigned).closeData()
                 .send("226 stored\r\n");
         },
         [](FtpSession& s, std::string&) {
             std::shared_ptr<FtpFile> f;
             net::InetError e = s.openFile("up", Access::Write, TransferType::Binary, f);
             // The error shows up when the file is opened, so the caller gets no handle it could
             // write to.
             EXPECT_FALSE(f);
             EXPECT_EQ(s.lastResponseInfo(),
                       "The data connection presented another certificate than the server's.\r\n"
                       "226 stored");
             return e;
         },
         net::ErrorCode::SecureChannel, plus(kTlsLogin, {"TYPE I", "EPSV", "STOR up"}), "", ""},
        {"an upload ends with close_notify", TlsMode::Explicit,
         [](FakeFtpServer& f) {
             // The server reads the upload to its end before it closes and sends the 226, so the
             // client has to end its data stream for the script to go on.
             secureLogin(f).reply("TYPE I", "200 binary\r\n").expect("EPSV")
                 .listenPassive("229 ok (|||{port}|)\r\n").reply("STOR", "150 send\r\n")
                 .acceptData().dataTls().readData().closeData().send("226 stored\r\n");
         },
         [](FtpSession& s, std::string&) {
             std::shared_ptr<FtpFile> f;
             if (net::InetError e = s.openFile("up", Access::Write, TransferType::Binary, f))
                 return e;
             std::size_t written = 0;
             if (net::InetError e = f->write("uploaded", 8, written))
                 return e;
             // The final reply comes after the last write, so the row takes its result from
             // finish() and not from write().
             return f->finish();
         },
         net::ErrorCode::Ok, plus(kTlsLogin, {"TYPE I", "EPSV", "STOR up"}), "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeFtpServer fake;
        fake.setCertificate(test::testCertificates().server);
        // The script has to be complete before start(), which begins to play it.
        row.script(fake);
        fake.start();
        std::vector<std::string> notices;
        TlsOptions tls;
        tls.mode = row.mode;
        // The callback holds notices by reference; the list is declared before the session and so
        // outlives it.
        tls.notice = [&](const std::string& line) { notices.push_back(line); };
        auto internet = InternetSession::open(quick());
        std::shared_ptr<FtpSession> session;
        auto start = std::chrono::steady_clock::now();
        net::InetError e = FtpSession::connect(internet, "127.0.0.1", uint16_t(fake.port()), "u",
                                               "p", session, tls);
        std::string got;
        // A failed connect leaves no session to use. Passive mode is set here because the data
        // scripts answer EPSV and none opens a connection to the client.
        if (!e && row.then) {
            session->setPassive();
            e = row.then(*session, got);
        }
        // Measured before the server's record is fetched, so the wait of up to 3000 ms below does
        // not count against the client.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(e.code, row.code) << e.detail;
        EXPECT_EQ(got, row.received);
        if (row.notice.empty()) {
            // The streamed text is evaluated only when the check fails, and then the list has a
            // first element.
            EXPECT_TRUE(notices.empty()) << notices.front();
        } else {
            // ASSERT rather than EXPECT, since the next line reads element 0.
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find(row.notice), std::string::npos) << notices[0];
        }
        // The session goes first, so that whatever it sends on closing is in the record too;
        // textLines() takes off the QUIT.
        session.reset();
        EXPECT_EQ(textLines(fake.commands(3000)), row.commands);
        if (row.code == net::ErrorCode::Ok) {
            EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
        }
    }
    test::distrustTestCa();
}

// A certificate the trust store does not know, with nobody to ask: refused before the login.
TEST(FtpTlsFaults, AnUntrustedCertificateIsRefusedWithoutAQuestion) {
    ASSERT_TRUE(test::testCertificates().ok());
    test::trustTestCa();
    FakeFtpServer fake;
    // The test CA is trusted, but this certificate does not come from it. The options below set
    // nothing but the mode, so there is no callback that could accept it.
    fake.setCertificate(test::testCertificates().selfSigned);
    fake.send("220 hi\r\n").reply("AUTH TLS", "234 go\r\n").startTls();
    fake.start();
    auto internet = InternetSession::open(quick());
    std::shared_ptr<FtpSession> session;
    TlsOptions tls;
    tls.mode = TlsMode::Explicit;
    EXPECT_EQ(FtpSession::connect(internet, "127.0.0.1", uint16_t(fake.port()), "u", "p",
                                  session, tls)
                  .code,
              net::ErrorCode::CertificateRefused);
    // Neither USER nor PASS may appear: the check of the certificate has to be finished before the
    // login is sent.
    EXPECT_EQ(textLines(fake.commands(3000)), std::vector<std::string>{"AUTH TLS"});
    test::distrustTestCa();
}

// A TLS read blocked on a silent data connection ends at once when another thread closes it.
TEST(FtpTlsFaults, ABlockedTlsReadIsCancelledAtOnce) {
    ASSERT_TRUE(test::testCertificates().ok());
    test::trustTestCa();
    FakeFtpServer fake;
    fake.setCertificate(test::testCertificates().server);
    // After the data handshake the server stays silent for four seconds with the connection open,
    // so the read has neither data nor an end to return with.
    secureRetr(secureLogin(fake)).pause(4000);
    fake.start();
    Timeouts slow = quick();
    // With the 1500 ms of quick() the read could end by its own timeout at about the time limit
    // checked below; ten seconds rules that out.
    slow.dataMs = 10000;
    auto internet = InternetSession::open(slow);
    std::shared_ptr<FtpSession> session;
    TlsOptions tls;
    tls.mode = TlsMode::Explicit;
    ASSERT_TRUE(FtpSession::connect(internet, "127.0.0.1", uint16_t(fake.port()), "u", "p",
                                    session, tls)
                    .ok());
    session->setPassive();
    std::shared_ptr<FtpFile> f;
    ASSERT_TRUE(session->openFile("f", Access::Read, TransferType::Binary, f).ok());
    // The lambda copies the shared pointer, so the file stays alive in this thread whatever the
    // test does with its own.
    std::thread closer([f] {
        // Gives the main thread time to enter read(), since the point is to wake a read that is
        // already waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f->close();
    });
    auto start = std::chrono::steady_clock::now();
    char buf[1024];
    std::size_t got = 0;
    EXPECT_EQ(f->read(buf, sizeof buf, got).code, net::ErrorCode::Cancelled);
    // 1500 ms lies well above the 200 ms before the close and well below the 4000 ms pause and the
    // 10000 ms timeout, so only the close can have ended the read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Destroying a std::thread that was not joined would end the whole program.
    closer.join();
    test::distrustTestCa();
}

} // namespace
} // namespace tw::ftp
