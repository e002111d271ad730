// The SSH side of SFTP against real servers: OpenSSH's sshd of the test's own (root only) and
// python3-asyncssh's server (password and keyboard-interactive logins).
#include "sftp/ssh_connection.h"
#include "sftp/sftp_session.h"

#include "loopback.h"
#include "ssh_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace tw::sftp {
namespace {

using net::ErrorCode;
using net::HostKeyAnswer;

// A HOME of the test's own: its .ssh holds an unencrypted id_ed25519, and optionally more.
struct TestHome {
    test::TempDir dir;
    // Points the whole process at this folder, so a TestHome has to exist before the connection is
    // made, and a newer one takes over from an older one. The agent variable is cleared so that
    // the keys of whoever runs the tests cannot log in.
    explicit TestHome(bool withKey = true) {
        std::filesystem::create_directories(ssh());
        if (withKey) {
            // EXPECT, as the ASSERT macros contain a return and cannot be used in a constructor.
            EXPECT_TRUE(test::makeKey(ssh() + "/id_ed25519"));
        }
        setenv("HOME", dir.path().c_str(), 1);
        unsetenv("SSH_AUTH_SOCK");
    }
    std::string ssh() const { return dir.file(".ssh"); }
    // The folder of this path is not created here, so a stored host key also shows that the
    // connection makes it.
    std::string ownKnownHosts() const { return dir.file("tidewell/known_hosts"); }
};

// One connect, with every question and activity line it asked or said.
struct Attempt {
    SshOptions options;
    std::vector<net::HostKeyInfo> questions;
    std::vector<std::string> secretsAsked;
    std::vector<std::string> notices;
    // Cancel by default: a test that expects no question fails to connect if one is asked after
    // all.
    HostKeyAnswer answer = HostKeyAnswer::Cancel;
    std::vector<std::string> secrets; // answers to askSecret, in order; none left: cancel
    std::shared_ptr<SshConnection> ssh;

