// Part files that belong to one remote file: whatever else sits at a part's name is neither
// written, followed nor resumed, nothing outside the download folder changes, long names fit,
// and a part of our own is still found and resumed.
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "engine/ftp_text.h"
#include "engine/part_file.h"

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw::engine::test {
namespace {

using tw::test::FakeFtpServer;
namespace fs = std::filesystem;

constexpr std::size_t kFile = 4u << 20; // far more than one read: a stop lands mid-file

void runQueued(Engine& e) {
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.idle());
}

void fetch(Engine& e, const std::string& remotePath, std::size_t size) {
    QueueEntry entry;
    entry.path = remotePath;
    entry.size = size;
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownloadEntries({entry});
    runQueued(e);
}

// The download stopped by the user at its first progress: its part keeps what came.
void fetchCut(Engine& e, const std::string& remotePath, std::size_t size) {
    std::atomic<bool> armed{true};
    Connection* conn = e.conn.get();
    e.view->setHook([&armed, conn](const Call& c) {
        if (c.op == "transferProgress" && c.text != "idle" && armed.exchange(false))
            conn->abortTransfer();
    });
    fetch(e, remotePath, size);
    e.view->setHook(nullptr);
    EXPECT_TRUE(e.view->has("status", "Download aborted"));
}

bool resumed(const Engine& e, const std::string& file) {
    auto acts = e.view->activities();
    return std::any_of(acts.begin(), acts.end(), [&](const std::string& a) {
        return a.rfind("Resuming " + file + " at ", 0) == 0;
    });
}

// Every name in a folder with what it is: a file's bytes, a link's target.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink())
            out[name] = "-> " + fs::read_symlink(entry.path()).string();
        else
            out[name] = tw::test::readFile(entry.path().string());
    }
    return out;
}

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
    return out;
}

// Records kept in sidecars for as long as it lives, as where extended attributes are refused.
struct SidecarRecords {
    explicit SidecarRecords(bool on) { PartFile::useExtendedAttributes(!on); }
    ~SidecarRecords() { PartFile::useExtendedAttributes(true); }
};

// Links, a file with another link, another folder's file of the same name, a file changed
// since: none is appended to or followed. Each download ends equal to the server's file,
// nothing outside changes, and the part a stopped download made of its own is resumed.
TEST(PartFiles, NothingButOurOwnPartIsResumedOrWritten) {
    const std::string victim = randomBytes(kFile, 21);
    const std::string v1 = randomBytes(kFile, 22), v2 = randomBytes(kFile, 23);
    const std::string changed = randomBytes(kFile, 24);
    struct Case {
        std::string name;
        // Before the stopped download (`outside` is a folder beside the download folder).
        std::function<void(const std::string& downloads, const std::string& outside)> plant;
        std::string cut;                                    // stopped at its first progress
        std::function<void(PyServer&)> between;             // the server's change meanwhile
        std::vector<std::pair<std::string, bool>> fetches;  // then whole; resumed or not
        std::set<std::string> left;                         // the folder's names afterwards
        std::set<std::string> leftParts;                    // of them, parts we keep
    };
    const std::vector<Case> cases = {
        {"links to files outside, at the part's name and at the file's",
         [](const std::string& d, const std::string& o) {
             fs::create_symlink(o + "/target", d + "/.victim.txt.part");
             fs::create_symlink(o + "/target", d + "/victim.txt"); // replaced, not followed
         },
         "/victim.txt", nullptr, {{"/victim.txt", true}}, {"victim.txt", ".victim.txt.part"}, {}},
        {"a dangling link",
         [](const std::string& d, const std::string& o) {
             fs::create_symlink(o + "/missing", d + "/.victim.txt.part");
         },
         "/victim.txt", nullptr, {{"/victim.txt", true}}, {"victim.txt", ".victim.txt.part"}, {}},
        {"a hard link",
         [](const std::string& d, const std::string& o) {
             fs::create_hard_link(o + "/target", d + "/.victim.txt.part");
         },
         "/victim.txt", nullptr, {{"/victim.txt", true}}, {"victim.txt", ".victim.txt.part"}, {}},
        {"the part of another folder's file of the same name", nullptr, "/v1/setup.bin", nullptr,
         {{"/v2/setup.bin", false}, {"/v1/setup.bin", true}}, {"setup.bin"}, {}},
        {"a file changed since, of the same size", nullptr, "/victim.txt",
         [&](PyServer& s) {
             tw::test::writeFile(s.path("victim.txt"), changed);
             fs::last_write_time(s.path("victim.txt"),
                                 fs::last_write_time(s.path("victim.txt")) + std::chrono::hours(1));
         },
         {{"/victim.txt", false}}, {"victim.txt", ".victim.txt.part"}, {".victim.txt.part"}},
    };
    for (bool sidecars : {false, true}) {
        SidecarRecords records(sidecars);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(sidecars ? "sidecar records: " : "attribute records: ") +
                         c.name);
            PyServer server;
            ASSERT_TRUE(server.server->ok());
            tw::test::writeFile(server.path("victim.txt"), victim);
            fs::create_directories(server.path("v1"));
            fs::create_directories(server.path("v2"));
            tw::test::writeFile(server.path("v1/setup.bin"), v1);
            tw::test::writeFile(server.path("v2/setup.bin"), v2);
            Engine e("127.0.0.1", server.port());
            ASSERT_TRUE(e.connect());
            TempDir outside;
            tw::test::writeFile(outside.file("target"), "outside, not to be touched\n");
            if (c.plant) c.plant(e.downloads.path(), outside.path());
            const auto outsideBefore = snapshot(outside.path());
            const auto plantedBefore = snapshot(e.downloads.path());

            fetchCut(e, c.cut, kFile);
            EXPECT_EQ(snapshot(outside.path()), outsideBefore);
            if (c.between) c.between(server);
            for (const auto& [path, resumes] : c.fetches) {
                SCOPED_TRACE(path);
                e.view->clear();
                fetch(e, path, kFile);
                EXPECT_TRUE(e.view->has("status", "Download Complete!"));
                EXPECT_EQ(resumed(e, fileNameOf(path)), resumes);
                const std::string file = fileNameOf(path);
                EXPECT_TRUE(tw::test::readFile(e.downloads.file(file)) ==
                            tw::test::readFile(server.path(path.substr(1))));
            }
            EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
            EXPECT_EQ(snapshot(outside.path()), outsideBefore);
            for (const auto& [name, what] : plantedBefore) {
                if (name == fileNameOf(c.fetches.back().first)) continue;
                EXPECT_EQ(snapshot(e.downloads.path())[name], what) << name;
            }
            if (c.name == "a hard link") {
                EXPECT_EQ(fs::hard_link_count(outside.file("target")), 2u);
            }
            // Nothing of ours is left but the parts that wait for their own file.
            std::set<std::string> left = c.left;
            if (sidecars)
                for (const auto& part : c.leftParts) left.insert(part + ".owner");
            EXPECT_EQ(namesIn(e.downloads.path()), left);
        }
    }
}

