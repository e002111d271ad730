// The session against OpenSSH's own sftp-server over pipes: every request the engine makes.
#include "pyftpd_server.h"
#include "sftp_pipes.h"

#include "sftp/sftp_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace fs = std::filesystem;
using tw::net::Access;
using tw::net::ErrorCode;
using tw::net::RemoteEntry;
using tw::net::TransferType;
using tw::sftp::SftpSession;

namespace {

// The same seed gives the same bytes on each run, so a failure can be repeated. Each step of the
// generator gives 32 bits, of which the low eight are kept.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(gen());
    return s;
}

#ifdef TW_SANITIZED
// A smaller file for the slower sanitizer builds. Either size must stay above 2000000, because the
// resume test cuts its partial copy from these bytes.
constexpr std::size_t kBig = 3 * 1024 * 1024 + 12345;
#else
constexpr std::size_t kBig = 9 * 1024 * 1024 + 12345;
#endif

// Each test gets a fresh folder, a server process working in it and a session over that server's
// channel. `lines` gathers the session's activity lines, which the tests search for the requests
// made.
class SftpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(tw::test::kSftpServerPath, X_OK), 0) << "openssh-sftp-server is missing";
        // The server reports resolved paths. Without canonical() a temporary folder reached
        // through a link would not equal the path the tests compare with.
        home = fs::canonical(dir.path()).string();
        server = std::make_unique<tw::test::SftpServerProcess>(home);
        ASSERT_TRUE(SftpSession::start(server->channel(), options, session,
                                       [this](const std::string& l) { lines.push_back(l); })
                        .ok());
    }
    // The session hands over entries in batches; they are joined and sorted by name, since the
    // order in which a folder is read is not fixed.
    std::vector<RemoteEntry> listAll(std::size_t* leftOut = nullptr) {
        std::vector<RemoteEntry> all;
        tw::net::InetError e = session->list(
            [&](std::vector<RemoteEntry>& some) { all.insert(all.end(), some.begin(), some.end()); },
            leftOut);
        // EXPECT, because the ASSERT macros return nothing and so cannot stand in a function that
        // returns a value.
        EXPECT_TRUE(e.ok()) << e.detail;
        std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.name < b.name; });
        return all;
    }
    // Reads from offset `at` to the end in calls of `piece` bytes. Small pieces let a test put a
    // read border between any two bytes.
    std::string readWhole(const std::string& path, TransferType type, uint64_t at = 0,
                          std::size_t piece = 70000) {
        std::shared_ptr<tw::net::RemoteFile> f;
        tw::net::InetError e = session->openFile(path, Access::Read, type, f, at);
        EXPECT_TRUE(e.ok()) << e.detail;
        // After a failed open there is no file to read; the EXPECT above has already marked the
        // test as failed.
        if (!f)
            return {};
        std::string out, buf(piece, '\0');
        while (true) {
            std::size_t got = 0;
            e = f->read(buf.data(), buf.size(), got);
            EXPECT_TRUE(e.ok()) << e.detail;
            // Leaves on an error too, otherwise a file that keeps failing would loop here without
            // end.
            if (e || got == 0)
                break;
            out.append(buf.data(), got);
        }
        EXPECT_TRUE(f->finish().ok());
        return out;
    }
    void writeWhole(const std::string& path, const std::string& bytes, uint64_t at = 0,
                    uint64_t* restarted = nullptr) {
        std::shared_ptr<tw::net::RemoteFile> f;
        ASSERT_TRUE(session->openFile(path, Access::Write, TransferType::Binary, f, at).ok());
        if (restarted)
            *restarted = f->restartedAt();
        // Starts at the offset the file reports and not at `at`: if the resume was turned down,
        // restartedAt() is 0 and the whole text has to be sent. Pieces are 100001 bytes and the
        // last one is what remains.
        for (std::size_t pos = f->restartedAt(); pos < bytes.size(); pos += 100001) {
            std::size_t written = 0;
            std::size_t n = std::min<std::size_t>(100001, bytes.size() - pos);
            ASSERT_TRUE(f->write(bytes.data() + pos, n, written).ok());
            ASSERT_EQ(written, n);
        }
        // A refused write may come to light only here, so an upload counts as done when finish()
        // says so.
        tw::net::InetError e = f->finish();
        ASSERT_TRUE(e.ok()) << e.detail;
    }

    // The folder is declared first and so destroyed last, after the session and the server that
    // work in it.
    tw::test::TempDir dir;
    std::string home;
    tw::sftp::SftpOptions options;
    std::unique_ptr<tw::test::SftpServerProcess> server;
    std::shared_ptr<SftpSession> session;
    std::vector<std::string> lines;
};