    // The callbacks hold `this`, so an Attempt must stay where it was built, neither copied nor
    // moved, for as long as its connection may call them.
    explicit Attempt(const TestHome& home, HostKeyAnswer a = HostKeyAnswer::Cancel) : answer(a) {
        options.connectTimeoutMs = 10000;
        options.replyTimeoutMs = 10000;
        options.ownKnownHostsPath = home.ownKnownHosts();
        options.askHostKey = [this](const net::HostKeyInfo& info) {
            questions.push_back(info);
            return answer;
        };
        // Hands out the prepared answers from first to last. False means that the user cancelled,
        // and the prompt is recorded in either case.
        options.askSecret = [this](const std::string& prompt, std::string& out) {
            secretsAsked.push_back(prompt);
            if (secrets.empty()) return false;
            out = secrets.front();
            secrets.erase(secrets.begin());
            return true;
        };
        options.notice = [this](const std::string& line) { notices.push_back(line); };
    }
    // Makes a new connection on each call, with the options as they stand then. Questions and
    // notices are not cleared, so a second call would add to them.
    net::InetError connect(const std::string& host, int port, const std::string& user = "root",
                           const std::string& password = "") {
        ssh = std::make_shared<SshConnection>(options);
        return ssh->connect(host, uint16_t(port), user, password);
    }
    std::string allNotices() const {
        std::string all;
        for (const auto& n : notices) all += n + "\n";
        return all;
    }
};

// SSH_FXP_INIT (version 3) by hand; the server must answer SSH_FXP_VERSION 3.
void expectSftpVersion(SftpChannel& channel) {
    // A length of 5, which covers the type byte (1) and the four-byte version (3) but not the
    // length field itself.
    const unsigned char init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
    ASSERT_TRUE(channel.writeAll(init, sizeof init).ok());
    std::string reply;
    // The first condition guards the second, which reads the four length bytes. A length of 5
    // means that 9 bytes are needed. The casts to uint8_t keep bytes from 0x80 upwards from
    // turning negative.
    while (reply.size() < 4 ||
           reply.size() < 4 + ((uint32_t(uint8_t(reply[0])) << 24) | (uint8_t(reply[1]) << 16) |
                               (uint8_t(reply[2]) << 8) | uint8_t(reply[3]))) {
        char buffer[4096];
        std::size_t got = 0;
        net::InetError e = channel.readSome(buffer, sizeof buffer, got, 10000);
        ASSERT_TRUE(e.ok()) << e.detail;
        // Zero bytes without an error would mean that the stream has ended, and the loop would
        // then never get the rest of the reply.
        ASSERT_GT(got, 0u);
        reply.append(buffer, got);
    }
    // Four bytes of length, one of type and four of version. Offset 8 is the lowest byte of the
    // version; whatever extensions the server adds come after it.
    ASSERT_GE(reply.size(), 9u);
    EXPECT_EQ(uint8_t(reply[4]), 2); // SSH_FXP_VERSION
    EXPECT_EQ(uint8_t(reply[8]), 3);
}

std::string fingerprintOf(const std::string& publicKeyLine) {
    // OpenSSH's own words for the fingerprint, not the library's.
    test::TempDir d;
    test::writeFile(d.file("k.pub"), publicKeyLine + "\n");
    const std::string out = d.file("fp");
    std::string cmd = "/usr/bin/ssh-keygen -l -E sha256 -f " + d.file("k.pub") + " > " + out;
    // If the tool cannot run, the result is empty.
    if (std::system(cmd.c_str()) != 0) return {};
    std::string line = test::readFile(out);
    const std::size_t s = line.find("SHA256:");
    // The tool prints the key's bits, the fingerprint, the comment and the type with spaces
    // between them; this cuts out the part from SHA256: to the next space.
    return line.substr(s, line.find(' ', s) - s);
}

// One sshd serves the whole suite, while each test makes its own home and keys. A key therefore
// counts as unknown to the server only as long as no test has authorized it.
class SshdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::SshdServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the tests need not check the
        // server again.
        if (!server_->ok()) GTEST_SKIP() << server_->whyNot();
    }
    static test::SshdServer& server() { return *server_; }
    // The home's keys may log in.
    static void authorize(const TestHome& home, const std::string& key = "id_ed25519") {
        server().authorize(home.ssh() + "/" + key + ".pub");
    }
    // The bracketed form with a port is how known_hosts names a server that does not listen on
    // port 22.
    static std::string knownLine() {
        return "[127.0.0.1]:" + std::to_string(server().port()) + " " + server().hostPublicKey();
    }
    static test::SshdServer* server_;
};
test::SshdServer* SshdTest::server_ = nullptr;

// Four connections share one home, and each relies on what the one before it left behind:
// cancelled, accepted once, accepted for good, then recognized. Their order matters.
TEST_F(SshdTest, FirstContactAsksAndOnlyConnectAlwaysWritesTheOwnFile) {
    TestHome home;
    authorize(home);
    const std::string expected = fingerprintOf(server().hostPublicKey());
    ASSERT_FALSE(expected.empty());

    Attempt cancel(home, HostKeyAnswer::Cancel);
    net::InetError e = cancel.connect("127.0.0.1", server().port());
    EXPECT_EQ(e.code, ErrorCode::CertificateRefused);
    ASSERT_EQ(cancel.questions.size(), 1u);
    EXPECT_EQ(cancel.questions[0].host, "127.0.0.1");
    EXPECT_EQ(cancel.questions[0].port, server().port());
    EXPECT_EQ(cancel.questions[0].keyType, "ssh-ed25519");
    EXPECT_EQ(cancel.questions[0].fingerprint, expected);
    EXPECT_FALSE(cancel.questions[0].changed());
    // A refused host key leaves no channel, so nothing can be sent to that server.
    EXPECT_EQ(cancel.ssh->channel(), nullptr);

    Attempt once(home, HostKeyAnswer::ConnectOnce);
    e = once.connect("127.0.0.1", server().port());
    ASSERT_TRUE(e.ok()) << e.detail;
    EXPECT_EQ(once.questions.size(), 1u);
    EXPECT_EQ(once.ssh->security().trust, HostKeyTrust::AcceptedNow);
    // Accepting once must leave no trace on the disk.
    EXPECT_FALSE(std::filesystem::exists(home.ownKnownHosts()));
    expectSftpVersion(*once.ssh->channel());

    Attempt always(home, HostKeyAnswer::ConnectAlways);
    ASSERT_TRUE(always.connect("127.0.0.1", server().port()).ok());
    EXPECT_EQ(always.questions.size(), 1u);
    struct stat st{};
    ASSERT_EQ(::stat(home.ownKnownHosts().c_str(), &st), 0);
    // Readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // OpenSSH itself finds the entry: the file is in its format.
    EXPECT_EQ(test::runProgram({"/usr/bin/ssh-keygen", "-F",
                                "[127.0.0.1]:" + std::to_string(server().port()), "-f",
                                home.ownKnownHosts()}),
              0);
    const std::string written = test::readFile(home.ownKnownHosts());

    // With Cancel as the prepared answer, the connection succeeds only if the stored key makes the
    // question unnecessary.
    Attempt again(home, HostKeyAnswer::Cancel);
    ASSERT_TRUE(again.connect("127.0.0.1", server().port()).ok());
    EXPECT_TRUE(again.questions.empty());
    EXPECT_EQ(again.ssh->security().trust, HostKeyTrust::OwnKnownHosts);
    EXPECT_EQ(test::readFile(home.ownKnownHosts()), written);
}

