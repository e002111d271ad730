// An sftp:// site through the engine, as the window uses it, against OpenSSH's sshd of the
// test's own (root only: key logins with a HOME of the test's own) and python3-asyncssh's
// server for a refused password.
#include "engine_fixture.h"
#include "ssh_servers.h"
#include "engine/bandwidth_limit.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace tw::engine::test {
namespace {

namespace fs = std::filesystem;
using tw::net::HostKeyAnswer;

// True when at least one line holds part anywhere in it; an empty list gives false. Used where a
// message carries text that varies, such as an offset or a cipher name.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The hold is lifted before the start, or the queue would stay where it is. A failed ASSERT leaves
// only this helper, not the test that called it, so the caller still runs its own checks.
void runQueued(Engine& e) {
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.idle());
}

// One sshd for the suite; each test gets a HOME whose unencrypted key may log in, a served
// folder and a KnownHosts.dat of its own.
class SftpSite : public ::testing::Test {
protected:
    // A pointer, not a static object, so that sshd starts when the first test of the suite is
    // about to run and is stopped once the last has ended.
    static void SetUpTestSuite() { server_ = new tw::test::SshdServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can use server_
        // without asking again whether it came up.
        if (!server_->ok()) GTEST_SKIP() << server_->whyNot();
        fs::create_directories(home.file(".ssh"));
        ASSERT_TRUE(tw::test::makeKey(home.file(".ssh/id_ed25519")));
        server_->authorize(home.file(".ssh/id_ed25519.pub"));
        // HOME belongs to the whole process, so it has to be set before an engine connects. A test
        // that needs another key sets it again over this one.
        setenv("HOME", home.path().c_str(), 1);
        // Without an agent socket no key from the developer's own session can be offered, and the
        // login rests on the key made above.
        unsetenv("SSH_AUTH_SOCK");
    }
    // The caller owns the engine and gets it unconnected, so proxy, secrets and settings can still
    // be changed before connect(). The empty password leaves the key as the way in.
    std::unique_ptr<Engine> engine(HostKeyAnswer answer = HostKeyAnswer::ConnectAlways) {
        auto e = std::make_unique<Engine>("sftp://127.0.0.1", server_->port(), "root", "");
        e->conn->defaultDir = served.path();
        e->conn->setKnownHostsPath(knownHosts());
        e->view->hostKeyAnswer = answer;
        return e;
    }
    std::string knownHosts() const { return settings.file("KnownHosts.dat"); }
    // Server and test share one disk, so this path serves both as the remote name sent over SFTP
    // and as a local file the test can prepare or check directly.
    std::string remote(const std::string& name) const { return served.file(name); }

    static tw::test::SshdServer* server_;
    // GoogleTest builds a new fixture object for each test, so these folders, and the
    // KnownHosts.dat in settings, start out empty every time.
    TempDir home, served, settings;
};
tw::test::SshdServer* SftpSite::server_ = nullptr;