TEST_F(SftpServerTest, StartsInTheServersFolderWithItsExtensionsAndLimits) {
    std::string cwd;
    ASSERT_TRUE(session->currentDirectory(cwd).ok());
    EXPECT_EQ(cwd, home);
    EXPECT_TRUE(session->offers("posix-rename@openssh.com"));
    EXPECT_GT(session->limits().maxRead, 32768u);
    // The chunk is the server's own limit, capped at 256 KiB. A limit of 261120 is used as it is;
    // one of 1 MiB gives 262144.
    EXPECT_EQ(session->readChunk(), std::min<uint64_t>(session->limits().maxRead, 256 * 1024));
    EXPECT_TRUE(session->security().encrypted);
    // Sends the REALPATH that the last check expects as the newest line, so no other request may
    // come between the two.
    EXPECT_TRUE(session->keepAlive().ok());
    EXPECT_EQ(lines.front(), "INIT 3");
    EXPECT_EQ(lines.back(), "REALPATH .");
}

// Seven entries are made. The two whose names hold a control character are left out and counted,
// so five remain.
TEST_F(SftpServerTest, ListsFilesFoldersAndLinksAndLeavesOutUnusableNames) {
    tw::test::writeFile(home + "/a.bin", std::string(5000, 'a'));
    fs::create_directory(home + "/sub");
    fs::create_directory_symlink("sub", home + "/to_sub");
    fs::create_symlink("a.bin", home + "/to_a");
    fs::create_symlink("missing", home + "/dangling");
    tw::test::writeFile(home + "/line\nbreak", "x");
    tw::test::writeFile(home + "/ctl\x01", "x");
    ::utime((home + "/a.bin").c_str(), nullptr);
    struct utimbuf t{1700000000, 1700000000}; // 2023-11-14 22:13:20 UTC
    ::utime((home + "/a.bin").c_str(), &t);
    // Starts at a value the test does not expect, to show that list() sets it.
    std::size_t leftOut = 99;
    auto all = listAll(&leftOut);
    EXPECT_EQ(leftOut, 2u);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].name, "a.bin");
    EXPECT_EQ(all[0].size, 5000u);
    EXPECT_FALSE(all[0].folder());
    // RemoteTime is compared down to the minute; the 20 seconds of the file's time do not appear.
    EXPECT_EQ(all[0].lastWrite, (tw::net::RemoteTime{2023, 11, 14, 22, 13}));
    EXPECT_EQ(all[1].name, "dangling");
    // A link whose target is missing is still listed, as a link that is not a folder.
    EXPECT_TRUE(all[1].link);
    EXPECT_FALSE(all[1].folder());
    EXPECT_EQ(all[2].name, "sub");
    EXPECT_TRUE(all[2].folder());
    EXPECT_FALSE(all[2].link);
    EXPECT_EQ(all[3].name, "to_a");
    EXPECT_TRUE(all[3].link);
    EXPECT_EQ(all[3].size, 5000u); // the target's size, as a download gets it
    EXPECT_EQ(all[4].name, "to_sub");
    EXPECT_TRUE(all[4].link);
    EXPECT_TRUE(all[4].folder());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "READDIR " + home), lines.end());

    // Through findFirst, and into the folder by its link.
    std::shared_ptr<tw::net::RemoteListing> listing;
    RemoteEntry first;
    ASSERT_TRUE(session->findFirst(listing, first).ok());
    ASSERT_TRUE(session->setCurrentDirectory("to_sub").ok());
    std::string cwd;
    ASSERT_TRUE(session->currentDirectory(cwd).ok());
    // Entering through the link gives the path of the folder behind it, since the server resolves
    // the name.
    EXPECT_EQ(cwd, home + "/sub");
    // `listing` still holds the one from the first call. An empty folder is reported as
    // NoMoreFiles, and the old listing must be cleared.
    tw::net::InetError empty = session->findFirst(listing, first);
    EXPECT_EQ(empty.code, ErrorCode::NoMoreFiles);
    EXPECT_FALSE(listing);
}