TEST_F(SshdTest, HashedUserKnownHostsIsTrustedPastMarkersAndBrokenLines) {
    TestHome home;
    authorize(home);
    test::TempDir other;
    ASSERT_TRUE(test::makeKey(other.file("k")));
    const std::string otherKey = test::readFile(other.file("k.pub"));
    const std::string userFile = home.ssh() + "/known_hosts";
    test::writeFile(userFile, knownLine() + "\n");
    // Replaces the host name in the file by a salted hash. The two checks below make sure that
    // this took place: the address is gone and the text starts with the mark of a hashed entry.
    ASSERT_EQ(test::runProgram({"/usr/bin/ssh-keygen", "-H", "-f", userFile}), 0);
    const std::string hashed = test::readFile(userFile);
    ASSERT_EQ(hashed.find("127.0.0.1"), std::string::npos);
    ASSERT_EQ(hashed.rfind("|1|", 0), 0u);
    // The matching entry comes last, so the reader has to get past a comment, a line with no key
    // and two marked entries for other hosts. Text from a .pub file ends with its own newline.
    test::writeFile(userFile, "# comment\n"
                              "@cert-authority *.example.org " + otherKey +
                              "garbage line without a key\n"
                              "@revoked elsewhere.example.org " + otherKey + "\n" + hashed);
    const std::string before = test::readFile(userFile);

    // ConnectAlways is chosen on purpose: had a question been asked, it would have been recorded
    // and the program's own file written. The checks below rule out both.
    Attempt a(home, HostKeyAnswer::ConnectAlways);
    net::InetError e = a.connect("127.0.0.1", server().port());
    ASSERT_TRUE(e.ok()) << e.detail;
    EXPECT_TRUE(a.questions.empty());
    const SshSecurity& s = a.ssh->security();
    EXPECT_EQ(s.trust, HostKeyTrust::UserKnownHosts);
    EXPECT_EQ(s.hostKeyType, "ssh-ed25519");
    EXPECT_NE(s.describe().find("known_hosts"), std::string::npos);
    // The user's file may be read but must not be changed, not even tidied.
    EXPECT_EQ(test::readFile(userFile), before);
    EXPECT_FALSE(std::filesystem::exists(home.ownKnownHosts()));
}

TEST_F(SshdTest, NegotiatesOnlyAlgorithmsOpenSshStillOffers) {
    TestHome home;
    authorize(home);
    Attempt a(home, HostKeyAnswer::ConnectOnce);
    ASSERT_TRUE(a.connect("127.0.0.1", server().port()).ok());
    const SshSecurity& s = a.ssh->security();
    // Parts of names are searched for, so "cbc" covers that mode with any cipher and key length;
    // in the next list "-96" covers the shortened MACs.
    for (const char* weak : {"cbc", "3des", "arcfour"})
        EXPECT_EQ(s.cipher.find(weak), std::string::npos) << s.cipher;
    for (const char* weak : {"md5", "-96", "ripemd"})
        EXPECT_EQ(s.mac.find(weak), std::string::npos) << s.mac;
    EXPECT_EQ(s.keyExchange.find("sha1"), std::string::npos) << s.keyExchange;
    // An empty name would pass the searches above, so it has to be ruled out.
    EXPECT_FALSE(s.cipher.empty());
    EXPECT_EQ(s.hostKeyAlgorithm, "ssh-ed25519");
}