// A server folder holding ".a.bin.part", listed before "a.bin": the first is a file of its
// own, and "a.bin" is not made from its bytes.
TEST(PartFiles, AServerFileNamedLikeAPartIsNotTakenForIt) {
    const std::string first(1000, 'p'), second = randomBytes(3000, 25);
    FakeFtpServer server;
    scriptConnected(server);
    server.reply("CWD /dir", "250 ok\r\n")
        .reply("PWD", "257 \"/dir\"\r\n")
        .reply("CWD /dir", "250 ok\r\n")
        .reply("PWD", "257 \"/dir\"\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("LIST")
        .send("150 here\r\n")
        .connectData()
        .sendData("-rw-r--r--   1 u  g   1000 Jan 02 12:00 .a.bin.part\r\n"
                  "-rw-r--r--   1 u  g   3000 Jan 02 12:00 a.bin\r\n")
        .closeData()
        .send("226 done\r\n")
        .reply("CWD /", "250 ok\r\n");
    scriptRetrStart(server);
    server.sendData(first).closeData().send("226 done\r\n");
    server.reply("PORT", "200 ok\r\n")
        .expect("RETR /dir/a.bin")
        .send("150 sending\r\n")
        .connectData()
        .sendData(second)
        .closeData()
        .send("226 done\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->requestDownloadFolders({"dir"});
    ASSERT_TRUE(e.idle());
    ASSERT_EQ(e.conn->queuePaths(QueueKind::Receive),
              (std::vector<std::string>{"/dir/.a.bin.part", "/dir/a.bin"}));
    runQueued(e);

    EXPECT_EQ(tw::test::readFile(e.downloads.file("dir/.a.bin.part")), first);
    EXPECT_TRUE(tw::test::readFile(e.downloads.file("dir/a.bin")) == second);
    EXPECT_FALSE(resumed(e, "a.bin"));
    EXPECT_EQ(e.view->count("status", "Download Complete!"), 2);
    EXPECT_EQ(namesIn(e.downloads.file("dir")), (std::set<std::string>{".a.bin.part", "a.bin"}));
    server.commands(50);
    EXPECT_TRUE(server.problems().empty()) << server.problems().front();
}

// Names of 250 to 255 bytes (legal) download and resume: their parts' names are shortened to
// fit, cut at a character, and two names alike but for their ends keep parts of their own.
TEST(PartFiles, LongNamesDownloadAndResume) {
    std::string euros;
    for (int i = 0; i < 17; ++i) euros += "\xe2\x82\xac"; // 3 bytes each, cut through by a plain cut
    const std::vector<std::string> names = {
        std::string(246, 'n') + ".bin",
        std::string(200, 'x') + euros + ".b",
        std::string(251, 'z') + ".bin",
        std::string(251, 'z') + ".bim",
    };
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    std::vector<std::string> data;
    for (std::size_t i = 0; i < names.size(); ++i) {
        data.push_back(randomBytes(kFile, 30 + unsigned(i)));
        tw::test::writeFile(server.path(names[i]), data[i]);
    }
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].size());
        ASSERT_GE(names[i].size(), 250u);
        ASSERT_LE(names[i].size(), 255u);
        fetchCut(e, "/" + names[i], kFile);
        EXPECT_FALSE(e.view->has("status", "Get failed: Unable to write local file"));
    }
    EXPECT_EQ(namesIn(e.downloads.path()).size(), names.size()); // a part each
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].size());
        e.view->clear();
        fetch(e, "/" + names[i], kFile);
        EXPECT_TRUE(resumed(e, names[i]));
        EXPECT_TRUE(tw::test::readFile(e.downloads.file(names[i])) == data[i]);
    }
    EXPECT_EQ(namesIn(e.downloads.path()), std::set<std::string>(names.begin(), names.end()));
}