TEST_F(SftpServerTest, ChangesFolderOnlyIntoFolders) {
    fs::create_directory(home + "/sub");
    tw::test::writeFile(home + "/f", "x");
    std::string cwd;
    ASSERT_TRUE(session->setCurrentDirectory("sub").ok());
    ASSERT_TRUE(session->setCurrentDirectory("..").ok());
    ASSERT_TRUE(session->currentDirectory(cwd).ok());
    EXPECT_EQ(cwd, home);
    tw::net::InetError e = session->setCurrentDirectory("f");
    EXPECT_EQ(e.code, ErrorCode::Extended);
    EXPECT_NE(session->lastResponseInfo().find("Not a directory"), std::string::npos);
    e = session->setCurrentDirectory("nowhere");
    EXPECT_EQ(e.code, ErrorCode::Extended);
    EXPECT_EQ(session->lastResponseInfo(), "No such file");
    // A line break in a path is refused as a bad parameter, unlike the two failures above, which
    // come back as Extended with a text.
    EXPECT_EQ(session->setCurrentDirectory("a\r\nRMDIR x").code, ErrorCode::InvalidParameter);
    // The three refused changes must leave the current folder where it was.
    ASSERT_TRUE(session->currentDirectory(cwd).ok());
    EXPECT_EQ(cwd, home);
}

TEST_F(SftpServerTest, WritesReadsAndResumesABigFileByteForByte) {
    const std::string bytes = randomBytes(kBig, 7);
    writeWhole("big.bin", bytes);
    // Read straight from the disk first; a mistake that upload and download both made would cancel
    // out if the file were checked through the session alone.
    EXPECT_EQ(tw::test::readFile(home + "/big.bin"), bytes);
    EXPECT_EQ(readWhole("big.bin", TransferType::Binary), bytes);
    // Uses an absolute path, a start offset that is no multiple of a block, and small reads.
    EXPECT_EQ(readWhole(home + "/big.bin", TransferType::Binary, 1000003, 4096), bytes.substr(1000003));
    uint64_t size = 0;
    ASSERT_TRUE(session->fileSize("big.bin", size).ok());
    EXPECT_EQ(size, bytes.size());

    // An upload resumed where the server's copy ends; one whose size does not match starts over.
    tw::test::writeFile(home + "/part.bin", bytes.substr(0, 2000000));
    uint64_t restarted = 0;
    writeWhole("part.bin", bytes, 2000000, &restarted);
    EXPECT_EQ(restarted, 2000000u);
    EXPECT_EQ(tw::test::readFile(home + "/part.bin"), bytes);
    // One byte short of the offset asked for, so the resume is turned down. The file is filled
    // with other bytes, so any part left unwritten would show.
    tw::test::writeFile(home + "/part2.bin", std::string(1999999, 'z'));
    writeWhole("part2.bin", bytes, 2000000, &restarted);
    EXPECT_EQ(restarted, 0u);
    EXPECT_EQ(tw::test::readFile(home + "/part2.bin"), bytes);
    // A plain upload truncates what was there.
    writeWhole("big.bin", "short");
    EXPECT_EQ(tw::test::readFile(home + "/big.bin"), "short");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN " + home + "/part.bin (write from 2000000)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN " + home + "/big.bin (read)"), lines.end());
}