TEST_F(SshdTest, ChangedHostKeyRefusesByDefaultAndShowsBothFingerprints) {
    TestHome home;
    authorize(home);
    test::TempDir other;
    ASSERT_TRUE(test::makeKey(other.file("k")));
    std::string otherKey = test::readFile(other.file("k.pub"));
    // Keeps the text up to the second space, that is the key type and the key, and drops the
    // comment after them.
    otherKey = otherKey.substr(0, otherKey.find(' ', otherKey.find(' ') + 1));
    const std::string userFile = home.ssh() + "/known_hosts";
    test::writeFile(userFile,
                    "[127.0.0.1]:" + std::to_string(server().port()) + " " + otherKey + "\n");
    const std::string before = test::readFile(userFile);

    // No askHostKey callback is set, so this shows what happens when nobody can be asked: the
    // changed key is refused and a notice says why.
    SshOptions quiet;
    quiet.ownKnownHostsPath = home.ownKnownHosts();
    std::vector<std::string> notices;
    quiet.notice = [&](const std::string& l) { notices.push_back(l); };
    auto ssh = std::make_shared<SshConnection>(quiet);
    net::InetError e = ssh->connect("127.0.0.1", uint16_t(server().port()), "root", "");
    EXPECT_EQ(e.code, ErrorCode::CertificateRefused);
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices[0].find("impersonating"), std::string::npos) << notices[0];

    Attempt cancel(home, HostKeyAnswer::Cancel);
    EXPECT_EQ(cancel.connect("127.0.0.1", server().port()).code, ErrorCode::CertificateRefused);
    ASSERT_EQ(cancel.questions.size(), 1u);
    // The question must carry both fingerprints: that of the key on file and that of the key the
    // server has just shown.
    EXPECT_EQ(cancel.questions[0].knownFingerprint, fingerprintOf(otherKey));
    EXPECT_EQ(cancel.questions[0].fingerprint, fingerprintOf(server().hostPublicKey()));

    Attempt always(home, HostKeyAnswer::ConnectAlways);
    ASSERT_TRUE(always.connect("127.0.0.1", server().port()).ok());
    // The key accepted above went into the program's own file, and that entry must win although
    // the user's file still holds the old key.
    Attempt later(home, HostKeyAnswer::Cancel);
    ASSERT_TRUE(later.connect("127.0.0.1", server().port()).ok());
    EXPECT_TRUE(later.questions.empty());
    EXPECT_EQ(later.ssh->security().trust, HostKeyTrust::OwnKnownHosts);
    EXPECT_EQ(test::readFile(userFile), before);
}

TEST_F(SshdTest, KeyLoginSaysWhichKey) {
    TestHome home;
    authorize(home);
    Attempt a(home, HostKeyAnswer::ConnectOnce);
    ASSERT_TRUE(a.connect("127.0.0.1", server().port()).ok());
    // The key's path is shown with ~ for the home folder, both in the notice and in loginMethod.
    EXPECT_NE(a.allNotices().find("Logged in with public key ~/.ssh/id_ed25519"), std::string::npos)
        << a.allNotices();
    EXPECT_EQ(a.ssh->security().loginMethod, "public key ~/.ssh/id_ed25519");
}

TEST_F(SshdTest, NoAcceptedMethodIsLoginFailureAndARefusedKeyAsksNoPassphrase) {
    // Built without a key, because the one made next has a passphrase.
    TestHome home(false); // its key is not authorized
    ASSERT_TRUE(test::makeKey(home.ssh() + "/id_ed25519", "ed25519", "open sesame"));
    Attempt a(home, HostKeyAnswer::ConnectOnce);
    // The right passphrase is at hand, so an empty secretsAsked below means that the server's
    // refusal of the public key came first, and not that an answer was missing.
    a.secrets = {"open sesame"};
    net::InetError e = a.connect("127.0.0.1", server().port());
    EXPECT_EQ(e.code, ErrorCode::LoginFailure);
    EXPECT_NE(e.detail.find("publickey"), std::string::npos) << e.detail;
    EXPECT_TRUE(a.secretsAsked.empty());
}