// Three connections share one KnownHosts.dat: the first writes the key, the second relies on it,
// the third finds another key there. Each engine has its own block, so it is gone before the next
// step reads or replaces the file.
TEST_F(SftpSite, FirstContactIsAskedRememberedAndAChangedKeyRefused) {
    {
        auto e = engine(HostKeyAnswer::ConnectAlways);
        e->setProxy("1", "proxy.invalid", "8021"); // an FTP proxy: not used
        ASSERT_TRUE(e->connect());
        ASSERT_EQ(e->view->hostKeysAsked().size(), 1u);
        const auto asked = e->view->hostKeysAsked()[0];
        EXPECT_EQ(asked.port, server_->port());
        EXPECT_EQ(asked.keyType, "ssh-ed25519");
        // rfind from position 0 can match only at the start of the text, so a result of 0 means
        // that it begins with this prefix.
        EXPECT_EQ(asked.fingerprint.rfind("SHA256:", 0), 0u);
        EXPECT_FALSE(asked.changed());
        const auto acts = e->view->activities();
        EXPECT_EQ(std::count(acts.begin(), acts.end(),
                             "The FTP proxy does not apply to SFTP: connecting directly."),
                  1);
        EXPECT_TRUE(e->view->has("activity", "Logged in with public key ~/.ssh/id_ed25519"));
        EXPECT_TRUE(e->view->has("activity", "READDIR " + served.path()));
        EXPECT_TRUE(contains(e->view->texts("showSecurity"), "1|SSH, "));
        EXPECT_TRUE(contains(e->view->texts("showSecurity"), "accepted by the user and remembered"));
        EXPECT_TRUE(contains(acts, "Encrypted connection: SSH, "));
        EXPECT_NE(tw::test::readFile(knownHosts()).find(server_->hostPublicKey().substr(0, 40)),
                  std::string::npos);
    }
    {
        // Cancel would end the connection if the question came up, so a successful connect shows
        // that the remembered key was enough.
        auto e = engine(HostKeyAnswer::Cancel);
        ASSERT_TRUE(e->connect());
        EXPECT_TRUE(e->view->hostKeysAsked().empty());
        EXPECT_TRUE(contains(e->view->texts("showSecurity"), "trusted earlier in Tidewell"));
    }
    // The file now holds another key for this host:port: refused unless the user says so.
    TempDir other;
    ASSERT_TRUE(tw::test::makeKey(other.file("k")));
    std::string pub = tw::test::readFile(other.file("k.pub"));
    // Keeps the type and the key and drops the comment. With "type key comment" the inner find
    // gives 4, the search from 5 finds the space at 8, and the first 8 characters are "type key".
    pub = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
    // The known_hosts format puts the host in brackets when a port follows. The entry has to name
    // this port, or the engine would see a first contact instead of a changed key.
    tw::test::writeFile(knownHosts(),
                        "[127.0.0.1]:" + std::to_string(server_->port()) + " " + pub + "\n");
    {
        // An entry exists for this host, yet the question is asked again; changed() is what tells
        // it from a first contact. Cancel must then end the attempt before any login.
        auto e = engine(HostKeyAnswer::Cancel);
        EXPECT_FALSE(e->connect());
        ASSERT_EQ(e->view->hostKeysAsked().size(), 1u);
        EXPECT_TRUE(e->view->hostKeysAsked()[0].changed());
        EXPECT_TRUE(contains(e->view->activities(), "has changed"));
        EXPECT_TRUE(e->view->has("activity", "The changed host key was refused."));
        EXPECT_TRUE(e->view->has("status", "Connect Failed: Server's host key not trusted"));
        EXPECT_FALSE(e->view->has("activity", "Connected!"));
    }
}

TEST_F(SftpSite, APassphraseIsAskedAndNeverShown) {
    TempDir keyed;
    fs::create_directories(keyed.file(".ssh"));
    ASSERT_TRUE(tw::test::makeKey(keyed.file(".ssh/id_ed25519"), "ed25519", "open sesame"));
    // The server has to get the public half now, because the file is removed further down.
    server_->authorize(keyed.file(".ssh/id_ed25519.pub"));
    // Replaces the HOME from SetUp, whose unencrypted key would log in without any question.
    setenv("HOME", keyed.path().c_str(), 1);
    // Without the public half the server cannot be asked first: the passphrase is.
    fs::remove(keyed.file(".ssh/id_ed25519.pub"));
    auto e = engine();
    // Queued ahead of connect(), since the question comes up in the middle of the login.
    e->view->queueSecret(std::string("open sesame"));
    ASSERT_TRUE(e->connect());
    EXPECT_EQ(e->view->texts("askSecret"),
              std::vector<std::string>{"Passphrase for key ~/.ssh/id_ed25519:"});
    // Searches every call the view recorded, not just the activity lines, and names the operation
    // that let the passphrase through.
    for (const Call& c : e->view->calls())
        EXPECT_EQ(c.text.find("open sesame"), std::string::npos) << c.op;
}