TEST_F(SftpServerTest, ReadsAnEmptyFileAndRefusesCommandsWhileAFileIsOpen) {
    tw::test::writeFile(home + "/empty", "");
    std::shared_ptr<tw::net::RemoteFile> f;
    ASSERT_TRUE(session->openFile("empty", Access::Read, TransferType::Binary, f).ok());
    // An open file keeps the session busy even when it is empty; finish() below frees it.
    EXPECT_EQ(session->keepAlive().code, ErrorCode::TransferInProgress);
    char b[10];
    // Starts at 1, so the zero below must have been set by read().
    std::size_t got = 1;
    ASSERT_TRUE(f->read(b, sizeof b, got).ok());
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(f->finish().ok());
    EXPECT_TRUE(session->keepAlive().ok());
    // A file dropped early leaves the session usable.
    tw::test::writeFile(home + "/some", randomBytes(3 << 20, 1));
    // Takes ten bytes of 3 MiB and closes. Replies for the dropped file must not be mistaken for
    // answers to later requests, which the full read at the end checks.
    ASSERT_TRUE(session->openFile("some", Access::Read, TransferType::Binary, f).ok());
    ASSERT_TRUE(f->read(b, sizeof b, got).ok());
    f->close();
    EXPECT_EQ(f->read(b, sizeof b, got).code, ErrorCode::Cancelled);
    EXPECT_TRUE(session->keepAlive().ok());
    EXPECT_EQ(readWhole("some", TransferType::Binary).size(), 3u << 20);
}

TEST_F(SftpServerTest, RenamesOverAnExistingFileDeletesAndMakesFolders) {
    tw::test::writeFile(home + "/a", "new");
    tw::test::writeFile(home + "/b", "old");
    // The rename of SFTP version 3 fails when the target exists. Replacing it takes the
    // posix-rename extension that this server offers.
    ASSERT_TRUE(session->renameFile("a", "b").ok());
    EXPECT_EQ(tw::test::readFile(home + "/b"), "new");
    EXPECT_FALSE(fs::exists(home + "/a"));
    ASSERT_TRUE(session->createDirectory("d").ok());
    EXPECT_TRUE(fs::is_directory(home + "/d"));
    EXPECT_EQ(session->createDirectory("d").code, ErrorCode::Extended);
    ASSERT_TRUE(session->removeDirectory("d").ok());
    EXPECT_FALSE(fs::exists(home + "/d"));
    ASSERT_TRUE(session->deleteFile("b").ok());
    EXPECT_FALSE(fs::exists(home + "/b"));
    EXPECT_EQ(session->deleteFile("b").code, ErrorCode::Extended);
    EXPECT_EQ(session->lastResponseInfo(), "No such file");
    // Picks the path that belongs to the request: the letters R and E select REMOVE, which worked
    // on b, while RMDIR and MKDIR worked on d.
    for (const char* want : {"MKDIR ", "RMDIR ", "REMOVE "})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want + home + (want[0] == 'R' && want[1] == 'E' ? "/b" : "/d")),
                  lines.end())
            << want;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RENAME " + home + "/a " + home + "/b"), lines.end());
}

TEST_F(SftpServerTest, TimeIsUtcAndTheTextReaderTurnsCrLfIntoLf) {
    tw::test::writeFile(home + "/t.txt", "a\r\nb\r\n\r\rc\r");
    struct utimbuf t{1700000000, 1700000000};
    ::utime((home + "/t.txt").c_str(), &t);
    std::string when;
    ASSERT_TRUE(session->modificationTime("t.txt", when).ok());
    // Year, month, day, hour, minute and second in UTC, without separators.
    EXPECT_EQ(when, "20231114221320");
    // A CR goes away only when an LF follows it directly. The two lone CRs and the one at the very
    // end of the file stay.
    EXPECT_EQ(readWhole("t.txt", TransferType::Ascii), "a\nb\n\r\rc\r");
    // With one-byte reads each CR and its LF fall into different calls, so the reader has to
    // remember a CR until it knows the next byte, and still give it out at the end.
    EXPECT_EQ(readWhole("t.txt", TransferType::Ascii, 0, 1), "a\nb\n\r\rc\r");
    std::string lines1000;
    for (int i = 0; i < 20000; ++i)
        lines1000 += "line " + std::to_string(i) + "\r\n";
    tw::test::writeFile(home + "/long.txt", lines1000);
    std::string want = lines1000;
    // Removing each CR is right for this text, because here a CR occurs only before an LF.
    std::erase(want, '\r');
    EXPECT_EQ(readWhole("long.txt", TransferType::Ascii, 0, 333), want);
}

} // namespace