TEST_F(SshdTest, PassphraseKeyAsksAndAWrongAnswerFailsCleanly) {
    // `answers` feeds the passphrase prompts and `asked` is how many prompts must appear. With no
    // answers the first prompt is cancelled, which still counts as one.
    struct Row {
        const char* name;
        std::vector<std::string> answers;
        ErrorCode expected;
        std::size_t asked;
    };
    const Row rows[] = {
        {"right", {"open sesame"}, ErrorCode::Ok, 1},
        {"wrong three times", {"no", "nope", "never"}, ErrorCode::LoginFailure, 3},
        {"wrong then right", {"no", "open sesame"}, ErrorCode::Ok, 2},
        {"cancelled", {}, ErrorCode::LoginFailure, 1},
    };
    TestHome home(false);
    ASSERT_TRUE(test::makeKey(home.ssh() + "/id_ed25519", "ed25519", "open sesame"));
    authorize(home);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Attempt a(home, HostKeyAnswer::ConnectOnce);
        a.secrets = row.answers;
        net::InetError e = a.connect("127.0.0.1", server().port());
        EXPECT_EQ(e.code, row.expected) << e.detail << a.allNotices();
        ASSERT_EQ(a.secretsAsked.size(), row.asked) << a.allNotices();
        EXPECT_EQ(a.secretsAsked[0], "Passphrase for key ~/.ssh/id_ed25519:");
        // A plain text search: the short answer "no" also matches inside a longer word such as
        // "known", so the wording of the notices can make this check fail.
        for (const std::string& answer : row.answers)
            EXPECT_EQ(a.allNotices().find(answer), std::string::npos); // never logged
    }
}

TEST_F(SshdTest, AgentLogsInFirst) {
    // No key file in this home, so the agent's key is the one that can log in.
    TestHome home(false);
    test::SshAgent agent;
    ASSERT_TRUE(agent.ok());
    test::TempDir keys;
    ASSERT_TRUE(test::makeKey(keys.file("agent_key")));
    ASSERT_TRUE(agent.add(keys.file("agent_key")));
    server().authorize(keys.file("agent_key.pub"));
    // Must come after the TestHome, whose constructor clears this variable.
    setenv("SSH_AUTH_SOCK", agent.socketPath().c_str(), 1);
    Attempt a(home, HostKeyAnswer::ConnectOnce);
    net::InetError e = a.connect("127.0.0.1", server().port());
    // Cleared before the ASSERT, which may leave the test early, so that later tests do not find a
    // socket whose agent has gone.
    unsetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(e.ok()) << e.detail;
    EXPECT_NE(a.allNotices().find("Logged in with the SSH agent's key"), std::string::npos)
        << a.allNotices();
}

TEST_F(SshdTest, CloseFromAnotherThreadEndsABlockedReadAtOnce) {
    TestHome home;
    authorize(home);
    Attempt a(home, HostKeyAnswer::ConnectOnce);
    ASSERT_TRUE(a.connect("127.0.0.1", server().port()).ok());
    std::shared_ptr<SftpChannel> channel = a.ssh->channel();
    ASSERT_NE(channel, nullptr);

    char buffer[64];
    std::size_t got = 0;
    auto start = std::chrono::steady_clock::now();
    // A timeout must leave the channel usable, since the next read on the same channel has to
    // block until it is closed.
    net::InetError e = channel->readSome(buffer, sizeof buffer, got, 300);
    EXPECT_EQ(e.code, ErrorCode::Timeout); // the server has nothing to say before INIT
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        channel->close();
    });
    start = std::chrono::steady_clock::now();
    // The limit of 30 seconds is far above the three allowed below, so a quick end is the work of
    // the close.
    e = channel->readSome(buffer, sizeof buffer, got, 30000);
    const auto took = std::chrono::steady_clock::now() - start;
    closer.join();
    EXPECT_EQ(e.code, ErrorCode::Cancelled);
    EXPECT_EQ(net::codeNumber(e.code), 12017);
    EXPECT_LT(took, std::chrono::seconds(3));
    // A closed channel stays closed: writing gives the same code as the interrupted read.
    EXPECT_EQ(channel->writeAll("x", 1).code, ErrorCode::Cancelled);
}