TEST_F(SftpSite, ListingFoldersAndLinksAsOnFtp) {
    fs::create_directory(remote("sub"));
    tw::test::writeFile(remote("sub/inner.txt"), "inner");
    tw::test::writeFile(remote("a.txt"), "12345");
    fs::create_directory_symlink(remote("sub"), remote("ln"));
    // "total" would be an FTP listing's summary line; here it is a file like any other.
    tw::test::writeFile(remote("total"), "");
    auto e = engine();
    ASSERT_TRUE(e->connect());
    EXPECT_EQ(e->conn->currentDirectory(), served.path());
    // The parent row starts with two spaces, folders and the link to a folder with one, files with
    // none. Later calls such as select({" made"}) have to give the name with that space.
    EXPECT_EQ(e->view->rowNames(),
              (std::vector<std::string>{"  .. (CD UP)", " ln", " sub", "a.txt", "total"}));
    for (const RemoteRow& r : e->view->rows()) {
        if (r.name == "a.txt") EXPECT_EQ(r.size, 5u);
        if (r.name == "ln") EXPECT_TRUE(r.link);
        if (r.name == "sub") EXPECT_FALSE(r.link);
    }
    EXPECT_TRUE(e->view->has("activity", "Dir list complete!"));

    // Into the link as a double-click does, then up again.
    e->conn->setDirectoryField("ln");
    ASSERT_TRUE(e->conn->requestChangeDirectory());
    ASSERT_TRUE(e->idle());
    // The folder shown is the link's target and not ".../ln", which is why the step up below ends
    // in the served folder.
    EXPECT_EQ(e->conn->currentDirectory(), remote("sub"));
    EXPECT_EQ(e->view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", "inner.txt"}));
    e->conn->setDirectoryField("..");
    ASSERT_TRUE(e->conn->requestChangeDirectory());
    ASSERT_TRUE(e->idle());
    EXPECT_EQ(e->conn->currentDirectory(), served.path());

    // A folder that is not there: the server's words, the folder kept.
    e->view->clear();
    e->conn->setDirectoryField("nosuch");
    // The request is accepted even for a missing folder. Its result says only that the work was
    // taken on; the failure can be seen once idle() returns.
    ASSERT_TRUE(e->conn->requestChangeDirectory());
    ASSERT_TRUE(e->idle());
    EXPECT_TRUE(e->view->has("status", "Change dir failed: See Activity"));
    EXPECT_EQ(e->conn->currentDirectory(), served.path());
}

TEST_F(SftpSite, DownloadUploadAndResumeAfterACut) {
    // 8 MiB down and 3 MiB up. The download must be well over the 1 MiB at which it is cut, so
    // that something is left to resume.
    const std::string down = randomBytes(8u << 20, 3), up = randomBytes(3u << 20, 4);
    tw::test::writeFile(remote("d.bin"), down);
    auto e = engine();
    ASSERT_TRUE(e->connect());

    // A transfer slowed by the view, cut by closing its file handle past 1 MiB.
    std::atomic<bool> slow{true};
    // The flag is atomic because the test clears it while the transfer may still be calling the
    // hook.
    e->view->setHook([&](const Call& c) {
        if (c.op == "transferProgress" && slow) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    });
    e->conn->setHoldTransfers(true);
    e->conn->enqueueDownload("d.bin", down.size());
    e->conn->setHoldTransfers(false);
    e->conn->startTransfersIfIdle();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint64_t have = 0;
    // Ends once the part file holds 1048576 bytes or after 20 seconds, whichever comes first, so a
    // transfer that never moves cannot hang the test here.
    while (have < (1u << 20) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::error_code ec;
        // The part file may not exist yet at the first polls. The error_code form then reports
        // that instead of throwing, and have keeps its last value.
        const auto n = fs::file_size(e->downloads.file(".d.bin.part"), ec);
        if (!ec) have = n;
    }
    e->conn->abortTransfer();
    ASSERT_TRUE(e->idle());
    slow = false;
    // Measured again after idle(): more bytes may have landed between the last poll and the end of
    // the abort, so kept can be larger than have.
    const uint64_t kept = fs::file_size(e->downloads.file(".d.bin.part"));
    ASSERT_GT(kept, 0u);
    // Together with the check above, this makes sure the file was really cut in the middle; with
    // nothing or everything received, the second run would not test a resume.
    ASSERT_LT(kept, down.size());
    EXPECT_FALSE(fs::exists(e->downloads.file("d.bin")));
    EXPECT_EQ(tw::test::readFile(e->downloads.file(".d.bin.part")), down.substr(0, kept));

    // Drops the calls of the first run, so that the messages checked below come from the second.
    e->view->clear();
    e->conn->setHoldTransfers(true);
    e->conn->enqueueDownload("d.bin", down.size());
    tw::test::writeFile(e->uploads.file("u.bin"), up);
    e->conn->enqueueUpload("u.bin", up.size());
    runQueued(*e);
    // The offset differs from run to run, so the line is matched only up to it. The "(read from"
    // form shows that the download did not start over.
    EXPECT_TRUE(contains(e->view->activities(), "OPEN " + remote("d.bin") + " (read from "));
    EXPECT_TRUE(tw::test::readFile(e->downloads.file("d.bin")) == down);
    EXPECT_FALSE(fs::exists(e->downloads.file(".d.bin.part")));
    EXPECT_TRUE(e->view->has("activity", "OPEN " + remote("u.bin") + " (write)"));
    EXPECT_TRUE(tw::test::readFile(remote("u.bin")) == up);
    EXPECT_EQ(e->conn->queueCount(QueueKind::Receive), 0);
    EXPECT_EQ(e->conn->queueCount(QueueKind::Send), 0);
}

TEST_F(SftpSite, RenameDeleteFoldersTextAndKeepAlive) {
    tw::test::writeFile(remote("a.txt"), "new");
    tw::test::writeFile(remote("b.txt"), "old");
    tw::test::writeFile(remote("gone.txt"), "x");
    tw::test::writeFile(remote("crlf.txt"), "one\r\ntwo\r\n");
    auto e = engine();
    ASSERT_TRUE(e->connect());

    // Over an existing file, as FTP's rename does.
    e->view->select({"a.txt"});
    // renameSelected asks for the new name, so the answer has to be waiting before the call.
    e->view->queuePromptAnswer("b.txt");
    e->conn->renameSelected(e->view->selectedRows());
    ASSERT_TRUE(e->idle());
    EXPECT_EQ(tw::test::readFile(remote("b.txt")), "new");
    EXPECT_FALSE(fs::exists(remote("a.txt")));

    e->view->select({"gone.txt"});
    ASSERT_TRUE(e->conn->requestDelete(e->view->selectedRows()));
    ASSERT_TRUE(e->idle());
    EXPECT_FALSE(fs::exists(remote("gone.txt")));

    ASSERT_TRUE(e->conn->requestMakeDirectory("made"));
    ASSERT_TRUE(e->idle());
    EXPECT_TRUE(fs::is_directory(remote("made")));
    // The new folder appears without the test asking for a listing, and the select() below needs
    // its row.
    EXPECT_TRUE(contains(e->view->rowNames(), " made"));
    e->view->select({" made"});
    // The request that removed a file also removes an empty folder. For a folder with contents the
    // next test uses requestDeleteFolders.
    ASSERT_TRUE(e->conn->requestDelete(e->view->selectedRows()));
    ASSERT_TRUE(e->idle());
    EXPECT_FALSE(fs::exists(remote("made")));

    e->view->focus("crlf.txt");
    ASSERT_TRUE(e->conn->requestReadText(e->view->focusedRow()));
    ASSERT_TRUE(e->idle());
    // The carriage returns are dropped: the 10 bytes on the server become 8 characters in the
    // reader.
    EXPECT_EQ(e->view->readerText(), "one\ntwo\n");
    EXPECT_TRUE(e->view->has("activity", "Download of text file is complete!"));

    e->view->clear();
    ASSERT_TRUE(e->conn->requestKeepAlive());
    ASSERT_TRUE(e->idle());
    EXPECT_TRUE(e->view->has("activity", "Keep-Alive sent"));
    // On SFTP the keep-alive is a request to resolve the current path, which gets an answer from
    // the server and changes nothing there.
    EXPECT_TRUE(e->view->has("activity", "REALPATH ."));
    EXPECT_TRUE(e->conn->connected());
}

TEST_F(SftpSite, FoldersBothWaysAndDeletedWithTheirContents) {
    fs::create_directories(remote("docs/a/b"));
    tw::test::writeFile(remote("docs/top.txt"), "top");
    tw::test::writeFile(remote("docs/a/b/deep.txt"), "deep");
    auto e = engine();
    ASSERT_TRUE(e->connect());
    // While transfers are held the folder walk only fills the queue, so the count below cannot
    // shrink before it is read.
    e->conn->setHoldTransfers(true);
    e->conn->requestDownloadFolders({"docs"});
    ASSERT_TRUE(e->idle());
    // Files are counted, not folders: top.txt and a/b/deep.txt.
    EXPECT_EQ(e->conn->queueCount(QueueKind::Receive), 2);

    fs::create_directories(e->uploads.file("tree/x"));
    fs::create_directories(e->uploads.file("tree/void"));
    tw::test::writeFile(e->uploads.file("tree/one.txt"), "1");
    tw::test::writeFile(e->uploads.file("tree/x/two.txt"), "2");
    e->conn->queueLocalFolders({e->uploads.file("tree")});
    // The local folders are walked in the background, so the queue is polled, 1000 times 5 ms or
    // about 5 seconds at most, before the count is asserted.
    for (int i = 0; i < 1000 && e->conn->queueCount(QueueKind::Send) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The two files and the empty folder "void" make three; without an entry of its own an empty
    // folder would never reach the server.
    ASSERT_EQ(e->conn->queueCount(QueueKind::Send), 3);
    e->conn->setHoldTransfers(false);
    e->conn->startTransfersIfIdle();
    // Both queues must be empty and the engine idle. idle() is reached only once both counts are
    // 0, and running out of turns is not reported here but by the file checks below.
    for (int i = 0; i < 2000 && (e->conn->queueCount(QueueKind::Receive) > 0 ||
                                 e->conn->queueCount(QueueKind::Send) > 0 || !e->idle());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tw::test::readFile(e->downloads.file("docs/top.txt")), "top");
    EXPECT_EQ(tw::test::readFile(e->downloads.file("docs/a/b/deep.txt")), "deep");
    EXPECT_EQ(tw::test::readFile(remote("tree/one.txt")), "1");
    EXPECT_EQ(tw::test::readFile(remote("tree/x/two.txt")), "2");
    EXPECT_TRUE(fs::is_directory(remote("tree/void")));

    e->conn->requestChangeDirectory(); // the listing again, with the folder made
    ASSERT_TRUE(e->idle());
    e->view->select({" tree"});
    e->view->confirmYes = true;
    ASSERT_TRUE(e->conn->requestDeleteFolders(e->view->selectedRows()));
    ASSERT_TRUE(e->idle());
    EXPECT_FALSE(fs::exists(remote("tree")));
    // "docs" was not selected, so it must outlive the recursive delete next to it.
    EXPECT_TRUE(fs::exists(remote("docs/a/b/deep.txt")));
}

// Three transfer sessions beside the main one: the host key accepted for this connection only
// and the key's passphrase are asked once, at the main login, and each transfer session logs in
// with them; every file arrives whole and once, and nothing of the passphrase is shown or kept.
TEST_F(SftpSite, ThreeSessionsAskTheHostKeyAndThePassphraseOnce) {
    TempDir keyed;
    fs::create_directories(keyed.file(".ssh"));
    ASSERT_TRUE(tw::test::makeKey(keyed.file(".ssh/id_ed25519"), "ed25519", "open sesame"));
    server_->authorize(keyed.file(".ssh/id_ed25519.pub"));
    setenv("HOME", keyed.path().c_str(), 1);
    fs::remove(keyed.file(".ssh/id_ed25519.pub")); // the passphrase is asked, not the server
    auto e = engine(HostKeyAnswer::ConnectOnce);
    {
        // The settings are shared with the engine's threads, so they are changed under the box's
        // mutex, here before connect().
        std::lock_guard lock(e->box->mutex);
        e->box->settings.simultaneousTransfers = 3;
    }
    e->view->queueSecret(std::string("open sesame"));
    ASSERT_TRUE(e->connect());
    // Held to about a second, so that the later logins find files still to move.
    BandwidthLimit::process().setLimits(400, 400);
    // The limit holds for the whole process. The destructor lifts it even when an ASSERT leaves
    // the test early; otherwise the tests that follow would be slowed too.
    struct Unlimited {
        ~Unlimited() { BandwidthLimit::process().setLimits(0, 0); }
    } unlimited;

    std::map<std::string, std::string> down, up;
    std::vector<QueueEntry> downloads, uploads;
    fs::create_directory(remote("up"));
    TempDir local;
    for (int i = 0; i < 9; ++i) {
        const std::string name = "d" + std::to_string(i);
        // Sizes run from 40000 to 49848 bytes (40000 + 8 * 1231), 404316 in all. Each file has its
        // own size and seed, so bytes stored under the wrong name cannot pass the comparison.
        down[name] = randomBytes(40000 + static_cast<std::size_t>(i) * 1231, static_cast<unsigned>(i + 7));
        tw::test::writeFile(remote(name), down[name]);
        downloads.push_back({remote(name), down[name].size(), {}, {}, {}});
    }
    for (int i = 0; i < 3; ++i) {
        const std::string name = "u" + std::to_string(i);
        up[name] = randomBytes(30000 + static_cast<std::size_t>(i) * 555, static_cast<unsigned>(i + 31));
        tw::test::writeFile(local.file(name), up[name]);
        // The fourth field is the remote folder to upload into, made above; the checks below look
        // for the files there.
        uploads.push_back({local.file(name), up[name].size(), {}, remote("up"), {}});
    }
    e->conn->enqueueDownloadEntries(downloads);
    e->conn->enqueueUploadEntries(uploads);
    e->conn->startTransfersIfIdle();
    // Empty queues alone are not enough: the sessions and workers must be gone too, so that the
    // last messages are in before the activities are counted.
    ASSERT_TRUE(e->view->waitFor(
        [&] {
            return e->conn->queueCount(QueueKind::Receive) == 0 &&
                   e->conn->queueCount(QueueKind::Send) == 0 &&
                   e->conn->transferSessions() == 0 && e->conn->activeWorkers() == 0;
        },
        30000));

    EXPECT_EQ(e->view->hostKeysAsked().size(), 1u);
    EXPECT_EQ(e->view->texts("askSecret"),
              std::vector<std::string>{"Passphrase for key ~/.ssh/id_ed25519:"});
    EXPECT_FALSE(fs::exists(knownHosts())); // trusted for this connection only
    for (const auto& [name, bytes] : down)
        EXPECT_EQ(tw::test::readFile(e->downloads.file(name)), bytes) << name;
    for (const auto& [name, bytes] : up)
        EXPECT_EQ(tw::test::readFile(remote("up/" + name)), bytes) << name;
    // Each file once, by the transfer sessions: all three logged in and moved files.
    std::map<std::string, int> done;
    std::set<std::string> sessions;
    for (const std::string& a : e->view->activities()) {
        if (a.size() < 4 || a[0] != '[') continue;
        // For a line such as "[2] Download of d0 ..." the "] " is found at 2, so the prefix is the
        // 3 characters "[2]" and the rest starts at 4, past the space.
        const std::string prefix = a.substr(0, a.find("] ") + 1);
        const std::string line = a.substr(prefix.size() + 1);
        for (const char* verb : {"Download of ", "Upload of "})
            if (line.rfind(verb, 0) == 0 && line.find("complete") != std::string::npos) {
                // Cuts out the word after the verb: "Download of " is 12 long, the next space in
                // "Download of d0 ..." is at 14, and the 2 characters between are "d0".
                ++done[line.substr(std::strlen(verb), line.find(' ', std::strlen(verb)) - std::strlen(verb))];
                sessions.insert(prefix);
            }
    }
    // 9 downloads and 3 uploads must give 12 different names; the loop below then rules out a file
    // moved twice.
    EXPECT_EQ(done.size(), down.size() + up.size());
    for (const auto& [name, count] : done) EXPECT_EQ(count, 1) << name;
    // An exact set: it fails when one of the three sessions finished no file, and also when a
    // session with another number did.
    EXPECT_EQ(sessions, (std::set<std::string>{"[2]", "[3]", "[4]"}));
    for (const Call& c : e->view->calls())
        EXPECT_EQ(c.text.find("open sesame"), std::string::npos) << c.op;
}

// No root needed: asyncssh's server takes only its own password.
TEST(SftpLogin, AWrongPasswordIsSaidSo) {
    tw::test::AsyncSshServer server({});
    if (!server.ok()) GTEST_SKIP() << "python3-asyncssh is not available";
    TempDir home, settings;
    fs::create_directories(home.file(".ssh"));
    // This test does not use the fixture, so it sets its own environment: a HOME without keys and
    // no agent, which leaves the password as the way in.
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    Engine e("sftp://127.0.0.1", server.port(), "user", "wrong");
    e.conn->setKnownHostsPath(settings.file("KnownHosts.dat"));
    e.view->hostKeyAnswer = HostKeyAnswer::ConnectOnce;
    EXPECT_FALSE(e.connect());
    EXPECT_TRUE(e.view->has("status", "Connect Failed: Incorrect password"));
    EXPECT_TRUE(e.view->has("activity", "The server refused the password for user."));
    EXPECT_FALSE(fs::exists(settings.file("KnownHosts.dat"))); // trusted once only

    // The same server and user with the right password get in, so the refusal above was down to
    // the password alone.
    Engine right("sftp://127.0.0.1", server.port(), "user", "secret");
    right.view->hostKeyAnswer = HostKeyAnswer::ConnectOnce;
    ASSERT_TRUE(right.connect());
    EXPECT_TRUE(right.view->has("activity", "Logged in with password"));
    EXPECT_TRUE(contains(right.view->texts("showSecurity"), "accepted by the user for this connection"));

    // A site without a password: asked for once, at the login, and never shown.
    Engine asked("sftp://127.0.0.1", server.port(), "user", "");
    asked.view->hostKeyAnswer = HostKeyAnswer::ConnectOnce;
    asked.view->queueSecret(std::string("secret"));
    ASSERT_TRUE(asked.connect());
    EXPECT_EQ(asked.view->texts("askSecret"), std::vector<std::string>{"Password for user@127.0.0.1"});
    for (const Call& c : asked.view->calls())
        EXPECT_EQ(c.text.find("secret"), std::string::npos) << c.op;
}

} // namespace
} // namespace tw::engine::test
