// The local side of folder transfers: which names travel, and the folders a download makes.
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "engine/folder_transfer.h"
#include "pyftpd_server.h"
#include <chrono>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace tw::engine {
namespace {

namespace fs = std::filesystem;

TEST(FolderTransfer, NamesThatMayTravel) {
    const std::pair<std::string, bool> cases[] = {
        {"file.txt", true}, {" blank ", true},  {".hidden", true},   {"", false},
        {".", false},       {"..", false},      {"a/b", false},      {"..\\x", false},
        {"a\rb", false},    {"a\nb", false},    {std::string("a\0b", 3), false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(isSafeTransferName(name), ok) << name;
}

TEST(FolderTransfer, MakesFoldersBelowTheTargetOnly) {
    tw::test::TempDir dir, elsewhere;
    const std::string base = dir.path() + "/";
    std::string failed;
    EXPECT_TRUE(makeLocalFolders(base, "", failed));
    EXPECT_TRUE(makeLocalFolders(base, "a/b/c/", failed));
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    EXPECT_TRUE(makeLocalFolders(base, "a/b/", failed)); // there already

    // A part that is a link (to anywhere) or a file is no folder of the download's own.
    fs::create_directory_symlink(elsewhere.path(), dir.file("link"));
    EXPECT_FALSE(makeLocalFolders(base, "link/x/", failed));
    EXPECT_EQ(failed, dir.file("link"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    tw::test::writeFile(dir.file("plain"), "f");
    EXPECT_FALSE(makeLocalFolders(base, "plain/x/", failed));
    EXPECT_FALSE(makeLocalFolders(base, "../up/", failed));
    EXPECT_FALSE(fs::exists(dir.path() + "/../up"));
}

TEST(FolderTransfer, WalkOfAFolderThatIsNotThere) {
    tw::test::TempDir dir;
    EXPECT_FALSE(walkLocalFolder(dir.file("missing")).readable);
    tw::test::writeFile(dir.file("f"), "f");
    EXPECT_FALSE(walkLocalFolder(dir.file("f")).readable);
    // The chosen folder may itself be a link (the user picked it); links below it that lead
    // to a folder are not walked.
    fs::create_directory_symlink(dir.path(), dir.file("link"));
    auto walk = walkLocalFolder(dir.file("link"));
    ASSERT_TRUE(walk.readable);
    ASSERT_EQ(walk.files.size(), 1u);
    EXPECT_EQ(walk.files[0].subdir, "link/");
    EXPECT_EQ(walk.skipped, 1);
}

// Every entry left out is counted: names that cannot travel, links leading out, FIFOs and
// sockets. Folders with nothing to send below them are handed back to be made on their own.
TEST(FolderTransfer, AWalkCountsWhatItLeavesOutAndKeepsEmptyFolders) {
    tw::test::TempDir dir, outside;
    const std::string top = dir.file("tree");
    fs::create_directories(top + "/full/inner");
    fs::create_directories(top + "/empty");
    fs::create_directories(top + "/nested/empty too");
    fs::create_directories(top + "/only special");
    tw::test::writeFile(top + "/full/inner/f.txt", "f");
    tw::test::writeFile(outside.file("secret"), "s");
    const std::vector<std::string> unsafe = {"a\\b", "c\\", "\\d", "e\\f\\g", "h\\i",
                                             "j\rk", "l\r", "m\nn", "o\n", "p\r\nq"};
    for (const auto& name : unsafe) tw::test::writeFile(top + "/" + name, "x");
    fs::create_symlink(outside.file("secret"), top + "/out-link");
    ASSERT_EQ(::mkfifo((top + "/only special/fifo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = top + "/full/sock";
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    LocalFolderWalk walk = walkLocalFolder(top);
    ::close(sock);
    ASSERT_TRUE(walk.readable);
    ASSERT_EQ(walk.files.size(), 1u);
    EXPECT_EQ(walk.files[0].subdir, "tree/full/inner/");
    EXPECT_EQ(walk.skipped, 13); // ten names, one link, a FIFO and a socket
    EXPECT_EQ(walk.special, 2);
    std::vector<std::pair<std::string, std::string>> folders;
    for (const auto& f : walk.folders) folders.emplace_back(f.path, f.subdir);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::pair<std::string, std::string>>{
                           {top + "/empty/", "tree/"},
                           {top + "/nested/empty too/", "tree/nested/"},
                           {top + "/only special/", "tree/"}}));

    tw::test::TempDir bare;
    fs::create_directory(bare.file("nothing"));
    walk = walkLocalFolder(bare.file("nothing"));
    ASSERT_EQ(walk.folders.size(), 1u); // the chosen folder itself
    EXPECT_EQ(walk.folders[0].path, bare.file("nothing") + "/");
    EXPECT_EQ(walk.folders[0].subdir, "");
}

// A folder download counts the names the listing could not hand over as well: ten names no
// local file could carry, of which the engine itself sees only the ones with a backslash.
TEST(FolderTransfer, AFolderDownloadCountsEveryNameLeftOut) {
    tw::test::FakeFtpServer server;
    scriptConnected(server);
    std::string lines = "-rw-r--r-- 1 u g 2 Jan  1  2020 ok.txt\r\n";
    for (const char* name : {"a\\b", "c\\", "\\d", "e\\f", "h\\i", "j\rk", "l\r", "m\rn",
                             "o\r\r", "p\rq"})
        lines += std::string("-rw-r--r-- 1 u g 1 Jan  1  2020 ") + name + "\r\n";
    server.reply("CWD /d", "250 ok\r\n")
        .reply("PWD", "257 \"/d\"\r\n")
        .reply("CWD /d", "250 ok\r\n")
        .reply("PWD", "257 \"/d\"\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("LIST")
        .send("150 here\r\n")
        .connectData()
        .sendData(lines)
        .closeData()
        .send("226 done\r\n")
        .reply("CWD /", "250 ok\r\n")
        .silent();
    server.start();
    test::Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->requestDownloadFolders({"d"});
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.conn->queuePaths(QueueKind::Receive), std::vector<std::string>{"/d/ok.txt"});
    EXPECT_TRUE(e.view->has("activity", "Skipped in d: 10 names or links that would leave the folder"))
        << ::testing::PrintToString(e.view->activities());
}

// The whole round on the engine (and so under the sanitizers): a remote folder walked on the
// connection's worker, a local one on a thread of its own, both transferred with their layout.
TEST(FolderTransfer, BothWaysOnTheEngine) {
    test::PyServer server;
    ASSERT_TRUE(server.server->ok());
    fs::create_directories(server.path("docs/a/b"));
    tw::test::writeFile(server.path("docs/top.txt"), "top");
    tw::test::writeFile(server.path("docs/a/b/deep.txt"), "deep");
    test::Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->requestDownloadFolders({"docs", "..", "a/b"}); // the last two are no folder names
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.conn->queuePaths(QueueKind::Receive),
              (std::vector<std::string>{"/docs/top.txt", "/docs/a/b/deep.txt"}));

    fs::create_directories(e.uploads.file("tree/x"));
    fs::create_directories(e.uploads.file("tree/void/deeper"));
    tw::test::writeFile(e.uploads.file("tree/one.txt"), "1");
    tw::test::writeFile(e.uploads.file("tree/x/two.txt"), "2");
    e.conn->queueLocalFolders({e.uploads.file("tree")});
    for (int i = 0; i < 1000 && e.conn->queueCount(QueueKind::Send) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(e.conn->queueCount(QueueKind::Send), 3);
    EXPECT_TRUE(e.view->has("activity", "Added to Send Queue: 2 files and 1 empty folder from tree"));
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    for (int i = 0; i < 2000 && (e.conn->queueCount(QueueKind::Receive) > 0 ||
                                 e.conn->queueCount(QueueKind::Send) > 0 || !e.idle());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tw::test::readFile(e.downloads.file("docs/top.txt")), "top");
    EXPECT_EQ(tw::test::readFile(e.downloads.file("docs/a/b/deep.txt")), "deep");
    EXPECT_EQ(tw::test::readFile(server.path("tree/one.txt")), "1");
    EXPECT_EQ(tw::test::readFile(server.path("tree/x/two.txt")), "2");
    EXPECT_TRUE(fs::is_directory(server.path("tree/void/deeper"))); // empty, made all the same
    EXPECT_TRUE(e.view->has("activity", "Made folder /tree/void/deeper"));
}

} // namespace
} // namespace tw::engine