// A file's transfer through libssh2 runs on the file's own thread while this one does its
// own work: the bytes come back whole, the session refuses other calls until the file is done,
// and a file closed in the middle hands the connection back in a usable state.
TEST_F(SshdTest, FilesMoveThroughTheirOwnThreadAndHandTheConnectionBack) {
    TestHome home;
    authorize(home);
    Attempt a(home, HostKeyAnswer::ConnectOnce);
    ASSERT_TRUE(a.connect("127.0.0.1", server().port()).ok());
    std::shared_ptr<tw::sftp::SftpSession> session;
    ASSERT_TRUE(tw::sftp::SftpSession::start(a.ssh->channel(), tw::sftp::SftpOptions{}, session).ok());
    std::string bytes(3 * 1024 * 1024 + 777, '\0');
    // A pattern that depends on the offset, so a lost, doubled or moved block makes the comparison
    // fail.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
    // The server runs on this machine, so the test can look at the uploaded file directly by its
    // absolute path.
    const std::string path = home.dir.file("up.bin");

    std::shared_ptr<net::RemoteFile> f;
    ASSERT_TRUE(session->openFile(path, net::Access::Write, net::TransferType::Binary, f).ok());
    // 62 pieces of 50001 bytes and a last one of 46443, which together make 3146505.
    for (std::size_t pos = 0; pos < bytes.size(); pos += 50001) {
        std::size_t written = 0;
        const std::size_t n = std::min<std::size_t>(50001, bytes.size() - pos);
        ASSERT_TRUE(f->write(bytes.data() + pos, n, written).ok());
    }
    // The writes have all returned, but the file owns the connection until finish().
    EXPECT_EQ(session->keepAlive().code, ErrorCode::TransferInProgress);
    net::InetError e = f->finish();
    ASSERT_TRUE(e.ok()) << e.detail;
    EXPECT_EQ(test::readFile(path), bytes);

    std::string back, buf(40000, '\0');
    ASSERT_TRUE(session->openFile(path, net::Access::Read, net::TransferType::Binary, f).ok());
    for (;;) {
        std::size_t got = 0;
        e = f->read(buf.data(), buf.size(), got);
        ASSERT_TRUE(e.ok()) << e.detail;
        if (got == 0) break;
        back.append(buf.data(), got);
        // Stops a transfer that delivers more than the file holds, which might otherwise go on
        // without end; the comparison below then fails.
        if (back.size() > bytes.size()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // a slow local disk
    }
    ASSERT_TRUE(f->finish().ok());
    EXPECT_TRUE(back == bytes);

    ASSERT_TRUE(session->openFile(path, net::Access::Read, net::TransferType::Binary, f).ok());
    std::size_t got = 0;
    ASSERT_TRUE(f->read(buf.data(), buf.size(), got).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the file's thread reads ahead
    // Closed with most of the file unread. The calls after it show that replies still under way
    // are not taken for theirs.
    f->close();
    EXPECT_TRUE(session->keepAlive().ok());
    uint64_t size = 0;
    ASSERT_TRUE(session->fileSize(path, size).ok());
    EXPECT_EQ(size, bytes.size());
}

// A close is remembered: a connection closed before it was used must not open afterwards. The
// Attempt only supplies the options here.
TEST_F(SshdTest, CloseBeforeConnectCancels) {
    TestHome home;
    Attempt a(home, HostKeyAnswer::ConnectOnce);
    auto ssh = std::make_shared<SshConnection>(a.options);
    ssh->close();
    EXPECT_EQ(ssh->connect("127.0.0.1", uint16_t(server().port()), "root", "").code,
              ErrorCode::Cancelled);
}

// Servers that offer only what OpenSSH 9 has turned off: the handshake must find nothing in
// common, so nothing weak is ever offered.
TEST(SshdWeakAlgorithms, NothingOpenSsh9DisabledIsOffered) {
    // Each row is one line of sshd configuration that limits the server to old algorithms of a
    // single kind, so each kind is tested by itself.
    const std::vector<std::string> rows[] = {
        {"Ciphers aes128-cbc,aes256-cbc,3des-cbc"},
        {"KexAlgorithms diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1"},
        {"MACs hmac-md5,hmac-sha1-96,hmac-md5-96"},
    };
    TestHome home;
    for (const auto& config : rows) {
        SCOPED_TRACE(config[0]);
        test::SshdServer::Options o;
        o.extraConfig = config;
        test::SshdServer weak(o);
        if (!weak.ok()) GTEST_SKIP() << weak.whyNot();
        Attempt a(home, HostKeyAnswer::ConnectOnce);
        net::InetError e = a.connect("127.0.0.1", weak.port());
        EXPECT_EQ(e.code, ErrorCode::SecureChannel) << e.detail;
        // The algorithms are agreed on before a host key is checked, so a failed agreement must
        // not lead to a question. For the same reason no key has to be authorized here.
        EXPECT_TRUE(a.questions.empty());
    }
}

TEST(SshdIpv6, ConnectsOverIpv6) {
    if (!test::ipv6LoopbackAvailable()) GTEST_SKIP() << "This machine has no IPv6 loopback (::1).";
    test::SshdServer::Options o;
    o.host = "::1";
    test::SshdServer server(o);
    if (!server.ok()) GTEST_SKIP() << server.whyNot();
    TestHome home;
    server.authorize(home.ssh() + "/id_ed25519.pub");
    Attempt a(home, HostKeyAnswer::ConnectAlways);
    net::InetError e = a.connect("::1", server.port());
    ASSERT_TRUE(e.ok()) << e.detail;
    // The address contains colons, so the brackets are needed to tell the port from it.
    EXPECT_NE(test::readFile(home.ownKnownHosts()).find("[::1]:" + std::to_string(server.port())),
              std::string::npos);
    expectSftpVersion(*a.ssh->channel());
}

TEST(AsyncSshLogin, PasswordAndKeyboardInteractive) {
    // `secrets` answers what askSecret is asked, apart from the password given to connect().
    // `method` is checked only where the login succeeds, so the failing rows leave it empty.
    struct Row {
        const char* mode;
        const char* password;
        std::vector<std::string> secrets;
        ErrorCode expected;
        const char* method;
    };
    const Row rows[] = {
        {"password", "secret", {}, ErrorCode::Ok, "password"},
        {"password", "wrong", {}, ErrorCode::IncorrectPassword, ""},
        {"kbdint", "secret", {}, ErrorCode::Ok, "keyboard-interactive"},
        {"kbdint", "wrong", {}, ErrorCode::IncorrectPassword, ""},
        {"kbdint-code", "secret", {"424242"}, ErrorCode::Ok, "keyboard-interactive"},
        {"kbdint-code", "secret", {}, ErrorCode::LoginFailure, ""},
        {"close-on-auth", "secret", {}, ErrorCode::Aborted, ""},
    };
    // Without a key file the login rests on the password or on the server's questions.
    TestHome home(false);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.password);
        test::AsyncSshServer::Options o;
        o.mode = row.mode;
        test::AsyncSshServer server(o);
        ASSERT_TRUE(server.ok());
        Attempt a(home, HostKeyAnswer::ConnectOnce);
        a.secrets = row.secrets;
        net::InetError e = a.connect("127.0.0.1", server.port(), "user", row.password);
        EXPECT_EQ(e.code, row.expected) << e.detail;
        // The password prompt is answered with the password from connect(), and only the code has
        // to be asked for. That makes one question in both rows of this mode, also where it is
        // cancelled.
        if (std::string(row.mode) == "kbdint-code") {
            ASSERT_EQ(a.secretsAsked.size(), 1u);
            EXPECT_NE(a.secretsAsked[0].find("Verification code"), std::string::npos);
        } else {
            EXPECT_TRUE(a.secretsAsked.empty());
        }
        // The password must not appear in the activity lines, whether the login succeeded or
        // failed.
        EXPECT_EQ(a.allNotices().find(row.password), std::string::npos);
        if (e.ok()) {
            EXPECT_EQ(a.ssh->security().loginMethod, row.method);
            expectSftpVersion(*a.ssh->channel());
        }
    }
}

} // namespace
} // namespace tw::sftp