// Two downloads of one file into one folder at once (two windows of the site): each writes a
// part of its own, and both parts are found again afterwards.
TEST(PartFiles, TwoDownloadsOfOneFileAtOnceNeverShareAPart) {
    TempDir dir;
    const std::string folder = dir.path() + "/";
    PartOwner owner;
    owner.site = "user@127.0.0.1:21";
    owner.remotePath = "/a.bin";
    owner.size = 1000;
    owner.modified = "MDTM 20240101120000";
    auto leave = [&](std::size_t bytes) {
        PartFile part;
        ASSERT_TRUE(part.open(folder, "", "a.bin", owner));
        ASSERT_TRUE(part.startAt(part.resumable()));
        const std::string more(bytes, 'a');
        ASSERT_EQ(::write(part.fd(), more.data(), more.size()), ssize_t(bytes));
        ASSERT_TRUE(part.close());
    };
    leave(300);
    PartFile first, second;
    ASSERT_TRUE(first.open(folder, "", "a.bin", owner));
    EXPECT_EQ(first.name(), ".a.bin.part");
    EXPECT_EQ(first.resumable(), 300u);
    ASSERT_TRUE(second.open(folder, "", "a.bin", owner));
    EXPECT_EQ(second.name(), ".a.bin.1.part");
    EXPECT_EQ(second.resumable(), 0u);
    ASSERT_TRUE(first.close());
    ASSERT_TRUE(second.close());
    leave(200); // the first part found free again, and continued
    EXPECT_EQ(fs::file_size(dir.file(".a.bin.part")), 500u);
}

#ifndef __NR_cachestat
#define __NR_cachestat 451 // one number on every architecture; older headers lack it
#endif

// Pages of a file still dirty in the page cache, or -1 where the kernel cannot tell.
long dirtyPages(const std::string& path) {
    struct { uint64_t off, len; } range{0, 0};
    struct { uint64_t cache, dirty, writeback, evicted, recentlyEvicted; } stat{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long rc = ::syscall(__NR_cachestat, fd, &range, &stat, 0);
    ::close(fd);
    return rc == 0 ? long(stat.dirty) : -1;
}

// A finished download is left to the kernel's own write-back: nothing on the way (a truncate
// of the fresh part, on ext4) makes its close hand every page to the disk and wait. The
// kernel's flusher may still have taken the pages now and then, so one download of a few
// with dirty pages left shows it; a forced write-out leaves none in any.
TEST(PartFiles, AFinishedDownloadLeavesItsPagesToTheKernelsWriteBack) {
    const std::string data = randomBytes(kFile, 40);
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("big.bin"), data);
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    bool leftDirty = false;
    for (int attempt = 0; attempt < 3 && !leftDirty; ++attempt) {
        fetch(e, "/big.bin", kFile);
        const std::string got = e.downloads.file("big.bin");
        ASSERT_TRUE(tw::test::readFile(got) == data);
        const long dirty = dirtyPages(got);
        if (dirty < 0) GTEST_SKIP() << "the kernel does not tell a file's dirty pages";
        leftDirty = dirty > 0;
        fs::remove(got);
    }
    EXPECT_TRUE(leftDirty);
}

// Whether every UTF-8 sequence in `s` is whole.
bool wholeUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (more == 9 || i + more >= s.size() + (more == 0 ? 1 : 0)) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

TEST(PartFiles, PartNamesFitAndKeepTheirCharactersWhole) {
    for (std::size_t length = 1; length <= NAME_MAX; ++length) {
        std::string name(length % 2, 'a');
        while (name.size() < length) name += "\xc3\xa9";
        for (int n : {0, 1, 15}) {
            const std::string part = PartFile::partNameFor(name, n, NAME_MAX);
            ASSERT_LE(part.size() + std::string(".owner").size(), std::size_t(NAME_MAX))
                << length;
            EXPECT_TRUE(wholeUtf8(part)) << length;
            if (name.size() + 15 <= NAME_MAX) {
                EXPECT_EQ(part, "." + name + (n ? "." + std::to_string(n) : "") + ".part");
            }
        }
    }
    const std::string a = std::string(251, 'z') + ".bin", b = std::string(251, 'z') + ".bim";
    EXPECT_NE(PartFile::partNameFor(a, 0, NAME_MAX), PartFile::partNameFor(b, 0, NAME_MAX));
}

} // namespace
} // namespace tw::engine::test
